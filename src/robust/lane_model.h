// The working frame, lane lines and band spans the robust engine's lane and band steps share.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "viraduve/records.h"

namespace viraduve {
namespace robust {
namespace detail {

// A lane's centre line in working pixels, x = a + b * y, and its width.
struct LaneLine {
  double a = 0.0;
  double b = 0.0;
  double width = 0.0;
  double score = 0.0;  // prominence of the lane in the column profile
  double centreAt(double y) const { return a + b * y; }
};

// One frame at working size.
struct WorkingFrame {
  cv::Rect crop;      // the frame in picture pixels
  double scale = 1.0; // working pixels per picture pixel
  cv::Mat work;       // CV_32F working copy, 0..1
  cv::Mat residual;   // the working copy minus each row's background level
  double noise = 0.0; // noise sigma of the working copy
};

// The frame cut from the picture (clamped to it) at working size, with its residual after
// removeRowBackground without lanes. A frame outside the picture gives an empty working copy.
WorkingFrame prepareFrame(const cv::Mat& signal, const ROI& frame);

// Recomputes the residual: the row background is taken from the columns between the given
// lanes, or, without lanes (or too few such columns), from a low quantile of the whole row.
// Features that span the frame from side to side (slab edges, the gel's own glow) go with it.
void removeRowBackground(WorkingFrame& frame, const std::vector<LaneLine>& lanes);

// A band found in a lane, in working rows (inclusive).
struct BandSpan {
  int top = 0;
  int bottom = 0;
  float height = 0.0f;      // peak over the local background (working units, 0..1)
  float prominence = 0.0f;  // peak over the higher of its two separating valleys
  float significance = 0.0f;  // prominence over the lane profile's noise
};

// The bands of one lane.
std::vector<BandSpan> findBands(const WorkingFrame& frame, const LaneLine& lane);

// Lanes and bands mapped back to picture pixels.
Lane2D toLane(const WorkingFrame& frame, const LaneLine& lane);
Band2D toBand(const WorkingFrame& frame, const LaneLine& lane, const BandSpan& span,
              uint32_t channel);

// The working lane lines of lanes given in picture pixels.
std::vector<LaneLine> toLaneLines(const WorkingFrame& frame, const std::vector<Lane2D>& lanes);

}  // namespace detail
}  // namespace robust
}  // namespace viraduve
