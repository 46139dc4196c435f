// The exported C functions: each forwards to its flow.
#include <cstdlib>
#include <cstring>

#include "api/call_frame.h"
#include "api/flows.h"
#include "viraduve/viraduve.h"

using namespace viraduve::api;

extern "C" {

// The third text argument is unnamed and never read, so only the folder, the mode and the image
// parameters reach the flow.
char* getAutoAnalysisFrameDetection(const char* imageDir, const char* mode, const char*,
                                    const char* imageParas) {
  return autoAnalysisFlow(imageDir, mode, imageParas);
}

// The unnamed pointer argument is accepted only to keep the exported signature and is ignored; the
// same holds for every other entry point below that takes a const void*.
char* getBandLaneAnalysis(const char* imageDir, const char* analysisFrame, const char* mode,
                          const void*, const char* imageParas) {
  return bandLaneAnalysisFlow(imageDir, analysisFrame, mode, imageParas);
}

char* getCustomAnalysisFrame(const char* imageDir, const char* analysisFrame, const char* mode,
                             const void*, const char* imageParas) {
  return customAnalysisFrameFlow(imageDir, analysisFrame, mode, imageParas);
}

char* getUpdateBandDetection(const char* imageDir, const char* analysisFrame, const char* mode,
                             const void*, const char* imageParas) {
  return updateBandDetectionFlow(imageDir, analysisFrame, mode, imageParas);
}

char* getRollingBallOnAnalysedData(const char* imageDir, const char* analysisFrame,
                                   const char* mode, const void*, const char* imageParas) {
  return rollingBallFlow(imageDir, analysisFrame, mode, imageParas);
}

char* getRegionAnalysis(const char* imageDir, const char* regions, const char* mode, const void*,
                        const char* imageParas, const char* bgRegion) {
  return regionAnalysisFlow(imageDir, regions, mode, imageParas, bgRegion);
}

// Unlike the calls above, this one takes no pointer argument, and all five of its texts reach the
// flow.
char* getTPNAnalysisData(const char* imageDir, const char* analysisFrames, const char* mode,
                         const char* tpnRequest, const char* imageParas) {
  return tpnAnalysisFlow(imageDir, analysisFrames, mode, tpnRequest, imageParas);
}

char* getReport(const char* imageDir, const char* frames, const char* mode,
                const char* reportRequest, const char* imageParas) {
  return reportFlow(imageDir, frames, mode, reportRequest, imageParas);
}

// Answers an int status instead of an allocated text, so its result never goes to releaseResult;
// the platform text is forwarded but exportFlow does not read it.
int convertAndExportImage(const char* imageDir, const char* frames, const char* regions,
                          const char* mode, const void*, const char* exportAttribute,
                          const char* imageParas, const char* overlayList,
                          const char* annotations, int channelStep, const char* tpnFrames,
                          const char* markers, const char* textList, const char* platform) {
  return exportFlow(imageDir, frames, regions, mode, exportAttribute, imageParas, overlayList,
                    annotations, channelStep, tpnFrames, markers, textList, platform);
}

// Also answers a status, taken straight from the flow.
int vitToTiff(const char* source, const char* target) { return vitToTiffFlow(source, target); }

const char* getLastErrorMessage(void) { return lastErrorMessage(); }

// Frees an answer of one of the char*-returning calls with std::free, so every such answer must be
// a block from the C allocation functions.
void releaseResult(char* result) {
  // A null answer and the shared error answer are both left alone; only other texts reach free.
  if (result == nullptr || result == kErrorAnswer) return;
  std::free(result);
}

}  // extern "C"
