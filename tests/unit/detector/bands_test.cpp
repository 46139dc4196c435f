// Band width estimate, the two stages of band finding in one lane, and the side-edge score.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detector/BandLaneDetectionImpl.h"
#include "detector/profile_steps.h"
#include "test_support.h"

namespace viraduve {
namespace {

// Odd counts take the middle of the sorted values, as {31, 20, 30} gives 30, and an empty list
// gives 0.
TEST(IntegerMedian, EvenCountsHalveTheMiddleSumInIntegerDivision) {
  EXPECT_EQ(integerMedian({20, 22, 30, 31}), 26);  // (22 + 30) / 2
  EXPECT_EQ(integerMedian({31, 20, 30}), 30);
  EXPECT_EQ(integerMedian({5, 6}), 5);              // 11 / 2
  EXPECT_EQ(integerMedian({}), 0);
}

// Gradient images built by hand: horizontal edge lines 3 rows thick (they survive the 3 x 3
// erosion as one row) and vertical side-edge lines over all rows.
class LaneStrip : public ::testing::Test {
 protected:
  static constexpr int kRows = 200;
  static constexpr int kCols = 100;
  // The lane's column, midway between the side edges the cases mostly place at 40 and 60.
  static constexpr int kCentre = 50;

  void SetUp() override {
    det_.image_ = cv::Mat_<float>::zeros(kRows, kCols);
    det_.grad_y = cv::Mat_<float>::zeros(kRows, kCols);
    det_.grad_x = cv::Mat_<float>::zeros(kRows, kCols);
    // The width bands are expected to have; the edge-pair cases below measure widths against it.
    det_.band_width_ = 20;
  }
  // A top edge is a positive vertical gradient, a bottom edge a negative one.
  void topEdge(int row) { det_.grad_y(cv::Range(row - 1, row + 2), cv::Range(30, 71)) = 1.0f; }
  // Rows row - 1 to row + 1 and columns 30 to 70.
  void bottomEdge(int row) {
    det_.grad_y(cv::Range(row - 1, row + 2), cv::Range(30, 71)) = -1.0f;
  }
  // The side-edge profile is the gradient minus its negation: +-0.5 gives a side edge of 1.
  void leftEdge(int col) { det_.grad_x.col(col) = 0.5f; }
  void rightEdge(int col) { det_.grad_x.col(col) = -0.5f; }

  // A vertical lane at column 50 running from row 0 (the default y1) to the last row.
  std::vector<Band2D> find() {
    Lane2D lane;
    lane.x1 = lane.x2 = kCentre;
    lane.y2 = kRows - 1;
    std::vector<Band2D> bands;
    test::logOf([&] { det_.initialFindBandsInOneLane(lane, bands); });
    return bands;
  }

