// The drivers that run one analysis step over every frame and channel of a capture.
#pragma once

#include <string>
#include <vector>

#include "image/capture.h"
#include "image/polarity.h"
#include "viraduve/BandLaneDetection.h"
#include "viraduve/Image.h"
#include "viraduve/records.h"

namespace viraduve {
namespace ImageProcessing {

using LanesPerFrame = std::vector<std::vector<Lane2D>>;

// Lane and band detection in each frame of rois; appends one lane list per frame.
void runBandLandeDetection(Capture& capture, LanesPerFrame& lanesPerFrame,
                           const std::vector<ROI>& rois, const std::vector<ImageParam>& params,
                           ImageMode mode);
// Finds the bands of the given lanes again; replaces each frame's lane list.
void updateBandDetection(Capture& capture, LanesPerFrame& lanesPerFrame,
                         const std::vector<ImageParam>& params, ImageMode mode);
// The measuring step of runBandLandeAnalysis on channel images already loaded (and
// polarity-corrected by the analysis rule), one detector per channel and frame. Without
// rollingMeasures the top-hat is skipped and every band's rolling measures are 0.
void measureLoadedChannels(const std::vector<Image>& images, LanesPerFrame& lanesPerFrame,
                           bool rollingMeasures = true);
// The same on the capture's own pictures, each read inverted where the analysis rule says so.
void measureLoadedChannels(const std::vector<ChannelPicture>& pictures,
                           LanesPerFrame& lanesPerFrame, bool rollingMeasures = true);
// Measures every band of every channel in place, all but the rolling measures, which are set
// to 0: the answers of the detecting and measuring flows carry none (the rolling-ball request
// measures them), so their top-hat is not computed.
void runBandLandeAnalysis(Capture& capture, LanesPerFrame& lanesPerFrame,
                          const std::vector<ImageParam>& params, ImageMode mode);
// Frame detection on channel 0; rois receives the frames found.
void runAnalysisFrameDetection(Capture& capture, std::vector<ROI>& rois,
                               const std::vector<ImageParam>& params, ImageMode mode);

// Whether the capture keeps the normalisation channel's decoded picture after the call, or
// lets go of it as soon as it is read (for the last request that reads the channel).
enum class ChannelAfterUse { Keep, Release };

// Total-protein normalisation factors of the lanes of allBandlanes.
void computeAllNormFactor(Capture& capture, ImageMode imgMode,
                          std::vector<ImageParam> imageParams, int normalizationChannelIndex,
                          const std::vector<VerticalRange>& verticalRanges,
                          LanesPerFrame& allBandlanes,
                          std::vector<std::vector<double>>& allNormFactor,
                          std::vector<std::vector<double>>& allLaneVolume,
                          std::vector<std::vector<double>>& allLaneBackgroundVolume,
                          std::vector<std::vector<double>>& allLaneAdjustedVolume,
                          double digitalZoom, double opticalZoom, uint32_t binning,
                          ChannelAfterUse afterUse = ChannelAfterUse::Keep);
// Divides every band measure of each lane by the lane's factor.
void applyNormalization(LanesPerFrame& allBandlanes,
                        const std::vector<std::vector<double>>& allNormFactor);

// Region analysis with the whole image, a rectangle or a circle as global background.
void runRegionAnalysis(Capture& capture, std::vector<Region2D>& regions,
                       const std::vector<ImageParam>& imageParams, ImageMode imgMode);
void runRegionAnalysisRectBackground(Capture& capture, std::vector<Region2D>& regions,
                                     const std::vector<ImageParam>& imageParams,
                                     ImageMode imgMode, const ROI& bgRect);
void runRegionAnalysisCircleBackground(Capture& capture, std::vector<Region2D>& regions,
                                       const std::vector<ImageParam>& imageParams,
                                       ImageMode imgMode, const Circle& bgCircle);

}  // namespace ImageProcessing
}  // namespace viraduve
