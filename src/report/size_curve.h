// The curve that reads a size from a band's row: log10(size) as a function of the centre row,
// fitted to (or drawn through) the ladder bands.
#pragma once

#include <cstddef>
#include <vector>

#include "viraduve/report.h"

namespace viraduve {
namespace report {

class SizeCurve {
 public:
  // rows strictly increasing, one log10(size) per row, at least minimumPoints(fit) of them
  // (refused otherwise).
  SizeCurve(LadderFit fit, std::vector<double> rows, std::vector<double> logSizes);

  double logSizeAt(double row) const;
  double sizeAt(double row) const;
  // Whether row lies outside the ladder's rows (the size is then extrapolated).
  bool extrapolates(double row) const { return row < rows_.front() || row > rows_.back(); }

  static std::size_t minimumPoints(LadderFit fit);

 private:
  double splineAt(double row) const;
  double pointToPointAt(double row) const;

  LadderFit fit_;
  std::vector<double> rows_;
  std::vector<double> logs_;
  // Log-linear and quadratic: polynomial coefficients in t = (row - centre_) / scale_.
  std::vector<double> coefficients_;
  double centre_ = 0.0;
  double scale_ = 1.0;
  // Cubic spline: second derivatives at the rows (natural: zero at both ends).
  std::vector<double> curvature_;
};

}  // namespace report
}  // namespace viraduve
