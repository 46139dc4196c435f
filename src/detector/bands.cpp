// Bands of the full detection: the typical band width of a frame, which scales every later
// threshold, and the bands of one candidate lane, found first by their top and bottom edges
// along a narrow strip and then confirmed by one convincing pair of side edges.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "common/log.h"
#include "detector/BandLaneDetectionImpl.h"
#include "detector/profile_steps.h"

namespace viraduve {

namespace {

// Peaks of the row profile of one edge image inside the strip (negative means count as 0).
std::vector<Peak> rowEdgePeaks(const cv::Mat& strip) {
  cv::Mat profile;
  // Averages each row of the strip into a single value, so an edge running across the strip
  // becomes one value at its row. The clamp keeps only the non-negative part before the peak
  // search.
  cv::reduce(strip, profile, 1, cv::REDUCE_AVG);
  return edgePeaks(cv::max(profile, 0.0), cv::Size(1, 5), 2.0);
}

}  // namespace

// Blurs the scaled frame twice, finds Canny edges, closes them into contours, keeps the
// band-shaped ones and returns the median long side multiplied by scale_factor_. With no contour
// at all, bandWidth is left as it was (detectLanes zeroes it first). With contours but none
// band-like, it is set to 0.
void BandLaneDetectionImpl::computeBandWidth(int& bandWidth) {
  logLine("In BandLaneDetectionImpl::computeBandWidth().");
  cv::Mat& S = work().matrix(Workspace::kFirst, scaled_image_.size(), CV_32F);
  cv::GaussianBlur(scaled_image_, S, cv::Size(7, 7), 2.0, 0, cv::BORDER_DEFAULT);
  cv::Mat& S2 = work().matrix(Workspace::kSecond, S.size(), CV_32F);
  cv::GaussianBlur(S, S2, cv::Size(3, 3), 3.0, 0, cv::BORDER_DEFAULT);
  cv::Mat S8;
  // Canny needs 8-bit input: a float value of 1.0 becomes 255, and anything outside 0..1 saturates
  // to 0 or 255.
  S2.convertTo(S8, CV_8U, 255.0, 0.0);
  // The edge search below reads the 8-bit copy only: the second blur's slot gives its memory
  // back instead of being held through the search's own buffers (the gradients take the slot
  // anew).
  work().matrix(Workspace::kSecond).release();

  cv::Mat edges;
  // On the 0..255 scale the hysteresis thresholds are 5% and 15% of full range. The last argument,
  // false, selects the L1 gradient norm.
  cv::Canny(S8, edges, 12.75, 38.25, 3, false);
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3), cv::Point(1, 1));
  // Dilating and then eroding with the same 3x3 square is a closing. It joins edge fragments one
  // pixel apart, so a band outline becomes one contour.
  cv::dilate(edges, edges, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
  cv::erode(edges, edges, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
            cv::morphologyDefaultBorderValue());

  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  // CHAIN_APPROX_NONE keeps every boundary pixel, so contour.size() below is a pixel count
  // comparable with minConnectedPixel.
  cv::findContours(edges, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);

  const int rows = scaled_image_.rows;
  const int cols = scaled_image_.cols;
  // For a frame of 500 rows and 1000 columns this is 10 + 20 = 30 boundary pixels. Frames under 50
  // pixels in both directions give 0, which turns the size test off.
  const int minConnectedPixel = rows / 50 + cols / 50;
  logLine("min_connected_pixel = ", minConnectedPixel);
  logLine("Num of total detected contours = ", contours.size());
  logLine("band_width_ = ", band_width_);
  if (contours.empty()) {
    logLine("contours.size < 1");
    logLine("band_width_ = ", band_width_);
    logLine("Out BandLaneDetectionImpl::computeBandWidth()");
    return;
  }

  std::vector<int> widths;
  for (const std::vector<cv::Point>& contour : contours) {
    if (minConnectedPixel > 0 && static_cast<int>(contour.size()) < minConnectedPixel) continue;
    std::vector<cv::Point> hull;
    cv::convexHull(contour, hull, false, true);
    const cv::RotatedRect rect = cv::minAreaRect(contour);
    const double hullArea = cv::contourArea(hull);

    double minX = hull[0].x, maxX = hull[0].x, minY = hull[0].y, maxY = hull[0].y;
    for (const cv::Point& p : hull) {
      minX = std::min(minX, static_cast<double>(p.x));
      maxX = std::max(maxX, static_cast<double>(p.x));
      minY = std::min(minY, static_cast<double>(p.y));
      maxY = std::max(maxY, static_cast<double>(p.y));
    }
    const double w = maxX - minX;
    const double h = maxY - minY;

    const float a = std::fabs(rect.angle);
    // Distance of the rectangle's angle from the nearest multiple of 90 degrees: 80 gives 10 and
    // passes, while 45 rounds up to 90, gives 45 and fails the 15-degree test.
    const float residue = std::fabs(a - roundf(a / 90) * 90);

    // The hull must fill more than half the rotated rectangle, and the shape must be no taller
    // than 1.1 widths and less than 10 times wider than tall. Its width must lie strictly between
    // cols / 50 and cols / 1.5 (20 and about 667 for 1000 columns), and it must be nearly
    // axis-aligned.
    const bool isBand = hullArea / (rect.size.width * rect.size.height) > 0.5 && w * 1.1 > h &&
                        h * 10.0 > w && w > cols / 50 && cols / 1.5 > w && residue < 15.0;
    if (isBand) {
      // The rectangle's long side, truncated to int, is taken as the width, not the hull's
      // horizontal extent.
      const float longSide = std::max(rect.size.width, rect.size.height);
      widths.push_back(static_cast<int>(longSide));
      logLine("valid band width = ", longSide);
    }
  }

  logLine("Num of valid contours = ", widths.size());
  if (widths.empty()) {
    logLine("No valid contour is detected. band_width is set to 0.");
    bandWidth = 0;
    logLine("Out BandLaneDetectionImpl::computeBandWidth()");
    return;
  }
  logLine("band_widths.size() = ", widths.size());
  const int median = integerMedian(widths);
  logLine("Mediam width of all valid bands is used to estimate the band_width.");
  // The median is measured in scaled_image_ pixels: a median of 40 with scale_factor_ 2.5 gives
  // 100.
  bandWidth = static_cast<int>(std::round(median * scale_factor_));
  logLine("After scale, band_width_: ", bandWidth);
  logLine("Out BandLaneDetectionImpl::computeBandWidth().");
}

