// Saturation levels from the recorded depth, and the saturated share and signal-to-noise of
// bands on pictures whose every pixel is known.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "report/band_quality.h"
#include "test_support.h"

namespace viraduve {
namespace report {
namespace {

// A 16-bit picture holding level * step for level 0 .. maxLevel, spread over its pixels.
cv::Mat recorded(int maxLevel, int step) {
  cv::Mat m(16, 64, CV_16UC1);
  int level = 0;
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) m.at<uint16_t>(r, c) = static_cast<uint16_t>((level++ % (maxLevel + 1)) * step);
  m.at<uint16_t>(0, 0) = static_cast<uint16_t>(maxLevel * step);
  return m;
}

TEST(RecordedDepth, FindsTheOriginalDepthAndItsTopLevel) {
  struct Case {
    const char* name;
    int maxLevel, step;
    int bits;
    int32_t top;
  } cases[] = {
      {"16-bit capture", 65535, 1, 16, 65535},
      {"16-bit capture, dim", 40000, 1, 16, 65535},
      {"8-bit picture scaled by 257", 255, 257, 8, 65535},
      {"8-bit picture scaled by 257, no white", 200, 257, 8, 65535},
      {"8-bit picture loaded by the library (x255)", 255, 255, 8, 65025},
      {"8-bit picture shifted by 8 bits", 255, 256, 8, 65280},
      {"12-bit camera, shifted by 4 bits", 4095, 16, 12, 65520},
      {"12-bit camera, unshifted", 4000, 1, 12, 4095},
      {"14-bit camera, unshifted", 16383, 1, 14, 16383},
      {"a step that does not divide 65535", 21000, 3, 15, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordedDepth d = recordedDepth(recorded(c.maxLevel, c.step));
    EXPECT_EQ(d.bits, c.bits);
    EXPECT_EQ(d.step, c.step);
    EXPECT_EQ(d.top, c.top);
  }
  const RecordedDepth empty = recordedDepth(cv::Mat::zeros(4, 4, CV_16UC1));
  EXPECT_EQ(empty.step, 1);
  EXPECT_EQ(empty.bits, 8);
}

TEST(ChannelLevel, InvertedChannelsSaturateWhereNoLightWasRecorded) {
  // An 8-bit picture loaded by the library (x255), then inverted by the analysis: recorded 0
  // lands on 65535, its top level (65025) on 510.
  cv::Mat analysed = cv::Scalar(65535) - recorded(255, 255);
  const ChannelLevel inverted = channelLevel(analysed, true, 2, std::nullopt);
  EXPECT_EQ(std::tie(inverted.saturationLevel, inverted.originalBits, inverted.step,
                     inverted.channel, inverted.fromRequest),
            std::make_tuple(65535, 8, 255, 2u, false));

  const ChannelLevel asked = channelLevel(recorded(255, 255), false, 0, 60000);
  EXPECT_EQ(asked.saturationLevel, 60000);
  EXPECT_TRUE(asked.fromRequest);
  EXPECT_EQ(channelLevel(recorded(255, 255), false, 0, std::nullopt).saturationLevel, 65025);
}

TEST(BandQuality, CountsSaturatedPixelsAndMeasuresTheRing) {
  // Background 1000 on even columns and 1010 on odd ones (ring mean 1005, known spread);
  // the band box holds 2000 except 6 pixels at the level.
  cv::Mat m(40, 40, CV_16UC1);
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) m.at<uint16_t>(r, c) = c % 2 ? 1010 : 1000;
  const Band2D band = test::bandAt(0, 10, 15, 29, 19);  // 20 x 5 = 100 pixels
  m(cv::Rect(10, 15, 20, 5)).setTo(2000);
  for (int i = 0; i < 6; ++i) m.at<uint16_t>(17, 12 + i) = 50000;

  const BandQuality q = bandQuality(m, band, 50000);
  EXPECT_DOUBLE_EQ(q.saturatedFraction, 0.06);
  // Ring: the 30 x 15 box around it less the band: 350 pixels, columns 5..34 alternate.
  EXPECT_DOUBLE_EQ(q.backgroundMean, 1005.0);
  const double sd = std::sqrt(350.0 * 25.0 / 349.0);
  EXPECT_NEAR(q.backgroundSd, sd, 1e-9);
  const double boxMean = (94 * 2000.0 + 6 * 50000.0) / 100.0;
  ASSERT_TRUE(q.snr);
  EXPECT_NEAR(*q.snr, (boxMean - 1005.0) / sd, 1e-9);

  EXPECT_DOUBLE_EQ(bandQuality(m, band, 50001).saturatedFraction, 0.0);
}

TEST(BandQuality, EdgeCasesOfTheRing) {
  cv::Mat flat(20, 20, CV_16UC1, cv::Scalar(300));
  Band2D band = test::bandAt(0, 0, 0, 4, 4);
  // Clipped at the corner: the ring is what remains right of and below the band.
  const BandQuality corner = bandQuality(flat, band, 65535);
  EXPECT_DOUBLE_EQ(corner.backgroundMean, 300.0);
  EXPECT_DOUBLE_EQ(corner.backgroundSd, 0.0);
  EXPECT_FALSE(corner.snr) << "a flat ring has no noise to compare with";

  band.x2 = 19;
  band.y2 = 19;  // the band covers the picture: no ring at all
  const BandQuality whole = bandQuality(flat, band, 300);
  EXPECT_FALSE(whole.snr);
  EXPECT_DOUBLE_EQ(whole.saturatedFraction, 1.0);
}

}  // namespace
}  // namespace report
}  // namespace viraduve
