// The measurement steps that the band, region and rolling-ball analyses share. Every step
// works on region views of the analysis images; nothing of image size is made per band.
#include "detector/measure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/log.h"
#include "common/truncation.h"
#include "detector/BandLaneDetectionImpl.h"
#include "viraduve/Exception.h"

namespace viraduve {

namespace {

// Width of the frame around a box whose mean is the box's local background.
constexpr int kLocalFrame = 5;

cv::Rect inclusiveRect(const ROI& r) { return cv::Rect(r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1); }

// The analysis images hold whole numbers from 0 to 65536 (16-bit intensities, or 65536
// minus them when inverted).
constexpr int kLevels = 65537;

// The value at position index of a rectangle's values in descending order, counted from a
// histogram when every value is such a whole number; false (and nothing set) otherwise.
bool selectWholeNumber(const AnalysisImage& A, const cv::Rect& rect, std::size_t index,
                       float& value) {
  std::vector<uint32_t> counts(kLevels, 0);
  bool whole = true;
  A.forEachRow(rect, [&](int, const float* row) {
    for (int c = 0; c < rect.width && whole; ++c) {
      const float v = row[c];
      // NaN fails the range test; -0 would come back as +0.
      if (!(v >= 0.0f && v <= static_cast<float>(kLevels - 1)) || std::signbit(v)) {
        whole = false;
        break;
      }
      const int level = static_cast<int>(v);
      if (static_cast<float>(level) != v) {
        whole = false;
        break;
      }
      ++counts[static_cast<std::size_t>(level)];
    }
  });
  if (!whole) return false;
  std::size_t seen = 0;
  for (int level = kLevels - 1; level >= 0; --level) {
    seen += counts[static_cast<std::size_t>(level)];
    if (seen > index) {
      value = static_cast<float>(level);
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// The analysis images of a 16-bit picture u, where u is the picture or 65535 minus it. Every
// step of the float route (conversion, scaling by 1 / 65536, inversion, top-hat, scaling
// back) is exact on 16-bit values, so A is u (or 65536 - u when inverted) and T is A minus
// its opening, both whole numbers: A = offset + picture, or offset - picture when A falls as
// the picture rises.
struct WholeNumberForm {
  int offset = 0;
  bool falling = false;
};

WholeNumberForm wholeNumberForm(bool pictureInverted, bool inverted) {
  WholeNumberForm form;
  form.offset = pictureInverted ? (inverted ? 1 : 65535) : (inverted ? 65536 : 0);
  form.falling = pictureInverted != inverted;
  return form;
}

// One row of A from n pixels of a 16-bit picture.
void wholeNumberRow(const uint16_t* p, int n, int offset, bool falling, float* a) {
  if (falling) {
    for (int c = 0; c < n; ++c) a[c] = static_cast<float>(offset - static_cast<int>(p[c]));
  } else {
    for (int c = 0; c < n; ++c) a[c] = static_cast<float>(offset + static_cast<int>(p[c]));
  }
}

// T of a 16-bit picture. Minimum and maximum commute with the inversions, so the top-hat is
// taken on the picture itself in 16 bits: T = picture - open(picture) when A rises with the
// picture, close(picture) - picture when it falls; both lie between 0 and 65535. The pixels
// outside the image count nothing, as in the float route (the default border of erosion and
// dilation is the identity of minimum and maximum; the border is isolated, so that pixels
// around a view would not count either).
void wholeNumberTopHat(const cv::Mat& picture, bool falling, int radius, cv::Mat& T) {
  const cv::Mat element = cv::getStructuringElement(
      cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(radius, radius));
  const cv::Point anchor(-1, -1);
  const int border = cv::BORDER_CONSTANT | cv::BORDER_ISOLATED;
  const cv::Scalar value = cv::morphologyDefaultBorderValue();
  if (falling) {
    cv::dilate(picture, T, element, anchor, 1, border, value);
    cv::erode(T, T, element, anchor, 1, border, value);
    cv::subtract(T, picture, T);
  } else {
    cv::erode(picture, T, element, anchor, 1, border, value);
    cv::dilate(T, T, element, anchor, 1, border, value);
    cv::subtract(picture, T, T);
  }
}

// The float route, for pictures of any other type.
void prepareFloatImages(const cv::Mat& picture, int background, int radius, cv::Mat& A,
                        cv::Mat& T) {
  // Each step rewrites its matrix in place.
  picture.convertTo(A, CV_32F, 1.0, 0.0);
  A = A / 65536.0;
  if (background >= 1) A = cv::Scalar(1.0) - A;
  if (radius < 0) {
    A = A * 65536.0;
    return;
  }
  const cv::Mat element = cv::getStructuringElement(
      cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(radius, radius));
  cv::morphologyEx(A, T, cv::MORPH_TOPHAT, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
  A = A * 65536.0;
  T = T * 65536.0;
}

}  // namespace

AnalysisImage::AnalysisImage(const cv::Mat& held) : held_(held) {
  CV_Assert(held.empty() || held.type() == CV_32FC1);
}

AnalysisImage AnalysisImage::ofPicture(const cv::Mat& picture, int offset, bool falling) {
  CV_Assert(picture.type() == CV_16UC1);
  AnalysisImage A;
  A.picture_ = picture;
  A.fromPicture_ = true;
  A.offset_ = offset;
  A.falling_ = falling;
  return A;
}

cv::Mat AnalysisImage::region(const cv::Rect& rect) const {
  if (!fromPicture_) return held_(rect);
  const cv::Mat view = picture_(rect);
  cv::Mat A(view.size(), CV_32F);
  for (int y = 0; y < view.rows; ++y) rowOf(view, y, A.ptr<float>(y));
  return A;
}

void AnalysisImage::rowOf(const cv::Mat& view, int y, float* values) const {
  wholeNumberRow(view.ptr<uint16_t>(y), view.cols, offset_, falling_, values);
}

double AnalysisImage::sum(const cv::Rect& rect) const {
  if (!fromPicture_) return cv::sum(held_(rect))[0];
  // Whole numbers up to 65536: a 64-bit integer sum is exact, and so is its double for any
  // rectangle of fewer than 2^37 pixels, as the double sum of the float values is.
  const cv::Mat view = picture_(rect);
  int64_t total = 0;
  for (int y = 0; y < view.rows; ++y) {
    const uint16_t* p = view.ptr<uint16_t>(y);
    int64_t row = 0;
    for (int c = 0; c < view.cols; ++c) row += p[c];
    total += falling_ ? int64_t{offset_} * view.cols - row : int64_t{offset_} * view.cols + row;
  }
  return static_cast<double>(total);
}

void prepareAnalysisImages(const ChannelPicture& picture, int background, int radius,
                           AnalysisImage& A, cv::Mat& T) {
  // Fresh matrices first, so that data the caller's headers shared is not written.
  A = AnalysisImage();
  T.release();
  const cv::Mat& m = picture.image->mat();
  if (m.type() == CV_16UC1) {
    const WholeNumberForm form = wholeNumberForm(picture.inverted, background >= 1);
    A = AnalysisImage::ofPicture(m, form.offset, form.falling);
    if (radius >= 0) wholeNumberTopHat(m, form.falling, radius, T);
    return;
  }
  cv::Mat held;
  if (picture.inverted) {
    cv::Mat inverted;
    cv::subtract(cv::Scalar::all(65535), m, inverted);
    prepareFloatImages(inverted, background, radius, held, T);
  } else {
    prepareFloatImages(m, background, radius, held, T);
  }
  A = AnalysisImage(held);
}

double globalBackgroundRect(const AnalysisImage& A, const ROI& gbRoi) {
  const cv::Rect rect = inclusiveRect(gbRoi);
  if (rect.width <= 0 || rect.height <= 0) {
    throw Exception(-4, "ERROR! Empty global background region",
                    "viraduve::BandLaneDetectionImpl::analyis", "DaduZerovoVur\\BandLaneDetection",
                    0);
  }
  // The value one past the middle of the descending order; a rectangle of fewer than three
  // pixels has no such position, so its last value stands in.
  const std::size_t n = static_cast<std::size_t>(rect.area());
  const std::size_t k = static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.5));
  const std::size_t index = std::min(k + 1, n - 1);
  float selected = 0.0f;
  if (selectWholeNumber(A, rect, index, selected)) return static_cast<double>(selected);
  // Any other values: only the value at that position matters, so a partial selection
  // gives what a full sort would.
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(rect.area()));
  A.forEachRow(rect, [&](int, const float* row) {
    values.insert(values.end(), row, row + rect.width);
  });
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                   values.end(), [](float x, float y) { return x > y; });
  return static_cast<double>(values[index]);
}

double globalBackgroundCircle(const AnalysisImage& A, const Circle& gbCircle) {
  const int64_t cx = gbCircle.x;
  const int64_t cy = gbCircle.y;
  const int64_t r = gbCircle.radius;
  const int64_t r2 = r * r;
  // Only the circle's bounding box (clipped to the image) can hold pixels inside it.
  const int64_t reach = r < 0 ? -r : r;
  const int rowBegin = static_cast<int>(std::max<int64_t>(cy - reach, 0));
  const int rowEnd = static_cast<int>(std::min<int64_t>(cy + reach, A.rows() - 1));
  const int colBegin = static_cast<int>(std::max<int64_t>(cx - reach, 0));
  const int colEnd = static_cast<int>(std::min<int64_t>(cx + reach, A.cols() - 1));
  double sum = 0.0;
  int64_t count = 0;
  if (rowBegin <= rowEnd && colBegin <= colEnd) {
    const cv::Rect box(colBegin, rowBegin, colEnd - colBegin + 1, rowEnd - rowBegin + 1);
    A.forEachRow(box, [&](int y, const float* p) {
      const int64_t dy = rowBegin + y - cy;
      for (int col = colBegin; col <= colEnd; ++col) {
        const int64_t dx = col - cx;
        if (dx * dx + dy * dy < r2) {
          sum += p[col - colBegin];
          ++count;
        }
      }
    });
  }
  if (count == 0) {
    throw Exception(-4, "ERROR! Global background circle holds no pixel",
                    "viraduve::BandLaneDetectionImpl::analyis", "DaduZerovoVur\\BandLaneDetection",
                    0);
  }
  return sum / static_cast<double>(count);
}

BoxMeasures measureBox(const AnalysisImage& A, const cv::Mat& T, const ROI& box, double G) {
  const cv::Rect b = inclusiveRect(box);
  const cv::Mat AB = A.region(b);

  const int lx1 = std::max(box.x1 - kLocalFrame, 0);
  const int ly1 = std::max(box.y1 - kLocalFrame, 0);
  const int lx2 = std::min(box.x2 + kLocalFrame, A.cols() - 1);
  const int ly2 = std::min(box.y2 + kLocalFrame, A.rows() - 1);
  const cv::Rect local(lx1, ly1, lx2 - lx1 + 1, ly2 - ly1 + 1);
  const cv::Size AL = A.regionSize(local);

  const double sumAB = cv::sum(AB)[0];
  const double sumAL = A.sum(local);
  const int areaAB = AB.rows * AB.cols;
  const int areaAL = AL.height * AL.width;
  // Mean of the frame around the box: NaN when the frame is empty (a box covering the image).
  const double bLoc = (sumAL - sumAB) / static_cast<double>(areaAL - areaAB);

  const cv::Mat BL = cv::max(AB - cv::Scalar(bLoc), 0.0);
  const cv::Mat BG = cv::max(AB - cv::Scalar(G), 0.0);

  BoxMeasures m;
  m.volume = sumAB;
  m.area = static_cast<double>(areaAB);
  m.density = m.volume / m.area;
  m.median_intensity = BandLaneDetectionImpl::computeMedian(AB);
  m.local_bg_volume = cv::sum(BL)[0];
  m.local_bg_density = m.local_bg_volume / m.area;
  if (!T.empty()) {
    m.rolling_bg_volume = cv::sum(T(b))[0];
    m.rolling_bg_density = m.rolling_bg_volume / m.area;
  }
  m.global_bg_volume = cv::sum(BG)[0];
  m.global_bg_density = m.global_bg_volume / m.area;
  return m;
}

float relativeFront(const Band2D& band, const Lane2D& lane) {
  // The centre of two 32-bit rows always fits 32 bits; their sum is formed in 64.
  const int64_t centre = (static_cast<int64_t>(band.y1) + band.y2) / 2;
  return (static_cast<float>(centre) - static_cast<float>(lane.y1)) /
         (static_cast<float>(lane.y2) - static_cast<float>(lane.y1));
}

PolygonSums sumInsideConvexPolygon(const AnalysisImage& A, const cv::Mat& B,
                                   const cv::Point (&polygon)[4]) {
  const bool withB = !B.empty();
  CV_Assert(!withB || (B.type() == CV_32FC1 && B.size() == cv::Size(A.cols(), A.rows())));
  int xmin = polygon[0].x, xmax = polygon[0].x, ymin = polygon[0].y, ymax = polygon[0].y;
  for (const cv::Point& p : polygon) {
    xmin = std::min(xmin, p.x);
    xmax = std::max(xmax, p.x);
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  // One pixel of margin guards the rounding of the edge walk; clipped to the image, each side
  // of the box is either clear of the polygon or the image border, so the fill clips as it
  // would on a full-size mask.
  PolygonSums sums;
  const int x0 = static_cast<int>(std::max<int64_t>(int64_t{xmin} - 1, 0));
  const int y0 = static_cast<int>(std::max<int64_t>(int64_t{ymin} - 1, 0));
  const int x1 = static_cast<int>(std::min<int64_t>(int64_t{xmax} + 1, A.cols() - 1));
  const int y1 = static_cast<int>(std::min<int64_t>(int64_t{ymax} + 1, A.rows() - 1));
  if (x0 > x1 || y0 > y1) return sums;

  cv::Mat mask = cv::Mat::zeros(y1 - y0 + 1, x1 - x0 + 1, CV_8UC1);
  cv::Point shifted[4];
  for (int i = 0; i < 4; ++i) shifted[i] = cv::Point(polygon[i].x - x0, polygon[i].y - y0);
  cv::fillConvexPoly(mask, shifted, 4, cv::Scalar(255.0), cv::LINE_8, 0);
  A.forEachRow(cv::Rect(x0, y0, mask.cols, mask.rows), [&](int r, const float* a) {
    const uchar* m = mask.ptr<uchar>(r);
    const float* b = withB ? B.ptr<float>(y0 + r) + x0 : nullptr;
    for (int c = 0; c < mask.cols; ++c) {
      if (m[c] == 0) continue;
      ++sums.pixels;
      sums.sumA += a[c];
      if (withB) sums.sumB += b[c];
    }
  });
  return sums;
}

float laneMaskSum(const AnalysisImage& A, const Lane2D& lane) {
  const double half = lane.width * 0.5;
  const cv::Point corners[4] = {
      {truncToInt(lane.x1 - half), lane.y1},
      {truncToInt(lane.x1 + half), lane.y1},
      {truncToInt(lane.x2 + half), lane.y2},
      {truncToInt(lane.x2 - half), lane.y2},
  };
  // A holds whole numbers (16-bit intensities), so this double sum is exact in any order and
  // equals the sum over an image-size masked copy.
  return static_cast<float>(sumInsideConvexPolygon(A, cv::Mat(), corners).sumA);
}

void localBackgroundPurity(const AnalysisImage& A, Lane2D& lane, uint32_t channel) {
  // Every band counts, whatever its channel; each addition is rounded back to float.
  float sloc = 0.0f;
  for (const Band2D& band : lane.bands) sloc = static_cast<float>(sloc + band.local_bg_volume);
  const float vlane = laneMaskSum(A, lane);
  for (Band2D& band : lane.bands) {
    if (band.channel != channel) continue;
    band.purity_band = band.local_bg_volume / static_cast<double>(sloc);
    band.purity_lane = band.volume / static_cast<double>(vlane);
  }
}

void rollingBackgroundPurity(const AnalysisImage& A, Lane2D& lane, uint32_t channel) {
  float sroll = 0.0f;
  for (const Band2D& band : lane.bands) {
    if (band.channel == channel && band.rolling_bg_volume >= 0)
      sroll = static_cast<float>(sroll + band.rolling_bg_volume);
  }
  const float vlane = laneMaskSum(A, lane);
  for (Band2D& band : lane.bands) {
    if (band.channel != channel) continue;
    band.purity_band = sroll == 0.0f ? -1.0 : band.rolling_bg_volume / static_cast<double>(sroll);
    band.purity_lane = vlane == 0.0f ? -1.0 : band.rolling_bg_volume / static_cast<double>(vlane);
  }
}

namespace {

void logBox(int x1, int y1, int x2, int y2, const char* end) {
  logLine("x1 = ", x1, ", ", "y1 = ", y1, ", ", "x2 = ", x2, ", ", "y2 = ", y2, end);
}

}  // namespace

void measureLaneBands(const AnalysisImage& A, const cv::Mat& T, double G,
                      std::vector<Lane2D>& lanes, uint32_t channel, BandTrace trace,
                      PurityStep purity) {
  const bool verbose = trace != BandTrace::Silent;
  const char* bandBoxEnd = trace == BandTrace::Analysis ? ", " : "";
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    Lane2D& lane = lanes[i];
    if (verbose) {
      logLine("lane_", i);
      logBox(lane.x1, lane.y1, lane.x2, lane.y2, ", ");
      logLine("lanewidth = ", lane.width);
      logLine("numOfBands = ", lane.bands.size());
    }
    for (std::size_t j = 0; j < lane.bands.size(); ++j) {
      Band2D& band = lane.bands[j];
      if (verbose) logLine("band_", j);
      if (band.channel != channel) continue;
      if (verbose) logBox(band.x1, band.y1, band.x2, band.y2, bandBoxEnd);
      storeMeasures(measureBox(A, T, ROI{band.x1, band.y1, band.x2, band.y2}, G), band);
      band.rf = relativeFront(band, lane);
      if (verbose) logLine("local_bg_volume = ", band.local_bg_volume);
    }
  }
  for (Lane2D& lane : lanes) {
    const bool anyOfChannel = std::any_of(lane.bands.begin(), lane.bands.end(),
                                          [&](const Band2D& b) { return b.channel == channel; });
    if (anyOfChannel) purity(A, lane, channel);
  }
}

}  // namespace viraduve
