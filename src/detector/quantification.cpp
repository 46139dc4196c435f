// Band and lane quantification: every band of one channel is measured against its local,
// global and rolling-ball backgrounds, placed along its lane (rf) and given its share of
// the lane (purities). Results are written into the caller's Band2D records.
#include <algorithm>
#include <vector>

#include "common/log.h"
#include "detector/BandLaneDetectionImpl.h"
#include "detector/measure.h"

namespace viraduve {

void BandLaneDetectionImpl::analyis(const Image& image, std::vector<Lane2D>& lanes,
                                    uint32_t channel, const Circle& gbCircle, int32_t radius) {
  logLine("In BandLaneDetectionImpl::analyis().");
  AnalysisImage A;
  cv::Mat T;
  prepareAnalysisImages(ChannelPicture{&image, false}, background_, radius, A, T);
  const double G = globalBackgroundCircle(A, gbCircle);
  measureLaneBands(A, T, G, lanes, channel, BandTrace::Silent, localBackgroundPurity);
  logLine("Out BandLaneDetectionImpl::analyis().");
}

void BandLaneDetectionImpl::analyis(const Image& image, std::vector<Lane2D>& lanes,
                                    uint32_t channel, const ROI& gbRoi, int32_t radius) {
  analyis(ChannelPicture{&image, false}, lanes, channel, gbRoi, radius);
}

void BandLaneDetectionImpl::analyis(const ChannelPicture& picture, std::vector<Lane2D>& lanes,
                                    uint32_t channel, const ROI& gbRoi, int32_t radius) {
  logLine("In BandLaneDetectionImpl::analyis().");
  AnalysisImage A;
  cv::Mat T;
  prepareAnalysisImages(picture, background_, radius, A, T);
  const cv::Rect gbRect(gbRoi.x1, gbRoi.y1, gbRoi.x2 - gbRoi.x1 + 1, gbRoi.y2 - gbRoi.y1 + 1);
  // An empty rectangle is refused by globalBackgroundRect, before anything is logged.
  if (gbRect.width > 0 && gbRect.height > 0) {
    const cv::Size R = A.regionSize(gbRect);
    logLine("src.rows = ", A.rows());
    logLine("src.cols = ", A.cols());
    logLine("gb_roi.rows = ", R.height);
    logLine("gb_roi.cols = ", R.width);
  }
  const double G = globalBackgroundRect(A, gbRoi);
  logLine("channel_= ", channel);
  logLine("numOfLane = ", lanes.size());
  measureLaneBands(A, T, G, lanes, channel, BandTrace::Analysis, localBackgroundPurity);
  logLine("Out BandLaneDetectionImpl::analyis().");
}

float BandLaneDetectionImpl::computeMedian(const cv::Mat& matrix) {
  if (matrix.empty() || matrix.total() == 0) return 0.0f;
  std::vector<float> values;
  values.reserve(matrix.total());
  for (int r = 0; r < matrix.rows; ++r) {
    const float* row = matrix.ptr<float>(r);
    values.insert(values.end(), row, row + matrix.cols);
  }
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                   values.end());
  return values[middle];
}

}  // namespace viraduve