// Stage 1 pairs top and bottom edges in a narrow strip around lane.x1. Stage 2 keeps a band only
// when a wider strip holds one clearly best pair of side edges, which replace its x1 and x2. bands
// is cleared first and stays empty when the narrow strip is empty; band_width_, grad_x and grad_y
// must already be set.
void BandLaneDetectionImpl::initialFindBandsInOneLane(const Lane2D& lane,
                                                      std::vector<Band2D>& bands) {
  bands.clear();
  logLine("In BandLaneDetectionImpl::initialFindBandsInOneLane().");
  logLine("Matrix, type = ", Image::typeText(image_.type()), ", cols = ", image_.cols,
          ", rows = ", image_.rows);
  const int rows = image_.rows;
  const int cols = image_.cols;
  const int bw = band_width_;

  // Stage 1: top and bottom edges along a narrow strip through the lane centre.
  const int hw = static_cast<int>(bw * 0.2f);
  // For bw 100 the strip is lane.x1 ± 20 clipped to the image, so a lane at 10 gives columns
  // 0..30. A band width under 5 makes hw 0 and the strip empty, which ends the search.
  const int left = std::max(lane.x1 - hw, 0);
  const int right = std::min(lane.x1 + hw, cols - 1);
  if (left >= right) {
    logLine("In valid lane for band detection = ", lane.x1);
    logLine("Out BandLaneDetectionImpl::initialFindBandsInOneLane().");
    return;
  }
  const std::vector<Peak> tops = rowEdgePeaks(erodedSignHalf(grad_y, left, right, true));
  const std::vector<Peak> bottoms = rowEdgePeaks(erodedSignHalf(grad_y, left, right, false));
  const std::vector<Edge> edges = mergeEdges(tops, bottoms);

  const int margin = rows / 20;
  const int halfBand = static_cast<int>(std::round(0.5 * bw));
  std::vector<Band2D> stage1;
  for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
    const Edge& top = edges[k];
    const Edge& bottom = edges[k + 1];
    // Only a type 1 edge directly followed by a type -1 edge in the merged list forms a band;
    // every other neighbouring pair is skipped.
    if (top.type != 1 || bottom.type != -1) continue;
    const int height = bottom.position - top.position;
    // Heights run from 2 to just under a quarter of the rows. Centres must avoid the top and
    // bottom twentieth: with 400 rows the margin is 20 and centres must lie in 21..379.
    if (!(height > 1 && height < rows / 4)) continue;
    const int centre = (top.position + bottom.position) / 2;
    if (!(centre > margin && centre < rows - margin)) continue;
    if (!(top.value + bottom.value > 0.01)) continue;
    Band2D band;
    // The box is lane.x1 ± half a band width, with a left side below 2 raised to 1: bw 100 and
    // lane.x1 30 give x1 1 and x2 80.
    band.x1 = lane.x1 - halfBand;
    if (band.x1 < 2) band.x1 = 1;
    band.x2 = std::min(lane.x1 + halfBand, cols);
    band.y1 = top.position;
    band.y2 = bottom.position;
    band.mw_b = false;
    // Mean strength of the two horizontal edges. Stage 2 scores side edges against it, and
    // fitLaneBasedBands requires it to exceed 0.01.
    band.lane_bg_volume = (top.value + bottom.value) * 0.5;
    stage1.push_back(band);
  }

  // Stage 2: each band must find one convincing pair of side edges in a wider strip.
  const int s = static_cast<int>(bw * 1.2f);
  const int xl = std::max(lane.x1 - s, 0);
  const int xr = std::min(lane.x1 + s, cols - 1);
  if (xl >= xr) {
    // With an empty wide strip, the stage-1 bands are returned without any side check.
    bands = stage1;
  } else {
    const int regionWidth = xr - xl + 1;
    for (Band2D& band : stage1) {
      const int y1 = std::max(band.y1, 0);
      const int y2 = std::min(band.y2, rows);
      if (y2 <= y1) continue;
      const cv::Rect region(xl, y1, regionWidth, y2 - y1);
      cv::Mat hA;
      cv::Mat hB;
      cv::reduce(grad_x(region), hA, 0, cv::REDUCE_AVG);
      // The negated gradient of the region, as the whole negated image held it (0 - g: +0
      // where g is -0).
      cv::reduce(cv::Mat(-grad_x(region)), hB, 0, cv::REDUCE_AVG);
      // As hB is the negation of hA, L equals 2·max(hA, 0) and R equals 2·max(-hA, 0). Columns
      // where intensity rises from left to right feed L; columns where it falls feed R.
      const cv::Mat L = cv::max(hA - hB, 0.0);
      const cv::Mat R = cv::max(hB - hA, 0.0);
      const std::vector<Peak> leftPeaks = edgePeaks(L, cv::Size(5, 1), 2.0);
      const std::vector<Peak> rightPeaks = edgePeaks(R, cv::Size(5, 1), 2.0);

      std::vector<EdgePair> pairs;
      for (const Peak& l : leftPeaks) {
        for (const Peak& r : rightPeaks) {
          if (!(l.position < r.position)) continue;
          EdgePair pair;
          pair.l = l.position;
          pair.r = r.position;
          pair.vl = l.value;
          pair.vr = r.value;
          pair.m = band.lane_bg_volume;
          // Positions are relative to xl, so the lane centre sits at regionWidth / 2. Unclipped,
          // xl is lane.x1 - s and regionWidth is 2s + 1, which gives s.
          pair.c = regionWidth / 2;
          pair.bw = static_cast<float>(bw);
          scoreEdgePair(pair);
          if (pair.score > 0) pairs.push_back(pair);
        }
      }
      std::stable_sort(pairs.begin(), pairs.end(),
                       [](const EdgePair& a, const EdgePair& b) { return a.score > b.score; });
      if (pairs.empty()) continue;
      // A best pair that does not beat the second by more than 20% is ambiguous, and the band is
      // dropped: scores 1.0 and 0.85 fail because 1.0 <= 1.02.
      if (pairs.size() >= 2 && pairs[0].score <= 1.2 * pairs[1].score) continue;
      const EdgePair& best = pairs[0];
      band.x1 = xl + best.l;
      band.x2 = xl + best.r;
      band.band_s_y = (best.vl + best.vr) * 0.5;
      if (band.band_s_y > 0.05) bands.push_back(band);
    }
  }
  logLine("initial detectd num of bands = ", bands.size());
  logLine("Out BandLaneDetectionImpl::initialFindBandsInOneLane.");
}

