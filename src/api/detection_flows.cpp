// The four entry points that detect and quantify lanes and bands: automatic analysis, band
// analysis of given lanes, detection inside a given frame and band update in edited lanes.
// Each reads its documents, runs the drivers and answers the frames. All documents are parsed
// before anything is decoded, and everything is decoded before the channel files are
// straightened, so a refused or malformed request leaves the capture as it is.
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "api/detector_choice.h"
#include "api/flow_steps.h"
#include "api/flows.h"
#include "api/request_decoding.h"
#include "common/log.h"
#include "pipeline/ImageProcessing.h"
#include "pipeline/robust_detection.h"

namespace viraduve {
namespace api {

namespace {

// What a detection call takes from its request.
struct DetectionRequest {
  CallTexts call;
  DetectorChoice detector = DetectorChoice::Classic;
  std::vector<ImageParam> params;
  Analysis analysis;
};

enum class FrameDocument { None, FrameOnly, FrameAndLanes };

// The documents of one detection call and the order it reads them in.
struct DetectionDocuments {
  const char* function;
  bool refusesUnknownMode;
  FrameDocument frame;
  bool frameFirst;       // the frame document is parsed and decoded before the parameters
  bool choosesDetector;  // the parameters may name the detection engine
};

//                                  function, refusesUnknownMode, frame, frameFirst, choosesDetector
const DetectionDocuments kAutoAnalysis{"getAutoAnalysisFrameDetection", true,
                                       FrameDocument::None, false, true};
const DetectionDocuments kBandLaneAnalysis{"getBandLaneAnalysis", false,
                                           FrameDocument::FrameAndLanes, false, false};
const DetectionDocuments kCustomFrame{"getCustomAnalysisFrame", true, FrameDocument::FrameOnly,
                                      true, true};
const DetectionDocuments kBandUpdate{"getUpdateBandDetection", false,
                                     FrameDocument::FrameAndLanes, true, false};

// The call's texts, logged; false when the mode is refused.
bool readCall(const DetectionDocuments& docs, const char* imageDir, const char* mode,
              CallTexts& call) {
  call = readCallTexts(imageDir, mode);
  logLine("in ", docs.function, ":: url = ", call.dir);
  if (docs.refusesUnknownMode && call.mode == ImageMOde_Other) {
    recordUnknownMode(call.modeText);
    return false;
  }
  return true;
}

// Parses the documents in the call's order, then takes the detector choice, then decodes in
// the same order; false when a document does not parse or the engine is refused.
bool readDocuments(const DetectionDocuments& docs, const char* analysisFrame,
                   const char* imageParas, DetectionRequest& request) {
  Json::Value paramsRoot;
  Json::Value frameRoot;
  const bool withFrame = docs.frame != FrameDocument::None;
  const auto parseParams = [&] {
    return parseJson(textArg(imageParas), paramsRoot, kImageParamsFailure);
  };
  const auto parseFrame = [&] {
    return !withFrame || parseJson(textArg(analysisFrame), frameRoot, kFrameFailure);
  };
  if (docs.frameFirst ? !(parseFrame() && parseParams()) : !(parseParams() && parseFrame())) {
    return false;
  }
  if (docs.choosesDetector) {
    request.detector = detectorChoice(paramsRoot);
    if (request.detector == DetectorChoice::Refused) return false;
  }

  const Json::Value& params = paramsRoot;
  const Json::Value& frames = frameRoot;
  const auto decodeParams = [&] { request.params = decodeImageParams(params["ImageParas"]).working; };
  const auto decodeFrames = [&] {
    if (docs.frame == FrameDocument::FrameAndLanes) {
      decodeFrame(frames["analysisFrame"], request.analysis);
    } else if (docs.frame == FrameDocument::FrameOnly) {
      decodeFrameOnly(frames["analysisFrame"], request.analysis);
    }
  };
  if (docs.frameFirst) {
    decodeFrames();
    decodeParams();
  } else {
    decodeParams();
    decodeFrames();
  }
  return true;
}

bool readRequest(const DetectionDocuments& docs, const char* imageDir, const char* mode,
                 const char* analysisFrame, const char* imageParas, DetectionRequest& request) {
  return readCall(docs, imageDir, mode, request.call) &&
         readDocuments(docs, analysisFrame, imageParas, request);
}

// The rolling-ball measures belong to their own request; these answers carry none.
void clearRollingMeasures(std::vector<std::vector<Lane2D>>& lanesPerFrame) {
  for (std::vector<Lane2D>& lanes : lanesPerFrame) {
    for (Lane2D& lane : lanes) {
      for (Band2D& band : lane.bands) {
        band.rolling_bg_volume = 0.0;
        band.rolling_bg_density = 0.0;
      }
    }
  }
}

char* answerDetection(DetectionRequest& request) {
  clearRollingMeasures(request.analysis.lanes2d);
  return answerText(answerFrames(request.analysis));
}

// The request carries no frames: every frame, lane and band of the answer is new.
void detectEverything(DetectionRequest& r, Capture& capture) {
  Analysis& a = r.analysis;
  if (r.detector == DetectorChoice::Robust) {
    RobustDetection::runAutoDetection(capture, a.rois, a.lanes2d, r.params, r.call.mode);
  } else {
    ImageProcessing::runAnalysisFrameDetection(capture, a.rois, r.params, r.call.mode);
    logLine("runAnalysisFrameDetection over");
    ImageProcessing::runBandLandeDetection(capture, a.lanes2d, a.rois, r.params, r.call.mode);
    logLine("runBandLandeDetection over");
  }
  ImageProcessing::runBandLandeAnalysis(capture, a.lanes2d, r.params, r.call.mode);
  logLine("runBandLandeAnalysis over");
  logLine("auto analysis is done by ImageProcessing layer");
}

// Only the frames are taken from the request; their lanes are found anew.
void detectInFrames(DetectionRequest& r, Capture& capture) {
  Analysis& a = r.analysis;
  if (r.detector == DetectorChoice::Robust) {
    RobustDetection::runBandLaneDetection(capture, a.lanes2d, a.rois, r.params, r.call.mode);
  } else {
    ImageProcessing::runBandLandeDetection(capture, a.lanes2d, a.rois, r.params, r.call.mode);
  }
  ImageProcessing::runBandLandeAnalysis(capture, a.lanes2d, r.params, r.call.mode);
}

void measureLanes(DetectionRequest& r, Capture& capture) {
  ImageProcessing::runBandLandeAnalysis(capture, r.analysis.lanes2d, r.params, r.call.mode);
}

void updateBands(DetectionRequest& r, Capture& capture) {
  ImageProcessing::updateBandDetection(capture, r.analysis.lanes2d, r.params, r.call.mode);
  ImageProcessing::runBandLandeAnalysis(capture, r.analysis.lanes2d, r.params, r.call.mode);
}

// The calls that take a frame document: read the request, straighten the capture, run, answer.
char* detectionCall(const DetectionDocuments& docs, const char* imageDir,
                    const char* analysisFrame, const char* mode, const char* imageParas,
                    void (*run)(DetectionRequest&, Capture&)) {
  return guardTextCall(docs.function, [&]() -> char* {
    DetectionRequest request;
    if (!readRequest(docs, imageDir, mode, analysisFrame, imageParas, request)) return nullptr;
    Capture capture = openCapture(request.call.dir, request.params);
    run(request, capture);
    return answerDetection(request);
  });
}

}  // namespace

char* autoAnalysisFlow(const char* imageDir, const char* mode, const char* imageParas) {
  const DetectionDocuments& docs = kAutoAnalysis;
  return guardTextCall(docs.function, [&]() -> char* {
    DetectionRequest request;
    if (!readCall(docs, imageDir, mode, request.call)) return nullptr;
    logLine("Calling auto analysis");
    logLine("mode: ", request.call.modeText);
    if (!readDocuments(docs, nullptr, imageParas, request)) return nullptr;
    Capture capture = openCapture(request.call.dir, request.params);
    detectEverything(request, capture);
    return answerDetection(request);
  });
}

char* bandLaneAnalysisFlow(const char* imageDir, const char* analysisFrame, const char* mode,
                           const char* imageParas) {
  return detectionCall(kBandLaneAnalysis, imageDir, analysisFrame, mode, imageParas, measureLanes);
}

char* customAnalysisFrameFlow(const char* imageDir, const char* analysisFrame, const char* mode,
                              const char* imageParas) {
  return detectionCall(kCustomFrame, imageDir, analysisFrame, mode, imageParas, detectInFrames);
}

char* updateBandDetectionFlow(const char* imageDir, const char* analysisFrame, const char* mode,
                              const char* imageParas) {
  return detectionCall(kBandUpdate, imageDir, analysisFrame, mode, imageParas, updateBands);
}

}  // namespace api
}  // namespace viraduve
