// The steps the analysis flows share.
#include "api/flow_steps.h"

#include "api/call_frame.h"
#include "api/request_decoding.h"
#include "api/response_encoding.h"
#include "model/conversion.h"

namespace viraduve {
namespace api {

// documentName recognises these texts by prefix, so changing them changes the document names in
// failure reasons.
const char kImageParamsFailure[] = "Failed to parse image params";
const char kFrameFailure[] = "Failed to parse analysis Frame";

CallTexts readCallTexts(const char* imageDir, const char* mode) {
  CallTexts call;
  call.dir = textArg(imageDir);
  call.modeText = textArg(mode);
  // The mode is converted from the text, and the text is kept too for messages.
  call.mode = toImageMode(call.modeText);
  return call;
}

ImageParams decodeImageParams(const Json::Value& paras) {
  ImageParams params;
  decodeImageParas(paras, params.cloud, params.working);
  return params;
}

bool readImageParams(const char* text, ImageParams& params) {
  Json::Value root;
  if (!parseJson(textArg(text), root, kImageParamsFailure)) return false;
  // A document without "ImageParas" passes a null value on to the decoder.
  params = decodeImageParams(root["ImageParas"]);
  return true;
}

Capture openCapture(const std::string& dir, std::vector<ImageParam>& params) {
  Capture capture(dir);
  // The geometry is applied to the capture before it is returned, so every driver sees
  // straightened channels.
  capture.applyChannelGeometry(params);
  return capture;
}

std::string answerFrames(Analysis& analysis) {
  // The measured working records must be merged into the exchange records before encoding, or the
  // answer would carry the values as sent.
  instrument2cloudAnalysisObject(analysis.cloudFrames, analysis.cloudLanes, analysis.rois,
                                 analysis.lanes2d);
  return encodeAnalysis(analysis);
}

}  // namespace api
}  // namespace viraduve
