// Small steps that several detection stages share: integer medians, edge lists from profile
// peaks, the profile clean-up that keeps only what rises above half the mean, and the edge
// peaks of a cleaned and smoothed profile.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/BandLaneDetectionImpl.h"

namespace viraduve {

// Median of integers: sorted ascending, the middle one, or for an even count the two middle
// ones summed and halved in integer division. 0 for an empty list.
inline int integerMedian(std::vector<int> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Top edges (+1) and bottom edges (-1) merged and ordered by position; at equal positions the
// top edge comes first, so the order never depends on the sort algorithm.
inline std::vector<Edge> mergeEdges(const std::vector<Peak>& tops,
                                    const std::vector<Peak>& bottoms) {
  std::vector<Edge> edges;
  edges.reserve(tops.size() + bottoms.size());
  for (const Peak& p : tops) edges.push_back(Edge{p.position, p.value, 1});
  for (const Peak& p : bottoms) edges.push_back(Edge{p.position, p.value, -1});
  std::stable_sort(edges.begin(), edges.end(),
                   [](const Edge& a, const Edge& b) { return a.position < b.position; });
  return edges;
}

// A rounded pixel coordinate as int. Values far outside any image (a nearly horizontal lane
// line evaluated at a distant row) are held at +-1e8, where every in-image test still sees
// them outside, instead of overflowing the conversion.
inline int toPixel(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::min(std::max(value, -1.0e8), 1.0e8));
}

// max(profile - 0.5 * mean(profile), 0): keeps the parts that stand above the general level.
inline cv::Mat dropBelowHalfMean(const cv::Mat& profile) {
  const double mean = cv::mean(profile)[0];
  return cv::Mat(cv::max(profile - 0.5 * mean, 0.0));
}

// The peaks of a band-edge profile: what rises above half its mean, smoothed with a Gaussian of
// the given kernel (width x height: along the profile) and sigma, BORDER_DEFAULT.
inline std::vector<Peak> edgePeaks(const cv::Mat& profile, cv::Size kernel, double sigma) {
  cv::Mat smoothed;
  cv::GaussianBlur(dropBelowHalfMean(profile), smoothed, kernel, sigma, 0, cv::BORDER_DEFAULT);
  std::vector<Peak> peaks;
  BandLaneDetectionImpl::findPeaks(smoothed, peaks);
  return peaks;
}

// positive = max(g, 0) and negative = max(-g, 0), in one pass.
inline void splitSigns(const cv::Mat& g, cv::Mat_<float>& positive, cv::Mat_<float>& negative) {
  positive.create(g.rows, g.cols);
  negative.create(g.rows, g.cols);
  for (int r = 0; r < g.rows; ++r) {
    const float* src = g.ptr<float>(r);
    float* pos = positive.ptr<float>(r);
    float* neg = negative.ptr<float>(r);
    for (int c = 0; c < g.cols; ++c) {
      pos[c] = std::max(src[c], 0.0f);
      neg[c] = std::max(-src[c], 0.0f);
    }
  }
}

// splitSigns for a gradient nothing else reads: its positive half is written over it (one
// image-size block fewer), the negative half into a new matrix.
inline void splitSignsInPlace(cv::Mat& g, cv::Mat_<float>& positive, cv::Mat_<float>& negative) {
  negative.create(g.rows, g.cols);
  for (int r = 0; r < g.rows; ++r) {
    float* src = g.ptr<float>(r);
    float* neg = negative.ptr<float>(r);
    for (int c = 0; c < g.cols; ++c) {
      neg[c] = std::max(-src[c], 0.0f);
      src[c] = std::max(src[c], 0.0f);
    }
  }
  positive = g;
}

// |g| as the sum of splitSigns' two halves (one of them is zero at every pixel, so the sum is
// exact): the same bits as adding the two half images, without making them.
inline void sumOfSignHalves(const cv::Mat& g, cv::Mat& sum) {
  sum.create(g.rows, g.cols, CV_32F);
  for (int r = 0; r < g.rows; ++r) {
    const float* src = g.ptr<float>(r);
    float* dst = sum.ptr<float>(r);
    for (int c = 0; c < g.cols; ++c) dst[c] = std::max(src[c], 0.0f) + std::max(-src[c], 0.0f);
  }
}

// Columns left..right of the 3 x 3 rectangle erosion of one of splitSigns' halves of g (the
// positive one or the negative one), made from those columns and their neighbours only. The
// erosion reads one column beyond each side of the range, as it would inside the whole half.
inline cv::Mat erodedSignHalf(const cv::Mat& g, int left, int right, bool positive) {
  const int from = std::max(left - 1, 0);
  const int to = std::min(right + 1, g.cols - 1);
  cv::Mat half(g.rows, to - from + 1, CV_32F);
  for (int r = 0; r < g.rows; ++r) {
    const float* src = g.ptr<float>(r) + from;
    float* dst = half.ptr<float>(r);
    for (int c = 0; c < half.cols; ++c)
      dst[c] = positive ? std::max(src[c], 0.0f) : std::max(-src[c], 0.0f);
  }
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3), cv::Point(1, 1));
  cv::Mat eroded;
  cv::erode(half(cv::Rect(left - from, 0, right - left + 1, g.rows)), eroded, element,
            cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  return eroded;
}

}  // namespace viraduve
