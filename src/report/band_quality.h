// Band quality: the share of a band's pixels at the channel's saturation level, and its
// signal-to-noise ratio against the ring of local background around it.
#pragma once

#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

#include "viraduve/records.h"
#include "viraduve/report.h"

namespace viraduve {
namespace report {

// How the values of a channel were recorded: the spacing of the levels in the 16-bit file
// (the greatest common divisor of the non-zero values) and the smallest depth of 8 to 16 bits
// whose top level (2^bits - 1 steps) holds the maximum. top = that top level in file units.
struct RecordedDepth {
  int bits = 16;
  int32_t step = 1;
  int32_t top = 65535;
};
RecordedDepth recordedDepth(const cv::Mat& recorded16);

// The saturation level of a channel in the analysed image (the channel after the analysis
// polarity rule). Not inverted: the recorded top level. Inverted: 65535, where recorded 0
// (no light at all) lands. requested replaces either.
ChannelLevel channelLevel(const cv::Mat& analysed16, bool inverted, uint32_t channel,
                          const std::optional<int32_t>& requested);

struct BandQuality {
  double saturatedFraction = 0.0;
  double backgroundMean = 0.0;
  double backgroundSd = 0.0;
  std::optional<double> snr;
};
// The ring is the 5-pixel frame around the band box that the local background is the mean
// of (the box widened by 5 pixels on every side, clipped to the image, less the box).
BandQuality bandQuality(const cv::Mat& analysed16, const Band2D& band, int32_t saturationLevel);

}  // namespace report
}  // namespace viraduve
