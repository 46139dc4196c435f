// The global background of a rectangle is selected from a histogram when the analysis image
// holds whole numbers; it must be the value a selection over all the pixels gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "detector/measure.h"

namespace viraduve {
namespace {

// The value at index min(floor(n / 2) + 1, n - 1) of the rectangle's values in descending
// order, by sorting them all.
double sortedReference(const cv::Mat& A, const ROI& roi) {
  const cv::Mat region = A(cv::Rect(roi.x1, roi.y1, roi.x2 - roi.x1 + 1, roi.y2 - roi.y1 + 1));
  std::vector<float> values;
  for (int r = 0; r < region.rows; ++r)
    values.insert(values.end(), region.ptr<float>(r), region.ptr<float>(r) + region.cols);
  std::sort(values.begin(), values.end(), [](float x, float y) { return x > y; });
  const std::size_t n = values.size();
  return values[std::min(n / 2 + 1, n - 1)];
}

// The analysis image of a random picture, read from the picture as the measures read it.
AnalysisImage analysisImage(int rows, int cols, int low, int high, int background) {
  cv::Mat picture(rows, cols, CV_16U);
  cv::RNG(rows * 31 + cols).fill(picture, cv::RNG::UNIFORM, low, high);
  Image image;
  image.setMat(picture);
  AnalysisImage A;
  cv::Mat T;
  prepareAnalysisImages(ChannelPicture{&image, false}, background, 3, A, T);
  return A;
}

cv::Mat wholeOf(const AnalysisImage& A) { return A.region(cv::Rect(0, 0, A.cols(), A.rows())); }

TEST(GlobalBackgroundSelection, SameAsSortingEveryValue) {
  const ROI rois[] = {{0, 0, 299, 199}, {17, 3, 18, 3}, {5, 5, 5, 5}, {1, 2, 3, 2},
                      {40, 60, 250, 61}, {0, 0, 0, 199}};
  const struct {
    int low;
    int high;
    int background;
  } images[] = {
      {0, 65536, -1},     // whole numbers 0 .. 65535
      {0, 65536, 1},      // inverted: 1 .. 65536
      {1000, 1010, -1},   // many ties
      {0, 1, 1},          // all 65536
      {0, 1, -1},         // all 0
  };
  for (const auto& im : images) {
    const AnalysisImage A = analysisImage(200, 300, im.low, im.high, im.background);
    const cv::Mat values = wholeOf(A);
    for (const ROI& roi : rois)
      EXPECT_EQ(globalBackgroundRect(A, roi), sortedReference(values, roi))
          << "values " << im.low << ".." << im.high << " background " << im.background
          << ", rectangle " << roi.x1 << "," << roi.y1 << "," << roi.x2 << "," << roi.y2;
  }
}

TEST(GlobalBackgroundSelection, OtherValuesAreSelectedToo) {
  // Fractions, negative numbers, values past 65536 and NaN-free noise: the whole-number
  // shortcut does not apply, the answer must still be the sorted one.
  cv::Mat A(120, 90, CV_32F);
  cv::RNG(7).fill(A, cv::RNG::UNIFORM, -100.0, 70000.0);
  cv::Mat whole = wholeOf(analysisImage(120, 90, 0, 65536, -1));
  for (const ROI& roi : {ROI{0, 0, 89, 119}, ROI{10, 10, 20, 40}}) {
    EXPECT_EQ(globalBackgroundRect(A, roi), sortedReference(A, roi));
    // One fraction among whole numbers.
    whole.at<float>(roi.y1, roi.x1) = 12.5f;
    EXPECT_EQ(globalBackgroundRect(whole, roi), sortedReference(whole, roi));
    whole.at<float>(roi.y1, roi.x1) = 70000.0f;
    EXPECT_EQ(globalBackgroundRect(whole, roi), sortedReference(whole, roi));
  }
}

}  // namespace
}  // namespace viraduve