// Leaves score at 0 for a rejected pair; otherwise it sets the product of width, balance, strength
// and centring terms.
void BandLaneDetectionImpl::scoreEdgePair(EdgePair& pair) {
  pair.score = 0.0f;
  if (!(pair.l < pair.r)) return;
  const int w = pair.r - pair.l;
  const float bw = pair.bw;
  // For bw 100 the width must lie in 58..170.
  if (!(w <= 1.7 * bw && w >= 0.58 * bw)) return;
  const double tol = 0.05 * bw;
  // The lane centre c must lie inside the pair, at least 5% of bw from either side.
  if (!(pair.l + tol <= pair.c && pair.c <= pair.r - tol)) return;
  // The weaker side must reach a third of the stronger. Two zero strengths give 0/0 = NaN, which
  // fails the test.
  if (!(std::min(pair.vl, pair.vr) / std::max(pair.vl, pair.vr) >= 0.33)) return;
  if (!(pair.m / 10 <= pair.vl + pair.vr)) return;

  const double avg = (pair.vl + pair.vr) / 2;
  const float widthError = std::fabs(w - bw);
  // Worked: bw 100, l 60, r 140, c 100 and vl = vr = m = 0.5 give exp(-20/80) ≈ 0.779, times 1 ×
  // 1.0 × exp(0), so 0.779. A width of exactly 100 would give 1.0.
  const double score = std::exp(-widthError / (0.8 * bw)) *
                       (1 - std::fabs(avg - pair.m) / (avg + pair.m)) * (pair.vl + pair.vr) *
                       std::exp(-std::fabs((pair.l + pair.r) / 2.0 - pair.c) / (0.5 * bw));
  pair.score = static_cast<float>(score);
}

}  // namespace viraduve
