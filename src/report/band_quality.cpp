// Saturation and signal-to-noise of bands, on the analysed 16-bit channel image (the values
// the band measures are sums of).
#include "report/band_quality.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace viraduve {
namespace report {

namespace {

// The width of the local background frame of the band measures.
constexpr int kRing = 5;

}  // namespace

RecordedDepth recordedDepth(const cv::Mat& recorded16) {
  CV_Assert(recorded16.type() == CV_16UC1);
  int32_t step = 0;
  int32_t maximum = 0;
  for (int r = 0; r < recorded16.rows; ++r) {
    const uint16_t* p = recorded16.ptr<uint16_t>(r);
    for (int c = 0; c < recorded16.cols; ++c) {
      const int32_t v = p[c];
      maximum = std::max(maximum, v);
      if (step != 1 && v != 0) step = std::gcd(step, v);
    }
  }
  RecordedDepth d;
  d.step = std::max<int32_t>(step, 1);
  const int64_t levels = maximum / d.step;
  d.bits = 8;
  while (d.bits < 16 && levels > (int64_t{1} << d.bits) - 1) ++d.bits;
  const int64_t top = ((int64_t{1} << d.bits) - 1) * d.step;
  // A step that does not divide 65535 evenly tops out at its last multiple below 65536.
  d.top = static_cast<int32_t>(top <= 65535 ? top : (65535 / d.step) * d.step);
  return d;
}

ChannelLevel channelLevel(const cv::Mat& analysed16, bool inverted, uint32_t channel,
                          const std::optional<int32_t>& requested) {
  ChannelLevel level;
  level.channel = channel;
  level.inverted = inverted;
  RecordedDepth depth;
  if (inverted) {
    cv::Mat recorded;
    cv::subtract(cv::Scalar(65535), analysed16, recorded, cv::noArray(), CV_16U);
    depth = recordedDepth(recorded);
  } else {
    depth = recordedDepth(analysed16);
  }
  level.originalBits = depth.bits;
  level.step = depth.step;
  level.saturationLevel = inverted ? 65535 : depth.top;
  if (requested) {
    level.saturationLevel = *requested;
    level.fromRequest = true;
  }
  return level;
}

BandQuality bandQuality(const cv::Mat& analysed16, const Band2D& band, int32_t saturationLevel) {
  CV_Assert(analysed16.type() == CV_16UC1);
  // Boxes come from requests: clip in 64 bits so that no coordinate can overflow.
  const auto clip = [](int64_t v, int64_t limit) {
    return static_cast<int>(std::clamp<int64_t>(v, 0, limit));
  };
  const int64_t cols = analysed16.cols - 1;
  const int64_t rows = analysed16.rows - 1;
  const int bx1 = clip(band.x1, cols + 1);
  const int by1 = clip(band.y1, rows + 1);
  const int bx2 = clip(band.x2, cols);
  const int by2 = clip(band.y2, rows);
  const int lx1 = clip(int64_t{band.x1} - kRing, cols);
  const int ly1 = clip(int64_t{band.y1} - kRing, rows);
  const int lx2 = clip(int64_t{band.x2} + kRing, cols);
  const int ly2 = clip(int64_t{band.y2} + kRing, rows);

  double boxSum = 0.0;
  int64_t boxCount = 0;
  int64_t atLevel = 0;
  double ringSum = 0.0;
  int64_t ringCount = 0;
  for (int r = ly1; r <= ly2; ++r) {
    const uint16_t* p = analysed16.ptr<uint16_t>(r);
    const bool boxRow = r >= by1 && r <= by2;
    for (int c = lx1; c <= lx2; ++c) {
      if (boxRow && c >= bx1 && c <= bx2) {
        boxSum += p[c];
        ++boxCount;
        if (p[c] >= saturationLevel) ++atLevel;
      } else {
        ringSum += p[c];
        ++ringCount;
      }
    }
  }
  BandQuality q;
  if (boxCount > 0) q.saturatedFraction = static_cast<double>(atLevel) / static_cast<double>(boxCount);
  if (ringCount == 0) return q;
  q.backgroundMean = ringSum / static_cast<double>(ringCount);
  // The spread in a second pass around the mean: exact for the 16-bit values.
  double ss = 0.0;
  for (int r = ly1; r <= ly2; ++r) {
    const uint16_t* p = analysed16.ptr<uint16_t>(r);
    const bool boxRow = r >= by1 && r <= by2;
    for (int c = lx1; c <= lx2; ++c) {
      if (boxRow && c >= bx1 && c <= bx2) continue;
      const double d = p[c] - q.backgroundMean;
      ss += d * d;
    }
  }
  if (ringCount >= 2) q.backgroundSd = std::sqrt(ss / static_cast<double>(ringCount - 1));
  if (boxCount > 0 && q.backgroundSd > 0.0) {
    q.snr = (boxSum / static_cast<double>(boxCount) - q.backgroundMean) / q.backgroundSd;
  }
  return q;
}

}  // namespace report
}  // namespace viraduve
