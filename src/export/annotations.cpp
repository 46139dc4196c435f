// Annotation drawing: text boxes (fitted, filled, turned about their centre), shapes, arrows
// and lines.
#include "export/annotations.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "common/log.h"
#include "export/colours.h"
#include "export/drawing.h"
#include "viraduve/Image.h"
#include "viraduve/records.h"

namespace viraduve {
namespace Export {

namespace {

constexpr double kPiFifth = 0.628318530718;

bool hasFill(const std::string& fillColor) {
  return !fillColor.empty() && !equalsNoCase(fillColor, "#E9EBEC");
}

// Lays an 8UC4 layer over the picture at (x, y), blending by its alpha.
void blendLayer(cv::Mat& picture, const cv::Mat& layer, int x, int y) {
  const cv::Rect target = cv::Rect(x, y, layer.cols, layer.rows) & cv::Rect(0, 0, picture.cols, picture.rows);
  for (int r = target.y; r < target.y + target.height; ++r) {
    cv::Vec3b* dst = picture.ptr<cv::Vec3b>(r);
    const cv::Vec4b* src = layer.ptr<cv::Vec4b>(r - y);
    for (int c = target.x; c < target.x + target.width; ++c) {
      const cv::Vec4b& s = src[c - x];
      const int alpha = s[3];
      if (alpha == 0) continue;
      for (int k = 0; k < 3; ++k) {
        dst[c][k] = static_cast<uchar>((dst[c][k] * (255 - alpha) + s[k] * alpha + 127) / 255);
      }
    }
  }
}

void drawTextAnnotation(cv::Mat& picture, const Annotation& a, double scaleY) {
  const cv::Size unitA = textSize("A", 1.0, 1);
  double fontScale = a.exportTextSize / static_cast<double>(unitA.height) * scaleY;
  // An absurd text size gives 32768, which drawing refuses with an error, not an overflow.
  const int thickness = static_cast<int>(std::min(std::max(std::ceil(fontScale), 0.0), 32768.0));
  textAnnotationSizeForBox(a, fontScale, thickness);

  const int left = std::min(a.x1, a.x2);
  const int right = std::max(a.x1, a.x2);
  const int top = std::min(a.y1, a.y2);
  const int bottom = std::max(a.y1, a.y2);
  const bool drawText = thickness > 0 && fontScale > 0.0 && !a.text.empty();

  // Text lines: a padding of 0.15 "A" widths on the left (the box keeps 0.3 of them free),
  // half a line gap above the first line.
  int baseline = 0;
  const cv::Size letter = drawText ? cv::getTextSize("A", kFont, fontScale, thickness, &baseline) : cv::Size();
  const int gap = truncInt(5 * fontScale);
  const int textX = left + truncInt(0.15 * letter.width);
  std::vector<cv::Point> origins;
  int contentRight = right;
  int contentBottom = bottom;
  if (drawText) {
    int y = top + gap / 2 + letter.height;
    for (const std::string& t : a.text) {
      origins.emplace_back(textX, y);
      contentRight = std::max(contentRight, textX + textSize(t, fontScale, thickness).width);
      contentBottom = std::max(contentBottom, y + baseline + thickness);
      y += gap + letter.height;
    }
  }

  // The layer is centred on the box so that the rotation turns the annotation about its own
  // centre.
  const int cx = left + (right - left) / 2;
  const int cy = top + (bottom - top) / 2;
  // Nothing farther from the centre than the picture's farthest corner can land on it.
  const int reach = static_cast<int>(std::ceil(std::hypot(std::max(cx, picture.cols - cx),
                                                          std::max(cy, picture.rows - cy)))) + 1;
  const int hw = std::min(std::max(cx - left, contentRight - cx) + 1, reach);
  const int hh = std::min(std::max(cy - top, contentBottom - cy) + 1, reach);
  const int ox = cx - hw;
  const int oy = cy - hh;
  cv::Mat layer(2 * hh + 1, 2 * hw + 1, CV_8UC4, cv::Scalar::all(0));
  if (hasFill(a.fillColor)) {
    cv::Scalar fill = hexToScalar(a.fillColor);
    fill[3] = 255;
    cv::rectangle(layer, {a.x1 - ox, a.y1 - oy}, {a.x2 - ox, a.y2 - oy}, fill, cv::FILLED,
                  cv::LINE_8);
  }
  cv::Scalar colour = hexToScalar(a.textColor);
  colour[3] = 255;
  for (std::size_t i = 0; i < origins.size(); ++i) {
    cv::putText(layer, a.text[i], origins[i] - cv::Point(ox, oy), kFont, fontScale, colour,
                thickness, cv::LINE_8);
  }
  Image rotated;
  rotated.setMat(layer);
  rotateChannelImage(rotated, rotated, a.angle, -1);
  const cv::Mat& turned = rotated.mat();
  blendLayer(picture, turned, cx - turned.cols / 2, cy - turned.rows / 2);
}

void drawAnnotation(cv::Mat& picture, const Annotation& a, double scaleY, int shapeThickness) {
  const cv::Scalar outline = hexToScalar(a.textColor);
  const cv::Point p1(a.x1, a.y1);
  const cv::Point p2(a.x2, a.y2);
  if (equalsNoCase(a.type, "text")) {
    drawTextAnnotation(picture, a, scaleY);
  } else if (equalsNoCase(a.type, "shape")) {
    if (hasFill(a.fillColor)) cv::rectangle(picture, p1, p2, hexToScalar(a.fillColor), cv::FILLED);
    cv::rectangle(picture, p1, p2, outline, shapeThickness, cv::LINE_AA);
  } else if (equalsNoCase(a.type, "arrow")) {
    line(picture, p1, p2, outline, shapeThickness);
    const float theta = std::atan2(static_cast<float>(a.y2 - a.y1), static_cast<float>(a.x2 - a.x1));
    // The head keeps 18 pixels whatever the picture's scale.
    const cv::Point s1(a.x2 - truncInt(std::cos(theta - kPiFifth) * 18),
                       a.y2 - truncInt(std::sin(theta - kPiFifth) * 18));
    const cv::Point s2(a.x2 - truncInt(std::cos(theta + kPiFifth) * 18),
                       truncInt(a.y2 - std::sin(theta + kPiFifth) * 18));
    line(picture, s1, p2, outline, shapeThickness);
    line(picture, s2, p2, outline, shapeThickness);
  } else if (equalsNoCase(a.type, "line")) {
    line(picture, p1, p2, outline, shapeThickness);
  }
}

}  // namespace

bool drawnAnnotationType(const std::string& type) {
  return equalsNoCase(type, "text") || equalsNoCase(type, "shape") ||
         equalsNoCase(type, "arrow") || equalsNoCase(type, "line");
}

bool annotationOnPicture(uint32_t annotationChannel, int pictureChannel) {
  // The merged picture is channel -1, which an unsigned request value matches only as 2^32 - 1.
  return annotationChannel == static_cast<uint32_t>(pictureChannel);
}

void textAnnotationSizeForBox(const Annotation& annotation, double& fontScale, int thickness) {
  try {
    if (annotation.text.empty()) return;
    const double s = fontScale;
    const int target = truncInt((annotation.x2 - annotation.x1) - 0.3 * textSize("A", s, thickness).width);
    std::size_t widest = 0;
    int widestWidth = -1;
    for (std::size_t i = 0; i < annotation.text.size(); ++i) {
      const int w = textSize(annotation.text[i], s, thickness).width;
      if (w > widestWidth) {
        widest = i;
        widestWidth = w;
      }
    }
    if (widestWidth == target) return;
    double lo = 0.5 * s;
    double hi = s;
    // The search only moves down from s; a line that is narrow already at s would never
    // reach the target, so the tenth halving is accepted whatever it measures.
    for (int halvings = 1;; ++halvings) {
      const double mid = lo + (hi - lo) / 2;
      const int w = textSize(annotation.text[widest], mid, thickness).width;
      if ((w >= target - 2 && w <= target + 2) || halvings > 9) {
        fontScale = mid;
        return;
      }
      if (w < target) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
  } catch (const std::exception&) {
    logLine("Error in function textAnnotationSizeForBox()");
  }
}

void drawAnnotations(cv::Mat& picture, const std::vector<ChannelAnnotations>& annotations,
                     int channel, double scaleY, int shapeThickness) {
  for (const ChannelAnnotations& entry : annotations) {
    if (!annotationOnPicture(entry.channel, channel)) continue;
    for (const Annotation& a : entry.annotations) drawAnnotation(picture, a, scaleY, shapeThickness);
  }
}

}  // namespace Export
}  // namespace viraduve
