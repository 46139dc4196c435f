// Band update inside given lanes: the bands of every lane marked for update are found again
// along the lane's own (possibly tilted) centre line, refined to the bright blob around the
// lane centre, and filtered; the lanes themselves stay as the caller drew them.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "common/log.h"
#include "detector/BandLaneDetectionImpl.h"
#include "detector/profile_steps.h"

namespace viraduve {

namespace {

// Centre line of a lane: column = y * k + b. A lane with y1 == y2 has no direction; it is
// taken as vertical through x1 so that no infinite slope reaches an integer conversion.
struct LaneLine {
  float k = 0.0f;
  float b = 0.0f;
  int centreAt(int y) const { return toPixel(roundf(y * k + b)); }
};

LaneLine lineOf(const Lane2D& lane) {
  LaneLine line;
  if (lane.y1 == lane.y2) {
    line.b = static_cast<float>(lane.x1);
    return line;
  }
  line.k = static_cast<float>(lane.x1 - lane.x2) / static_cast<float>(lane.y1 - lane.y2);
  line.b = lane.x1 - lane.y1 * line.k;
  return line;
}

// Median grey level (0..255) of the 8-bit form of an image region: the first level at which
// the cumulative histogram exceeds half the pixel count.
int medianGreyLevel(const cv::Mat& region) {
  cv::Mat grey;
  region.convertTo(grey, CV_8U, 255.0);
  const int channels[] = {0};
  const int histSize[] = {256};
  const float range[] = {0.0f, 256.0f};
  const float* ranges[] = {range};
  cv::Mat hist;
  cv::calcHist(&grey, 1, channels, cv::Mat(), hist, 1, histSize, ranges, true, false);
  const int half = static_cast<int>(grey.total()) / 2;
  double cumulative = 0.0;
  for (int level = 0; level < 256; ++level) {
    cumulative += hist.at<float>(level);
    if (cumulative > half) return level;
  }
  return 0;
}

// Profile of the mean edge strength across the lane, one value per image row.
void laneRowProfiles(const cv::Mat& gPlus, const cv::Mat& gMinus, const Lane2D& lane,
                     const LaneLine& line, cv::Mat& top, cv::Mat& bottom) {
  const int rows = gPlus.rows;
  const int cols = gPlus.cols;
  top = cv::Mat::zeros(rows, 1, CV_32F);
  bottom = cv::Mat::zeros(rows, 1, CV_32F);
  const float halfWidth = roundf(static_cast<float>(lane.width * 0.5));
  // Rows outside the image have no profile sample.
  const int yBegin = std::max(lane.y1, 0);
  const int yEnd = std::min(lane.y2, rows);
  for (int y = yBegin; y < yEnd; ++y) {
    const int xc = line.centreAt(y);
    if (xc < 0 || xc > cols - 1) continue;
    const int from = static_cast<int>(std::max(xc - halfWidth, 0.0f));
    const int to = static_cast<int>(std::min(xc + halfWidth, static_cast<float>(cols - 1)));
    if (from >= to) continue;
    const cv::Rect segment(from, y, to - from + 1, 1);
    top.at<float>(y) = static_cast<float>(cv::mean(gPlus(segment))[0]);
    bottom.at<float>(y) = static_cast<float>(cv::mean(gMinus(segment))[0]);
  }
}

// The image the bands are searched in: narrow images as they are, wide ones smoothed against
// noise first.
// The smoothed picture is written into smoothed.
cv::Mat bandSearchImage(const cv::Mat& normed, cv::Mat& smoothed) {
  if (!BandLaneDetectionImpl::smoothsForBandSearch(normed.cols)) return normed;
  cv::GaussianBlur(normed, smoothed, cv::Size(3, 3), 3.0, 0, cv::BORDER_DEFAULT);
  return smoothed;
}

// Background level (0..1 scale, 0.9 of the median grey level) of the inner part of the frame.
// The frame may reach past the image (the drivers pass it unclamped), so it is clamped first.
double backgroundLevel(const cv::Mat& W, const ROI& frame) {
  const int rows = W.rows;
  const int cols = W.cols;
  const int fx1 = std::max(frame.x1, 0);
  const int fy1 = std::max(frame.y1, 0);
  const int fx2 = std::min(frame.x2, cols - 1);
  const int fy2 = std::min(frame.y2, rows - 1);
  cv::Rect inner(fx1, fy1, fx2 - fx1, fy2 - fy1);
  if (inner.width > 20 && inner.height > 20) {
    const int mx = static_cast<int>(0.1 * inner.width);
    const int my = static_cast<int>(0.1 * inner.height);
    inner = cv::Rect(inner.x + mx, inner.y + my, inner.width - 2 * mx, inner.height - 2 * my);
  }
  // A frame without pixels inside the image leaves the whole image as the background area.
  if (inner.width <= 0 || inner.height <= 0) inner = cv::Rect(0, 0, cols, rows);
  const double T = medianGreyLevel(W(inner)) / 255.0 * 0.9;
  logLine("median value of current ROI =  ", T);
  return T;
}

// Top edges (rising vertical gradient) and bottom edges (falling), each eroded by a 3 x 3
// rectangle. The gradient is written into gy and its positive half over it (gPlus shares
// gy's buffer); gMinus is written into as it is (a matrix of W's size keeps its buffer).
void verticalEdgeImages(const cv::Mat& W, cv::Mat& gy, cv::Mat_<float>& gPlus,
                        cv::Mat_<float>& gMinus) {
  cv::Sobel(W, gy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3), cv::Point(1, 1));
  splitSignsInPlace(gy, gPlus, gMinus);
  cv::erode(gPlus, gPlus, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
            cv::morphologyDefaultBorderValue());
  cv::erode(gMinus, gMinus, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
            cv::morphologyDefaultBorderValue());
}

// A lane not marked for update: kept as drawn, with its bands of the channel only.
Lane2D keptLane(const Lane2D& lane, uint32_t channel) {
  Lane2D kept = lane;
  kept.bands.clear();
  for (const Band2D& band : lane.bands)
    if (band.channel == channel) kept.bands.push_back(band);
  kept.mw = false;
  return kept;
}

// One lane marked for update and its neighbours (sorted by x1), as the band search sees them.
struct LaneSetting {
  const Lane2D* lane = nullptr;
  LaneLine line;
  const Lane2D* left = nullptr;  // null for the first lane
  LaneLine leftLine;
  const Lane2D* right = nullptr;  // null for the last lane
  LaneLine rightLine;
  double hw = 0.0;  // half the lane width
};

LaneSetting settingOf(const std::vector<Lane2D>& lanes, int i) {
  const int n = static_cast<int>(lanes.size());
  LaneSetting s;
  s.lane = &lanes[i];
  s.line = lineOf(lanes[i]);
  if (i > 0) {
    s.left = &lanes[i - 1];
    s.leftLine = lineOf(*s.left);
  }
  if (i + 1 < n) {
    s.right = &lanes[i + 1];
    s.rightLine = lineOf(*s.right);
  }
  s.hw = lanes[i].width * 0.5;
  return s;
}

// The initial bands of a lane: every top edge directly followed by a bottom edge less than
// maxHeight below it, spanning the lane's width around its centre line.
std::vector<Band2D> bandsFromEdges(const std::vector<Edge>& edges, const LaneSetting& s,
                                   uint32_t channel, int maxHeight, int cols) {
  std::vector<Band2D> initial;
  for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
    const Edge& top = edges[e];
    const Edge& bottom = edges[e + 1];
    if (top.type != 1 || bottom.type != -1) continue;
    const int height = bottom.position - top.position;
    if (!(height > 0 && height < maxHeight)) continue;
    Band2D band;
    band.channel = channel;
    band.y1 = top.position - 1;
    band.y2 = bottom.position;
    band.x1 = std::max(toPixel(std::round(band.y1 * s.line.k + s.line.b - s.hw - 0.49)), 0);
    band.x2 = std::min(toPixel(std::round(band.y2 * s.line.k + s.line.b + s.hw + 0.49)), cols - 1);
    band.mw_b = false;
    band.lane_bg_volume = (top.value + bottom.value) * 0.5;
    if (band.x1 < band.x2) initial.push_back(band);
  }
  return initial;
}

