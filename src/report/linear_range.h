// The linear range of a dilution series, and whether a target and its loading control keep
// one ratio across it.
#pragma once

#include "viraduve/report.h"

namespace viraduve {
namespace report {

// Reads load, value and saturated of each point; fills the fits, the range and each point's
// position, predicted value and deviation. See docs/report.md for the rule.
void analyseSeries(Series& series, double tolerance);

// The ratio target / control in the lanes where both have a value (points pair by position).
// Unset when fewer than two lanes have both.
std::optional<RatioReport> ratioOf(const Series& target, const Series& control, double tolerance);

}  // namespace report
}  // namespace viraduve
