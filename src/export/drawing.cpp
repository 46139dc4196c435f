// The drawing calls every overlay shares.
#include "export/drawing.h"

#include <cmath>

#include "common/truncation.h"

namespace viraduve {
namespace Export {

int truncInt(double v) { return truncToInt(v); }

// Only the width and the height above the baseline come back; the baseline is dropped, so a caller
// that needs the descent, as text annotations do, asks cv::getTextSize itself.
cv::Size textSize(const std::string& text, double fontScale, int thickness) {
  int baseline = 0;
  return cv::getTextSize(text, kFont, fontScale, thickness, &baseline);
}

// Draws in the same kFont that textSize measures, so a size measured there matches this drawing at
// equal scale and thickness.
void label(cv::Mat& picture, const std::string& text, cv::Point origin, const cv::Scalar& colour,
           double fontScale, int thickness) {
  cv::putText(picture, text, origin, kFont, fontScale, colour, thickness, cv::LINE_8);
}

void line(cv::Mat& picture, cv::Point a, cv::Point b, const cv::Scalar& colour, int thickness) {
  cv::line(picture, a, b, colour, thickness, cv::LINE_AA);
}

}  // namespace Export
}  // namespace viraduve
