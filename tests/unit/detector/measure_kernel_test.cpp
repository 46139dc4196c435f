// The measuring kernel shared by the band, rolling-ball, region and total-protein measures:
// the purity steps it is parameterised with, its trace, rf and the polygon sum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <opencv2/core.hpp>

#include "detector/measure.h"
#include "test_support.h"

namespace viraduve {
namespace {

Band2D bandWith(uint32_t channel, double volume, double local, double rolling) {
  Band2D b;
  b.channel = channel;
  b.volume = volume;
  b.local_bg_volume = local;
  b.rolling_bg_volume = rolling;
  b.purity_band = b.purity_lane = 42.0;  // marks "not written"
  return b;
}

// A vertical lane at column 4 of width 2 covers columns 3..5 of rows 0..9: 30 pixels.
Lane2D laneAtColumn4(std::vector<Band2D> bands) {
  Lane2D lane;
  lane.x1 = lane.x2 = 4;
  lane.y1 = 0;
  lane.y2 = 9;
  lane.width = 2;
  lane.bands = std::move(bands);
  return lane;
}

TEST(PurityStep, DivisorsAndGuardsOfEachStep) {
  const cv::Mat twos(10, 10, CV_32F, cv::Scalar(2.0));  // lane mask sum 60
  const cv::Mat zeros(10, 10, CV_32F, cv::Scalar(0.0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Band2D> mixed = {bandWith(0, 6, 1, 3), bandWith(0, 12, 3, -1),
                                     bandWith(1, 100, 4, 5)};
  const std::vector<Band2D> empty = {bandWith(0, 6, 0, 0), bandWith(0, 12, 0, 0)};
  const struct {
    const char* what;
    PurityStep step;
    const cv::Mat* A;
    std::vector<Band2D> bands;
    std::vector<double> purityBand;  // per band; 42 where the band is not of channel 0
    std::vector<double> purityLane;
  } cases[] = {
      // Local: every band's local volume counts (8), whatever its channel.
      {"local", localBackgroundPurity, &twos, mixed, {1 / 8.0, 3 / 8.0, 42}, {6 / 60.0, 12 / 60.0, 42}},
      // Rolling: only the channel's non-negative rolling volumes count (3).
      {"rolling", rollingBackgroundPurity, &twos, mixed, {1.0, -1 / 3.0, 42}, {3 / 60.0, -1 / 60.0, 42}},
      // Zero divisors: the local step stores the IEEE result, the rolling step -1.
      {"local zero", localBackgroundPurity, &zeros, empty, {nan, nan}, {inf, inf}},
      {"rolling zero", rollingBackgroundPurity, &zeros, empty, {-1, -1}, {-1, -1}},
  };
  for (const auto& c : cases) {
    Lane2D lane = laneAtColumn4(c.bands);
    c.step(*c.A, lane, 0);
    for (std::size_t i = 0; i < c.bands.size(); ++i) {
      const Band2D& b = lane.bands[i];
      if (std::isnan(c.purityBand[i])) {
        EXPECT_TRUE(std::isnan(b.purity_band)) << c.what << " band " << i;
      } else {
        EXPECT_DOUBLE_EQ(b.purity_band, c.purityBand[i]) << c.what << " band " << i;
      }
      EXPECT_DOUBLE_EQ(b.purity_lane, c.purityLane[i]) << c.what << " band " << i;
    }
  }
}

TEST(MeasureLaneBands, WritesTheChannelsBandsAndTracesEachKind) {
  cv::Mat A(12, 12, CV_32F);
  for (int i = 0; i < 144; ++i) A.at<float>(i / 12, i % 12) = static_cast<float>(i % 13);
  const cv::Mat T = A * 0.5;
  const struct {
    BandTrace trace;
    std::string expected;
  } traces[] = {
      {BandTrace::Silent, ""},
      {BandTrace::Analysis,
       "lane_0\nx1 = 4, y1 = 0, x2 = 4, y2 = 9, \nlanewidth = 2\nnumOfBands = 2\nband_0\n"
       "x1 = 3, y1 = 2, x2 = 5, y2 = 5, \nlocal_bg_volume = "},
      {BandTrace::RollingBall,
       "lane_0\nx1 = 4, y1 = 0, x2 = 4, y2 = 9, \nlanewidth = 2\nnumOfBands = 2\nband_0\n"
       "x1 = 3, y1 = 2, x2 = 5, y2 = 5\nlocal_bg_volume = "},
  };
  for (const auto& t : traces) {
    Band2D band = bandWith(0, 0, 0, 0);
    band.x1 = 3, band.y1 = 2, band.x2 = 5, band.y2 = 5;
    std::vector<Lane2D> lanes = {laneAtColumn4({band, bandWith(1, 7, 7, 7)})};
    test::StdoutCapture capture;
    measureLaneBands(A, T, 3.0, lanes, 0, t.trace, localBackgroundPurity);
    const std::string log = capture.finish();
    EXPECT_EQ(log.substr(0, t.expected.size()), t.expected);
    if (t.trace == BandTrace::Silent) EXPECT_EQ(log, "");

    const Band2D& measured = lanes[0].bands[0];
    const BoxMeasures m = measureBox(A, T, ROI{3, 2, 5, 5}, 3.0);
    EXPECT_EQ(measured.volume, m.volume);
    EXPECT_EQ(measured.rolling_bg_volume, m.rolling_bg_volume);
    EXPECT_EQ(measured.global_bg_density, m.global_bg_density);
    EXPECT_EQ(measured.rf, 3.0f / 9.0f);  // centre (2 + 5) / 2 = 3
    EXPECT_EQ(lanes[0].bands[1].volume, 7.0);  // the other channel's band is not measured
  }
}

TEST(RelativeFront, IntegerCentreInSinglePrecision) {
  const int32_t big = std::numeric_limits<int32_t>::max();
  const struct {
    int32_t bandY1, bandY2, laneY1, laneY2;
    float expected;
  } cases[] = {
      {10, 21, 5, 105, 0.1f},        // centre 15 (31 / 2 truncated)
      {-3, 0, 0, 10, -0.1f},         // centre -1: truncated toward zero, not floored
      {big, big, 0, big, 1.0f},      // the sum of the rows leaves 32 bits, their centre does not
      {0, 4, 20, 10, 1.8f},          // a lane drawn bottom-up
  };
  for (const auto& c : cases) {
    Band2D band;
    band.y1 = c.bandY1, band.y2 = c.bandY2;
    Lane2D lane;
    lane.y1 = c.laneY1, lane.y2 = c.laneY2;
    EXPECT_FLOAT_EQ(relativeFront(band, lane), c.expected) << c.bandY1 << ".." << c.bandY2;
  }
  Band2D band;
  band.y1 = 2, band.y2 = 4;
  Lane2D flat;
  flat.y1 = flat.y2 = 1;
  EXPECT_TRUE(std::isinf(relativeFront(band, flat)));  // stored as it is
}

TEST(SumInsideConvexPolygon, SecondImageIsOptional) {
  cv::Mat A(8, 9, CV_32F);
  for (int i = 0; i < 72; ++i) A.at<float>(i / 9, i % 9) = static_cast<float>(i);
  const cv::Mat B = A * 3.0;
  const cv::Point triangle[4] = {{1, 1}, {7, 1}, {7, 6}, {7, 6}};
  const PolygonSums both = sumInsideConvexPolygon(A, B, triangle);
  const PolygonSums alone = sumInsideConvexPolygon(A, cv::Mat(), triangle);
  EXPECT_GT(both.pixels, 0);
  EXPECT_EQ(alone.pixels, both.pixels);
  EXPECT_EQ(alone.sumA, both.sumA);
  EXPECT_EQ(both.sumB, 3.0 * both.sumA);
  EXPECT_EQ(alone.sumB, 0.0);
  EXPECT_THROW(sumInsideConvexPolygon(A, cv::Mat(3, 3, CV_32F), triangle), cv::Exception);
}

}  // namespace
}  // namespace viraduve
