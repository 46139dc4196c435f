// Region analysis drivers: every channel of the capture measures its own regions, with the
// whole image, a rectangle or a circle as the global-background area.
#include <deque>
#include <functional>

#include "common/log.h"
#include "detector/BandLaneDetectionImpl.h"
#include "detector/measure.h"
#include "pipeline/ImageProcessing.h"

namespace viraduve {
namespace ImageProcessing {

namespace {

using MeasureChannel =
    std::function<void(BandLaneDetectionImpl& detector, const Image& image, uint32_t channel)>;

// Loads and orients every channel like the analysis driver, then measures channel by channel
// with a fresh detector. The channel's display parameters (range, gamma) only shape what is
// shown; the measures read the oriented channel image itself, so no adjustment is applied.
// Channels left as they are are read in the capture, not copied.
void measureAllChannels(Capture& capture, const std::vector<ImageParam>& imageParams,
                        ImageMode imgMode, const MeasureChannel& measure) {
  std::deque<Image> inverted;
  const std::vector<const Image*> images =
      channelsForAnalysis(capture, imageParams, imgMode, inverted);
  for (std::size_t c = 0; c < images.size(); ++c) {
    BandLaneDetectionImpl detector;
    measure(detector, *images[c], static_cast<uint32_t>(c));
  }
}

}  // namespace

void runRegionAnalysis(Capture& capture, std::vector<Region2D>& regions,
                       const std::vector<ImageParam>& imageParams, ImageMode imgMode) {
  measureAllChannels(capture, imageParams, imgMode,
                     [&](BandLaneDetectionImpl& detector, const Image& image, uint32_t c) {
                       const ROI whole{0, 0, image.cols() - 1, image.rows() - 1};
                       detector.analyis(image, regions, c, whole, kRollingBallRadius);
                     });
}

void runRegionAnalysisRectBackground(Capture& capture, std::vector<Region2D>& regions,
                                     const std::vector<ImageParam>& imageParams,
                                     ImageMode imgMode, const ROI& bgRect) {
  measureAllChannels(capture, imageParams, imgMode,
                     [&](BandLaneDetectionImpl& detector, const Image& image, uint32_t c) {
                       detector.analyis(image, regions, c, bgRect, kRollingBallRadius);
                     });
}

void runRegionAnalysisCircleBackground(Capture& capture, std::vector<Region2D>& regions,
                                       const std::vector<ImageParam>& imageParams,
                                       ImageMode imgMode, const Circle& bgCircle) {
  measureAllChannels(capture, imageParams, imgMode,
                     [&](BandLaneDetectionImpl& detector, const Image& image, uint32_t c) {
                       detector.analyis(image, regions, c, bgCircle, kRollingBallRadius);
                     });
}

}  // namespace ImageProcessing
}  // namespace viraduve
