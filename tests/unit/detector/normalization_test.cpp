// Total-protein normalisation in the detector: the lane totals and factors, and the sums over
// a lane's polygon.
#include <gtest/gtest.h>

#include <random>

#include <opencv2/imgproc.hpp>

#include "detector/BandLaneDetectionImpl.h"
#include "detector/measure.h"
#include "test_support.h"

namespace viraduve {
namespace {

using test::laneAt;
using test::NormTotals;
constexpr auto measure = test::normTotals;

// 100 x 60: stripes of 1000 (columns 15..25) and 500 (40..50), narrower than the opening of
// radius 10, so wholly above background; a plateau of 800 (70..99) that the opening keeps.
cv::Mat stripesAndPlateau() {
  cv::Mat m = cv::Mat::zeros(60, 100, CV_16UC1);
  m.colRange(15, 26).setTo(1000);
  m.colRange(40, 51).setTo(500);
  m.colRange(70, 100).setTo(800);
  return m;
}

TEST(TotalProteinMeasure, FactorsScalingAndDegenerateLanes) {
  // Rows 10..49, 11 columns: 440 pixels per mask. The lane at x 500 has an empty mask: factor
  // 1.0 and no volume, not an infinite scale. The lane of width 4 (5 columns) is scaled up.
  const NormTotals t = measure(stripesAndPlateau(), {{10, 49}, {100, 120}},
                           {{laneAt(20, 0, 20, 59, 10), laneAt(45, 0, 45, 59, 10),
                             laneAt(85, 0, 85, 59, 10), laneAt(500, 0, 500, 59, 10),
                             laneAt(20, 0, 20, 59, 4)},
                            {laneAt(20, 0, 20, 59, 10)}},
                           10, 1.0);
  const double volume[] = {440000, 220000, 352000, 0, 440000};
  const double adjusted[] = {440000, 220000, 0, 0, 440000};
  const double factor[] = {1.0, 0.5, 1.0, 1.0, 1.0};  // no signal above background: 1.0
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(t.volume[0][i], volume[i], 0.1) << i;  // S is rounded through 1/65535
    EXPECT_NEAR(t.adjusted[0][i], adjusted[i], 0.1) << i;
    EXPECT_NEAR(t.background[0][i], volume[i] - adjusted[i], 0.1) << i;
    EXPECT_NEAR(t.factor[0][i], factor[i], 1e-6) << i;
  }
  // A range below the image empties the one lane of the second frame.
  EXPECT_EQ(t.factor[1], std::vector<double>{1.0});
  EXPECT_EQ(t.volume[1], std::vector<double>{0.0});

  // A lane without height counts as vertical at its top; a tilted lane is followed.
  EXPECT_TRUE(measure(stripesAndPlateau(), {{10, 49}}, {{laneAt(20, 30, 90, 30, 10)}}, 10, 1) ==
              measure(stripesAndPlateau(), {{10, 49}}, {{laneAt(20, 0, 20, 59, 10)}}, 10, 1));
  const NormTotals tilted = measure(cv::Mat(60, 100, CV_16UC1, cv::Scalar(100)), {{10, 30}},
                                {{laneAt(20, 0, 40, 40, 20)}}, 0, 0.5);
  cv::Mat mask = cv::Mat::zeros(60, 100, CV_8U);
  const cv::Point poly[4] = {{20, 10}, {30, 10}, {40, 30}, {30, 30}};  // centre 25 -> 35, half 5
  cv::fillConvexPoly(mask, poly, 4, cv::Scalar(255), 8, 0);
  EXPECT_NEAR(tilted.volume[0][0], 100.0 * cv::countNonZero(mask), 1e-2);
}

// The sums over the polygon's clipped bounding box against a literal image-size mask, for
// strips inside, across and outside the borders. cv::sum adds float pairs before widening,
// so the sums agree to about 1e-9 while the pixels must be the same.
TEST(TotalProteinMeasure, BoundingBoxSumsEqualTheImageSizeMask) {
  std::mt19937 rng(11);
  cv::Mat A(57, 83, CV_32FC1), B(57, 83, CV_32FC1);
  cv::randu(A, 0.0, 65535.0);
  cv::randu(B, 0.0, 1000.0);
  std::uniform_int_distribution<int> coord(-40, 130);
  std::uniform_real_distribution<double> half(0.0, 25.0);
  for (int trial = 0; trial < 400; ++trial) {
    const int y1 = coord(rng), y2 = coord(rng), xt = coord(rng), xb = coord(rng);
    const double h = half(rng);
    const cv::Point poly[4] = {{static_cast<int>(xt - h), y1}, {static_cast<int>(xt + h), y1},
                               {static_cast<int>(xb + h), y2}, {static_cast<int>(xb - h), y2}};
    cv::Mat mask = cv::Mat::zeros(A.size(), CV_8U), am, bm;
    cv::fillConvexPoly(mask, poly, 4, cv::Scalar(255.0), 8, 0);
    A.copyTo(am, mask);
    B.copyTo(bm, mask);
    const PolygonSums sums = sumInsideConvexPolygon(A, B, poly);
    ASSERT_EQ(sums.pixels, cv::countNonZero(mask)) << trial;
    ASSERT_NEAR(sums.sumA, cv::sum(am)[0], 1e-7 * (1 + sums.sumA)) << trial;
    ASSERT_NEAR(sums.sumB, cv::sum(bm)[0], 1e-7 * (1 + sums.sumB)) << trial;
  }
}

}  // namespace
}  // namespace viraduve
