// The lane-detection image against the whole-image expression it was first written as: the
// per-value table must give the same 16-bit image bit for bit, whatever the size, range and
// channel count.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>

#include "image/polarity.h"

namespace viraduve {
namespace {

cv::Mat normalisedReference(const cv::Mat& picture) {
  cv::Mat f;
  picture.convertTo(f, CV_32F);
  double m = 0.0;
  double M = 0.0;
  cv::minMaxLoc(f, &m, &M);
  if (m == M) {
    m = 0.0;
    M = 65535.0;
  }
  cv::Mat n = (f - m) / (M - m);
  return n;
}

// The composition as one expression over whole images.
cv::Mat reference(const std::vector<cv::Mat>& channels) {
  cv::Mat acc(channels[0].size(), CV_32F, cv::Scalar(1.0));
  cv::Mat result;
  if (channels.size() >= 2) {
    for (std::size_t i = 1; i < channels.size(); ++i) {
      cv::Mat n = normalisedReference(channels[i]);
      n = cv::max(n, 0.0);
      n = cv::min(n, 1.0);
      acc = acc.mul(1.0 - n);
    }
    result = 65535.0 * (1.0 - acc);
  } else {
    result = 65535.0 * normalisedReference(channels[0]);
  }
  cv::Mat out;
  result.convertTo(out, CV_16U);
  return out;
}

cv::Mat randomChannel(int rows, int cols, int low, int high, uint64 seed) {
  cv::RNG rng(seed);
  cv::Mat m(rows, cols, CV_16U);
  rng.fill(m, cv::RNG::UNIFORM, low, high);
  return m;
}

TEST(LaneDetectionImageTable, SameAsTheWholeImageExpression) {
  const struct {
    int rows;
    int cols;
    int low;
    int high;  // exclusive
    int channels;
  } cases[] = {
      {64, 64, 0, 65536, 1},       // the smallest picture the table takes
      {999, 1001, 0, 65536, 1},    // odd sizes: no whole number of vectors per row
      {333, 17, 1000, 1100, 1},    // a narrow range stretched 600-fold
      {517, 803, 30000, 30001, 1}, // flat: scaled by the full range
      {10, 10, 0, 65536, 1},       // too small for the table
      {999, 1001, 0, 65536, 2},    // a signal channel beside the white-light one
      {640, 480, 12345, 12400, 2},
      {400, 300, 7, 8, 2},         // flat signal
      {300, 301, 0, 65536, 3},     // two signal channels combine
  };
  for (const auto& c : cases) {
    std::vector<cv::Mat> channels;
    std::vector<Image> images;
    for (int i = 0; i < c.channels; ++i) {
      channels.push_back(randomChannel(c.rows, c.cols, c.low, c.high, 17 + i));
      images.emplace_back();
      images.back().setMat(channels.back());
    }
    const ImageMode mode = c.channels == 1 ? ImageMode_UV : ImageMode_Chemi;
    Image out;
    ImageProcessing::computeImageForLaneDetection(images, mode, out);
    const cv::Mat expected = reference(channels);
    ASSERT_EQ(out.mat().type(), CV_16U);
    ASSERT_EQ(out.mat().size(), expected.size());
    EXPECT_EQ(cv::countNonZero(out.mat() != expected), 0)
        << c.rows << " x " << c.cols << ", values " << c.low << ".." << c.high << ", "
        << c.channels << " channels";
  }
}

}  // namespace
}  // namespace viraduve
