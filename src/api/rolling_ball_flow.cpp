// getRollingBallOnAnalysedData: re-measures the bands of an analysed frame with a rolling-ball
// lane background whose radius the host sets per channel ("rollingBall").
#include "api/call_frame.h"
#include "api/flow_steps.h"
#include "api/flows.h"
#include "api/request_decoding.h"
#include "common/log.h"
#include "pipeline/CloudAnalysis.h"

namespace viraduve {
namespace api {

namespace {

// Everything read from the four texts of the call, kept together for the measuring step.
struct RollingBallRequest {
  CallTexts call;
  ImageParams params;
  Analysis analysis;
  std::vector<CloudAnalysis::RollingBallSetting> settings;
};

// False when a document does not parse.
bool readRequest(const char* imageDir, const char* analysisFrame, const char* mode,
                 const char* imageParas, RollingBallRequest& r) {
  // The mode is not checked here, unlike the total-protein call, so an unknown mode reaches the
  // measurement.
  r.call = readCallTexts(imageDir, mode);
  if (!readImageParams(imageParas, r.params)) return false;
  Json::Value frameRoot;
  // A frame text that does not parse makes the call's lambda return nullptr.
  if (!parseJson(textArg(analysisFrame), frameRoot, kFrameFailure)) return false;
  const Json::Value& frame = frameRoot["analysisFrame"];
  decodeFrame(frame, r.analysis);
  // The radius list comes from the same frame object as the lanes, read after decodeFrame has
  // filled the analysis.
  r.settings = decodeRollingBallSettings(frame["rollingBall"]);
  return true;
}

void measureWithRollingBall(RollingBallRequest& r, Capture& capture) {
  logLine("url for rollingball call: ", r.call.dir);
  // One rolling-ball run per decoded ROI, each given the full lanes2d list and all working image
  // parameters, over the one capture opened for the call.
  for (const ROI& roi : r.analysis.rois) {
    CloudAnalysis::runRollingBallAnalysis(capture, r.analysis.lanes2d, r.params.working,
                                          r.call.mode, roi, r.settings);
  }
}

}  // namespace

char* rollingBallFlow(const char* imageDir, const char* analysisFrame, const char* mode,
                      const char* imageParas) {
  return guardTextCall("getRollingBallOnAnalysedData", [&]() -> char* {
    RollingBallRequest request;
    if (!readRequest(imageDir, analysisFrame, mode, imageParas, request)) return nullptr;
    Capture capture = openCapture(request.call.dir, request.params.working);
    measureWithRollingBall(request, capture);
    // The answer is built from the same analysis that was decoded, after every ROI has been
    // measured.
    return answerText(answerFrames(request.analysis));
  });
}

}  // namespace api
}  // namespace viraduve
