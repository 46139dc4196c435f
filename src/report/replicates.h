// Replicate statistics of one band row: per group the mean, spread and fold change.
#pragma once

#include <string>
#include <vector>

#include "viraduve/report.h"

namespace viraduve {
namespace report {

// groups hold their names, lanes and values; fills the statistics, fold changes against the
// group named reference.
void summariseGroups(std::vector<GroupStats>& groups, const std::string& reference);

}  // namespace report
}  // namespace viraduve
