// The measuring kernel that the band (lane) and region forms of the analysis, the rolling-ball
// lane analysis and the total-protein measurement share.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "image/polarity.h"
#include "viraduve/Image.h"
#include "viraduve/records.h"

namespace viraduve {

// The analysis image A that the measures read. Either a CV_32F matrix held whole, or the
// whole numbers offset + picture (offset - picture when falling) of a 16-bit picture, made
// only for the rectangles a measure reads, so that no image-size float copy of the picture
// exists. Both forms give a measure the same values.
class AnalysisImage {
 public:
  AnalysisImage() = default;
  // A held CV_32F matrix (or none). Implicit: a matrix stands for itself wherever a measure
  // takes an analysis image.
  AnalysisImage(const cv::Mat& held);  // NOLINT(google-explicit-constructor)
  // The analysis image of a 16-bit picture, read from it on demand.
  static AnalysisImage ofPicture(const cv::Mat& picture, int offset, bool falling);

  int rows() const { return source().rows; }
  int cols() const { return source().cols; }
  // The rectangle's size, checked as a view of the image would be (OpenCV's region error
  // when it does not lie inside).
  cv::Size regionSize(const cv::Rect& rect) const { return source()(rect).size(); }
  // The rectangle's values as CV_32F: a view of a held matrix, a new matrix otherwise.
  // Raises OpenCV's region error when the rectangle does not lie inside the image.
  cv::Mat region(const cv::Rect& rect) const;
  // The sum of the rectangle's values: cv::sum of a held matrix's view; of the whole numbers
  // read from a picture, their exact sum. Raises OpenCV's region error as region does.
  double sum(const cv::Rect& rect) const;
  // Visits the rectangle's rows top to bottom: visit(y, values) with y counted from the
  // rectangle's top and its width of CV_32F values (valid during the visit only), so that a
  // large rectangle is read without a copy of it. Raises OpenCV's region error as region
  // does, before any visit.
  template <typename Visit>
  void forEachRow(const cv::Rect& rect, Visit visit) const {
    const cv::Mat view = source()(rect);
    std::vector<float> made(fromPicture_ ? static_cast<std::size_t>(view.cols) : 0);
    for (int y = 0; y < view.rows; ++y) {
      if (!fromPicture_) {
        visit(y, view.ptr<float>(y));
      } else {
        rowOf(view, y, made.data());
        visit(y, static_cast<const float*>(made.data()));
      }
    }
  }

 private:
  const cv::Mat& source() const { return fromPicture_ ? picture_ : held_; }
  // Row y of a view of the picture, as the analysis image's values.
  void rowOf(const cv::Mat& view, int y, float* values) const;

