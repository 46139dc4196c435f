// getTPNAnalysisData: total-protein normalisation of the lanes the host selects. Unlike the
// other analysis calls, every refusal (unknown mode, a text that does not parse) is raised,
// so the host always gets "error" rather than a null answer.
#include <exception>

#include "api/call_frame.h"
#include "api/flow_steps.h"
#include "api/flows.h"
#include "api/request_decoding.h"
#include "api/response_encoding.h"
#include "api/tpn_request.h"
#include "common/checked.h"
#include "common/log.h"
#include "pipeline/ImageProcessing.h"

namespace viraduve {
namespace api {

namespace {

// A refusal: a standard exception without message.
[[noreturn]] void refuse() { throw std::exception(); }

// The decoded texts of one call; requestFrames indexes the lists that normalise builds and
// returns.
struct TpnRequest {
  CallTexts call;
  ImageParams params;
  Analysis analysis;
  std::vector<TpnFrame> requestFrames;
};

TpnRequest readRequest(const char* imageDir, const char* analysisFrames, const char* mode,
                       const char* tpnRequest, const char* imageParas) {
  TpnRequest r;
  r.call = readCallTexts(imageDir, mode);
  // An unknown mode is recorded and refused before any JSON is parsed.
  if (r.call.mode == ImageMOde_Other) {
    recordUnknownMode(r.call.modeText);
    refuse();
  }
  // Image parameters are read before the frames, so a bad parameter text is refused first.
  if (!readImageParams(imageParas, r.params)) refuse();

  // One {"analysisFrame": ...} object, or an array of them.
  Json::Value framesRoot;
  if (!parseJson(textArg(analysisFrames), framesRoot, kFrameFailure)) refuse();
  // An array goes through decodeFrameList, which expects {"analysisFrame": ...} elements; a single
  // object gives its "analysisFrame" member to decodeFrame.
  if (framesRoot.isArray()) {
    decodeFrameList(framesRoot, r.analysis);
  } else {
    decodeFrame(framesRoot["analysisFrame"], r.analysis);
  }

  Json::Value tpnRoot;
  // The total-protein text is parsed last; a parse failure here throws just like the earlier
  // refusals.
  if (!parseJson(textArg(tpnRequest), tpnRoot, "Failed to parse request object from ui")) {
    refuse();
  }
  r.requestFrames = decodeTpnFrameList(tpnRoot["frameList"]);
  logLine("Done processing jTPNFrameArray");
  return r;
}

// The capture lets go of a frame's channel once no later frame reads it.
ImageProcessing::ChannelAfterUse channelAfterFrame(const std::vector<TpnFrame>& frames,
                                                  std::size_t f) {
  // Keeps the channel when any later frame reads it. For channels [2, 1, 2], frame 0 keeps channel
  // 2, while frames 1 and 2 release theirs; the last frame always releases.
  for (std::size_t later = f + 1; later < frames.size(); ++later) {
    if (frames[later].channel == frames[f].channel) return ImageProcessing::ChannelAfterUse::Keep;
  }
  return ImageProcessing::ChannelAfterUse::Release;
}

// Normalises the lanes of each request frame on its own.
std::vector<TpnFrameResult> normalise(const TpnRequest& r, Capture& capture) {
  // One lane list per request frame, so working[f] matches requestFrames[f]; a frame that matched
  // no ROI gets an empty list.
  const std::vector<std::vector<Lane2D>> working =
      buildWorkingFrames(r.analysis.rois, r.analysis.lanes2d, r.requestFrames);
  logLine("temp analysis object created");

  const std::vector<ImageParam>& params = r.params.working;
  std::vector<TpnFrameResult> results;
  for (std::size_t f = 0; f < r.requestFrames.size(); ++f) {
    logLine("before calling tpn size of imageparam", params.size());
    // Zoom and binning come from the first cloud image parameter for every request frame.
    const CloudImageParam& first = at(r.params.cloud, 0);
    // A single-frame wrapper, so each output below is read back at index 0.
    ImageProcessing::LanesPerFrame lanes{working[f]};
    std::vector<std::vector<double>> normFactor;
    std::vector<std::vector<double>> laneVolume;
    std::vector<std::vector<double>> laneBackgroundVolume;
    std::vector<std::vector<double>> laneAdjustedVolume;
    // The channel is cast to int, and only this frame's vertical range is passed, as a one-element
    // list.
    ImageProcessing::computeAllNormFactor(
        capture, r.call.mode, params, static_cast<int>(r.requestFrames[f].channel),
        {r.requestFrames[f].verticalRange}, lanes, normFactor, laneVolume, laneBackgroundVolume,
        laneAdjustedVolume, first.digitalZoom, first.opticalZoom,
        static_cast<uint32_t>(first.binning), channelAfterFrame(r.requestFrames, f));
    // Normalisation changes the lanes in place before they are copied into the result, so the
    // result holds the normalised lanes.
    ImageProcessing::applyNormalization(lanes, normFactor);
    TpnFrameResult result;
    result.lanes = lanes.at(0);
    result.normFactor = at(normFactor, 0);
    result.laneVolume = at(laneVolume, 0);
    result.laneBackgroundVolume = at(laneBackgroundVolume, 0);
    result.laneAdjustedVolume = at(laneAdjustedVolume, 0);
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace

char* tpnAnalysisFlow(const char* imageDir, const char* analysisFrames, const char* mode,
                      const char* tpnRequest, const char* imageParas) {
  return guardTextCall("getTPNAnalysisData", [&]() -> char* {
    // Refusals throw out of readRequest inside guardTextCall's lambda, never returning a partly
    // read request.
    TpnRequest request = readRequest(imageDir, analysisFrames, mode, tpnRequest, imageParas);
    Capture capture = openCapture(request.call.dir, request.params.working);
    const std::vector<TpnFrameResult> results = normalise(request, capture);
    // Writes the measured values into the decoded cloud lanes, which encodeAnalysis then
    // serialises together with the cloud frames.
    mergeTpnResults(results, request.analysis.cloudLanes);
    logLine("temp analysis is updated with lane data");
    logLine("detected band is updated with temp data");
    return answerText(encodeAnalysis(request.analysis));
  });
}

}  // namespace api
}  // namespace viraduve
