// Bands: peaks of a lane's row profile, measured at the band's own scale.
//
// The profile of a lane is, row by row, the mean of the middle half of the values across the
// lane's central part (a speck of dust or the rim of a bubble covers too few columns to move
// it). A band is a peak whose prominence stands clearly above the profile's noise; its edges
// lie where it falls to half its height over the local background, or at the valley that
// separates it from a neighbouring band, so close doublets come out as two bands. A peak that
// does not cover most of the lane's width is a speck or a bubble, not a band.
#include <algorithm>
#include <cmath>

#include "robust/lane_model.h"
#include "robust/robust_engine.h"
#include "robust/working.h"

namespace viraduve {
namespace robust {

namespace detail {

namespace {

// Share of the lane width whose columns make up the profile.
constexpr double kProfileShare = 0.7;
// Smoothing of the profile in working pixels: the finest band the working copy can show.
constexpr double kProfileSigma = 1.0;
// A band's prominence over the profile's noise, and over its own height (a weaker peak on the
// flank of a band whose valley is this shallow is part of it).
constexpr double kBandSigmas = 5.0;
constexpr double kOwnHeightShare = 0.08;
// A band stands out against the lane's strongest band by at least this share.
constexpr double kStrongestShare = 0.02;
// Share of the lane's columns that must carry at least kCoverageLevel of the band's height.
constexpr double kMinCoverage = 0.55;
constexpr double kCoverageLevel = 0.4;

float interquartileMean(std::vector<float>& v) {
  if (v.empty()) return 0.0f;
  if (v.size() < 4) {
    double s = 0.0;
    for (float x : v) s += x;
    return static_cast<float>(s / v.size());
  }
  std::sort(v.begin(), v.end());
  const std::size_t from = v.size() / 4;
  const std::size_t to = v.size() - v.size() / 4;
  double s = 0.0;
  for (std::size_t i = from; i < to; ++i) s += v[i];
  return static_cast<float>(s / static_cast<double>(to - from));
}

std::vector<float> laneProfile(const cv::Mat& residual, const LaneLine& lane) {
  std::vector<float> profile(residual.rows, 0.0f);
  std::vector<float> values;
  const double half = std::max(0.5, 0.5 * kProfileShare * lane.width);
  for (int y = 0; y < residual.rows; ++y) {
    const double c = lane.centreAt(y);
    const int from = std::max(0, static_cast<int>(std::lround(c - half)));
    const int to = std::min(residual.cols - 1, static_cast<int>(std::lround(c + half)));
    values.clear();
    const float* r = residual.ptr<float>(y);
    for (int x = from; x <= to; ++x) values.push_back(r[x]);
    profile[y] = interquartileMean(values);
  }
  return profile;
}

// Share of the lane's columns on which the band stands above the rows next to it.
double coverage(const cv::Mat& residual, const LaneLine& lane, int top, int bottom, float height) {
  const int rows = residual.rows;
  const int tall = bottom - top + 1;
  const int above0 = std::max(0, top - tall), above1 = top - 1;
  const int below0 = bottom + 1, below1 = std::min(rows - 1, bottom + tall);
  const double c = lane.centreAt(0.5 * (top + bottom));
  const int from = std::max(0, static_cast<int>(std::lround(c - 0.5 * lane.width)));
  const int to = std::min(residual.cols - 1, static_cast<int>(std::lround(c + 0.5 * lane.width)));
  if (to < from) return 0.0;
  int covered = 0;
  for (int x = from; x <= to; ++x) {
    double in = 0.0, above = 0.0, below = 0.0;
    for (int y = top; y <= bottom; ++y) in += residual.at<float>(y, x);
    in /= tall;
    for (int y = above0; y <= above1; ++y) above += residual.at<float>(y, x);
    for (int y = below0; y <= below1; ++y) below += residual.at<float>(y, x);
    // The lower side is the background: the other may be the band's partner in a doublet.
    double out = 0.0;
    if (above1 >= above0 && below1 >= below0)
      out = std::min(above / (above1 - above0 + 1), below / (below1 - below0 + 1));
    else if (above1 >= above0)
      out = above / (above1 - above0 + 1);
    else if (below1 >= below0)
      out = below / (below1 - below0 + 1);
    if (in - out >= kCoverageLevel * height) ++covered;
  }
  return static_cast<double>(covered) / (to - from + 1);
}

}  // namespace

std::vector<BandSpan> findBands(const WorkingFrame& wf, const LaneLine& lane) {
  std::vector<BandSpan> bands;
  if (wf.residual.empty() || wf.residual.rows < 3) return bands;
  const std::vector<float> raw = laneProfile(wf.residual, lane);
  const double noise = profileNoise(raw);
  const std::vector<float> p = smoothProfile(raw, kProfileSigma);
  const int n = static_cast<int>(p.size());

  std::vector<Peak> peaks = findPeaks(p);
  float strongest = 0.0f;
  for (const Peak& peak : peaks) strongest = std::max(strongest, peak.prominence);
  const double floor = std::max(kBandSigmas * noise, static_cast<double>(kStrongestShare * strongest));
  std::vector<Peak> kept;
  for (const Peak& peak : peaks)
    if (peak.prominence > floor && peak.prominence > 0.0f) kept.push_back(peak);

  // Local background and own-height test, with the neighbouring kept peaks as bounds.
  std::vector<BandSpan> spans;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    Peak bounded = kept[i];
    bounded.leftValley = i > 0 ? kept[i - 1].pos : 0;
    bounded.rightValley = i + 1 < kept.size() ? kept[i + 1].pos : n - 1;
    float leftMin = p[bounded.pos], rightMin = p[bounded.pos];
    for (int k = bounded.leftValley; k <= bounded.pos; ++k) leftMin = std::min(leftMin, p[k]);
    for (int k = bounded.pos; k <= bounded.rightValley; ++k) rightMin = std::min(rightMin, p[k]);
    const float base = std::min(leftMin, rightMin);
    const float height = p[bounded.pos] - base;
    if (kept[i].prominence < kOwnHeightShare * height) continue;
    int top, bottom;
    halfWidthSpan(p, bounded, base + 0.5f * height, true, top, bottom);
    if (coverage(wf.residual, lane, top, bottom, height) < kMinCoverage) continue;
    BandSpan span;
    span.top = top;
    span.bottom = bottom;
    span.height = height;
    span.prominence = kept[i].prominence;
    span.significance = noise > 0.0 ? static_cast<float>(kept[i].prominence / noise) : 0.0f;
    spans.push_back(span);
  }
  return spans;
}

}  // namespace detail

void detectBands(const cv::Mat& signal, const ROI& frame, std::vector<Lane2D>& lanes,
                 uint32_t channel) {
  detail::WorkingFrame wf = detail::prepareFrame(signal, frame);
  if (wf.work.empty()) {
    for (Lane2D& lane : lanes) {
      lane.bands.clear();
      lane.num_bands = 0;
    }
    return;
  }
  const std::vector<detail::LaneLine> lines = detail::toLaneLines(wf, lanes);
  detail::removeRowBackground(wf, lines);
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    lanes[i].bands.clear();
    for (const detail::BandSpan& span : detail::findBands(wf, lines[i]))
      lanes[i].bands.push_back(detail::toBand(wf, lines[i], span, channel));
    lanes[i].num_bands = static_cast<int32_t>(lanes[i].bands.size());
  }
}

}  // namespace robust
}  // namespace viraduve
