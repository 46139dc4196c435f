// viraduve for C++ hosts: the C API of viraduve.h with answers as std::string and every
// refusal or failure raised as an exception that carries the library's reason
// (getLastErrorMessage), so a host never has to test for NULL or "error" by hand.
//
//   try {
//     const std::string answer = viraduve::autoAnalysis("/data/gel", "uv", imageParas);
//   } catch (const viraduve::CallFailed& e) {
//     std::cerr << e.what() << "\n";  // "getAutoAnalysisFrameDetection: no channel file ..."
//   }
//
// Arguments come in one order everywhere: the capture folder, the mode, the request's
// documents (JSON texts), then the image parameters. Header only; link with libviraduve.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

#include "viraduve/viraduve.h"

namespace viraduve {

// A call that did not answer; what() is the library's reason.
class CallFailed : public std::runtime_error {
 public:
  explicit CallFailed(const std::string& reason) : std::runtime_error(reason) {}
};
// Refused before any analysis: a document that does not parse, an unknown mode.
class RequestRefused : public CallFailed {
 public:
  using CallFailed::CallFailed;
};
// The analysis, export or conversion failed.
class AnalysisFailed : public CallFailed {
 public:
  using CallFailed::CallFailed;
};

namespace detail {

inline std::string lastReason() {
  const char* reason = getLastErrorMessage();
  return reason != nullptr && *reason != '\0' ? std::string(reason) : std::string("no reason given");
}

// The answer text, released; a refusal or failure raised with the reason.
inline std::string take(char* answer) {
  if (answer == nullptr) throw RequestRefused(lastReason());
  if (std::strcmp(answer, "error") == 0) throw AnalysisFailed(lastReason());
  std::string text(answer);
  releaseResult(answer);
  return text;
}

}  // namespace detail

// {"frameLanesBands": [...]}: the frames, lanes and bands found and measured.
inline std::string autoAnalysis(const std::string& dir, const std::string& mode,
                                const std::string& imageParas) {
  return detail::take(getAutoAnalysisFrameDetection(dir.c_str(), mode.c_str(), "", imageParas.c_str()));
}
// The bands of the lanes of frame ({"analysisFrame": ...}) measured.
inline std::string bandLaneAnalysis(const std::string& dir, const std::string& mode,
                                    const std::string& frame, const std::string& imageParas) {
  return detail::take(getBandLaneAnalysis(dir.c_str(), frame.c_str(), mode.c_str(), nullptr, imageParas.c_str()));
}
// Lanes and bands found inside the frame of frame, then measured.
inline std::string customAnalysisFrame(const std::string& dir, const std::string& mode,
                                       const std::string& frame, const std::string& imageParas) {
  return detail::take(getCustomAnalysisFrame(dir.c_str(), frame.c_str(), mode.c_str(), nullptr, imageParas.c_str()));
}
// The bands of the lanes marked update_flag found again, then measured.
inline std::string updateBandDetection(const std::string& dir, const std::string& mode,
                                       const std::string& frame, const std::string& imageParas) {
  return detail::take(getUpdateBandDetection(dir.c_str(), frame.c_str(), mode.c_str(), nullptr, imageParas.c_str()));
}
// The bands measured against the rolling-ball background of their lanes.
inline std::string rollingBallAnalysis(const std::string& dir, const std::string& mode,
                                       const std::string& frame, const std::string& imageParas) {
  return detail::take(getRollingBallOnAnalysedData(dir.c_str(), frame.c_str(), mode.c_str(), nullptr, imageParas.c_str()));
}
// {"cloud_region_list": [...]}; bgRegion null: the whole image is the global background.
inline std::string regionAnalysis(const std::string& dir, const std::string& mode,
                                  const std::string& regions, const std::string& imageParas,
                                  const std::string* bgRegion = nullptr) {
  return detail::take(getRegionAnalysis(dir.c_str(), regions.c_str(), mode.c_str(), nullptr, imageParas.c_str(),
                                        bgRegion != nullptr ? bgRegion->c_str() : nullptr));
}
// Total-protein normalisation of the lanes named in tpnRequest.
inline std::string tpnAnalysis(const std::string& dir, const std::string& mode,
                               const std::string& frames, const std::string& tpnRequest,
                               const std::string& imageParas) {
  return detail::take(getTPNAnalysisData(dir.c_str(), frames.c_str(), mode.c_str(), tpnRequest.c_str(), imageParas.c_str()));
}
// Converts an image file to the format of the target's extension.
inline void convertImage(const std::string& source, const std::string& target) {
  if (vitToTiff(source.c_str(), target.c_str()) != 1) throw AnalysisFailed(detail::lastReason());
}

}  // namespace viraduve
