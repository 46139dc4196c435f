// The preparation's gradient halves are those of the smoothed frame, whatever buffers they
// are made in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <opencv2/imgproc.hpp>

#include "detector/BandLaneDetectionImpl.h"
#include "detector/profile_steps.h"
#include "test_support.h"

namespace viraduve {
namespace {

bool sameBits(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int r = 0; r < a.rows; ++r)
    if (std::memcmp(a.ptr(r), b.ptr(r), a.cols * a.elemSize()) != 0) return false;
  return true;
}

TEST(PrepareData, GradientHalvesOfTheSmoothedFrame) {
  const struct {
    int cols, rows;
    ROI frame;
  } cases[] = {{40, 30, {0, 0, 39, 29}}, {97, 61, {5, 3, 90, 57}}, {33, 80, {1, 10, 31, 70}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.cols) + " x " + std::to_string(k.rows));
    cv::Mat img(k.rows, k.cols, CV_8UC1);
    cv::randu(img, 0, 256);
    BandLaneDetectionImpl detector;
    test::logOf([&] { detector.prepareData(img, k.frame); });

    cv::Mat smoothed, gx, gy;
    cv::GaussianBlur(detector.normed_image_, smoothed, cv::Size(5, 5), 5.0, 0, cv::BORDER_DEFAULT);
    cv::Sobel(smoothed, gx, CV_32F, 1, 0, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
    cv::Sobel(smoothed, gy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
    cv::Mat_<float> positive, negative;
    splitSigns(gy, positive, negative);
    EXPECT_TRUE(sameBits(detector.grad_y_1, positive));
    EXPECT_TRUE(sameBits(detector.grad_y_2, negative));
    EXPECT_TRUE(sameBits(detector.grad_x_1, gx));
    EXPECT_TRUE(sameBits(detector.grad_x_2, cv::Mat(-gx)));
    // The halves hold their own pixels.
    EXPECT_NE(detector.grad_y_1.data, detector.grad_y_2.data);
  }
}

}  // namespace
}  // namespace viraduve
