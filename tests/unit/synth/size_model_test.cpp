// The synthetic generator's size and response models, which the report's tests take as truth.
#include <gtest/gtest.h>

#include <cmath>

#include "size_model.h"

namespace viraduve {
namespace synth {
namespace {

TEST(MigrationModel, RowsAndSizesAreInverse) {
  for (double curvature : {0.0, 0.4, -0.3}) {
    for (double gradient : {0.0, 0.001}) {
      MigrationModel m;
      m.curvature = curvature;
      m.gradient = gradient;
      EXPECT_DOUBLE_EQ(m.rowOf(m.maxSize), m.topRow);
      EXPECT_NEAR(m.rowOf(m.minSize, 50.0), m.topRow + (m.bottomRow - m.topRow) * (1 + 50 * gradient), 1e-9);
      double previous = -1;
      for (double size : {9000.0, 3000.0, 700.0, 150.0}) {
        const double row = m.rowOf(size, -40.0);
        EXPECT_GT(row, previous) << "smaller sizes run further";
        previous = row;
        EXPECT_NEAR(m.sizeAt(row, -40.0), size, size * 1e-12);
      }
    }
  }
  MigrationModel straight;  // no curvature: rows linear in log size
  const double mid = straight.rowOf(1000.0);  // halfway between 10000 and 100 in log
  EXPECT_NEAR(mid, 0.5 * (straight.topRow + straight.bottomRow), 1e-9);
  MigrationModel bad;
  bad.curvature = 1.0;
  EXPECT_THROW(bad.rowOf(500.0), std::invalid_argument);
}

TEST(ResponseModel, LinearAndSaturating) {
  const ResponseModel linear{2.0e5, 0.0};
  EXPECT_DOUBLE_EQ(linear.volume(3.0), 6.0e5);
  const ResponseModel bending{2.0e5, 2.0};
  EXPECT_DOUBLE_EQ(bending.volume(2.0), 2.0e5);  // half the proportional 4e5 at the half load
  EXPECT_NEAR(bending.volume(2.0 / 9.0) / linear.volume(2.0 / 9.0), 0.9, 1e-12);
  EXPECT_THROW(linear.volume(-1.0), std::invalid_argument);
}

}  // namespace
}  // namespace synth
}  // namespace viraduve
