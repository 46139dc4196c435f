// Region analysis drivers: every channel of the capture measures its own regions, with the
// whole image, a rectangle or a circle as the global-background area.
#include <functional>

#include "common/log.h"
#include "detector/BandLaneDetectionImpl.h"
#include "detector/measure.h"
#include "detector/regions.h"
#include "pipeline/ImageProcessing.h"

namespace viraduve {
namespace ImageProcessing {

namespace {

using MeasureChannel =
    std::function<void(const ChannelPicture& picture, int background, uint32_t channel)>;

// Loads and orients every channel like the analysis driver (the same steps and log lines),
// then measures channel by channel with a fresh detector's settings. A channel the analysis
// inverts is read as 65535 minus its picture, without an inverted copy. The channel's display
// parameters (range, gamma) only shape what is shown; the measures read the oriented channel
// image itself, so no adjustment is applied.
void measureAllChannels(Capture& capture, const std::vector<ImageParam>& imageParams,
                        ImageMode imgMode, const MeasureChannel& measure) {
  const std::vector<ChannelPicture> pictures =
      channelPicturesForAnalysis(capture, imageParams, imgMode);
  for (std::size_t c = 0; c < pictures.size(); ++c) {
    const BandLaneDetectionImpl detector;
    measure(pictures[c], detector.background_, static_cast<uint32_t>(c));
  }
}

}  // namespace

void runRegionAnalysis(Capture& capture, std::vector<Region2D>& regions,
                       const std::vector<ImageParam>& imageParams, ImageMode imgMode) {
  measureAllChannels(capture, imageParams, imgMode,
                     [&](const ChannelPicture& picture, int background, uint32_t c) {
                       const ROI whole{0, 0, picture.image->cols() - 1,
                                       picture.image->rows() - 1};
                       analyseRegions(picture, background, kRollingBallRadius, whole, c, regions);
                     });
}

void runRegionAnalysisRectBackground(Capture& capture, std::vector<Region2D>& regions,
                                     const std::vector<ImageParam>& imageParams,
                                     ImageMode imgMode, const ROI& bgRect) {
  measureAllChannels(capture, imageParams, imgMode,
                     [&](const ChannelPicture& picture, int background, uint32_t c) {
                       analyseRegions(picture, background, kRollingBallRadius, bgRect, c, regions);
                     });
}

void runRegionAnalysisCircleBackground(Capture& capture, std::vector<Region2D>& regions,
                                       const std::vector<ImageParam>& imageParams,
                                       ImageMode imgMode, const Circle& bgCircle) {
  measureAllChannels(capture, imageParams, imgMode,
                     [&](const ChannelPicture& picture, int background, uint32_t c) {
                       analyseRegions(picture, background, kRollingBallRadius, bgCircle, c,
                                      regions);
                     });
}

}  // namespace ImageProcessing
}  // namespace viraduve
