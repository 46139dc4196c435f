// Migration and response models for synthetic captures with known sizes and loads.
#include "size_model.h"

#include <cmath>
#include <stdexcept>

namespace viraduve {
namespace synth {

namespace {

void checkModel(const MigrationModel& m) {
  if (!(m.maxSize > m.minSize) || !(m.minSize > 0.0))
    throw std::invalid_argument("synth: migration model needs maxSize > minSize > 0");
  if (!(std::fabs(m.curvature) < 1.0))
    throw std::invalid_argument("synth: migration curvature must lie in (-1, 1)");
}

double spanAt(const MigrationModel& m, double x) {
  return (m.bottomRow - m.topRow) * (1.0 + m.gradient * x);
}

}  // namespace

double MigrationModel::rowOf(double size, double x) const {
  checkModel(*this);
  const double u = std::log(maxSize / size) / std::log(maxSize / minSize);
  const double migrated = u + curvature * u * (1.0 - u);
  return topRow + migrated * spanAt(*this, x);
}

double MigrationModel::sizeAt(double row, double x) const {
  checkModel(*this);
  const double migrated = (row - topRow) / spanAt(*this, x);
  // Inverse of m = u + c u (1 - u): c u^2 - (1 + c) u + m = 0, the root that is 0 at m = 0.
  double u = migrated;
  if (curvature != 0.0) {
    const double b = 1.0 + curvature;
    u = (b - std::sqrt(b * b - 4.0 * curvature * migrated)) / (2.0 * curvature);
  }
  return maxSize * std::pow(minSize / maxSize, u);
}

std::vector<BandPlan> bandsAtSizes(const MigrationModel& model, const std::vector<double>& sizes,
                                   double x, double sigma, double volume) {
  std::vector<BandPlan> bands;
  for (double s : sizes) {
    BandPlan b;
    b.row = model.rowOf(s, x);
    b.sigma = sigma;
    b.volume = volume;
    bands.push_back(b);
  }
  return bands;
}

double ResponseModel::volume(double load) const {
  if (load < 0.0) throw std::invalid_argument("synth: negative load");
  return halfLoad > 0.0 ? slope * load / (1.0 + load / halfLoad) : slope * load;
}

}  // namespace synth
}  // namespace viraduve
