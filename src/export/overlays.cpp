// Overlay drawing: frames, lanes, bands, regions and markers.
#include "export/overlays.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <opencv2/imgproc.hpp>

#include "common/checked.h"
#include "common/log.h"
#include "export/colours.h"

namespace viraduve {
namespace Export {

namespace {

// A frame edge between a and b (same row) that passes through the corner mid: a parabola when
// mid lies strictly between them, otherwise two straight pieces.
void curvedEdge(cv::Mat& picture, cv::Point a, cv::Point mid, cv::Point b,
                const cv::Scalar& colour, int thickness) {
  if (!(a.x < mid.x && mid.x < b.x)) {
    line(picture, a, mid, colour, thickness);
    line(picture, mid, b, colour, thickness);
    return;
  }
  const double k = static_cast<double>(mid.y - a.y) / (static_cast<double>(mid.x - a.x) * (mid.x - b.x));
  const int step = std::max(1, (b.x - a.x) / 64);
  std::vector<cv::Point> points;
  for (int x = a.x; x < b.x; x += step) {
    points.emplace_back(x, static_cast<int>(std::lround(a.y + k * (x - a.x) * (x - b.x))));
  }
  points.push_back(b);
  cv::polylines(picture, points, false, colour, thickness, cv::LINE_AA);
}

enum class LaneKind { Normal, Reference, Normalised, Excluded };

struct LaneLook {
  LaneKind kind = LaneKind::Normal;
  const TpnExportLane* volume = nullptr;  // lane-volume boxes of reference and normalised lanes
};

// Lane uids are unique across frames, so the lane is looked up in every normalisation frame.
LaneLook classifyLane(const std::string& uid, const std::vector<TpnExportFrame>& normalisation) {
  for (const TpnExportFrame& f : normalisation) {
    for (const TpnExportLane& l : f.excludedLanes) {
      if (equalsNoCase(l.uid, uid)) return {LaneKind::Excluded, nullptr};
    }
  }
  for (const TpnExportFrame& f : normalisation) {
    if (equalsNoCase(f.referanceLane.uid, uid)) return {LaneKind::Reference, &f.referanceLane};
  }
  for (const TpnExportFrame& f : normalisation) {
    for (const TpnExportLane& l : f.normalizeLanes) {
      if (equalsNoCase(l.uid, uid)) return {LaneKind::Normalised, &l};
    }
  }
  return {};
}

// The top and bottom edges of the lane-volume range as brackets whose ticks point into it.
void drawLaneVolume(cv::Mat& picture, const TpnExportLane& volume, ScalePair scale,
                    const cv::Scalar& colour, int thickness) {
  const int tick = truncInt(5 * scale.x);
  const int top = static_cast<int>(volume.laneVolTop.y1);
  const int tl = static_cast<int>(volume.laneVolTop.x1);
  const int tr = static_cast<int>(volume.laneVolTop.x2);
  line(picture, {tl, top}, {tr, top}, colour, thickness);
  line(picture, {tl, top}, {tl, top + tick}, colour, thickness);
  line(picture, {tr, top}, {tr, top + tick}, colour, thickness);
  const int bottom = static_cast<int>(volume.laneVolBottom.y2);
  const int bl = static_cast<int>(volume.laneVolBottom.x1);
  const int br = static_cast<int>(volume.laneVolBottom.x2);
  line(picture, {bl, bottom}, {br, bottom}, colour, thickness);
  line(picture, {bl, bottom}, {bl, bottom - tick}, colour, thickness);
  line(picture, {br, bottom}, {br, bottom - tick}, colour, thickness);
}

void drawFrame(cv::Mat& picture, const CloudFrame& frame, int number, ScalePair scale,
               double fontScale, int fontThickness, int shapeThickness) {
  const cv::Scalar colour = hexToScalar(colours::kFrame);
  const std::string name = "F" + std::to_string(number);
  const cv::Point offset = frameNumberOffset(name, scale, fontScale, fontThickness);
  const cv::Size text = textSize(name, fontScale, fontThickness);
  int x1 = static_cast<int>(frame.x1);
  int y1 = static_cast<int>(frame.y1);
  int x2 = static_cast<int>(frame.x2);
  int y2 = static_cast<int>(frame.y2);
  const int x3 = static_cast<int>(frame.x3);
  int y3 = static_cast<int>(frame.y3);
  const int x4 = static_cast<int>(frame.x4);
  int y4 = static_cast<int>(frame.y4);
  label(picture, name, {x1 - offset.x, y1 + text.height - offset.y}, colour, fontScale,
        fontThickness);
  // Edges on the picture's border would be cut off; pull them inside.
  if (x1 < 3) x1 = 2;
  if (y1 < 3) y1 = 2;
  if (y3 < 3) y3 = 2;
  if (x2 >= picture.cols - 4) x2 = picture.cols - 4;
  if (y2 >= picture.rows - 4) y2 = picture.rows - 4;
  if (y4 >= picture.rows - 4) y4 = picture.rows - 4;
  line(picture, {x1, y1}, {x1, y2}, colour, shapeThickness);
  line(picture, {x2, y1}, {x2, y2}, colour, shapeThickness);
  if (y3 == y1) {
    line(picture, {x1, y1}, {x2, y1}, colour, shapeThickness);
  } else {
    curvedEdge(picture, {x1, y1}, {x3, y3}, {x2, y1}, colour, shapeThickness);
  }
  // The bottom closes the outline, bent through the fourth corner like the top.
  if (y4 == y2) {
    line(picture, {x1, y2}, {x2, y2}, colour, shapeThickness);
  } else {
    curvedEdge(picture, {x1, y2}, {x4, y4}, {x2, y2}, colour, shapeThickness);
  }
}

void drawLane(cv::Mat& picture, const CloudLane& lane, int number,
              const std::vector<TpnExportFrame>& normalisation, ScalePair scale, double fontScale,
              int fontThickness, int shapeThickness) {
  const cv::Point top(static_cast<int>(lane.x1), static_cast<int>(lane.y1));
  const cv::Point bottom(static_cast<int>(lane.x2), static_cast<int>(lane.y2));
  label(picture, std::to_string(number),
        {top.x + truncInt(2 * scale.x), top.y + truncInt(15 * scale.y)}, hexToScalar(colours::kLane),
        fontScale, fontThickness);
  const LaneLook look = classifyLane(lane.uid, normalisation);
  if (look.kind == LaneKind::Excluded) {
    line(picture, top, bottom, hexToScalar(colours::kExcludedLane), shapeThickness);
  } else {
    const cv::Scalar colour = hexToScalar(look.kind == LaneKind::Reference ? colours::kReferenceLane
                                                                           : colours::kLane);
    line(picture, top, bottom, colour, shapeThickness);
    if (look.volume != nullptr) drawLaneVolume(picture, *look.volume, scale, colour, shapeThickness + 1);
  }
  // Bands that band filtering rejected keep their box but get no number; a lane holds the
  // bands of every channel, each channel numbered on its own.
  const cv::Scalar bandColour = hexToScalar(colours::kBand);
  std::map<uint32_t, int> bandNumbers;
  for (const CloudBand& band : lane.bands) {
    const cv::Point p1(static_cast<int>(band.x1), static_cast<int>(band.y1));
    const cv::Point p2(static_cast<int>(band.x2), static_cast<int>(band.y2));
    cv::rectangle(picture, p1, p2, bandColour, shapeThickness, cv::LINE_8);
    if (band.band_s_x >= 0.0) {
      label(picture, std::to_string(++bandNumbers[band.channel]),
            {p1.x, p1.y - truncInt(2 * scale.y)}, bandColour, fontScale, fontThickness);
    }
  }
}

}  // namespace

cv::Point frameNumberOffset(const std::string& name, ScalePair scale, double fontScale,
                            int thickness) {
  const cv::Size text = textSize(name, fontScale, thickness);
  const int ax = truncInt(5 * scale.x);
  const int ay = truncInt(5 * scale.y);
  logLine("scaleAxis(5, scale_ratio.width ) = ", ax);
  logLine("scaleAxis(5, scale_ratio.height) = ", ay);
  logLine("scale_ratio.width = ", scale.x);
  logLine("scale_ratio.height = ", scale.y);
  const cv::Point offset(ax + text.width, ay + text.height);
  logLine("drawLaneBands::FrameNumberOffset.x1 = ", offset.x);
  logLine("drawLaneBands::FrameNumberOffset.y1 = ", offset.y);
  return offset;
}

void drawLaneBands(cv::Mat& picture, const std::vector<CloudFrame>& frames,
                   const std::vector<std::vector<CloudLane>>& lanesPerFrame,
                   const std::vector<TpnExportFrame>& normalisation, ScalePair scale,
                   double fontScale, int fontThickness, int shapeThickness) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    drawFrame(picture, frames[i], static_cast<int>(i + 1), scale, fontScale, fontThickness,
              shapeThickness);
    const std::vector<CloudLane>& lanes = at(lanesPerFrame, i);
    for (std::size_t j = 0; j < lanes.size(); ++j) {
      drawLane(picture, lanes[j], static_cast<int>(j + 1), normalisation, scale, fontScale,
               fontThickness, shapeThickness);
    }
  }
}

