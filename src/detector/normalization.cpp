// Total-protein measurement: per lane, the stain inside a strip of the lane's (reduced) width
// over the frame's common vertical range, raw and above a rolling-ball (top-hat) background;
// the normalisation factor of a lane is its background-corrected total relative to the
// strongest lane of its frame.
#include <algorithm>
#include <cstdint>
#include <ctime>

#include <opencv2/imgproc.hpp>

#include "common/checked.h"
#include "common/log.h"
#include "common/truncation.h"
#include "detector/BandLaneDetectionImpl.h"
#include "detector/measure.h"

namespace viraduve {

namespace {

// Per-lane sums over the strip: volume from S, adjusted from the top-hat R, and pixels as the
// strip's pixel count, which later scales lanes of unequal area.
struct LaneTotals {
  double volume = 0.0;
  double adjusted = 0.0;
  int pixels = 0;
};

// The lane's centre line extended to the vertical range and the strip around it, summed over
// S and R. A lane with y1 == y2 has no direction; it is taken as vertical at x1 instead of
// dividing by zero.
LaneTotals measureLane(const cv::Mat& S, const cv::Mat& R, const Lane2D& lane,
                       const VerticalRange& range, double widthRatio) {
  // Columns moved per row along the lane. For example, a lane from (100, 10) to (110, 60) gives 10
  // / 50 = 0.2.
  const double slope = lane.y2 == lane.y1 ? 0.0
                                          : (static_cast<double>(lane.x2) - lane.x1) /
                                                (static_cast<double>(lane.y2) - lane.y1);
  const int vy1 = static_cast<int>(range[0]);
  const int vy2 = static_cast<int>(range[1]);
  // The centre line is extended to the frame's range, not the lane's own rows. With the slope of
  // 0.2 above and a range of 0 to 100, xTop = (0 - 10) * 0.2 + 100 = 98 and xBottom = (100 - 10) *
  // 0.2 + 100 = 118.
  const int xTop = truncToInt((static_cast<double>(vy1) - lane.y1) * slope + lane.x1);
  const int xBottom = truncToInt((static_cast<double>(vy2) - lane.y1) * slope + lane.x1);
  logLine("x_top = ", xTop, ", x_bottom = ", xBottom);
  printLane2D(lane);

  // The strip is narrowed by widthRatio. For example, width 20 and ratio 0.8 give half = 8, so the
  // top corners are at truncToInt(90) and truncToInt(106).
  const double half = lane.width * 0.5 * widthRatio;
  const cv::Point polygon[4] = {{truncToInt(xTop - half), vy1},
                                {truncToInt(xTop + half), vy1},
                                {truncToInt(xBottom + half), vy2},
                                {truncToInt(xBottom - half), vy2}};
  // S converts implicitly to an analysis image that holds it, and R must match its size and type.
  // So one fill of the polygon sums both the stain (sumA) and the background-corrected stain
  // (sumB) over the same pixels.
  const PolygonSums sums = sumInsideConvexPolygon(S, R, polygon);
  LaneTotals totals;
  totals.pixels = sums.pixels;
  // A negative sum is recorded as 0, so the scaling and factors below never see a negative volume.
  totals.volume = std::max(sums.sumA, 0.0);
  totals.adjusted = std::max(sums.sumB, 0.0);
  logLine("volume = ", totals.volume);
  logLine("adjustedVolume = ", totals.adjusted);
  return totals;
}

}  // namespace

void BandLaneDetectionImpl::computeAllNormFactor(
    const Image& image, const std::vector<VerticalRange>& verticalRanges,
    std::vector<std::vector<Lane2D>>& allBandlanes, int32_t rbRadius, double widthRatio,
    std::vector<std::vector<double>>& allNormFactor,
    std::vector<std::vector<double>>& allLaneVolume,
    std::vector<std::vector<double>>& allLaneBackgroundVolume,
    std::vector<std::vector<double>>& allLaneAdjustedVolume) {
  // The temporary header shares the image's pixels. Releasing it in the overload drops only that
  // header, so the image's data stays in place.
  computeAllNormFactor(cv::Mat(image.mat()), verticalRanges, allBandlanes, rbRadius, widthRatio,
                       allNormFactor, allLaneVolume, allLaneBackgroundVolume,
                       allLaneAdjustedVolume);
}

void BandLaneDetectionImpl::computeAllNormFactor(
    cv::Mat&& picture, const std::vector<VerticalRange>& verticalRanges,
    std::vector<std::vector<Lane2D>>& allBandlanes, int32_t rbRadius, double widthRatio,
    std::vector<std::vector<double>>& allNormFactor,
    std::vector<std::vector<double>>& allLaneVolume,
    std::vector<std::vector<double>>& allLaneBackgroundVolume,
    std::vector<std::vector<double>>& allLaneAdjustedVolume) {
  const std::clock_t start = std::clock();
  logLine("In computeAllNormFactor().");
  cv::Mat S;
  logLine("numOfFrame = ", allBandlanes.size());
  // Intensities are scaled to the unit range for the top-hat and multiplied back by the same 65535
  // below. Releasing the picture afterwards frees its pixels when this header was their last
  // holder.
  picture.convertTo(S, CV_32F, 1 / 65535.0, 0.0);
  picture.release();
  logLine("widthRatio = ", widthRatio);
  logLine("rbRadius = ", rbRadius);

  const cv::Mat element =
      cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * rbRadius + 1, 2 * rbRadius + 1),
                                cv::Point(rbRadius, rbRadius));
  cv::Mat R;
  // Top-hat = S minus its opening with a (2 rbRadius + 1) square. With the constant border at the
  // default value, pixels outside the image do not lower the opening.
  cv::morphologyEx(S, R, cv::MORPH_TOPHAT, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
  double minVal = 0.0;
  double maxVal = 0.0;
  cv::minMaxLoc(S, &minVal, &maxVal);
  logLine("src, max = ", maxVal, ", min = ", minVal);
  cv::minMaxLoc(R, &minVal, &maxVal);
  logLine("src_rb, max = ", maxVal, ", min = ", minVal);
  // With threshold 0, THRESH_TOZERO keeps positive values and sets the rest to 0. The maxval of
  // 1.0 plays no part in this mode.
  cv::threshold(R, R, 0.0, 1.0, cv::THRESH_TOZERO);
  cv::minMaxLoc(R, &minVal, &maxVal);
  logLine("src_rb after threshold, max = ", maxVal, ", min = ", minVal);

  S = S * 65535.0;
  R = R * 65535.0;
  // Used only for the logged means.
  const double count = static_cast<double>(S.total());
  logLine("src.rows = ", S.rows, ", src.cols = ", S.cols);
  logLine("src_rb.rows = ", R.rows, ", src_rb.cols = ", R.cols);
  logLine("src.mean = ", cv::sum(S)[0] / count);
  logLine("src_rb.mean = ", cv::sum(R)[0] / count);

  for (std::size_t f = 0; f < allBandlanes.size(); ++f) {
    const std::vector<Lane2D>& lanes = allBandlanes[f];
    const VerticalRange& range = at(verticalRanges, f);
    logLine("Vertical range of frame_", f, ": ", "y1 = ", range[0], ", ", "y2 = ", range[1]);

    std::vector<LaneTotals> totals;
    totals.reserve(lanes.size());
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      logLine("iLane = ", i);
      totals.push_back(measureLane(S, R, lanes[i], range, widthRatio));
    }

    int maxNumOfPixel = 0;
    for (const LaneTotals& t : totals) maxNumOfPixel = std::max(maxNumOfPixel, t.pixels);
    logLine("maxNumOfPixel = ", maxNumOfPixel);

    // Scale every lane to the area of the largest mask. A mask without pixels (range outside
    // the image) has nothing to scale: it keeps volumes 0 and so gets the factor 1.0.
    std::vector<double> volumes;
    std::vector<double> adjusted;
    std::vector<double> backgrounds;
    for (const LaneTotals& t : totals) {
      double volume = 0.0;
      double adjust = 0.0;
      if (t.pixels > 0) {
        // Each lane is scaled to the largest strip's area. For example, a largest strip of 1000
        // pixels and a lane of 800 give k = 1.25, so an adjusted sum of 400 becomes 500.
        const double k = static_cast<double>(maxNumOfPixel) / t.pixels;
        adjust = t.adjusted * k;
        volume = t.volume * k;
      }
      volumes.push_back(volume);
      adjusted.push_back(adjust);
      // The background is clamped at 0 here, but the log line further down prints the unclamped
      // difference.
      backgrounds.push_back(std::max(volume - adjust, 0.0));
    }

    double maxLaneAdjustedVolume = 0.0;
    // Starts at 0, so a frame whose adjusted volumes are all 0 keeps 0 and every lane gets the
    // factor 1.0.
    for (double a : adjusted) maxLaneAdjustedVolume = std::max(maxLaneAdjustedVolume, a);
    logLine("maxLaneAdjustedVolume = ", maxLaneAdjustedVolume);

    // One vector per frame is appended. Anything the caller's vectors already held stays in front
    // of it.
    allLaneVolume.push_back(volumes);
    allLaneAdjustedVolume.push_back(adjusted);
    allLaneBackgroundVolume.push_back(backgrounds);

    std::vector<double> factors;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      logLine("volume = ", volumes[i]);
      logLine("adjusted volume = ", adjusted[i]);
      logLine("backgroud volume = ", volumes[i] - adjusted[i]);
      // For example, adjusted 500 against a maximum of 2000 gives 0.25. A lane with no adjusted
      // volume gets 1.0 rather than 0.
      const double factor = (maxLaneAdjustedVolume > 0 && adjusted[i] > 0)
                                ? adjusted[i] / maxLaneAdjustedVolume
                                : 1.0;
      logLine("norm factor = ", factor);
      factors.push_back(factor);
    }
    allNormFactor.push_back(factors);
  }

  logLine("Out computeAllNormFactor().");
  logLine("Time taken: ", secondsSince(start));
}

}  // namespace viraduve
