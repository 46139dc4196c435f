// Band selection across lanes. A window picks the band nearest its middle (in rows, or in
// log size), so that one band per lane is followed even when a neighbour reaches into it.
#include "report/band_selection.h"

#include <algorithm>
#include <cmath>

namespace viraduve {
namespace report {

// Converted to double before the sum so that y1 + y2 cannot overflow int32; a box of rows 10 to 13
// has centre 11.5.
double centreRow(const Band2D& band) { return (static_cast<double>(band.y1) + band.y2) * 0.5; }

double laneCentreAt(const Lane2D& lane, double row) {
  // A lane with no height would divide by zero below, so its centre line is taken as the vertical
  // at x1.
  if (lane.y2 == lane.y1) return lane.x1;
  // Linear interpolation along the line from (x1, y1) to (x2, y2), extended past its ends for rows
  // outside it: with x 100 to 110 over rows 0 to 200, row 50 gives column 102.5.
  return lane.x1 + static_cast<double>(lane.x2 - lane.x1) * (row - lane.y1) /
                       static_cast<double>(lane.y2 - lane.y1);
}

std::vector<std::size_t> bandsOfChannel(const Lane2D& lane, uint32_t channel) {
  std::vector<std::size_t> positions;
  for (std::size_t k = 0; k < lane.bands.size(); ++k)
    if (lane.bands[k].channel == channel) positions.push_back(k);
  // The stable sort keeps the list order of bands whose centre rows are equal.
  std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
    return centreRow(lane.bands[a]) < centreRow(lane.bands[b]);
  });
  return positions;
}

std::optional<std::size_t> selectBand(
    const Lane2D& lane, const BandSelector& selector,
    const std::function<std::optional<double>(std::size_t)>& sizeOf) {
  const std::vector<std::size_t> candidates = bandsOfChannel(lane, selector.channel);
  if (selector.kind == BandSelector::Kind::Position) {
    // Position counts from the top among the channel's bands only; an index past the last gives no
    // band.
    if (selector.index < candidates.size()) return candidates[selector.index];
    return std::nullopt;
  }
  std::optional<std::size_t> best;
  double bestDistance = 0.0;
  for (std::size_t k : candidates) {
    double value;
    double middle;
    if (selector.kind == BandSelector::Kind::Rows) {
      value = centreRow(lane.bands[k]);
      middle = 0.5 * (selector.low + selector.high);
    } else {
      const std::optional<double> size = sizeOf(k);
      // A missing, zero, negative or NaN size is skipped, since the log distance below needs a
      // positive size.
      if (!size || !(*size > 0.0)) continue;
      value = *size;
      // The geometric middle makes the distance symmetric in log size: for a window of 100 to 1000
      // the middle is about 316, and 100 and 1000 lie equally far from it.
      middle = std::sqrt(selector.low * selector.high);
    }
    // Both window ends are inclusive.
    if (value < selector.low || value > selector.high) continue;
    const double distance = selector.kind == BandSelector::Kind::Rows
                                ? std::fabs(value - middle)
                                : std::fabs(std::log(value / middle));
    // The strict comparison keeps the earlier, higher band when two are equally near the middle.
    if (!best || distance < bestDistance) {
      best = k;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace report
}  // namespace viraduve
