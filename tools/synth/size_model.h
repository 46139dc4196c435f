// Sizes and amounts for synthetic gels: bands placed at known sizes by a migration model,
// and band volumes of dilution series with linear or saturating responses.
#pragma once

#include <vector>

#include "synth.h"

namespace viraduve {
namespace synth {

// Where a band of a given size stops, relative to the frame's top edge. Let
// u = (log maxSize - log size) / (log maxSize - log minSize), 0 at maxSize and 1 at minSize;
// the migrated fraction is m = u + curvature * u * (1 - u) (|curvature| < 1 keeps it
// monotonic; 0 gives rows linear in log size, > 0 spreads the large sizes as agarose does)
// and row = topRow + m * (bottomRow - topRow) * (1 + gradient * (x - centreX)), so a gel may
// run faster on one side (gradient per pixel of distance from the frame's centre column).
struct MigrationModel {
  double maxSize = 10000.0;
  double minSize = 100.0;
  double topRow = 40.0;
  double bottomRow = 400.0;
  double curvature = 0.0;
  double gradient = 0.0;

  // x: the lane's centre column relative to the frame's centre column.
  double rowOf(double size, double x = 0.0) const;
  double sizeAt(double row, double x = 0.0) const;
};

// Bands at the given sizes, in a lane whose centre lies x from the frame's centre column.
std::vector<BandPlan> bandsAtSizes(const MigrationModel& model, const std::vector<double>& sizes,
                                   double x, double sigma, double volume);

// Band volume as a function of the relative load: linear (volume = slope * load), or
// saturating like a signal that runs out of substrate or binding sites
// (volume = slope * load / (1 + load / halfLoad), which bends 1/(1 + halfLoad/load) below the
// line: 10 % below it at load = halfLoad / 9).
struct ResponseModel {
  double slope = 1.0e6;
  double halfLoad = 0.0;  // 0: linear
  double volume(double load) const;
};

}  // namespace synth
}  // namespace viraduve