  cv::Mat held_;
  cv::Mat picture_;
  bool fromPicture_ = false;
  int offset_ = 0;
  bool falling_ = false;
};

// A = decoded image as float / 65536 (inverted when background >= 1), T = its top-hat with a
// (2 radius + 1)-square rectangle (BORDER_CONSTANT), both multiplied back by 65536; for an
// inverted picture exactly those of the picture 65535 minus it. A and T receive new values
// (any data they shared is left alone). A negative radius skips the top-hat: T stays empty
// (for callers that do not report rolling measures). For a 16-bit picture (every decoded
// channel) A is read from the picture on demand (it holds a header of the picture, whose
// pixels must stay unchanged while A is read) and T holds the same whole numbers as CV_16U,
// half the memory; otherwise A is held and T is CV_32F.
void prepareAnalysisImages(const ChannelPicture& picture, int background, int radius,
                           AnalysisImage& A, cv::Mat& T);

// Global background from a rectangle (inclusive corners): the value at index
// min(floor(n / 2) + 1, n - 1) of its pixels sorted in descending order. An empty
// rectangle raises viraduve::Exception -4; a rectangle outside A raises OpenCV's region error.
double globalBackgroundRect(const AnalysisImage& A, const ROI& gbRoi);
// Global background from a circle: the mean of A over the pixels strictly inside it.
// A circle that holds no pixel raises viraduve::Exception -4.
double globalBackgroundCircle(const AnalysisImage& A, const Circle& gbCircle);

// The measures of one inclusive box (band or rectangle region).
struct BoxMeasures {
  double area = 0.0;
  double volume = 0.0;
  double density = 0.0;
  double median_intensity = 0.0;
  double local_bg_volume = 0.0;
  double local_bg_density = 0.0;
  double global_bg_volume = 0.0;
  double global_bg_density = 0.0;
  double rolling_bg_volume = 0.0;
  double rolling_bg_density = 0.0;
};
// Volume, area, median, local background from the 5-pixel frame around the box (clamped to
// the image), global background G, rolling volume from T (CV_32F or CV_16U; 0 when T is
// empty). Works on region views only.
BoxMeasures measureBox(const AnalysisImage& A, const cv::Mat& T, const ROI& box, double G);

// The radius (half-size of the square top-hat element, and the ball of the lane background
// when a request names none) with which every analysis measures its rolling background.
constexpr int32_t kRollingBallRadius = 30;

// Copies the box measures into a band or region record (both name their fields alike).
template <typename Record>
void storeMeasures(const BoxMeasures& m, Record& record) {
  record.volume = m.volume;
  record.area = m.area;
  record.density = m.density;
  record.median_intensity = m.median_intensity;
  record.local_bg_volume = m.local_bg_volume;
  record.local_bg_density = m.local_bg_density;
  record.rolling_bg_volume = m.rolling_bg_volume;
  record.rolling_bg_density = m.rolling_bg_density;
  record.global_bg_volume = m.global_bg_volume;
  record.global_bg_density = m.global_bg_density;
}

// Relative migration (rf) in single precision: the band's integer centre row, (y1 + y2) / 2
// truncated, from the lane's top over the lane's height. A lane with y1 == y2 gives the IEEE
// infinity or NaN.
float relativeFront(const Band2D& band, const Lane2D& lane);

// The pixels that cv::fillConvexPoly(mask, polygon, 4, 255, 8-connected, shift 0) sets on a
// mask of A's size, and the sums of A and B over them (both CV_32F and of one size; B may be
// empty, then sumB stays 0). Only the polygon's bounding box clipped to the image is visited:
// integer filling is translation invariant, so the pixels are those of a full-size mask.
struct PolygonSums {
  int pixels = 0;
  double sumA = 0.0;
  double sumB = 0.0;
};
PolygonSums sumInsideConvexPolygon(const AnalysisImage& A, const cv::Mat& B,
                                   const cv::Point (&polygon)[4]);

// The sum of A inside the lane's parallelogram (width around the centre line, corners
// truncated toward zero), as a float. A must hold whole numbers (16-bit intensities, as every
// analysis image does) so that the double sum is exact whatever the summation order, and
// equal to cv::sum over an image-size masked copy.
float laneMaskSum(const AnalysisImage& A, const Lane2D& lane);

// What the band-measuring pass writes to the log: nothing (the circle form), or the lane and
// band trace of the analysis, whose band box line ends with ", " after y2 (Analysis) or not
// (RollingBall).
enum class BandTrace { Silent, Analysis, RollingBall };

// The purity step of one lane, run after every lane was measured: A is the analysis image
// the lane mask sums.
using PurityStep = void (*)(const AnalysisImage& A, Lane2D& lane, uint32_t channel);

// Purity from the local background: purity_band = local_bg_volume over the single-precision
// sum of local_bg_volume of all bands of the lane (whatever their channel, as far as earlier
// channels filled them), purity_lane = volume over the lane mask sum. Divisions unguarded.
void localBackgroundPurity(const AnalysisImage& A, Lane2D& lane, uint32_t channel);
// Purity from the rolling background: rolling_bg_volume over the single-precision sum of the
// non-negative rolling_bg_volume of the lane's bands of the channel, and over the lane mask
// sum; -1.0 where a divisor is 0.
void rollingBackgroundPurity(const AnalysisImage& A, Lane2D& lane, uint32_t channel);

// Measures every band of the channel (measureBox on A and T with global background G, then
// rf), lane by lane in list order, then runs the purity step on each lane that holds a band
// of the channel. Bands of other channels are not touched.
void measureLaneBands(const AnalysisImage& A, const cv::Mat& T, double G,
                      std::vector<Lane2D>& lanes, uint32_t channel, BandTrace trace,
                      PurityStep purity);

}  // namespace viraduve
