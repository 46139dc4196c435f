// The edge peaks of band detection and band update: cleaned, smoothed, peak-searched.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>

#include "detector/profile_steps.h"

namespace viraduve {
namespace {

// Peak positions in the order edgePeaks returns them, so each expectation checks their order as
// well as their values.
std::vector<int> positions(const std::vector<Peak>& peaks) {
  std::vector<int> p;
  for (const Peak& peak : peaks) p.push_back(peak.position);
  return p;
}

TEST(EdgePeaks, BumpsAlongEitherOrientationAndNoneOnAFlatProfile) {
  cv::Mat column = cv::Mat::zeros(40, 1, CV_32F);
  // Two triangular bumps on a zero column: at row 10 the bump falls from 1.0 to 0.4 two steps out,
  // and at row 30 it falls from 0.5 to 0.2.
  for (int d = -2; d <= 2; ++d) {
    column.at<float>(10 + d) = 1.0f - 0.3f * (d < 0 ? -d : d);
    column.at<float>(30 + d) = 0.5f - 0.15f * (d < 0 ? -d : d);
  }
  // The same bumps laid along a 1 x 40 row, searched with the kernel turned to 5 x 1.
  const cv::Mat row = column.t();
  const struct {
    const char* what;
    cv::Mat profile;
    cv::Size kernel;
    double sigma;
    std::vector<int> expected;
  } cases[] = {
      {"column, band detection", column, {1, 5}, 2.0, {10, 30}},
      {"column, band update", column, {1, 3}, 1.0, {10, 30}},
      {"row, side edges", row, {5, 1}, 2.0, {10, 30}},
      {"flat", cv::Mat(40, 1, CV_32F, cv::Scalar(3.0)), {1, 5}, 2.0, {}},
  };
  // A constant profile of 3.0 must give no peak at all.
  for (const auto& c : cases) EXPECT_EQ(positions(edgePeaks(c.profile, c.kernel, c.sigma)), c.expected) << c.what;
}

}  // namespace
}  // namespace viraduve