// Weak edges count only next to a neighbour of similar strength: true (logged) when band j
// has weak edges and no such neighbour.
bool weakAndAlone(const std::vector<Band2D>& initial, int j) {
  const double s = initial[j].lane_bg_volume;
  if (!(s < 0.01)) return false;
  const int count = static_cast<int>(initial.size());
  const bool previousSimilar = j > 0 && initial[j - 1].lane_bg_volume > 0.01 &&
                               initial[j - 1].lane_bg_volume < 1.5 * s;
  const bool nextSimilar = j + 1 < count && initial[j + 1].lane_bg_volume > 0.01 &&
                           initial[j + 1].lane_bg_volume < 1.5 * s;
  if (previousSimilar || nextSimilar) return false;
  logLine("band with weak edges, lane_bg_volume = ", s, " < ", 0.01);
  return true;
}

// Where band j is refined: rows between its neighbours' edges (widened by its height when it
// is wider than high), columns halfway to the neighbour lanes' centre lines (at most twice
// the half width). Its centre column and the neighbour limits are kept for the fall-back.
struct SearchWindow {
  int tIndex = 0;
  int bIndex = 0;
  int lIndex = 0;
  int rIndex = 0;
  int xc = 0;
  int leftLimit = 0;
  int rightLimit = 0;
};

