// Lanes: columns of signal, found from the column profile of the background-corrected frame.
//
// The frame is cut into horizontal strips and each strip gives a column profile. The strip
// profiles are shifted against each other for every tilt up to a few degrees; the tilt whose
// sum is sharpest is the gel's. Lanes are the peaks of that sum that stand out by their own
// height (a dip inside a flat-topped lane is not a gap), smoothed at a sixth of the lane width
// that the profile itself shows; each lane's centre is then followed down the strips and fitted
// with a line, so lanes that fan out or lean keep their own slope. A lane is kept only when it
// holds at least one band: lane count and positions come from the signal, not from a spacing
// rule, so a missing lane leaves a gap and no empty lane is made up.
#include <algorithm>
#include <cmath>

#include "robust/lane_model.h"
#include "robust/robust_engine.h"
#include "robust/working.h"

namespace viraduve {
namespace robust {

namespace {

using detail::LaneLine;
using detail::Peak;

constexpr double kPi = 3.14159265358979323846;
// Strips the frame is cut into, and the tilts tried (degrees).
constexpr int kStrips = 8;
constexpr double kMaxTilt = 6.0;
constexpr double kTiltStep = 0.25;
// A lane's prominence against its own height over the profile's low level, and against the
// most prominent lane.
constexpr double kLaneOwnShare = 0.2;
constexpr double kLaneStrongestShare = 0.02;
// Peaks closer than this share of the typical lane width are one lane.
constexpr double kMergeShare = 0.5;
// A peak this many typical widths wide is lanes that touch.
constexpr double kTouchingShare = 1.7;
// A strip takes part in a lane's line when it holds this share of the lane's fullest strip.
constexpr double kStripShare = 0.15;

struct Strips {
  std::vector<std::vector<float>> profiles;
  std::vector<double> rows;  // centre row of each strip
};

Strips stripProfiles(const cv::Mat& residual) {
  Strips s;
  const int count = std::max(1, std::min(kStrips, residual.rows / 2));
  // Single bright specks must not outweigh a lane: values are clipped at the frame's top
  // thousandth.
  std::vector<float> all(residual.begin<float>(), residual.end<float>());
  const float clip = detail::quantile(all, 0.999);
  for (int k = 0; k < count; ++k) {
    const int r0 = residual.rows * k / count;
    const int r1 = residual.rows * (k + 1) / count;
    std::vector<double> sum(residual.cols, 0.0);
    for (int y = r0; y < r1; ++y) {
      const float* r = residual.ptr<float>(y);
      for (int x = 0; x < residual.cols; ++x) sum[x] += std::clamp(r[x], 0.0f, clip);
    }
    std::vector<float> profile(residual.cols);
    for (int x = 0; x < residual.cols; ++x) profile[x] = static_cast<float>(sum[x] / std::max(1, r1 - r0));
    s.profiles.push_back(std::move(profile));
    s.rows.push_back(0.5 * (r0 + r1 - 1));
  }
  return s;
}

// Sum of the strip profiles, each shifted so that a lane leaning by slope (columns per row)
// through the frame's middle row lines up.
std::vector<float> shearedSum(const Strips& s, double slope, double middleRow) {
  const int n = static_cast<int>(s.profiles[0].size());
  std::vector<float> sum(n, 0.0f);
  for (std::size_t k = 0; k < s.profiles.size(); ++k) {
    const double shift = slope * (s.rows[k] - middleRow);
    const int whole = static_cast<int>(std::floor(shift));
    const float frac = static_cast<float>(shift - whole);
    const std::vector<float>& p = s.profiles[k];
    for (int x = 0; x < n; ++x) {
      const int i0 = std::clamp(x + whole, 0, n - 1);
      const int i1 = std::clamp(x + whole + 1, 0, n - 1);
      sum[x] += (1.0f - frac) * p[i0] + frac * p[i1];
    }
  }
  return sum;
}

double sharpness(const std::vector<float>& p) {
  double mean = 0.0;
  for (float v : p) mean += v;
  mean /= static_cast<double>(p.size());
  double s = 0.0;
  for (float v : p) s += (v - mean) * (v - mean);
  return s;
}

struct Candidate {
  double centre = 0.0;
  double width = 0.0;
  double prominence = 0.0;
};

// Peaks of the profile with their half-prominence spans.
std::vector<Candidate> candidates(const std::vector<float>& p, double ownShare, double strongestShare) {
  std::vector<Candidate> out;
  std::vector<float> sorted = p;
  const float low = detail::quantile(sorted, 0.1);
  const std::vector<Peak> peaks = detail::findPeaks(p);
  float most = 0.0f;
  for (const Peak& peak : peaks) most = std::max(most, peak.prominence);
  for (const Peak& peak : peaks) {
    if (peak.prominence <= 0.0f || peak.prominence < strongestShare * most) continue;
    if (peak.prominence < ownShare * (peak.value - low)) continue;
    int left, right;
    detail::halfWidthSpan(p, peak, peak.value - 0.5f * peak.prominence, false, left,
                          right);
    Candidate c;
    c.centre = 0.5 * (left + right);
    c.width = right - left + 1;
    c.prominence = peak.prominence;
    out.push_back(c);
  }
  return out;
}

double medianWidth(const std::vector<Candidate>& cs) {
  std::vector<float> widths;
  for (const Candidate& c : cs) widths.push_back(static_cast<float>(c.width));
  return detail::quantile(widths, 0.5);
}

// Follows a lane down the strips: the signal's centroid near the line in each strip, fitted
// with a weighted line.
void followLane(const Strips& s, LaneLine& lane, double maxSlope) {
  for (int iteration = 0; iteration < 2; ++iteration) {
    std::vector<double> ys, xs, ws;
    double fullest = 0.0;
    for (std::size_t k = 0; k < s.profiles.size(); ++k) {
      const std::vector<float>& p = s.profiles[k];
      const int n = static_cast<int>(p.size());
      const double c = lane.centreAt(s.rows[k]);
      const int from = std::max(0, static_cast<int>(std::lround(c - 0.5 * lane.width)));
      const int to = std::min(n - 1, static_cast<int>(std::lround(c + 0.5 * lane.width)));
      if (to <= from) continue;
      float low = p[from];
      for (int x = from; x <= to; ++x) low = std::min(low, p[x]);
      double mass = 0.0, moment = 0.0;
      for (int x = from; x <= to; ++x) {
        mass += p[x] - low;
        moment += (p[x] - low) * x;
      }
      if (mass <= 0.0) continue;
      ys.push_back(s.rows[k]);
      xs.push_back(moment / mass);
      ws.push_back(mass);
      fullest = std::max(fullest, mass);
    }
    double sw = 0.0, sy = 0.0, sx = 0.0, syy = 0.0, sxy = 0.0;
    int used = 0;
    for (std::size_t i = 0; i < ys.size(); ++i) {
      if (ws[i] < kStripShare * fullest) continue;
      sw += ws[i];
      sy += ws[i] * ys[i];
      sx += ws[i] * xs[i];
      syy += ws[i] * ys[i] * ys[i];
      sxy += ws[i] * ys[i] * xs[i];
      ++used;
    }
    if (used == 0 || sw <= 0.0) return;
    const double my = sy / sw, mx = sx / sw;
    const double vyy = syy / sw - my * my;
    double slope = lane.b;
    if (used >= 2 && vyy > 1e-9) slope = std::clamp((sxy / sw - my * mx) / vyy, -maxSlope, maxSlope);
    lane.b = slope;
    lane.a = mx - slope * my;
  }
}

}  // namespace

std::vector<Lane2D> detectLanes(const cv::Mat& signal, const ROI& frame, uint32_t channel) {
  std::vector<Lane2D> result;
  detail::WorkingFrame wf = detail::prepareFrame(signal, frame);
  if (wf.work.empty() || wf.work.cols < 4 || wf.work.rows < 4) return result;

  const Strips strips = stripProfiles(wf.residual);
  const double middleRow = 0.5 * (wf.residual.rows - 1);
  double bestSlope = 0.0, bestSharpness = -1.0;
  for (double t = -kMaxTilt; t <= kMaxTilt + 1e-9; t += kTiltStep) {
    const double slope = std::tan(t * kPi / 180.0);
    const double s = sharpness(detail::smoothProfile(shearedSum(strips, slope, middleRow), 1.0));
    // The upright gel wins a tie.
    if (s > bestSharpness * (1.0 + 1e-6) || (s >= bestSharpness && std::fabs(t) < 1e-9)) {
      bestSharpness = s;
      bestSlope = slope;
    }
  }
  const std::vector<float> sum = shearedSum(strips, bestSlope, middleRow);

  // The lane width the profile shows sets the scale at which lanes are looked for.
  std::vector<Candidate> first = candidates(detail::smoothProfile(sum, 1.0), kLaneOwnShare, 0.2);
  if (first.empty()) return result;
  const double width = std::max(1.0, medianWidth(first));
  std::vector<Candidate> found =
      candidates(detail::smoothProfile(sum, std::max(1.0, width / 6.0)), kLaneOwnShare,
                 kLaneStrongestShare);
  std::sort(found.begin(), found.end(),
            [](const Candidate& a, const Candidate& b) { return a.centre < b.centre; });
  std::vector<Candidate> merged;
  const double typical = std::max(1.0, medianWidth(found));
  for (const Candidate& c : found) {
    if (!merged.empty() && c.centre - merged.back().centre < kMergeShare * typical) {
      if (c.prominence > merged.back().prominence) merged.back() = c;
      continue;
    }
    merged.push_back(c);
  }

  // Lanes that touch show as one peak about twice as wide as the others: it is cut into as
  // many lanes as typical widths fit in it.
  if (merged.size() >= 3) {
    std::vector<Candidate> cut;
    for (const Candidate& c : merged) {
      const int parts = static_cast<int>(std::lround(c.width / typical));
      if (parts < 2 || c.width < kTouchingShare * typical) {
        cut.push_back(c);
        continue;
      }
      for (int k = 0; k < parts; ++k) {
        Candidate part = c;
        part.width = c.width / parts;
        part.centre = c.centre - 0.5 * c.width + (k + 0.5) * part.width;
        cut.push_back(part);
      }
    }
    merged = cut;
  }

  const double maxSlope = std::tan(kMaxTilt * kPi / 180.0);
  std::vector<LaneLine> lines;
  for (const Candidate& c : merged) {
    LaneLine line;
    line.b = bestSlope;
    line.a = c.centre - bestSlope * middleRow;
    // A lane is never narrower than half, nor wider than twice, the typical one.
    line.width = std::clamp(c.width, 0.5 * typical, 2.0 * typical);
    line.score = c.prominence;
    followLane(strips, line, maxSlope);
    lines.push_back(line);
  }

  detail::removeRowBackground(wf, lines);
  for (const LaneLine& line : lines) {
    const std::vector<detail::BandSpan> spans = detail::findBands(wf, line);
    if (spans.empty()) continue;
    Lane2D lane = detail::toLane(wf, line);
    for (const detail::BandSpan& span : spans)
      lane.bands.push_back(detail::toBand(wf, line, span, channel));
    lane.num_bands = static_cast<int32_t>(lane.bands.size());
    result.push_back(lane);
  }
  return result;
}

}  // namespace robust
}  // namespace viraduve
