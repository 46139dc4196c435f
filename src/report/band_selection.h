// Finding bands in lanes: the bands of one channel in top-to-bottom order, and the band a
// selector picks (by position, by a row window or by a size window).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "viraduve/records.h"
#include "viraduve/report.h"

namespace viraduve {
namespace report {

// The centre row of a band box.
double centreRow(const Band2D& band);
// The column of the lane's centre line at a row (a lane without height is vertical at x1).
double laneCentreAt(const Lane2D& lane, double row);

// Positions in lane.bands of the bands of channel, ordered by centre row (list order on ties).
std::vector<std::size_t> bandsOfChannel(const Lane2D& lane, uint32_t channel);

// The band the selector picks in the lane, if any. sizeOf gives a band's size (by position);
// it is only asked for Kind::Sizes.
std::optional<std::size_t> selectBand(
    const Lane2D& lane, const BandSelector& selector,
    const std::function<std::optional<double>(std::size_t)>& sizeOf);

}  // namespace report
}  // namespace viraduve