  BandLaneDetectionImpl det_;
};

// With 200 rows, a quarter is 50, so 40 to 95 (55 tall) is too tall. rows / 20 is 10: the band 4
// to 14 has its centre at 9, while 8 to 20 has it at 14.
TEST_F(LaneStrip, ConsecutiveTopAndBottomEdgesMakeBands) {
  leftEdge(40);
  rightEdge(60);
  const struct {
    const char* name;
    std::vector<int> tops, bottoms;
    std::vector<std::pair<int, int>> rows;
  } cases[] = {
      {"top bottom top bottom", {50, 120}, {70, 140}, {{50, 70}, {120, 140}}},
      {"top top bottom", {50, 80}, {100}, {{80, 100}}},
      {"bottom before top", {100}, {80}, {}},
      {"taller than a quarter of the frame", {40}, {95}, {}},
      {"centre within rows / 20 of the top", {4}, {14}, {}},
      {"centre just below rows / 20", {8}, {20}, {{8, 20}}},
  };
  for (const auto& c : cases) {
    // The fixture's SetUp runs once per test, so each case calls it again to clear the previous
    // case's edges.
    SetUp();
    leftEdge(40);
    rightEdge(60);
    for (int t : c.tops) topEdge(t);
    for (int b : c.bottoms) bottomEdge(b);
    const std::vector<Band2D> bands = find();
    ASSERT_EQ(bands.size(), c.rows.size()) << c.name;
    for (std::size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(bands[i].y1, c.rows[i].first) << c.name;
      EXPECT_EQ(bands[i].y2, c.rows[i].second) << c.name;
      EXPECT_EQ(bands[i].x1, 40) << c.name;
      EXPECT_EQ(bands[i].x2, 60) << c.name;
      // Every accepted band must carry a positive contrast and a side score above 0.05.
      EXPECT_GT(bands[i].band_s_y, 0.05) << c.name;
      EXPECT_GT(bands[i].lane_bg_volume, 0.0) << c.name;
    }
  }
}

// Top and bottom edges stay at rows 90 and 110; only the side edges vary.
TEST_F(LaneStrip, SideEdgesDecideWhetherABandStays) {
  const struct {
    const char* name;
    std::vector<int> lefts, rights;
    int x1;  // -1: the band is dropped
  } cases[] = {
      {"one pair", {40}, {60}, 40},
      {"no side edges", {}, {}, -1},
      // Pairs 37-63 and 43-63 score within a factor 1.2 of each other: ambiguous.
      {"two similar pairs", {37, 43}, {63}, -1},
      // 31-60 scores far below 40-60: the better pair wins.
      {"one clearly better pair", {31, 40}, {60}, 40},
      {"pair far wider than the band", {28}, {72}, -1},
  };
  for (const auto& c : cases) {
    SetUp();
    topEdge(90);
    bottomEdge(110);
    for (int l : c.lefts) leftEdge(l);
    for (int r : c.rights) rightEdge(r);
    const std::vector<Band2D> bands = find();
    if (c.x1 < 0) {
      EXPECT_TRUE(bands.empty()) << c.name;
    } else {
      ASSERT_EQ(bands.size(), 1u) << c.name;
      EXPECT_EQ(bands[0].x1, c.x1) << c.name;
    }
  }
}

TEST_F(LaneStrip, LaneTooNarrowForAStripHasNoBands) {
  topEdge(90);
  bottomEdge(110);
  leftEdge(40);
  rightEdge(60);
  // band_width_ 4 is too narrow to leave any strip, so no band is found even with clear edges.
  det_.band_width_ = 4;  // trunc(4 x 0.2) = 0: the strip has one column
  EXPECT_TRUE(find().empty());
}

// With bw 20, 1.7 bw is 34 and 0.58 bw is 11.6, so width 12 passes and 11 fails. A side ratio of
// 0.3 fails and 0.34 passes.
TEST(ScoreEdgePair, LimitsOnWidthCentreBalanceAndStrength) {
  // bw = 20, expected centre 24.
  const struct {
    const char* name;
    int l, r;
    double vl, vr, m;
    bool scores;
  } cases[] = {
      {"width 40 > 1.7 bw", 4, 44, 0.5, 0.5, 0.5, false},
      {"width 12 >= 0.58 bw", 18, 30, 0.5, 0.5, 0.5, true},
      {"width 11 < 0.58 bw", 19, 30, 0.5, 0.5, 0.5, false},
      {"centre left of the pair", 24, 44, 0.5, 0.5, 0.5, false},
      {"sides 0.3 : 1", 14, 34, 1.0, 0.3, 0.5, false},
      {"sides 0.34 : 1", 14, 34, 1.0, 0.34, 0.5, true},
      {"sides weak against top and bottom", 14, 34, 0.04, 0.04, 1.0, false},
      {"right before left", 34, 14, 0.5, 0.5, 0.5, false},
      {"no side strength", 14, 34, 0.0, 0.0, 0.0, false},
  };
  for (const auto& c : cases) {
    // The fields are l, r, vl, vr, m, expected centre 24, bw 20 and score. Score starts at -1, so
    // the call must overwrite it.
    EdgePair pair{c.l, c.r, c.vl, c.vr, c.m, 24, 20.0f, -1.0f};
    BandLaneDetectionImpl::scoreEdgePair(pair);
    EXPECT_EQ(pair.score > 0, c.scores) << c.name;
    // A rejected pair must leave a score of exactly 0, never the -1 it started with.
    EXPECT_GE(pair.score, 0.0f) << c.name;
  }
}

TEST(ScoreEdgePair, Value) {
  // Width 34 - 14 = 20 equals bw, and the centre (14 + 34) / 2 = 24 is the expected one.
  EdgePair ideal{14, 34, 0.5, 0.5, 0.5, 24, 20.0f, 0.0f};
  BandLaneDetectionImpl::scoreEdgePair(ideal);
  EXPECT_FLOAT_EQ(ideal.score, 1.0f);  // every factor at its best, times vl + vr = 1

  EdgePair off{14, 36, 0.5, 0.5, 0.25, 24, 20.0f, 0.0f};
  BandLaneDetectionImpl::scoreEdgePair(off);
  // Width 22 and centre 25 miss bw and the centre by 2 and by 1; these feed the first and last
  // exponentials.
  const double expected =
      std::exp(-2.0 / 16.0) * (1.0 - 0.25 / 0.75) * 1.0 * std::exp(-1.0 / 10.0);
  EXPECT_FLOAT_EQ(off.score, static_cast<float>(expected));
}

// Four separate 40 x 14 rectangles; the estimate must fall within 4 of their width, 40.
TEST(ComputeBandWidth, MedianOfBandLikeContours) {
  BandLaneDetectionImpl detector;
  cv::Mat_<float> img = cv::Mat_<float>::zeros(300, 400);
  // Four bright bands 14 rows tall, 40 px wide, well apart.
  for (int i = 0; i < 4; ++i) img(cv::Rect(40 + 90 * i, 100, 40, 14)) = 0.8f;
  detector.scaled_image_ = img;
  // Scale 1 makes widths in the scaled image equal widths in the picture.
  detector.scale_factor_ = 1.0;
  int width = 0;
  test::logOf([&] { detector.computeBandWidth(width); });
  EXPECT_NEAR(width, 40, 4);
}

// Both cases must yield width 0, each with its own log line.
TEST(ComputeBandWidth, ThinLinesAndEmptyFramesGiveZero) {
  const struct {
    const char* name;
    cv::Mat_<float> image;
    const char* log;
  } cases[] = {
      {"long thin lines", cv::Mat_<float>::zeros(200, 300),
       "No valid contour is detected. band_width is set to 0."},
      {"nothing", cv::Mat_<float>::zeros(200, 300), "contours.size < 1"},
  };
  // The two 280 x 2 lines are drawn into the first case's image after the array is built.
  cases[0].image(cv::Rect(10, 50, 280, 2)) = 1.0f;
  cases[0].image(cv::Rect(10, 120, 280, 2)) = 1.0f;
  for (const auto& c : cases) {
    BandLaneDetectionImpl detector;
    detector.scaled_image_ = c.image;
    int width = 0;
    const std::string log = test::logOf([&] { detector.computeBandWidth(width); });
    EXPECT_EQ(width, 0) << c.name;
    EXPECT_NE(log.find(c.log), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace viraduve
