// getRegionAnalysis: measures the user's rectangles and circles in every channel, with the
// global background from the host's background region, or the whole image when there is none.
#include "api/call_frame.h"
#include "api/flow_steps.h"
#include "api/flows.h"
#include "api/request_decoding.h"
#include "api/response_encoding.h"
#include "common/log.h"
#include "model/conversion.h"
#include "pipeline/ImageProcessing.h"

namespace viraduve {
namespace api {

namespace {

// Everything one region call reads, filled in document order by readRequest and then measured in
// place.
struct RegionRequest {
  CallTexts call;
  ImageParams params;
  std::vector<Region2D> regions2d;
  std::vector<CloudRegion> cloudRegions;
  BackgroundRegion background;
};

// False when a document does not parse. A null background region means the whole image.
bool readRequest(const char* imageDir, const char* regions, const char* mode,
                 const char* imageParas, const char* bgRegion, RegionRequest& r) {
  // The folder and mode texts cannot fail; a null text reads as empty.
  r.call = readCallTexts(imageDir, mode);
  // Image parameters, regions and background are parsed in that order, and the first document that
  // does not parse ends the call before any image is opened.
  if (!readImageParams(imageParas, r.params)) return false;
  Json::Value regionRoot;
  if (!parseJson(textArg(regions), regionRoot, "Failed to parse RegionList")) return false;
  decodeRegions(regionRoot["region_list"], r.regions2d, r.cloudRegions);
  if (bgRegion != nullptr) {
    Json::Value bgRoot;
    // The failure line keeps its trailing space; documentName matches by prefix, so it still names
    // the background region.
    if (!parseJson(bgRegion, bgRoot, "Failed to parse Global BG Region ")) return false;
    r.background = decodeBackgroundRegion(bgRoot["bgRegion"]);
  }
  return true;
}

// The kind of the decoded background chooses the driver; each driver gets the working parameters
// that openCapture has already applied to the capture.
void measureRegions(RegionRequest& r, Capture& capture) {
  std::vector<ImageParam>& params = r.params.working;
  switch (r.background.kind) {
    case BackgroundRegion::Kind::Rectangle:
      logLine("::::::Rectangle Background Region Called ::::");
      ImageProcessing::runRegionAnalysisRectBackground(capture, r.regions2d, params, r.call.mode,
                                                       r.background.rect);
      break;
    case BackgroundRegion::Kind::Circle:
      logLine("::::::Circle BackGround Region Called ::::");
      ImageProcessing::runRegionAnalysisCircleBackground(capture, r.regions2d, params,
                                                         r.call.mode, r.background.circle);
      break;
    case BackgroundRegion::Kind::WholeImage:
      logLine("::::::No BackGround Region set ::::");
      ImageProcessing::runRegionAnalysis(capture, r.regions2d, params, r.call.mode);
      break;
  }
}

std::string answerRegions(RegionRequest& r) {
  // Regions are paired by index up to the shorter list, so an extra entry on either side stays
  // unmerged.
  for (std::size_t i = 0; i < r.regions2d.size() && i < r.cloudRegions.size(); ++i) {
    mergeRegion(r.regions2d[i], r.cloudRegions[i]);
  }
  return encodeRegions(r.cloudRegions);
}

}  // namespace

char* regionAnalysisFlow(const char* imageDir, const char* regions, const char* mode,
                         const char* imageParas, const char* bgRegion) {
  return guardTextCall("getRegionAnalysis", [&]() -> char* {
    RegionRequest request;
    // The lambda answers nullptr when a document does not parse.
    if (!readRequest(imageDir, regions, mode, imageParas, bgRegion, request)) return nullptr;
    // The capture is opened only after every document has been read.
    Capture capture = openCapture(request.call.dir, request.params.working);
    measureRegions(request, capture);
    return answerText(answerRegions(request));
  });
}

}  // namespace api
}  // namespace viraduve