void drawRegions(cv::Mat& picture, const std::vector<CloudRegion>& regions, int channel,
                 double fontScale, int thickness) {
  const bool dark = isDarkPicture(picture);
  const cv::Scalar outline = hexToScalar(dark ? colours::kRegionDarkOutline : colours::kRegionLightOutline);
  const cv::Scalar text = hexToScalar(dark ? colours::kRegionDarkLabel : colours::kRegionLightLabel);
  for (const CloudRegion& region : regions) {
    if (region.channel != static_cast<uint32_t>(channel)) continue;
    if (!region.circle_b) {
      const cv::Point p1(static_cast<int>(region.x1), static_cast<int>(region.y1));
      const cv::Point p2(static_cast<int>(region.x2), static_cast<int>(region.y2));
      label(picture, region.refName, {p1.x, p1.y - 5}, text, fontScale, thickness);
      cv::rectangle(picture, p1, p2, outline, thickness, cv::LINE_AA);
    } else {
      const double x = region.x;
      const double y = region.y;
      const double r = region.circle_radius;
      const int w = textSize(region.refName, fontScale, thickness).width;
      const cv::Point origin(static_cast<int>(std::lround(x - r / std::sqrt(2.0) - 0.7 * w - 1.0)),
                             static_cast<int>(std::lround(y - r / std::sqrt(2.0) - 1.0)));
      label(picture, region.refName, origin, text, fontScale, thickness);
      cv::circle(picture, {static_cast<int>(region.x), static_cast<int>(region.y)},
                 static_cast<int>(region.circle_radius), outline, thickness, cv::LINE_AA);
    }
  }
}

