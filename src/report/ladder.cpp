// Ladder calibration. Each ladder lane pairs its bands, top to bottom, with the sizes, largest
// first. A band is sized from its centre row with the curve through the ladder rows that hold
// at its lane's position: with several ladders, each ladder band's row is interpolated
// linearly between the two ladders on either side, so a gel that runs faster on one side (or,
// with three ladders or more, a smile) is followed across its width.
#include "report/ladder.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "report/band_selection.h"
#include "report/size_curve.h"
#include "report/statistics.h"

namespace viraduve {
namespace report {

namespace {

// The lane and frame wording used in every refusal message.
std::string laneName(std::size_t frame, std::size_t lane) {
  return "lane " + std::to_string(lane) + " of frame " + std::to_string(frame);
}

}  // namespace

FrameLadder::FrameLadder(const LadderRequest& request, std::size_t frame,
                         const std::vector<Lane2D>& lanes)
    : frame_(frame), request_(request) {
  if (request.lanes.empty()) refuse("a ladder needs at least one ladder lane");
  // Each fit has its own least number of points, asked of SizeCurve.
  if (request.sizes.size() < SizeCurve::minimumPoints(request.fit)) {
    refuse(std::string("the ") + ladderFitName(request.fit) + " fit needs at least " +
           std::to_string(SizeCurve::minimumPoints(request.fit)) + " ladder sizes");
  }
  // Sizes are checked in listed order and kept as base-10 logs (1000 becomes 3), the form every
  // SizeCurve here is built on.
  for (std::size_t i = 0; i < request.sizes.size(); ++i) {
    const double s = request.sizes[i];
    if (!(s > 0.0) || !std::isfinite(s)) refuse("ladder sizes must be positive numbers");
    if (i > 0 && !(s < request.sizes[i - 1])) {
      refuse("ladder sizes must be listed largest first, each smaller than the one before");
    }
    logSizes_.push_back(std::log10(s));
  }
  for (const LadderLane& l : request.lanes) {
    if (l.lane.frame != frame) refuse("the ladder lanes of one ladder must lie in one frame");
    if (l.lane.lane >= lanes.size()) {
      refuse("ladder " + laneName(frame, l.lane.lane) + " does not exist (the frame has " +
             std::to_string(lanes.size()) + " lanes)");
    }
    // Only the ladders already built are compared, so a lane named twice is caught at its second
    // mention.
    for (const Ladder& other : ladders_)
      if (other.lane == l.lane.lane) refuse("ladder " + laneName(frame, l.lane.lane) + " is named twice");
    const Lane2D& lane = lanes[l.lane.lane];
    Ladder ladder;
    ladder.lane = l.lane.lane;
    ladder.geometry = lane;
    // Only the centre line is kept; rowsAt reads it through laneCentreAt and never needs the
    // bands.
    ladder.geometry.bands.clear();
    // With no bands named, all of the channel's bands are taken, top to bottom; named bands are
    // checked and then sorted by centre row, so the order they are named in does not matter.
    // Either way the top band pairs with the first, largest size.
    if (l.bands.empty()) {
      ladder.bands = bandsOfChannel(lane, request.channel);
    } else {
      for (std::size_t k : l.bands) {
        if (k >= lane.bands.size() || lane.bands[k].channel != request.channel) {
          refuse("ladder " + laneName(frame, l.lane.lane) + " has no band " + std::to_string(k) +
                 " in channel " + std::to_string(request.channel));
        }
        ladder.bands.push_back(k);
      }
      std::stable_sort(ladder.bands.begin(), ladder.bands.end(), [&](std::size_t a, std::size_t b) {
        return centreRow(lane.bands[a]) < centreRow(lane.bands[b]);
      });
    }
    if (ladder.bands.size() != request.sizes.size()) {
      refuse("ladder " + laneName(frame, l.lane.lane) + " has " +
             std::to_string(ladder.bands.size()) + " bands in channel " +
             std::to_string(request.channel) + " for " + std::to_string(request.sizes.size()) +
             " sizes; name the bands that carry the sizes (\"bands\") or list the sizes of the "
             "bands found");
    }
    for (std::size_t k : ladder.bands) ladder.rows.push_back(centreRow(lane.bands[k]));
    // The rows are already sorted, so any step that does not rise means two equal centre rows (or
    // a NaN).
    for (std::size_t i = 1; i < ladder.rows.size(); ++i) {
      if (!(ladder.rows[i] > ladder.rows[i - 1])) {
        refuse("two bands of ladder " + laneName(frame, l.lane.lane) + " share a centre row");
      }
    }
    ladders_.push_back(std::move(ladder));
  }
}

std::vector<double> FrameLadder::rowsAt(double x, double row) const {
  // One ladder gives its own rows across the whole frame, whatever the lane.
  if (ladders_.size() == 1) return ladders_[0].rows;
  std::vector<std::pair<double, const Ladder*>> byColumn;
  // Each ladder's column is taken at the same row as the band, so ladders on slanted lanes are
  // compared where the band sits; they are then ordered left to right.
  for (const Ladder& l : ladders_) byColumn.emplace_back(laneCentreAt(l.geometry, row), &l);
  std::sort(byColumn.begin(), byColumn.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // A lane left of the leftmost ladder or right of the rightmost takes that ladder's rows
  // unchanged.
  if (x <= byColumn.front().first) return byColumn.front().second->rows;
  if (x >= byColumn.back().first) return byColumn.back().second->rows;
  std::size_t i = 0;
  while (x > byColumn[i + 1].first) ++i;
  const double span = byColumn[i + 1].first - byColumn[i].first;
  // Two ladders at one column give span 0 and the left ladder's rows. Ladders at columns 100 and
  // 300 with x = 150 give w = 0.25, so each row is 0.75 of the left ladder's plus 0.25 of the
  // right one's.
  const double w = span > 0.0 ? (x - byColumn[i].first) / span : 0.0;
  const std::vector<double>& a = byColumn[i].second->rows;
  const std::vector<double>& b = byColumn[i + 1].second->rows;
  std::vector<double> rows(a.size());
  // a and b have equal lengths, because the constructor makes every ladder's band count equal the
  // number of sizes.
  for (std::size_t k = 0; k < a.size(); ++k) rows[k] = (1.0 - w) * a[k] + w * b[k];
  return rows;
}

FrameLadder::Reading FrameLadder::read(const Lane2D& lane, double row) const {
  // The curve is rebuilt for each reading from the rows interpolated at the lane's column at that
  // row.
  const SizeCurve curve(request_.fit, rowsAt(laneCentreAt(lane, row), row), logSizes_);
  return Reading{curve.sizeAt(row), curve.extrapolates(row)};
}

LadderReport FrameLadder::report() const {
  LadderReport r;
  r.frame = frame_;
  r.channel = request_.channel;
  r.fit = request_.fit;
  r.unit = request_.unit;
  r.preset = request_.preset;
  r.sizes = request_.sizes;
  double ss = 0.0;
  double ssCross = 0.0;
  std::size_t nCross = 0;
  for (const Ladder& l : ladders_) {
    r.lanes.push_back(l.lane);
    // The report fits each ladder on its own rows, not on interpolated ones.
    const SizeCurve curve(request_.fit, l.rows, logSizes_);
    for (std::size_t k = 0; k < l.rows.size(); ++k) {
      LadderPoint p;
      p.lane = l.lane;
      p.band = l.bands[k];
      p.row = l.rows[k];
      p.size = request_.sizes[k];
      p.fitted = curve.sizeAt(p.row);
      // A fitted 1050 for a listed 1000 gives +5 percent.
      p.residualPercent = 100.0 * (p.fitted / p.size - 1.0);
      ss += p.residualPercent * p.residualPercent;
      // Leave-one-out is done only if the remaining rows still meet the fit's minimum; otherwise
      // the point has no cross-validated error.
      if (l.rows.size() - 1 >= SizeCurve::minimumPoints(request_.fit)) {
        std::vector<double> rows = l.rows;
        std::vector<double> logs = logSizes_;
        // Point k is dropped from both rows and log sizes, the curve is refit, and the dropped
        // band's own row is read on it.
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(k));
        logs.erase(logs.begin() + static_cast<std::ptrdiff_t>(k));
        const SizeCurve without(request_.fit, std::move(rows), std::move(logs));
        p.crossValidatedPercent = 100.0 * (without.sizeAt(p.row) / p.size - 1.0);
        ssCross += *p.crossValidatedPercent * *p.crossValidatedPercent;
        ++nCross;
      }
      r.points.push_back(p);
    }
  }
  // The RMS pools the points of all ladder lanes.
  r.rmsPercent = std::sqrt(ss / static_cast<double>(r.points.size()));
  // The cross-validated RMS covers only the points that had a leave-one-out error.
  if (nCross > 0) r.crossValidatedRmsPercent = std::sqrt(ssCross / static_cast<double>(nCross));
  return r;
}

}  // namespace report
}  // namespace viraduve
