// The flows behind the exported functions (entry_points.cpp only forwards to these).
#pragma once

namespace viraduve {
namespace api {

// Each char* flow answers the text its entry point hands the host unchanged; a host frees it with
// releaseResult.
char* autoAnalysisFlow(const char* imageDir, const char* mode, const char* imageParas);
char* bandLaneAnalysisFlow(const char* imageDir, const char* analysisFrame, const char* mode,
                           const char* imageParas);
char* customAnalysisFrameFlow(const char* imageDir, const char* analysisFrame, const char* mode,
                              const char* imageParas);
char* updateBandDetectionFlow(const char* imageDir, const char* analysisFrame, const char* mode,
                              const char* imageParas);
char* rollingBallFlow(const char* imageDir, const char* analysisFrame, const char* mode,
                      const char* imageParas);
// bgRegion may be null, which measures with the whole image as background.
char* regionAnalysisFlow(const char* imageDir, const char* regions, const char* mode,
                         const char* imageParas, const char* bgRegion);
char* tpnAnalysisFlow(const char* imageDir, const char* analysisFrames, const char* mode,
                      const char* tpnRequest, const char* imageParas);
char* reportFlow(const char* imageDir, const char* frames, const char* mode,
                 const char* reportRequest, const char* imageParas);
// Answers 0 when the export ran, and also when a broken annotation or overlay document is refused
// while annotations are wanted; any other refusal answers -1.
int exportFlow(const char* imageDir, const char* frames, const char* regions, const char* mode,
               const char* exportAttribute, const char* imageParas, const char* overlayList,
               const char* annotations, int channelStep, const char* tpnFrames,
               const char* markers, const char* textList, const char* platform);
// Answers a status, as the export does.
int vitToTiffFlow(const char* source, const char* target);

}  // namespace api
}  // namespace viraduve
