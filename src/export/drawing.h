// The font, the scale and the few drawing calls every overlay shares.
#pragma once

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace viraduve {
namespace Export {

// Output pixels per unscaled pixel.
struct ScalePair {
  double x = 1.0;
  double y = 1.0;
};

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;

int truncInt(double v);

cv::Size textSize(const std::string& text, double fontScale, int thickness);
// Text at origin (its bottom left), drawn without smoothing.
void label(cv::Mat& picture, const std::string& text, cv::Point origin, const cv::Scalar& colour,
           double fontScale, int thickness);
// A smoothed line.
void line(cv::Mat& picture, cv::Point a, cv::Point b, const cv::Scalar& colour, int thickness);

}  // namespace Export
}  // namespace viraduve
