// getReport and the C++ report functions: reads the documents, loads the channels once,
// measures the bands as getBandLaneAnalysis does and builds the report beside the measures.
// The channel files are read as they are and never written: the frames sent refer to the
// pictures as the analysis that found them left them (straightened already).
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "api/flow_steps.h"
#include "api/flows.h"
#include "api/report_documents.h"
#include "api/request_decoding.h"
#include "common/log.h"
#include "image/capture.h"
#include "image/polarity.h"
#include "pipeline/ImageProcessing.h"
#include "report/report_builder.h"
#include "viraduve/Exception.h"
#include "viraduve/report.h"

namespace viraduve {

namespace {

// Every refusal of the report call leaves through here as a viraduve::Exception with code -4,
// naming getReport and "report". The function never returns, so a failed check can end with it.
[[noreturn]] void refuseCall(const std::string& message) {
  throw Exception(-4, message, "viraduve::api::getReport", "report", 0);
}

// What the three documents and the mode hold, or why they were refused.
struct Documents {
  ImageMode mode = ImageMOde_Other;
  std::vector<ImageParam> params;
  api::Analysis frames;
  report::ReportRequest request;
  std::string refusal;  // not empty: the request is refused (a null answer)
};

// The mode is checked first. Then the image parameters, the frames and the request are parsed, in
// that order, and the first failure stops the work. A failure at this stage only fills refusal.
// Decoding starts only once all three documents parse, and errors raised while decoding (refused
// frames, unknown request members, wrong kinds) are thrown rather than stored.
Documents readDocuments(const std::string& modeText, const std::string& frames,
                        const std::string& request, const std::string& imageParas) {
  Documents d;
  d.mode = toImageMode(modeText);
  if (d.mode == ImageMOde_Other) {
    d.refusal = "mode \"" + modeText +
                "\" is not recognised (chemi, fluo, vis, uv, protein, universal or dna)";
    logLine("Failed to recognise image mode: ", modeText);
    return d;
  }
  Json::Value paramsRoot, framesRoot, requestRoot;
  std::string errors;
  if (!api::parseReportDocument(imageParas, paramsRoot, "Failed to parse image params", errors)) {
    d.refusal = "image parameters do not parse: " + errors;
    return d;
  }
  if (!api::parseReportDocument(frames, framesRoot, "Failed to parse analysis Frame", errors)) {
    d.refusal = "frames do not parse: " + errors;
    return d;
  }
  if (!api::parseReportDocument(request, requestRoot, "Failed to parse report request", errors)) {
    d.refusal = "report request does not parse: " + errors;
    return d;
  }
  // Only the working records are kept, decoded from the ImageParas member of the parameter
  // document.
  d.params = api::decodeImageParams(paramsRoot["ImageParas"]).working;
  d.frames = api::decodeAnyFrames(framesRoot);
  d.request = api::decodeReportRequest(requestRoot);
  return d;
}

// The result has the same shape as the cloud lanes: one list per frame and one factor per lane, in
// lane order. A frame with no lanes gives an empty list.
std::vector<std::vector<double>> normFactorsOf(const std::vector<std::vector<CloudLane>>& lanes) {
  std::vector<std::vector<double>> factors;
  for (const std::vector<CloudLane>& frame : lanes) {
    factors.emplace_back();
    for (const CloudLane& lane : frame) factors.back().push_back(lane.norm_factor);
  }
  return factors;
}

// lanes2d is passed by value into makeReport, which measures that copy. The normalisation factors
// and the uids written by encodeReport both come from the same cloudLanes.
std::string answer(const std::string& imageDir, Documents& d) {
  const report::Report r = report::makeReport(imageDir, d.mode, d.params, d.frames.lanes2d,
                                              normFactorsOf(d.frames.cloudLanes), d.request);
  return api::encodeReport(r, d.frames.cloudLanes);
}

}  // namespace

namespace report {

// The steps run in a fixed order. The channels are loaded once and checked against the parameter
// count and the request before anything is measured. The bands are then measured into
// lanesPerFrame, and only the measured lanes are moved into the report inputs.
Report makeReport(const std::string& imageDir, ImageMode mode,
                  const std::vector<ImageParam>& params,
                  std::vector<std::vector<Lane2D>> lanesPerFrame,
                  const std::vector<std::vector<double>>& normFactors,
                  const ReportRequest& request) {
  logLine("In report::makeReport().");
  Capture capture(imageDir);
  const std::vector<Image> images = loadChannelsForAnalysis(capture, params, mode);
  // For example, 2 channel files with 3 parameter records refuse the call with "the capture has 2
  // channel file(s) but 3 image parameter record(s)".
  if (images.size() != params.size()) {
    refuseCall("the capture has " + std::to_string(images.size()) + " channel file(s) but " +
               std::to_string(params.size()) + " image parameter record(s)");
  }
  checkRequest(request, lanesPerFrame, images.size());
  ImageProcessing::measureLoadedChannels(images, lanesPerFrame);

  std::vector<int> defaults;
  // defaults must be filled before the loop, because invertForAnalysis reads it for each channel
  // index.
  setRawImageDefaultBackground(mode, params, defaults, false);
  ReportInputs inputs;
  for (std::size_t c = 0; c < images.size(); ++c) {
    // analysed and inverted grow together, so index c names the same channel in both lists.
    inputs.analysed.push_back(images[c].mat());
    inputs.inverted.push_back(invertForAnalysis(mode, defaults, params, c));
  }
  // By this point lanesPerFrame holds the measures taken by measureLoadedChannels. It is not read
  // again, so it is moved rather than copied.
  inputs.lanes = std::move(lanesPerFrame);
  inputs.normFactors = normFactors;
  Report r = buildReport(inputs, request);
  logLine("Out report::makeReport().");
  return r;
}

std::string makeReportJson(const std::string& imageDir, const std::string& frames,
                           const std::string& mode, const std::string& reportRequest,
                           const std::string& imageParas) {
  // Here a refusal is thrown with code -4, whereas reportFlow answers the same refusal with
  // nullptr.
  Documents d = readDocuments(mode, frames, reportRequest, imageParas);
  if (!d.refusal.empty()) refuseCall(d.refusal);
  return answer(imageDir, d);
}

}  // namespace report

namespace api {

char* reportFlow(const char* imageDir, const char* frames, const char* mode,
                 const char* reportRequest, const char* imageParas) {
  return guardTextCall("getReport", [&]() -> char* {
    const std::string dir = textArg(imageDir);
    logLine("in getReport:: url = ", dir);
    Documents d = readDocuments(textArg(mode), textArg(frames), textArg(reportRequest),
                                textArg(imageParas));
    // A refused document gives a null answer without throwing. Exceptions raised while decoding or
    // building the report are left to guardTextCall.
    if (!d.refusal.empty()) return nullptr;
    return answerText(answer(dir, d));
  });
}

}  // namespace api
}  // namespace viraduve
