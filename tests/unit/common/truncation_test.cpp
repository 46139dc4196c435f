// Truncation toward zero to int for every double.
#include <gtest/gtest.h>

#include <limits>

#include "common/truncation.h"

namespace viraduve {
namespace {

TEST(TruncToInt, TowardZeroSaturatedNanZero) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int expected;
  } cases[] = {
      {2.9, 2},          {-2.9, -2},         {0.0, 0},           {-0.5, 0},
      {2147483646.9, 2147483646},             {2147483647.5, kMax}, {1e300, kMax}, {inf, kMax},
      {-2147483648.9, kMin},                  {-1e300, kMin},       {-inf, kMin},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  // Streaming the value names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(truncToInt(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace viraduve