int markerLabelSize(double scaleX) {
  if (scaleX < 0.56) return 45;
  if (0.56 < scaleX && scaleX < 1.1) return 30;
  return 11;
}

std::string markerWeightText(float weight) {
  const double w = std::fabs(static_cast<double>(weight));
  char text[64];
  if (w == std::floor(w)) {
    std::snprintf(text, sizeof text, "%.0f", w);
    return text;
  }
  // Three decimals, rounded (0.7f is 0.69999...), without trailing zeros.
  std::snprintf(text, sizeof text, "%.3f", w);
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

void drawMarkers(cv::Mat& picture, const std::vector<MarkerWeightMap>& markers, ScalePair scale,
                 int labelSize, double fontScale, int fontThickness, int shapeThickness) {
  const cv::Scalar colour = hexToScalar(colours::kMarker);
  for (const MarkerWeightMap& map : markers) {
    for (const auto& entry : map) {
      if (entry.second.empty()) continue;
      const int x = entry.second.front().first;
      const int y = entry.second.front().second;
      const std::string text = markerWeightText(entry.first);
      const int tw = textSize(text, fontScale, fontThickness).width;
      label(picture, text,
            {x - truncInt(labelSize * scale.x) - truncInt(scale.x * tw), y + truncInt(5 * scale.y)},
            colour, fontScale, fontThickness);
      line(picture, {x - truncInt(3 * scale.x), y + truncInt(2 * scale.y)},
           {x - truncInt(13 * scale.x), y + truncInt(2 * scale.y)}, colour, shapeThickness);
    }
  }
}

}  // namespace Export
}  // namespace viraduve
