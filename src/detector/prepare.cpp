// The two detection entry points, the image preparation every detection begins with, and
// the mapping of detected lanes and bands from frame back to image coordinates.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "common/log.h"
#include "detector/BandLaneDetectionImpl.h"
#include "detector/profile_steps.h"

namespace viraduve {

namespace {

const char* const kSourceFile = "DaduZerovoVur\\BandLaneDetection";

// Decodes the picture as 8-bit grey and asserts it is usable, as OpenCV's own check would.
cv::Mat decodeForDetection(const Image& image, const char* function, int line) {
  cv::Mat img = image.decodeGrey8();
  if (!(!img.empty() && img.channels() == 1))
    cv::error(cv::Error::StsAssert, "!img.empty() && img.channels() == 1", function, kSourceFile,
              line);
  return img;
}

// The normalised picture of an 8-bit one (or of a part of it): pixel / 255 in single
// precision, written into dst. Every pixel's value depends on that pixel alone.
void normalise(const cv::Mat& img, cv::Mat& dst) {
  img.convertTo(dst, CV_32F, 1.0, 0.0);
  dst = dst / 255.0;
}

// Mean of the normalised picture's four border strips (a corner counts in both strips that
// hold it), from the strips alone. The sum is exact in double precision (the values are
// multiples of 2^-31 below 1.01), so it does not depend on the order of the additions.
double borderMean(const cv::Mat& img) {
  const int cols = img.cols;
  const int rows = img.rows;
  const cv::Rect strips[] = {cv::Rect(0, 0, cols, 1), cv::Rect(0, 0, 1, rows),
                             cv::Rect(0, rows - 1, cols, 1), cv::Rect(cols - 1, 0, 1, rows)};
  double borderSum = 0.0;
  cv::Mat strip;
  for (const cv::Rect& r : strips) {
    normalise(img(r), strip);
    borderSum += cv::sum(strip)[0];
  }
  return borderSum / (2 * cols + 2 * rows);
}

// cv::resize keeps an image of the target size as it is; the copy it would make is skipped.
void resizeInPlace(cv::Mat_<float>& image, const cv::Size& size) {
  if (image.size() == size) return;
  cv::Mat resized;
  cv::resize(image, resized, size, 0, 0, cv::INTER_LINEAR);
  image = resized;
}

// Maps one box (lane line or band) from frame to image coordinates and clamps it to the frame.
template <typename Box>
void mapToImage(Box& box, const ROI& roi, double scaleFactor) {
  if (std::fabs(scaleFactor - 1.0) >= 0.0001) {
    box.x1 = static_cast<int32_t>(std::round(box.x1 / scaleFactor + roi.x1 - 0.49));
    box.y1 = static_cast<int32_t>(std::round(box.y1 / scaleFactor + roi.y1 - 0.49));
    box.x2 = static_cast<int32_t>(std::round(box.x2 / scaleFactor + roi.x1 + 0.49));
    box.y2 = static_cast<int32_t>(std::round(box.y2 / scaleFactor + roi.y1 + 0.49));
  } else {
    box.x1 += roi.x1;
    box.y1 += roi.y1;
    box.x2 += roi.x1;
    box.y2 += roi.y1;
  }
  box.x1 = std::max(box.x1, roi.x1);
  box.y1 = std::max(box.y1, roi.y1);
  box.x2 = std::min(box.x2, roi.x2);
  box.y2 = std::min(box.y2, roi.y2);
}

}  // namespace

void BandLaneDetectionImpl::detect(const Image& image, const ROI& frame,
                                   std::vector<Lane2D>& lanes) {
  detectLanesIn(image, frame, lanes, nullptr);
}

void BandLaneDetectionImpl::detectAndRelease(Image& image, const ROI& frame,
                                             std::vector<Lane2D>& lanes) {
  detectLanesIn(image, frame, lanes, &image);
}

void BandLaneDetectionImpl::detectLanesIn(const Image& image, const ROI& frame,
                                          std::vector<Lane2D>& lanes, Image* release) {
  logLine("In BandLaneDetectionImpl::detect(). ");
  cv::Mat img = decodeForDetection(image, "viraduve::BandLaneDetectionImpl::detect", __LINE__);
  if (release != nullptr) *release = Image();  // detection reads the decoded picture only
  prepareData(img, frame);
  img.release();  // preparation made everything lane detection reads
  logLine("Overlay image for lane detection.");
  logLine("background_: ", background_);
  std::vector<Lane2D> found;
  detectLanes(found);
  scaleAndShiftBandLanes(found, frame, scale_factor_);
  lanes = std::move(found);
  logLine("Out BandLaneDetectionImpl::detect(). ");
}

void BandLaneDetectionImpl::detect_new(const Image& image, const ROI& frame,
                                       const std::vector<Lane2D>& lanesIn, uint32_t channel,
                                       std::vector<Lane2D>& lanesOut) {
  logLine("In BandLaneDetectionImpl::detect_new().");
  // The band search uses three of the workspace's four slots: the fourth gives its memory back
  // (a lent workspace may hold an earlier detector's matrices in it) before the picture is
  // decoded.
  const bool smoothed = smoothsForBandSearch(image.cols());
  work().matrix(smoothed ? Workspace::kThird : Workspace::kFirst).release();
  cv::Mat img =
      decodeForDetection(image, "viraduve::BandLaneDetectionImpl::detect_new", __LINE__);
  // Band update works on the whole image: the lanes carry image coordinates.
  prepareData(img, ROI{0, 0, img.cols - 1, img.rows - 1}, false);
  img.release();  // preparation made everything the band search reads
  if (!lanesIn.empty()) {
    std::vector<Lane2D> lanes = lanesIn;
    std::vector<Lane2D> result;
    detectBands(lanes, channel, frame, result);
    filterBands(result);
    lanesOut = std::move(result);
    logLine("Out BandLaneDetectionImpl::detect_new().");
  } else {
    lanesOut = lanesIn;
    logLine("No lane for band detection");
  }
}

void BandLaneDetectionImpl::prepareData(const cv::Mat& img, const ROI& roi, bool filtered) {
  logLine("In BandLaneDetectionImpl::prepareData().");
  if (!(roi.x1 >= 0 && roi.x2 <= img.cols - 1 && roi.y1 >= 0 && roi.y2 <= img.rows - 1) ||
      roi.x2 < roi.x1 || roi.y2 < roi.y1)
    throw Exception(-4, "ERROR! In valid ROI", "viraduve::BandLaneDetectionImpl::prepareData",
                    kSourceFile, __LINE__);

  // Detection in a frame reads the frame's normalised pixels only, the band update the whole
  // picture's (its lanes carry image coordinates). Normalising and inverting work pixel by
  // pixel, so the frame's pixels are the same either way. The workspace holds the picture
  // (the detector keeps it).
  const cv::Rect frame(roi.x1, roi.y1, roi.x2 - roi.x1 + 1, roi.y2 - roi.y1 + 1);
  const bool wholeImage = frame == cv::Rect(0, 0, img.cols, img.rows);
  cv::Mat& N = work().matrix(Workspace::kImage);
  normalise(filtered ? img(frame) : img, N);

  double minVal = 0.0;
  double maxVal = 0.0;
  cv::minMaxLoc(img, &minVal, &maxVal);
  logLine("min val : ", minVal);
  logLine("max val: ", maxVal);
  logLine("background_: ", background_);

  if (background_ == 1) {
    N = 1.0 - N;
  } else if (background_ == 0) {
    if (borderMean(img) > 0.4) {
      background_ = 1;
      N = 1.0 - N;
    } else {
      background_ = -1;
    }
  }

  // The frame images are only read after preparation, so equal ones share one buffer; a
  // resize gives the resized image its own buffer.
  image_ = filtered ? N : N(frame);
  normed_image_ = image_;

  scale_factor_ = 1.0;
  resizeInPlace(image_, cv::Size(cv::saturate_cast<int>(image_.cols * scale_factor_),
                                 cv::saturate_cast<int>(image_.rows * scale_factor_)));
  logLine("normed_image_.cols = ", normed_image_.cols);

  // The whole normalised picture, when this preparation made it.
  if (filtered && !wholeImage)
    img_norm_.release();
  else
    img_norm_ = N;
  logLine("Image size, img_norm.cols() = ", img.cols);
  logLine("Frame size, normed_image_.cols() = ", normed_image_.cols);

  scaled_image_ = normed_image_;
  resizeInPlace(normed_image_,
                cv::Size(static_cast<int>(std::round(normed_image_.cols * scale_factor_)),
                         static_cast<int>(std::round(normed_image_.rows * scale_factor_))));

  // Gradients of an earlier preparation are not those of this picture.
  filtered_from_ = nullptr;
  grad_x.release();
  grad_y.release();
  // The gradients, made later (makeGradients), have the size of the (scaled) frame image.
  const cv::Size gradients = normed_image_.size();

  logLine("scaled_image_.cols() ", scaled_image_.cols);
  logLine("normed_image_.cols() ", normed_image_.cols);
  logLine("grad_x_1.cols ", gradients.width);
  logLine("grad_x_1.rows ", gradients.height);
  logLine("grad_y_1.cols ", gradients.width);
  logLine("grad_y_1.rows ", gradients.height);
  logLine("Out BandLaneDetectionImpl::prepareData().");
}

void BandLaneDetectionImpl::makeGradients() {
  // The smoothed frame is read by the two Sobel passes only; the gradients stay in their
  // slots until the next preparation (see Workspace).
  cv::Mat& smoothed = work().matrix(Workspace::kFirst);
  cv::GaussianBlur(normed_image_, smoothed, cv::Size(5, 5), 5.0, 0, cv::BORDER_DEFAULT);
  // Of the normalised frame, lane detection reads only its size and its range from here on:
  // the range is kept, and the horizontal gradient is written over the frame's pixels (its
  // slot, of the same size), so that three frame-size matrices are held instead of four.
  cv::minMaxLoc(normed_image_, &normed_min_, &normed_max_);
  cv::Mat& gx = normed_image_.data == work().matrix(Workspace::kImage).data
                    ? work().matrix(Workspace::kImage)
                    : work().matrix(Workspace::kThird);
  cv::Mat& gy = work().matrix(Workspace::kSecond);
  cv::Sobel(smoothed, gx, CV_32F, 1, 0, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
  cv::Sobel(smoothed, gy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
  grad_x = gx;
  grad_y = gy;
  filtered_from_ = normed_image_.data;
}

void BandLaneDetectionImpl::scaleAndShiftBandLanes(std::vector<Lane2D>& lanes, const ROI& roi,
                                                   double scaleFactor) {
  logLine("In BandLaneDetectionImpl::scaleAndShiftBandLanes().");
  logLine("scaleFactor = ", scaleFactor);
  if (lanes.empty()) {
    logLine("Input bandLane2dVec is empty.");
    return;
  }
  for (Lane2D& lane : lanes) {
    mapToImage(lane, roi, scaleFactor);
    lane.mw = false;
    lane.update_flag = true;
    lane.width = static_cast<int32_t>(std::round(band_width_ / scaleFactor));
    logLine("After rescale, lane width =  ", lane.width);
    if (lane.bands.empty()) logLine("There is no band in current lane.");
    for (Band2D& band : lane.bands) mapToImage(band, roi, scaleFactor);
  }
  logLine("Out BandLaneDetectionImpl::scaleAndShiftBandLanes().");
}

}  // namespace viraduve
