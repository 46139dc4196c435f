// Rotation on a square canvas, the geometry shared by the channel rotation and the frame
// detection's de-rotation.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "image/rotation.h"

namespace viraduve {
namespace {

TEST(RotationCanvasSide, TruncatedDiagonalSummedIn64Bits) {
  EXPECT_EQ(rotationCanvasSide(3, 4), 5.0);
  EXPECT_EQ(rotationCanvasSide(100, 200), 223.0);  // 223.6
  EXPECT_EQ(rotationCanvasSide(1, 1), 1.0);        // 1.41
  EXPECT_EQ(rotationCanvasSide(65536, 65536), 92681.0);  // 2^33 under the root
}

cv::Mat numbered(int rows, int cols) {
  cv::Mat m(rows, cols, CV_16UC1);
  for (int i = 0; i < rows * cols; ++i) m.at<uint16_t>(i / cols, i % cols) = static_cast<uint16_t>(100 + i);
  return m;
}

// Whether picture appears somewhere inside crop, pixel for pixel.
bool holds(const cv::Mat& crop, const cv::Mat& picture) {
  for (int dy = 0; dy + picture.rows <= crop.rows; ++dy)
    for (int dx = 0; dx + picture.cols <= crop.cols; ++dx)
      if (cv::norm(crop(cv::Rect(dx, dy, picture.cols, picture.rows)), picture, cv::NORM_INF) == 0)
        return true;
  return false;
}

TEST(RotateOnCanvas, NoTurnIsTheSourceAndAHalfTurnItsFlip) {
  const cv::Mat src = numbered(6, 10);
  const int side = static_cast<int>(rotationCanvasSide(src.rows, src.cols));
  const cv::Scalar fill = cv::Scalar::all(7);
  EXPECT_EQ(cv::norm(rotateOnCanvas(src, side, 0.0f, fill, fill), src, cv::NORM_INF), 0.0);

  cv::Mat flipped;
  cv::flip(src, flipped, -1);
  const cv::Mat half = rotateOnCanvas(src, side, 180.0f, fill, fill);
  // The turn is about (side / 2, side / 2), not the centre pixel of the odd canvas (11): the
  // flipped picture lands one pixel down and right, and its last row and column leave the canvas.
  EXPECT_FALSE(holds(half, flipped));
  EXPECT_TRUE(holds(half, flipped(cv::Rect(0, 0, 9, 5)))) << half;
}

}  // namespace
}  // namespace viraduve
