// Linear range. The signal of a band is useful for comparisons only where it grows in
// proportion to the amount loaded. The range is found as the longest run of consecutive load
// levels whose points all lie within the tolerance of the least-squares line through them,
// where that line is itself proportional within the tolerance (rising, with an intercept of
// at most the tolerance times its value at the run's lowest load: a plateau is a line too,
// but not one that a ratio of two bands can be read from):
// - saturated bands (flagged by the band quality) never belong to it;
// - a run needs three load levels or more, so that a bend can show;
// - among runs of equal length, the one with more points wins, then the one of lower loads.
// Points of lower loads than the range are "below" it (lost in the background), of higher
// loads "above" it (the response flattens).
#include "report/linear_range.h"

#include <algorithm>
#include <cmath>

#include "report/statistics.h"

namespace viraduve {
namespace report {

namespace {

constexpr std::size_t kMinimumLevels = 3;

bool withinTolerance(double value, double predicted, double tolerance) {
  return predicted > 0.0 && std::fabs(value - predicted) <= tolerance * predicted;
}

}  // namespace

void analyseSeries(Series& series, double tolerance) {
  std::vector<double> x, y;
  std::vector<double> levels;
  for (const SeriesPoint& p : series.points) {
    if (!p.value) continue;
    x.push_back(p.load);
    y.push_back(*p.value);
    if (!p.saturated) levels.push_back(p.load);
  }
  series.all = fitLine(x, y);
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());

  struct Run {
    std::size_t first = 0, last = 0, points = 0;
    LineFit fit;
  };
  std::optional<Run> best;
  for (std::size_t a = 0; a < levels.size(); ++a) {
    for (std::size_t b = a + kMinimumLevels - 1; b < levels.size(); ++b) {
      std::vector<double> rx, ry;
      for (const SeriesPoint& p : series.points) {
        if (!p.value || p.saturated || p.load < levels[a] || p.load > levels[b]) continue;
        rx.push_back(p.load);
        ry.push_back(*p.value);
      }
      const std::optional<LineFit> fit = fitLine(rx, ry);
      if (!fit || !(fit->slope > 0.0)) continue;
      const double lowest = fit->intercept + fit->slope * levels[a];
      bool linear = std::fabs(fit->intercept) <= tolerance * lowest;
      for (std::size_t i = 0; i < rx.size() && linear; ++i)
        linear = withinTolerance(ry[i], fit->intercept + fit->slope * rx[i], tolerance);
      if (!linear) continue;
      const std::size_t length = b - a + 1;
      const std::size_t bestLength = best ? best->last - best->first + 1 : 0;
      if (!best || length > bestLength || (length == bestLength && rx.size() > best->points)) {
        best = Run{a, b, rx.size(), *fit};
      }
    }
  }

  if (best) {
    series.linear = best->fit;
    series.minLoad = levels[best->first];
    series.maxLoad = levels[best->last];
  }
  const std::optional<LineFit>& line = series.linear;
  for (SeriesPoint& p : series.points) {
    if (!p.value) {
      p.position = "missing";
      continue;
    }
    if (line) {
      p.predicted = line->intercept + line->slope * p.load;
      if (*p.predicted != 0.0) p.deviation = *p.value / *p.predicted - 1.0;
    }
    if (p.saturated) {
      p.position = "saturated";
    } else if (!line) {
      p.position = "undetermined";
    } else if (p.load < *series.minLoad) {
      p.position = "below";
    } else if (p.load > *series.maxLoad) {
      p.position = "above";
    } else {
      p.position = "inside";
    }
  }
}

std::optional<RatioReport> ratioOf(const Series& target, const Series& control, double tolerance) {
  RatioReport r;
  std::vector<double> ratios, logLoads;
  for (std::size_t i = 0; i < target.points.size() && i < control.points.size(); ++i) {
    const SeriesPoint& t = target.points[i];
    const SeriesPoint& c = control.points[i];
    if (!t.value || !c.value || !(*c.value > 0.0)) continue;
    RatioPoint p;
    p.lane = t.lane;
    p.load = t.load;
    p.ratio = *t.value / *c.value;
    p.insideBoth = t.position == "inside" && c.position == "inside";
    r.points.push_back(p);
    ratios.push_back(p.ratio);
    logLoads.push_back(std::log2(p.load));
  }
  if (r.points.size() < 2) return std::nullopt;
  r.median = median(ratios);
  r.proportional = r.median > 0.0;
  for (RatioPoint& p : r.points) {
    p.deviation = r.median != 0.0 ? p.ratio / r.median - 1.0 : 0.0;
    if (!(std::fabs(p.deviation) <= tolerance)) r.proportional = false;
  }
  const double m = mean(ratios);
  const std::optional<double> sd = sampleSd(ratios);
  if (sd && m != 0.0) r.cvPercent = 100.0 * *sd / m;
  const std::optional<LineFit> trend = fitLine(logLoads, ratios);
  if (trend && m != 0.0) r.changePerDoubling = trend->slope / m;
  return r;
}

}  // namespace report
}  // namespace viraduve
