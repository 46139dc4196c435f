// Overlay drawing: frames, lanes, bands, regions, markers and user annotations, and the
// margins their labels need.
#include "export/overlays.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <opencv2/imgproc.hpp>

#include "common/checked.h"
#include "common/log.h"
#include "common/truncation.h"
#include "export/colours.h"
#include "viraduve/Image.h"

namespace viraduve {
namespace Export {

namespace {

// Every text measurement and every label uses this one font, so the sizes the margin code measures
// match what the drawing code produces.
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
// π/5, that is 36 degrees: the angle each arrow-head stroke makes with the shaft.
constexpr double kPiFifth = 0.628318530718;

int truncInt(double v) { return truncToInt(v); }

// Only the width and the height above the baseline are returned, and the baseline depth is
// dropped. drawTextAnnotation therefore asks cv::getTextSize itself when it needs the descent.
cv::Size textSize(const std::string& text, double fontScale, int thickness) {
  int baseline = 0;
  return cv::getTextSize(text, kFont, fontScale, thickness, &baseline);
}

// Text is drawn with 8-connected strokes, and origin is the left end of the baseline.
void label(cv::Mat& picture, const std::string& text, cv::Point origin, const cv::Scalar& colour,
           double fontScale, int thickness) {
  cv::putText(picture, text, origin, kFont, fontScale, colour, thickness, cv::LINE_8);
}

// Every overlay line goes through here and is antialiased.
void line(cv::Mat& picture, cv::Point a, cv::Point b, const cv::Scalar& colour, int thickness) {
  cv::line(picture, a, b, colour, thickness, cv::LINE_AA);
}

// A frame edge between a and b (same row) that passes through the corner mid: a parabola when
// mid lies strictly between them, otherwise two straight pieces.
void curvedEdge(cv::Mat& picture, cv::Point a, cv::Point mid, cv::Point b,
                const cv::Scalar& colour, int thickness) {
  if (!(a.x < mid.x && mid.x < b.x)) {
    line(picture, a, mid, colour, thickness);
    line(picture, mid, b, colour, thickness);
    return;
  }
  // k picks the parabola y = a.y + k(x − a.x)(x − b.x), which equals a.y at both ends and mid.y at
  // mid.x. Example: a=(0,10), mid=(50,0), b=(100,10) gives k = −10 / (50·−50) = 0.004, and at x=50
  // the curve is 10 − 10 = 0.
  const double k = static_cast<double>(mid.y - a.y) / (static_cast<double>(mid.x - a.x) * (mid.x - b.x));
  // About 64 samples whatever the width: 640 pixels gives a step of 10, and edges narrower than
  // 128 pixels are sampled at every pixel.
  const int step = std::max(1, (b.x - a.x) / 64);
  std::vector<cv::Point> points;
  for (int x = a.x; x < b.x; x += step) {
    points.emplace_back(x, static_cast<int>(std::lround(a.y + k * (x - a.x) * (x - b.x))));
  }
  // The loop stops before b.x, so b is appended to make the curve end exactly on the corner.
  points.push_back(b);
  cv::polylines(picture, points, false, colour, thickness, cv::LINE_AA);
}

// Normal is the default for a lane that no normalisation frame lists.
enum class LaneKind { Normal, Reference, Normalised, Excluded };

struct LaneLook {
  LaneKind kind = LaneKind::Normal;
  const TpnExportLane* volume = nullptr;  // lane-volume boxes of reference and normalised lanes
};

// Lane uids are unique across frames, so the lane is looked up in every normalisation frame.
LaneLook classifyLane(const std::string& uid, const std::vector<TpnExportFrame>& normalisation) {
  // The order of the loops sets precedence. A lane listed as excluded anywhere is excluded even if
  // it is also a reference or normalised lane, and reference wins over normalised. Uids are
  // compared ignoring case.
  for (const TpnExportFrame& f : normalisation) {
    for (const TpnExportLane& l : f.excludedLanes) {
      if (equalsNoCase(l.uid, uid)) return {LaneKind::Excluded, nullptr};
    }
  }
  for (const TpnExportFrame& f : normalisation) {
    // The returned pointer points into normalisation, so it is valid only while that vector lives
    // unchanged.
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
  // The tick is 5 unscaled pixels times the scale, e.g. 10 at scale 2.
  const int tick = truncInt(5 * scale.x);
  const int top = static_cast<int>(volume.laneVolTop.y1);
  const int tl = static_cast<int>(volume.laneVolTop.x1);
  const int tr = static_cast<int>(volume.laneVolTop.x2);
  // Top bracket: horizontal at laneVolTop.y1, with its ticks going down.
  line(picture, {tl, top}, {tr, top}, colour, thickness);
  line(picture, {tl, top}, {tl, top + tick}, colour, thickness);
  line(picture, {tr, top}, {tr, top + tick}, colour, thickness);
  const int bottom = static_cast<int>(volume.laneVolBottom.y2);
  const int bl = static_cast<int>(volume.laneVolBottom.x1);
  const int br = static_cast<int>(volume.laneVolBottom.x2);
  // Bottom bracket at laneVolBottom.y2, with its ticks going up, so both brackets open toward the
  // range between them.
  line(picture, {bl, bottom}, {br, bottom}, colour, thickness);
  line(picture, {bl, bottom}, {bl, bottom - tick}, colour, thickness);
  line(picture, {br, bottom}, {br, bottom - tick}, colour, thickness);
}

void drawFrame(cv::Mat& picture, const CloudFrame& frame, int number, ScalePair scale,
               double fontScale, int fontThickness, int shapeThickness) {
  const cv::Scalar colour = hexToScalar(colours::kFrame);
  // Frames are named F1, F2, … by the number the caller passes.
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
  // The label is placed from the unclamped corner. The name ends 5·scale.x pixels left of the
  // top-left corner, with its baseline 5·scale.y pixels above it, which is the room
  // calculateFrameNameOffset reserves.
  label(picture, name, {x1 - offset.x, y1 + text.height - offset.y}, colour, fontScale,
        fontThickness);
  // Edges on the picture's border would be cut off; pull them inside.
  if (x1 < 3) x1 = 2;
  // Only x1, y1 and y3 are raised to 2, and only x2, y2 and y4 are lowered to 4 short of the far
  // border; x3 and x4 stay as given.
  if (y1 < 3) y1 = 2;
  if (y3 < 3) y3 = 2;
  if (x2 >= picture.cols - 4) x2 = picture.cols - 4;
  if (y2 >= picture.rows - 4) y2 = picture.rows - 4;
  if (y4 >= picture.rows - 4) y4 = picture.rows - 4;
  line(picture, {x1, y1}, {x1, y2}, colour, shapeThickness);
  line(picture, {x2, y1}, {x2, y2}, colour, shapeThickness);
  // If y3 equals y1 after clamping, the top edge is straight; otherwise it bends through (x3, y3).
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
  // The lane number goes 2·scale right of and 15·scale below the lane's top end.
  label(picture, std::to_string(number),
        {top.x + truncInt(2 * scale.x), top.y + truncInt(15 * scale.y)}, hexToScalar(colours::kLane),
        fontScale, fontThickness);
  const LaneLook look = classifyLane(lane.uid, normalisation);
  // Excluded lanes get only their line, in the excluded colour, and never volume brackets.
  if (look.kind == LaneKind::Excluded) {
    line(picture, top, bottom, hexToScalar(colours::kExcludedLane), shapeThickness);
  } else {
    const cv::Scalar colour = hexToScalar(look.kind == LaneKind::Reference ? colours::kReferenceLane
                                                                           : colours::kLane);
    line(picture, top, bottom, colour, shapeThickness);
    // Only reference and normalised lanes carry a volume, and their brackets are one pixel thicker
    // than the lane line.
    if (look.volume != nullptr) drawLaneVolume(picture, *look.volume, scale, colour, shapeThickness + 1);
  }
  // Bands that band filtering rejected keep their box but get no number; a lane holds the
  // bands of every channel, each channel numbered on its own.
  const cv::Scalar bandColour = hexToScalar(colours::kBand);
  // One counter per channel, starting at 1 on first use through operator[]. Example: channel-1
  // bands A (kept), B (negative band_s_x) and C (kept) are labelled 1, none and 2.
  std::map<uint32_t, int> bandNumbers;
  for (const CloudBand& band : lane.bands) {
    const cv::Point p1(static_cast<int>(band.x1), static_cast<int>(band.y1));
    const cv::Point p2(static_cast<int>(band.x2), static_cast<int>(band.y2));
    cv::rectangle(picture, p1, p2, bandColour, shapeThickness, cv::LINE_8);
    if (band.band_s_x >= 0.0) {
      // The number sits 2·scale above the box's first corner.
      label(picture, std::to_string(++bandNumbers[band.channel]),
            {p1.x, p1.y - truncInt(2 * scale.y)}, bandColour, fontScale, fontThickness);
    }
  }
}

bool hasFill(const std::string& fillColor) {
  // An empty colour, or "#E9EBEC" compared ignoring case, means no fill.
  return !fillColor.empty() && !equalsNoCase(fillColor, "#E9EBEC");
}

// Lays an 8UC4 layer over the picture at (x, y), blending by its alpha.
void blendLayer(cv::Mat& picture, const cv::Mat& layer, int x, int y) {
  // Only the part of the layer that overlaps the picture is visited, so the layer may stick out on
  // any side. The picture must be 8-bit with 3 channels, because its rows are read as Vec3b.
  const cv::Rect target = cv::Rect(x, y, layer.cols, layer.rows) & cv::Rect(0, 0, picture.cols, picture.rows);
  for (int r = target.y; r < target.y + target.height; ++r) {
    cv::Vec3b* dst = picture.ptr<cv::Vec3b>(r);
    const cv::Vec4b* src = layer.ptr<cv::Vec4b>(r - y);
    for (int c = target.x; c < target.x + target.width; ++c) {
      const cv::Vec4b& s = src[c - x];
      const int alpha = s[3];
      // Fully transparent layer pixels leave the picture untouched.
      if (alpha == 0) continue;
      for (int k = 0; k < 3; ++k) {
        // An integer alpha blend rounded to nearest. Example: destination 0, layer 255 and alpha
        // 128 give (0 + 32640 + 127) / 255 = 128.
        dst[c][k] = static_cast<uchar>((dst[c][k] * (255 - alpha) + s[k] * alpha + 127) / 255);
      }
    }
  }
}

void drawTextAnnotation(cv::Mat& picture, const Annotation& a, double scaleY) {
  const cv::Size unitA = textSize("A", 1.0, 1);
  // The scale makes the height of "A" equal exportTextSize times scaleY. If "A" measures h pixels
  // at scale 1, a text size of 2h at scaleY 0.5 gives scale 1.0.
  double fontScale = a.exportTextSize / static_cast<double>(unitA.height) * scaleY;
  // An absurd text size gives 32768, which drawing refuses with an error, not an overflow.
  const int thickness = static_cast<int>(std::min(std::max(std::ceil(fontScale), 0.0), 32768.0));
  // Thickness is fixed from the first scale (1.3 gives 2); only the scale is then fitted to the
  // box width.
  textAnnotationSizeForBox(a, fontScale, thickness);

  const int left = std::min(a.x1, a.x2);
  const int right = std::max(a.x1, a.x2);
  const int top = std::min(a.y1, a.y2);
  const int bottom = std::max(a.y1, a.y2);
  // With no text lines, or a zero size, the fill is still drawn.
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
    // The first baseline lies half a gap plus one letter height below the box top, and each
    // further line is a gap plus a letter height lower. At fontScale 1 the gap is 5 pixels.
    int y = top + gap / 2 + letter.height;
    for (const std::string& t : a.text) {
      origins.emplace_back(textX, y);
      // Text may run past the box to the right or bottom. The layer grows to hold it, so nothing
      // is cut off before rotation.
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
  // Each half-size covers the box and any overflowing text as seen from the centre. It is capped
  // at reach, so a huge box or text cannot make a huge layer.
  const int hw = std::min(std::max(cx - left, contentRight - cx) + 1, reach);
  const int hh = std::min(std::max(cy - top, contentBottom - cy) + 1, reach);
  const int ox = cx - hw;
  const int oy = cy - hh;
  // The odd size 2·hw+1 by 2·hh+1 puts the box centre on the layer's middle pixel (hw, hh).
  // Undrawn pixels keep alpha 0, so the blend leaves the picture unchanged there.
  cv::Mat layer(2 * hh + 1, 2 * hw + 1, CV_8UC4, cv::Scalar::all(0));
  if (hasFill(a.fillColor)) {
    cv::Scalar fill = hexToScalar(a.fillColor);
    // Drawn parts are fully opaque, so the blend only tells drawn pixels from undrawn ones.
    fill[3] = 255;
    cv::rectangle(layer, {a.x1 - ox, a.y1 - oy}, {a.x2 - ox, a.y2 - oy}, fill, cv::FILLED,
                  cv::LINE_8);
  }
  cv::Scalar colour = hexToScalar(a.textColor);
  colour[3] = 255;
  for (std::size_t i = 0; i < origins.size(); ++i) {
    // The origins are in picture coordinates; subtracting (ox, oy) moves them into the layer.
    cv::putText(layer, a.text[i], origins[i] - cv::Point(ox, oy), kFont, fontScale, colour,
                thickness, cv::LINE_8);
  }
  Image rotated;
  rotated.setMat(layer);
  rotateChannelImage(rotated, rotated, a.angle, -1);
  const cv::Mat& turned = rotated.mat();
  // The layer is placed by its middle, so after rotation it still lands centred on the box centre,
  // whatever size the rotation gave it.
  blendLayer(picture, turned, cx - turned.cols / 2, cy - turned.rows / 2);
}

void drawAnnotation(cv::Mat& picture, const Annotation& a, double scaleY, int shapeThickness) {
  // Shapes, arrows and lines all draw their outline in the text colour.
  const cv::Scalar outline = hexToScalar(a.textColor);
  const cv::Point p1(a.x1, a.y1);
  const cv::Point p2(a.x2, a.y2);
  if (equalsNoCase(a.type, "text")) {
    drawTextAnnotation(picture, a, scaleY);
  } else if (equalsNoCase(a.type, "shape")) {
    // The fill is drawn first and the outline over it.
    if (hasFill(a.fillColor)) cv::rectangle(picture, p1, p2, hexToScalar(a.fillColor), cv::FILLED);
    cv::rectangle(picture, p1, p2, outline, shapeThickness, cv::LINE_AA);
  } else if (equalsNoCase(a.type, "arrow")) {
    line(picture, p1, p2, outline, shapeThickness);
    // theta is the direction of the shaft from (x1, y1) to (x2, y2).
    const float theta = std::atan2(static_cast<float>(a.y2 - a.y1), static_cast<float>(a.x2 - a.x1));
    // The head keeps 18 pixels whatever the picture's scale.
    const cv::Point s1(a.x2 - truncInt(std::cos(theta - kPiFifth) * 18),
                       a.y2 - truncInt(std::sin(theta - kPiFifth) * 18));
    const cv::Point s2(a.x2 - truncInt(std::cos(theta + kPiFifth) * 18),
                       truncInt(a.y2 - std::sin(theta + kPiFifth) * 18));
    // Both head strokes end at the tip. For a shaft pointing right (theta 0), the first stroke
    // starts at (x2 − 14, y2 + 10), from 18·cos 36° = 14.56 and 18·sin 36° = 10.58, truncated.
    line(picture, s1, p2, outline, shapeThickness);
    line(picture, s2, p2, outline, shapeThickness);
  } else if (equalsNoCase(a.type, "line")) {
    // Any other type draws nothing; drawnType lists the same four types.
    line(picture, p1, p2, outline, shapeThickness);
  }
}

bool drawnType(const std::string& type) {
  // calculateAnnotationOffset uses this so that it makes room only for the types drawAnnotation
  // actually draws.
  return equalsNoCase(type, "text") || equalsNoCase(type, "shape") ||
         equalsNoCase(type, "arrow") || equalsNoCase(type, "line");
}

// Channels must be exactly equal: picture channel 2 matches only annotations of channel 2.
bool channelMatches(uint32_t annotationChannel, int pictureChannel) {
  // The merged picture is channel -1, which an unsigned request value matches only as 2^32 - 1.
  return annotationChannel == static_cast<uint32_t>(pictureChannel);
}

}  // namespace

cv::Point frameNumberOffset(const std::string& name, ScalePair scale, double fontScale,
                            int thickness) {
  // The offset is the name's full size plus 5·scale on each axis. At scale 1.5 with a name 40 wide
  // and 15 tall, it is (7+40, 7+15) = (47, 22), and drawFrame subtracts it from the corner.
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
    // The width is measured on the fixed text "F88", not on each frame's own name. The offset is
    // in scaled pixels, so dividing by the scale turns it into unscaled pixels for the margin.
    const cv::Point labelOffset = frameNumberOffset("F88", scale, fontScale, thickness);
    const double ox = std::trunc(labelOffset.x / scale.x);
    const double oy = std::trunc(labelOffset.y / scale.y);
    // A negative dx or dy is how many unscaled pixels the name would start left of, or above, the
    // picture.
    const double dx = static_cast<double>(frame.x1) - ox;
    const double dy = static_cast<double>(frame.y1) - oy;
    // A name that needs more than the picture's own size (a scale near zero) is unreadable
    // anyway; the cap keeps the margins, and the picture, bounded.
    const int needX = static_cast<int>(std::min(dx < 0 ? -dx : 0.0, W));
    const int needY = static_cast<int>(std::min(dy < 0 ? -dy : 0.0, H));
    // Both sides of an axis always get the same margin, plus 2 pixels. The max keeps the margins
    // from earlier frames and from earlier calls.
    offset.left = offset.right = std::max(needX, std::abs(offset.right)) + 2;
    offset.top = offset.bottom = std::max(needY, std::abs(offset.bottom)) + 2;
    int h = 2 * offset.top + unscaled.height;
    double w = h * r;
    // The height grows one pixel at a time until the width that keeps ratio r covers both side
    // margins. Example: W=400, H=200 (r=2), left 30, top 5: h starts at 210 (w=420 < 460) and
    // stops at h=230, w=460, giving left and right 30, top and bottom 15.
    while (w < 2 * offset.left + W || w < W) {
      h += 1;
      w += r;
    }
    // The margins come from the final w and h, halved for each side, and integer halving can drop
    // an odd pixel.
    offset.left = offset.right = truncInt(w - W) / 2;
    offset.top = offset.bottom = (h - unscaled.height) / 2;
    logLine("Extra space added for frame name: offset.x1 = ", offset.left);
    logLine("offset.y1 = ", offset.top);
  }
}

void calculateAnnotationOffset(Offset& offset, const std::vector<ChannelAnnotations>& annotations,
                               const std::vector<int>& pictureChannels, cv::Size unscaled) {
  // The extremes start at the picture's own bounds, so only the parts beyond it widen a margin.
  double minX = 0.0, minY = 0.0;
  double maxX = unscaled.width - 1.0, maxY = unscaled.height - 1.0;
  for (const ChannelAnnotations& entry : annotations) {
    // A channel's annotations count only if that channel is one of the pictures being exported.
    const bool exported = std::any_of(pictureChannels.begin(), pictureChannels.end(),
                                      [&](int c) { return channelMatches(entry.channel, c); });
    if (!exported) continue;
    for (const Annotation& a : entry.annotations) {
      if (!drawnType(a.type)) continue;
      // The box's four corners; for unrotated items these are its whole extent.
      std::vector<cv::Point2d> corners = {{double(a.x1), double(a.y1)}, {double(a.x2), double(a.y1)},
                                          {double(a.x1), double(a.y2)}, {double(a.x2), double(a.y2)}};
      // A rotated text box reaches as far as its turned corners.
      if (equalsNoCase(a.type, "text") && std::fabs(a.angle) >= 0.001f) {
        const cv::Point2f centre((a.x1 + a.x2) * 0.5f, (a.y1 + a.y2) * 0.5f);
        // OpenCV's rotation matrix, with the angle in degrees about the box centre. Example: a box
        // (0,0)-(100,20) turned 90° reaches y from −40 to 60, so the top margin becomes at least
        // 42.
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
    // Example: a reach of 40.3 needs 41 + 2 = 43 unless that side is already wider. A reach of 900
    // on a 400-wide picture gives only 402. Margins never shrink here.
    if (reach > 0.0) side = std::max(side, static_cast<int>(std::ceil(std::min<double>(reach, limit))) + 2);
  };
  widen(offset.left, -minX, unscaled.width);
  widen(offset.right, maxX - (unscaled.width - 1), unscaled.width);
  widen(offset.top, -minY, unscaled.height);
  widen(offset.bottom, maxY - (unscaled.height - 1), unscaled.height);
}

void calculateMarkerOffset(Offset& offset, const std::vector<MarkerWeightMap>& markers,
                           ScalePair scale, cv::Size unscaled, double fontScale, int thickness) {
  // The printed width stays fixed, so each pixel of margin lowers the effective scale sx.
  const double targetWidth = scale.x * unscaled.width;
  // The scale falls as the margin grows, and the labels move further out at smaller scales:
  // settle the margin in a few rounds.
  for (int round = 0; round < 3; ++round) {
    const double sx = targetWidth / (unscaled.width + offset.left + offset.right);
    if (!(sx > 0.0 && std::isfinite(sx))) return;
    // The label distance depends on the scale, which is why several rounds may be needed.
    const int labelSize = markerLabelSize(sx);
    int need = 0;
    for (const MarkerWeightMap& map : markers) {
      for (const auto& entry : map) {
        if (entry.second.empty()) continue;
        const int width = textSize(markerWeightText(entry.first), fontScale, thickness).width;
        // This rebuilds drawMarkers' label start in scaled pixels, turns it back into unscaled
        // pixels by dividing by sx, and subtracts the marker's x. A positive result is how far the
        // label would begin left of the picture. Only the first point of each weight counts, as in
        // drawMarkers.
        const double reach = (truncInt(labelSize * sx) + truncInt(sx * width)) / sx -
                             entry.second.front().first;
        if (reach > 0.0) {
          need = std::max(need, static_cast<int>(std::ceil(std::min<double>(reach, unscaled.width))) + 2);
        }
      }
    }
    // The loop stops once the need fits, and a smaller need never shrinks the margin. Example: W
    // 400, scale 1, margins 0, a 20-wide label and a marker at x 5. Round 1 has sx 1, size 30,
    // reach 45, so left becomes 47. Round 2 has sx ≈ 0.895 and (26+17)/0.895 − 5 ≈ 43.05, so the
    // need is 46 and the loop stops.
    if (need <= offset.left) return;
    offset.left = need;
  }
}

void drawLaneBands(cv::Mat& picture, const std::vector<CloudFrame>& frames,
                   const std::vector<std::vector<CloudLane>>& lanesPerFrame,
                   const std::vector<TpnExportFrame>& normalisation, ScalePair scale,
                   double fontScale, int fontThickness, int shapeThickness) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Frames are numbered from 1 in list order. Each frame's lanes come from lanesPerFrame at the
    // same index and are numbered from 1 again within the frame.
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
  // The outline and label colours switch between two pairs, depending on whether isDarkPicture
  // judges the picture dark.
  const bool dark = isDarkPicture(picture);
  const cv::Scalar outline = hexToScalar(dark ? colours::kRegionDarkOutline : colours::kRegionLightOutline);
  const cv::Scalar text = hexToScalar(dark ? colours::kRegionDarkLabel : colours::kRegionLightLabel);
  for (const CloudRegion& region : regions) {
    // Only regions of this picture's channel are drawn; the cast makes −1 match only 2^32 − 1.
    if (region.channel != static_cast<uint32_t>(channel)) continue;
    if (!region.circle_b) {
      const cv::Point p1(static_cast<int>(region.x1), static_cast<int>(region.y1));
      const cv::Point p2(static_cast<int>(region.x2), static_cast<int>(region.y2));
      // A rectangle's label sits 5 pixels above its top-left corner, whatever the scale.
      label(picture, region.refName, {p1.x, p1.y - 5}, text, fontScale, thickness);
      cv::rectangle(picture, p1, p2, outline, thickness, cv::LINE_AA);
    } else {
      const double x = region.x;
      const double y = region.y;
      const double r = region.circle_radius;
      const int w = textSize(region.refName, fontScale, thickness).width;
      // A circle's label ends near the circle's upper-left point at 45°. Example: x = 100, y =
      // 100, r = 20 and a 30-wide text give origin (lround(63.86), lround(84.86)) = (64, 85).
      const cv::Point origin(static_cast<int>(std::lround(x - r / std::sqrt(2.0) - 0.7 * w - 1.0)),
                             static_cast<int>(std::lround(y - r / std::sqrt(2.0) - 1.0)));
      label(picture, region.refName, origin, text, fontScale, thickness);
      cv::circle(picture, {static_cast<int>(region.x), static_cast<int>(region.y)},
                 static_cast<int>(region.circle_radius), outline, thickness, cv::LINE_AA);
    }
  }
}

int markerLabelSize(double scaleX) {
  // Smaller scales get a larger distance in unscaled units, and drawMarkers and
  // calculateMarkerOffset both multiply it by the scale: 45 at 0.5 gives 22 pixels, 30 at 1.0
  // gives 30.
  if (scaleX < 0.56) return 45;
  if (0.56 < scaleX && scaleX < 1.1) return 30;
  return 11;
}

std::string markerWeightText(float weight) {
  // The sign is dropped, so −3 prints as "3".
  const double w = std::fabs(static_cast<double>(weight));
  char text[64];
  // Whole numbers print with no decimals.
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
      // Weights with no points are skipped, here and in calculateMarkerOffset.
      if (entry.second.empty()) continue;
      const int x = entry.second.front().first;
      const int y = entry.second.front().second;
      const std::string text = markerWeightText(entry.first);
      // The text width is measured at the given font scale and then multiplied by scale.x, like
      // the distance.
      const int tw = textSize(text, fontScale, fontThickness).width;
      // The label ends labelSize·scale.x left of the marker, with its baseline 5·scale.y below it.
      label(picture, text,
            {x - truncInt(labelSize * scale.x) - truncInt(scale.x * tw), y + truncInt(5 * scale.y)},
            colour, fontScale, fontThickness);
      // The tick runs from 3 to 13 scaled units left of the marker, 2·scale.y below it.
      line(picture, {x - truncInt(3 * scale.x), y + truncInt(2 * scale.y)},
           {x - truncInt(13 * scale.x), y + truncInt(2 * scale.y)}, colour, shapeThickness);
    }
  }
}

void textAnnotationSizeForBox(const Annotation& annotation, double& fontScale, int thickness) {
  try {
    if (annotation.text.empty()) return;
    const double s = fontScale;
    // The target is the box width less 0.3 of an "A", the space the box keeps free beside the
    // text.
    const int target = truncInt((annotation.x2 - annotation.x1) - 0.3 * textSize("A", s, thickness).width);
    // Only the line that is widest at scale s is fitted.
    std::size_t widest = 0;
    int widestWidth = -1;
    for (std::size_t i = 0; i < annotation.text.size(); ++i) {
      const int w = textSize(annotation.text[i], s, thickness).width;
      if (w > widestWidth) {
        widest = i;
        widestWidth = w;
      }
    }
    // An exact fit keeps the given scale.
    if (widestWidth == target) return;
    double lo = 0.5 * s;
    // The search interval is [s/2, s], so the result never exceeds the starting scale and never
    // falls below half of it.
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
    // On an exception fontScale keeps its incoming value, since it is written only when a scale is
    // accepted.
    logLine("Error in function textAnnotationSizeForBox()");
  }
}

void drawAnnotations(cv::Mat& picture, const std::vector<ChannelAnnotations>& annotations,
                     int channel, double scaleY, int shapeThickness) {
  for (const ChannelAnnotations& entry : annotations) {
    // Each matching channel's annotations are drawn in list order, so later ones cover earlier
    // ones.
    if (!channelMatches(entry.channel, channel)) continue;
    for (const Annotation& a : entry.annotations) drawAnnotation(picture, a, scaleY, shapeThickness);
  }
}

}  // namespace Export
}  // namespace viraduve
