// The report's documents on arbitrary text, and the report built from what they decode to on
// a small picture: it must answer or refuse, never crash.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include <opencv2/core.hpp>

#include "api/report_documents.h"
#include "report/report_builder.h"

using namespace viraduve;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value root;
  std::string errors;
  if (!api::parseReportDocument(text, root, "fuzz", errors)) return 0;
  try {
    const report::ReportRequest request = api::decodeReportRequest(root["request"]);
    const api::Analysis frames = api::decodeAnyFrames(root["frames"]);
    report::ReportInputs inputs;
    cv::Mat picture(48, 48, CV_16UC1);
    cv::randu(picture, 0, 65536);
    inputs.analysed = {picture};
    inputs.inverted = {false};
    inputs.lanes = frames.lanes2d;
    const report::Report r = report::buildReport(inputs, request);
    api::encodeReport(r, frames.cloudLanes);
  } catch (const std::exception&) {
  }
  return 0;
}