// False (logged) when the window holds no row or no column.
bool searchWindow(const std::vector<Band2D>& initial, int j, const LaneSetting& s, int rows,
                  int cols, SearchWindow& w) {
  const Band2D& ini = initial[j];
  const Lane2D& lane = *s.lane;
  const int count = static_cast<int>(initial.size());
  const int h = (ini.y2 - ini.y1) < (ini.x2 - ini.x1) ? ini.y2 - ini.y1 : 0;
  logLine("height_offest = ", h);
  const int limitAbove = j > 0 ? initial[j - 1].y2 : lane.y1;
  const int limitBelow = j + 1 < count ? initial[j + 1].y1 : lane.y2;
  w.tIndex = std::max({ini.y1 - h, limitAbove, 0});
  w.bIndex = std::min({ini.y2 + h, limitBelow, rows - 1});
  if (!(w.tIndex < w.bIndex)) {
    logLine("t_index > = b_index");
    return false;
  }

  const int mr = static_cast<int>(std::round((ini.y1 + ini.y2) * 0.5));
  w.xc = s.line.centreAt(mr);
  w.leftLimit = s.left ? s.leftLine.centreAt(mr) : 0;
  if (s.left && s.left->x2 >= lane.x2) {
    logLine("strange lane (1)");
    logLine("lane_temp.x2 = ", lane.x2, ", lane_temp_pre.x2 = ", s.left->x2);
    w.leftLimit = toPixel(std::trunc(w.xc - 2 * s.hw));
  }
  w.rightLimit = s.right ? s.rightLine.centreAt(mr) : cols - 1;
  if (s.right && lane.x2 >= s.right->x2) {
    logLine("strange lane (2)");
    logLine("lane_temp.x2 = ", lane.x2, ", lane_temp_next.x2 = ", s.right->x2);
    w.rightLimit = toPixel(std::trunc(w.xc + 2 * s.hw));
  }
  const int cap = toPixel(roundf(static_cast<float>(2 * s.hw)));
  const int dl = std::min(static_cast<int>((w.xc - w.leftLimit) * 0.5), cap);
  const int dr = std::min(static_cast<int>((w.rightLimit - w.xc) * 0.5), cap);
  w.lIndex = std::max(w.xc - dl, 0);
  w.rIndex = std::min(w.xc + dr, cols - 1);
  if (w.lIndex >= w.rIndex) {
    logLine("l_index >= r_index");
    return false;
  }
  return true;
}

