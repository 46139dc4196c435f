// Every request decoder on arbitrary text: it must parse or refuse, never crash.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "api/request_decoding.h"
#include "api/tpn_request.h"

using namespace viraduve;

// Each decoder gets its own part of the one parsed document inside its own try. A decoder that
// refuses by throwing therefore does not stop the later decoders from running.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value root;
  // Text that is not JSON ends the run here, so the decoders only ever see documents that parsed.
  if (!api::parseJson(text, root, "fuzz")) return 0;
  try {
    std::vector<CloudImageParam> cloudParams;
    std::vector<ImageParam> params;
    api::decodeImageParas(root["ImageParas"], cloudParams, params);
  } catch (const std::exception&) {
  }
  // One Analysis is shared by the frame decoders and the marker weights, so each of them also
  // meets whatever the earlier ones appended to it.
  api::Analysis analysis;
  try {
    api::decodeFrame(root["analysisFrame"], analysis);
  } catch (const std::exception&) {
  }
  try {
    api::decodeFrameOnly(root["analysisFrame"], analysis);
  } catch (const std::exception&) {
  }
  try {
    api::decodeFrameList(root, analysis);
  } catch (const std::exception&) {
  }
  try {
    api::decodeTpnFrameList(root["frameList"]);
  } catch (const std::exception&) {
  }
  try {
    std::vector<Region2D> regions;
    std::vector<CloudRegion> cloudRegions;
    api::decodeRegions(root["region_list"], regions, cloudRegions);
  } catch (const std::exception&) {
  }
  try {
    api::decodeMarkerWeights(root["mwMarkerFrame"], analysis.cloudFrames, analysis.cloudLanes);
  } catch (const std::exception&) {
  }
  return 0;
}
