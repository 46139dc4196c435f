// Rotation on a square canvas: the picture is centred on a canvas of its diagonal so that no
// corner leaves it, turned with the bicubic warp, and cut back to where its corners went.
#include "image/rotation.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace viraduve {

double rotationCanvasSide(int rows, int cols) {
  const int64_t squares = static_cast<int64_t>(rows) * rows + static_cast<int64_t>(cols) * cols;
  return std::trunc(std::sqrt(static_cast<double>(squares)));
}

cv::Mat rotateOnCanvas(const cv::Mat& src, int side, float angleDegrees,
                       const cv::Scalar& canvasFill, const cv::Scalar& borderFill) {
  const int rows = src.rows;
  const int cols = src.cols;
  const int padC = (side - cols) / 2;
  const int padR = (side - rows) / 2;
  cv::Mat canvas(side, side, src.type(), canvasFill);
  src.copyTo(canvas(cv::Rect(padC, padR, cols, rows)));
  const cv::Mat M =
      cv::getRotationMatrix2D(cv::Point2f(side * 0.5f, side * 0.5f), angleDegrees, 1.0);
  cv::Mat rotated;
  cv::warpAffine(canvas, rotated, M, cv::Size(side, side), cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                 borderFill);

  const cv::Mat corners = (cv::Mat_<double>(3, 4) << padC, padC + cols, padC, padC + cols,  //
                           padR, padR, padR + rows, padR + rows,                            //
                           1, 1, 1, 1);
  const cv::Mat moved = M * corners;
  int left = cols, top = rows, right = 0, bottom = 0;
  for (int i = 0; i < 4; ++i) {
    const int x = static_cast<int>(moved.at<double>(0, i));
    const int y = static_cast<int>(moved.at<double>(1, i));
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  return rotated(cv::Rect(left, top, right - left, bottom - top)).clone();
}

}  // namespace viraduve