// The band box from the largest bright blob (Otsu threshold of the 8-bit window) grown by one
// pixel; when the blob misses the lane centre, the initial rows and the columns halfway to the
// neighbour limits instead. The initial band is kept when the window holds no blob at all.
Band2D refinedBox(const cv::Mat& W, const Band2D& ini, const SearchWindow& w) {
  const int rows = W.rows;
  const int cols = W.cols;
  Band2D band = ini;
  cv::Mat window8;
  W(cv::Rect(w.lIndex, w.tIndex, w.rIndex - w.lIndex + 1, w.bIndex - w.tIndex + 1))
      .convertTo(window8, CV_8U, 255.0);
  cv::Mat binary;
  cv::threshold(window8, binary, 0, 1.0, cv::THRESH_BINARY | cv::THRESH_OTSU);
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(binary, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  if (contours.empty()) {
    logLine("empty contour");
    return band;
  }
  double largest = 0.0;
  cv::Rect box(0, 0, 0, 0);
  for (const std::vector<cv::Point>& contour : contours) {
    const double area = cv::contourArea(contour);
    if (area > largest) {
      largest = area;
      box = cv::boundingRect(contour);
    }
  }
  band.x1 = std::max(w.lIndex - 1 + box.x, 0);
  band.y1 = std::max(w.tIndex - 1 + box.y, 0);
  band.x2 = std::min(w.lIndex + box.x + box.width + 1, cols - 1);
  band.y2 = std::min(w.tIndex + box.y + box.height + 1, rows - 1);
  if (w.xc < band.x1 || band.x2 < w.xc) {
    logLine("band_temp.x1 > x_center || band_temp.x2 < x_center, x_center = ", w.xc);
    band.y1 = ini.y1;
    band.y2 = ini.y2;
    band.x1 = std::max({static_cast<int>(w.xc - (w.xc - w.leftLimit) * 0.5), ini.x1, 0});
    band.x2 = std::min({static_cast<int>(w.xc + (w.rightLimit - w.xc) * 0.5), ini.x2, cols - 1});
  }
  return band;
}

// The initial bands refined one by one; a band whose edges are weak and alone, whose window
// is empty or whose box is empty is dropped. lane_bg_volume becomes the box's median above the
// background level T.
std::vector<Band2D> refineBands(const cv::Mat& W, double T, const std::vector<Band2D>& initial,
                                const LaneSetting& s) {
  std::vector<Band2D> refined;
  const int count = static_cast<int>(initial.size());
  for (int j = 0; j < count; ++j) {
    const Band2D& ini = initial[j];
    logLine("i_band = ", j);
    logLine("band_temp.x1 = ", ini.x1, ", x2 = ", ini.x2, ", y1 = ", ini.y1, ", y2 = ", ini.y2);
    logLine("before refinement. ");
    if (weakAndAlone(initial, j)) continue;
    SearchWindow w;
    if (!searchWindow(initial, j, s, W.rows, W.cols, w)) continue;
    Band2D band = refinedBox(W, ini, w);
    // Crossing neighbour lanes can leave no column between the limits.
    if (band.x2 < band.x1 || band.y2 < band.y1) continue;

    const cv::Rect box(band.x1, band.y1, band.x2 - band.x1 + 1, band.y2 - band.y1 + 1);
    band.lane_bg_volume = BandLaneDetectionImpl::computeMedian(W(box)) - T;
    logLine("band_temp.x1 = ", band.x1, ", x2 = ", band.x2, ", y1 = ", band.y1,
            ", y2 = ", band.y2);
    logLine("lane_bg_volume = ", band.lane_bg_volume);
    logLine("after refinement. ");
    refined.push_back(band);
  }
  return refined;
}

}  // namespace

void BandLaneDetectionImpl::detectBands(std::vector<Lane2D>& lanes, uint32_t channel,
                                        const ROI& frame, std::vector<Lane2D>& lanesOut) {
  logLine("In BandLaneDetectionImpl::detectBands().");
  lanesOut.clear();
  std::stable_sort(lanes.begin(), lanes.end(),
                   [](const Lane2D& a, const Lane2D& b) { return a.x1 < b.x1; });

  const int rows = image_.rows;
  const cv::Mat W = bandSearchImage(img_norm_, work().matrix(Workspace::kFirst));
  // Nothing reads the normalised picture once it is smoothed: the falling edges then take its
  // slot (the detector lets go of its views of it), so that the search holds three
  // image-size matrices, not four. Unsmoothed, the picture is the search image itself.
  const bool smoothed = W.data != img_norm_.data;
  if (smoothed) {
    img_norm_.release();
    image_.release();
    normed_image_.release();
    scaled_image_.release();
  }
  const double T = backgroundLevel(W, frame);
  cv::Mat_<float> gPlus;
  cv::Mat_<float> gMinus =
      work().matrix(smoothed ? Workspace::kImage : Workspace::kThird, W.size(), CV_32F);
  verticalEdgeImages(W, work().matrix(Workspace::kSecond), gPlus, gMinus);

  const int n = static_cast<int>(lanes.size());
  for (int i = 0; i < n; ++i) {
    const Lane2D& lane = lanes[i];
    logLine("lane_", i, ", x1 = ", lane.x1, ", y1 = ", lane.y1, ", x2 = ", lane.x2,
            ", y2 = ", lane.y2, ", width = ", lane.width);
    if (!lane.update_flag) {
      lanesOut.push_back(keptLane(lane, channel));
      logLine("upadte_flag = 0");
      continue;
    }

    const LaneSetting setting = settingOf(lanes, i);
    cv::Mat topProfile;
    cv::Mat bottomProfile;
    laneRowProfiles(gPlus, gMinus, lane, setting.line, topProfile, bottomProfile);
    const std::vector<Edge> edges = mergeEdges(edgePeaks(topProfile, cv::Size(1, 3), 1.0),
                                               edgePeaks(bottomProfile, cv::Size(1, 3), 1.0));
    const std::vector<Band2D> initial =
        bandsFromEdges(edges, setting, channel, rows / 4, W.cols);
    logLine("Initial deteced num of bands by edges in lane is ", initial.size());
    const std::vector<Band2D> refined = refineBands(W, T, initial, setting);

    Lane2D updated = lane;
    updated.bands = refined;
    updated.num_bands = static_cast<int32_t>(refined.size());
    updated.mw = false;
    lanesOut.push_back(updated);
    logLine("Finishe band detection in lane ", i + 1, " of ", n, " = ", refined.size());
  }
  logLine("Out BandLaneDetectionImpl::detectBands().");
}

