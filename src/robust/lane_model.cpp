// The working frame of the robust engine and the mapping of its lanes and bands back to the
// picture.
#include "robust/lane_model.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "robust/working.h"

namespace viraduve {
namespace robust {
namespace detail {

namespace {

// Without lanes, the row background is this low quantile of the row: the gaps between lanes
// and the frame's margins hold at least this share of a row.
constexpr double kRowQuantile = 0.1;
// Columns farther than this many lane widths from every lane centre are gap columns; at least
// this share of the frame's columns must be gaps to use them.
constexpr double kGapDistance = 0.65;
constexpr double kMinGapShare = 0.05;

}  // namespace

WorkingFrame prepareFrame(const cv::Mat& signal, const ROI& frame) {
  WorkingFrame wf;
  const cv::Rect picture(0, 0, signal.cols, signal.rows);
  wf.crop = cv::Rect(cv::Point(frame.x1, frame.y1), cv::Point(frame.x2 + 1, frame.y2 + 1)) & picture;
  if (wf.crop.empty() || signal.empty() || signal.channels() != 1) {
    wf.crop = cv::Rect();
    return wf;
  }
  wf.scale = workingScale(wf.crop.width, wf.crop.height, kLaneWorkingSide);
  wf.work = workingCopy(signal(wf.crop), wf.scale);
  wf.noise = noiseSigma(wf.work);
  removeRowBackground(wf, {});
  return wf;
}

void removeRowBackground(WorkingFrame& wf, const std::vector<LaneLine>& lanes) {
  const cv::Mat& w = wf.work;
  wf.residual.create(w.size(), CV_32F);
  std::vector<float> values;
  values.reserve(w.cols);
  std::vector<double> background(w.rows, 0.0);
  std::vector<unsigned char> gap(w.cols);
  for (int y = 0; y < w.rows; ++y) {
    const float* p = w.ptr<float>(y);
    std::fill(gap.begin(), gap.end(), 1);
    for (const LaneLine& lane : lanes) {
      const double c = lane.centreAt(y);
      const double d = kGapDistance * lane.width;
      const int from = std::max(0, static_cast<int>(std::ceil(c - d)));
      const int to = std::min(w.cols - 1, static_cast<int>(std::floor(c + d)));
      for (int x = from; x <= to; ++x) gap[x] = 0;
    }
    values.clear();
    for (int x = 0; x < w.cols; ++x)
      if (gap[x]) values.push_back(p[x]);
    if (!lanes.empty() && values.size() >= std::max<std::size_t>(2, kMinGapShare * w.cols)) {
      background[y] = quantile(values, 0.5);
    } else {
      values.assign(p, p + w.cols);
      background[y] = quantile(values, kRowQuantile);
    }
  }
  // The background changes slowly from row to row; a few rows of smoothing keep its noise out.
  std::vector<float> rows(background.begin(), background.end());
  rows = smoothProfile(rows, 2.0);
  for (int y = 0; y < w.rows; ++y) {
    const float* p = w.ptr<float>(y);
    float* r = wf.residual.ptr<float>(y);
    for (int x = 0; x < w.cols; ++x) r[x] = p[x] - rows[y];
  }
}

Lane2D toLane(const WorkingFrame& wf, const LaneLine& lane) {
  const double s = wf.scale;
  const double bottom = wf.work.rows - 1;
  // A working pixel covers 1 / s picture pixels; its centre lies half a pixel in.
  auto toX = [&](double x) { return static_cast<int32_t>(std::lround((x + 0.5) / s - 0.5)) + wf.crop.x; };
  Lane2D out;
  out.x1 = std::clamp(toX(lane.centreAt(0.0)), wf.crop.x, wf.crop.x + wf.crop.width - 1);
  out.y1 = wf.crop.y;
  out.x2 = std::clamp(toX(lane.centreAt(bottom)), wf.crop.x, wf.crop.x + wf.crop.width - 1);
  out.y2 = wf.crop.y + wf.crop.height - 1;
  out.width = std::max(1, static_cast<int32_t>(std::lround(lane.width / s)));
  out.lane_s = lane.score;
  return out;
}

Band2D toBand(const WorkingFrame& wf, const LaneLine& lane, const BandSpan& span,
              uint32_t channel) {
  const double s = wf.scale;
  Band2D band;
  band.channel = static_cast<int32_t>(channel);
  const double centreRow = 0.5 * (span.top + span.bottom);
  const double half = 0.5 * lane.width;
  const double xc = lane.centreAt(centreRow);
  const int right = wf.crop.x + wf.crop.width - 1;
  const int bottom = wf.crop.y + wf.crop.height - 1;
  band.x1 = std::clamp(static_cast<int32_t>(std::floor((xc - half + 0.5) / s)) + wf.crop.x, wf.crop.x, right);
  band.x2 = std::clamp(static_cast<int32_t>(std::ceil((xc + half + 0.5) / s)) - 1 + wf.crop.x, wf.crop.x, right);
  band.y1 = std::clamp(static_cast<int32_t>(std::floor(span.top / s)) + wf.crop.y, wf.crop.y, bottom);
  band.y2 = std::clamp(static_cast<int32_t>(std::ceil((span.bottom + 1) / s)) - 1 + wf.crop.y, wf.crop.y, bottom);
  band.band_s_x = span.significance;
  band.band_s_y = span.height;
  // The band's contrast over its local background, where the classic detector keeps its own.
  band.lane_bg_volume = span.height;
  return band;
}

std::vector<LaneLine> toLaneLines(const WorkingFrame& wf, const std::vector<Lane2D>& lanes) {
  std::vector<LaneLine> lines;
  const double s = wf.scale;
  for (const Lane2D& lane : lanes) {
    LaneLine line;
    const double x1 = (lane.x1 - wf.crop.x + 0.5) * s - 0.5;
    const double x2 = (lane.x2 - wf.crop.x + 0.5) * s - 0.5;
    const double y1 = (lane.y1 - wf.crop.y + 0.5) * s - 0.5;
    const double y2 = (lane.y2 - wf.crop.y + 0.5) * s - 0.5;
    line.b = std::fabs(y2 - y1) > 1e-9 ? (x2 - x1) / (y2 - y1) : 0.0;
    line.a = x1 - line.b * y1;
    line.width = std::max(1.0, lane.width * s);
    line.score = lane.lane_s;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace detail
}  // namespace robust
}  // namespace viraduve
