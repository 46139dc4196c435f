// What the lane and band searches take from the signed gradients instead of the half and
// negated images the preparation used to keep: bit for bit what those images gave.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <opencv2/imgproc.hpp>

#include "detector/profile_steps.h"

namespace viraduve {
namespace {

bool sameBits(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int r = 0; r < a.rows; ++r)
    if (std::memcmp(a.ptr(r), b.ptr(r), a.cols * a.elemSize()) != 0) return false;
  return true;
}

// A gradient with both zeros, values that cancel in a column and large ones.
cv::Mat gradient(int rows, int cols) {
  cv::Mat g(rows, cols, CV_32F);
  cv::randu(g, -2.0f, 2.0f);
  cv::RNG rng(7);
  for (int r = 0; r < rows; ++r) {
    float* p = g.ptr<float>(r);
    for (int c = 0; c < cols; ++c) {
      const int pick = rng.uniform(0, 8);
      if (pick == 0) p[c] = 0.0f;
      if (pick == 1) p[c] = -0.0f;
      if (pick == 2) p[c] = r % 2 == 0 ? 0.25f : -0.25f;
      if (pick == 3) p[c] *= 1e30f;
    }
  }
  return g;
}

cv::Mat erodeColumns(const cv::Mat& whole, int left, int right) {
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3), cv::Point(1, 1));
  cv::Mat eroded;
  cv::erode(whole(cv::Rect(left, 0, right - left + 1, whole.rows)), eroded, element,
            cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  return eroded;
}

TEST(GradientHalves, ErodedColumnRangesOfEachHalf) {
  const cv::Mat g = gradient(57, 83);
  cv::Mat_<float> positive, negative;
  splitSigns(g, positive, negative);
  // Ranges at either edge, one column wide, inside, and the whole width.
  const struct {
    int left, right;
  } ranges[] = {{0, 9}, {73, 82}, {40, 41}, {17, 50}, {0, 82}, {1, 81}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(std::to_string(r.left) + ".." + std::to_string(r.right));
    EXPECT_TRUE(sameBits(erodedSignHalf(g, r.left, r.right, true),
                         erodeColumns(positive, r.left, r.right)));
    EXPECT_TRUE(sameBits(erodedSignHalf(g, r.left, r.right, false),
                         erodeColumns(negative, r.left, r.right)));
  }
}

TEST(GradientHalves, SumOfTheHalves) {
  for (const cv::Size size : {cv::Size(83, 57), cv::Size(1, 1), cv::Size(19, 3)}) {
    const cv::Mat g = gradient(size.height, size.width);
    cv::Mat_<float> positive, negative;
    splitSigns(g, positive, negative);
    cv::Mat added;
    cv::add(positive, negative, added);
    // Into a stale matrix of the size, and into an empty one.
    cv::Mat stale(size, CV_32F, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
    cv::Mat fresh;
    sumOfSignHalves(g, stale);
    sumOfSignHalves(g, fresh);
    EXPECT_TRUE(sameBits(stale, added)) << size;
    EXPECT_TRUE(sameBits(fresh, added)) << size;
  }
}

// The side-edge search's column profile of the negated gradient: the region of the negation
// or the negation of the region give the same bits (+0 where the gradient holds -0, and where
// a column cancels).
TEST(GradientHalves, NegatedRegionProfile) {
  const cv::Mat g = gradient(57, 83);
  const cv::Mat negatedWhole = cv::Mat(-g);
  for (const cv::Rect region : {cv::Rect(0, 0, 83, 57), cv::Rect(3, 5, 31, 2),
                                cv::Rect(50, 10, 33, 40), cv::Rect(10, 56, 7, 1)}) {
    cv::Mat fromWhole, fromRegion;
    cv::reduce(negatedWhole(region), fromWhole, 0, cv::REDUCE_AVG);
    cv::reduce(cv::Mat(-g(region)), fromRegion, 0, cv::REDUCE_AVG);
    EXPECT_TRUE(sameBits(fromWhole, fromRegion)) << region;
  }
}

}  // namespace
}  // namespace viraduve