bool BandLaneDetectionImpl::smoothsForBandSearch(int cols) { return 3 * cols >= 2705; }

void BandLaneDetectionImpl::filterBands(std::vector<Lane2D>& lanes) {
  logLine("In BandLaneDetectionImpl::filterBands().");
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    Lane2D& lane = lanes[i];
    if (!lane.update_flag) continue;
    logLine("lane_", i, " is being filtered.");
    logLine("Num of bands before filtering at lane_", i, " = ", lane.bands.size());
    const int top = static_cast<int>(lane.y1 + 0.01 * (lane.y2 - lane.y1));
    const int bottom = static_cast<int>(lane.y2 - 0.01 * (lane.y2 - lane.y1));
    std::vector<Band2D>& bands = lane.bands;
    const std::size_t count = bands.size();
    int valid = 0;
    for (std::size_t j = 0; j < count; ++j) {
      Band2D& band = bands[j];
      if (band.y1 < top || band.y2 > bottom) {
        logLine("band_", j, " is too close to edge and rejected.");
        band.band_s_x = -1.0;
        continue;
      }
      const float ratio =
          static_cast<float>(band.y2 - band.y1) / static_cast<float>(band.x2 - band.x1);
      if (ratio > 1.2) {
        logLine("band_", j, " has a large height to width ratio and is rejected.");
        band.band_s_x = -2.0;
        continue;
      }
      // Overlapping neighbours are cut back to each other.
      const int u = j == 0 ? lane.y1 : bands[j - 1].y2;
      const int v = j + 1 == count ? lane.y2 : bands[j + 1].y1;
      band.y1 = std::max(band.y1, u);
      band.y2 = std::min(band.y2, v);
      if (band.lane_bg_volume < 0.001) {
        logLine("band_", j, " mean intensity is too low and is rejected.");
        logLine("lane_bg_volume = ", band.lane_bg_volume);
        band.band_s_x = -3.0;
      } else {
        band.band_s_x = 0.0;
        ++valid;
      }
    }
    logLine("Num of valid bands at lane_", i, " = ", valid);
  }
  if (lanes.empty()) {
    logLine("Out BandLaneDetectionImpl::filterBands(). ");
    return;
  }
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    Lane2D& lane = lanes[i];
    if (!lane.update_flag) {
      logLine("lane_", i, " is unchanged.");
      continue;
    }
    logLine("Num of bands before filtering at lane_", i, " = ", lane.bands.size());
    std::vector<Band2D> kept;
    for (const Band2D& band : lane.bands) {
      if (band.lane_bg_volume >= 0.001 && band.band_s_x >= 0.0) {
        Band2D accepted = band;
        accepted.band_s_x = std::pow(band.lane_bg_volume, 0.2f);
        kept.push_back(accepted);
      }
    }
    lane.bands = kept;
    lane.update_flag = false;
    logLine("Num of bands after filtering at lane_", i, " = ", lane.bands.size());
  }
  logLine("Out BandLaneDetectionImpl::filterBands(). ");
}

}  // namespace viraduve
