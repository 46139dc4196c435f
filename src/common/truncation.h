// Truncation toward zero to int, defined for every double: the plain conversion is undefined
// for NaN and for values beyond the int range, which request values and scaled sizes can reach.
#pragma once

#include <cmath>
#include <limits>

namespace viraduve {

// static_cast<int> for values inside the int range; beyond it the value saturates, NaN gives 0.
inline int truncToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

}  // namespace viraduve
