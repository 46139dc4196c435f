// The gradients lane detection makes after the preparation are those of the smoothed frame,
// and the smoothed frame and the gradients it writes into reused workspace slots leave no
// trace of what the slots held.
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

TEST(PrepareData, GradientsOfTheSmoothedFrame) {
  const struct {
    int cols, rows;
    ROI frame;
  } cases[] = {{40, 30, {0, 0, 39, 29}}, {97, 61, {5, 3, 90, 57}}, {33, 80, {1, 10, 31, 70}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.cols) + " x " + std::to_string(k.rows));
    cv::Mat img(k.rows, k.cols, CV_8UC1);
    cv::randu(img, 0, 256);
    cv::Mat smoothed, gx, gy;
    // Fresh, and on a workspace whose smoothing slot holds stale pixels of the frame's size
    // or another size.
    for (const cv::Size stale : {cv::Size(), cv::Size(k.frame.x2 - k.frame.x1 + 1,
                                                      k.frame.y2 - k.frame.y1 + 1),
                                 cv::Size(7, 5)}) {
      Workspace work;
      if (!stale.empty())
        for (Workspace::Slot slot : {Workspace::kFirst, Workspace::kSecond, Workspace::kThird})
          work.matrix(slot, stale, CV_32F).setTo(1e30f);
      BandLaneDetectionImpl detector;
      detector.useWorkspace(work);
      test::logOf([&] { detector.prepareData(img, k.frame); });
      EXPECT_TRUE(detector.grad_x.empty() && detector.grad_y.empty());
      detector.makeGradients();
      if (smoothed.empty()) {
        cv::GaussianBlur(detector.normed_image_, smoothed, cv::Size(5, 5), 5.0, 0,
                         cv::BORDER_DEFAULT);
        cv::Sobel(smoothed, gx, CV_32F, 1, 0, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
        cv::Sobel(smoothed, gy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
      }
      EXPECT_TRUE(sameBits(detector.grad_x, gx)) << stale;
      EXPECT_TRUE(sameBits(detector.grad_y, gy)) << stale;
      EXPECT_NE(detector.grad_x.data, detector.grad_y.data);
    }
  }
}

}  // namespace
}  // namespace viraduve
