// convertAndExportImage: reads the export request into an export job, runs it and answers a
// status.
#include <sstream>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "api/export_decoding.h"
#include "api/flow_steps.h"
#include "api/flows.h"
#include "api/request_decoding.h"
#include "common/log.h"
#include "export/export_driver.h"

namespace viraduve {
namespace api {

namespace {

// The export's documents into job, in the order the call reads them. False when a document
// does not parse; refusal then holds the status to answer.
bool readJob(const char* frames, const char* regions, const char* exportAttribute,
             const char* imageParas, const char* overlayList, const char* annotations,
             const char* tpnFrames, const char* markers, const char* textList,
             Export::ExportJob& job, int& refusal) {
  refusal = -1;
  Json::Value root;
  const Json::Value& doc = root;

  if (!parseJson(textArg(exportAttribute), root, "Failed to parse export Attribute Params")) return false;
  job.attributes = decodeExportAttributes(doc["exportAttribute"]);
  const Export::ExportAttributes& attributes = job.attributes;
  // Without a print size the scaling step fails inside OpenCV; say which values lead there.
  if (attributes.dpi == 0 || !(attributes.width > 0.0f) || !(attributes.height > 0.0f)) {
    std::ostringstream cause;
    cause << "export attributes: the print size is empty (dpi " << attributes.dpi << ", width "
          << attributes.width << " cm, height " << attributes.height
          << " cm); exportAttribute needs dpi, width and height above 0";
    noteLikelyCause(cause.str());
  }

  // With annotations wanted, a broken annotation or overlay document answers 0, which the
  // host reads as "nothing exported"; every other broken document answers -1.
  if (attributes.exportAnnotation) {
    refusal = 0;
    if (!parseJson(textArg(annotations), root, "Failed to parse annotationAttribute")) return false;
    job.annotations = decodeAnnotations(doc["annotationAttribute"]);
    if (!parseJson(textArg(overlayList), root, "Failed to parse overlayList")) return false;
    refusal = -1;
  } else if (!parseJson(textArg(overlayList), root, "Failed to parse overlayList")) {
    return false;
  }
  job.overlayList = decodeOverlayList(doc["overlayList"]);

  if (!parseJson(textArg(frames), root, kFrameFailure)) return false;
  Analysis analysis;
  decodeFrameList(doc, analysis);

  if (!parseJson(textArg(regions), root, "Failed to parse RegionList")) return false;
  std::vector<Region2D> regions2d;
  decodeRegions(doc["region_list"], regions2d, job.regions);

  if (!parseJson(textArg(imageParas), root, kImageParamsFailure)) return false;
  job.imageParams = decodeImageParams(doc["ImageParas"]).cloud;

  if (!parseJson(textArg(tpnFrames), root, "Failed to parse tpnFrameList")) return false;
  job.normalisation = decodeTpnExportFrames(doc);

  if (!parseJson(textArg(markers), root, "Failed to parse marker Weights")) return false;
  job.markers = decodeMarkerWeights(doc["mwMarkerFrame"], analysis.cloudFrames, analysis.cloudLanes);

  // The text list is checked and read like the others, though nothing uses its texts.
  if (!parseJson(textArg(textList), root, "Failed to parse overlayList")) return false;
  decodeTextList(doc);

  job.frames = std::move(analysis.cloudFrames);
  job.lanesPerFrame = std::move(analysis.cloudLanes);
  return true;
}

}  // namespace

// The platform name only chose a path separator on the host's own system; paths are always
// joined with "/" here (see Export::outputFolder), so it is not read.
int exportFlow(const char* imageDir, const char* frames, const char* regions, const char* mode,
               const char* exportAttribute, const char* imageParas, const char* overlayList,
               const char* annotations, int channelStep, const char* tpnFrames,
               const char* markers, const char* textList, const char* /*platform*/) {
  return guardStatusCall("convertAndExportImage", -1, [&]() -> int {
    const CallTexts call = readCallTexts(imageDir, mode);
    Export::ExportJob job;
    job.mode = call.mode;
    job.channelStepFlag = channelStep;
    int refusal = -1;
    if (!readJob(frames, regions, exportAttribute, imageParas, overlayList, annotations,
                 tpnFrames, markers, textList, job, refusal)) {
      return refusal;
    }
    std::vector<std::string> pictureNames;
    Capture capture(call.dir);
    Export::runImageExport(capture, std::move(job), pictureNames);
    logLine("Image export algorithm completed!");
    return 0;
  });
}

}  // namespace api
}  // namespace viraduve
