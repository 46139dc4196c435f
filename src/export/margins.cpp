// Margins for frame names, annotations and marker labels, in unscaled pixels.
#include "export/margins.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "common/log.h"
#include "export/annotations.h"
#include "export/overlays.h"

namespace viraduve {
namespace Export {

void calculateFrameNameOffset(Offset& offset, const std::vector<CloudFrame>& frames,
                              ScalePair scale, cv::Size unscaled, double fontScale,
                              int thickness) {
  logLine("calculating frame name offset");
  // Without a usable scale (no print size) there is nothing to make room for.
  if (!(scale.x > 0.0 && scale.y > 0.0 && std::isfinite(scale.x) && std::isfinite(scale.y))) return;
  const double W = unscaled.width;
  const double H = unscaled.height;
  const double r = W / H;
  for (const CloudFrame& frame : frames) {
    const cv::Point labelOffset = frameNumberOffset("F88", scale, fontScale, thickness);
    const double ox = std::trunc(labelOffset.x / scale.x);
    const double oy = std::trunc(labelOffset.y / scale.y);
    const double dx = static_cast<double>(frame.x1) - ox;
    const double dy = static_cast<double>(frame.y1) - oy;
    // A name that needs more than the picture's own size (a scale near zero) is unreadable
    // anyway; the cap keeps the margins, and the picture, bounded.
    const int needX = static_cast<int>(std::min(dx < 0 ? -dx : 0.0, W));
    const int needY = static_cast<int>(std::min(dy < 0 ? -dy : 0.0, H));
    offset.left = offset.right = std::max(needX, std::abs(offset.right)) + 2;
    offset.top = offset.bottom = std::max(needY, std::abs(offset.bottom)) + 2;
    int h = 2 * offset.top + unscaled.height;
    double w = h * r;
    while (w < 2 * offset.left + W || w < W) {
      h += 1;
      w += r;
    }
    offset.left = offset.right = truncInt(w - W) / 2;
    offset.top = offset.bottom = (h - unscaled.height) / 2;
    logLine("Extra space added for frame name: offset.x1 = ", offset.left);
    logLine("offset.y1 = ", offset.top);
  }
}

void calculateAnnotationOffset(Offset& offset, const std::vector<ChannelAnnotations>& annotations,
                               const std::vector<int>& pictureChannels, cv::Size unscaled) {
  double minX = 0.0, minY = 0.0;
  double maxX = unscaled.width - 1.0, maxY = unscaled.height - 1.0;
  for (const ChannelAnnotations& entry : annotations) {
    const bool exported = std::any_of(pictureChannels.begin(), pictureChannels.end(),
                                      [&](int c) { return annotationOnPicture(entry.channel, c); });
    if (!exported) continue;
    for (const Annotation& a : entry.annotations) {
      if (!drawnAnnotationType(a.type)) continue;
      std::vector<cv::Point2d> corners = {{double(a.x1), double(a.y1)}, {double(a.x2), double(a.y1)},
                                          {double(a.x1), double(a.y2)}, {double(a.x2), double(a.y2)}};
      // A rotated text box reaches as far as its turned corners.
      if (equalsNoCase(a.type, "text") && std::fabs(a.angle) >= 0.001f) {
        const cv::Point2f centre((a.x1 + a.x2) * 0.5f, (a.y1 + a.y2) * 0.5f);
        const cv::Mat m = cv::getRotationMatrix2D(centre, a.angle, 1.0);
        for (cv::Point2d& p : corners) {
          p = {m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2),
               m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2)};
        }
      }
      for (const cv::Point2d& p : corners) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
      }
    }
  }
  // Beyond the picture's own size a margin would only blow the picture up: an annotation
  // that far out is clipped instead.
  const auto widen = [](int& side, double reach, int limit) {
    if (reach > 0.0) side = std::max(side, static_cast<int>(std::ceil(std::min<double>(reach, limit))) + 2);
  };
  widen(offset.left, -minX, unscaled.width);
  widen(offset.right, maxX - (unscaled.width - 1), unscaled.width);
  widen(offset.top, -minY, unscaled.height);
  widen(offset.bottom, maxY - (unscaled.height - 1), unscaled.height);
}

void calculateMarkerOffset(Offset& offset, const std::vector<MarkerWeightMap>& markers,
                           ScalePair scale, cv::Size unscaled, double fontScale, int thickness) {
  const double targetWidth = scale.x * unscaled.width;
  // The scale falls as the margin grows, and the labels move further out at smaller scales:
  // settle the margin in a few rounds.
  for (int round = 0; round < 3; ++round) {
    const double sx = targetWidth / (unscaled.width + offset.left + offset.right);
    if (!(sx > 0.0 && std::isfinite(sx))) return;
    const int labelSize = markerLabelSize(sx);
    int need = 0;
    for (const MarkerWeightMap& map : markers) {
      for (const auto& entry : map) {
        if (entry.second.empty()) continue;
        const int width = textSize(markerWeightText(entry.first), fontScale, thickness).width;
        const double reach = (truncInt(labelSize * sx) + truncInt(sx * width)) / sx -
                             entry.second.front().first;
        if (reach > 0.0) {
          need = std::max(need, static_cast<int>(std::ceil(std::min<double>(reach, unscaled.width))) + 2);
        }
      }
    }
    if (need <= offset.left) return;
    offset.left = need;
  }
}

}  // namespace Export
}  // namespace viraduve
