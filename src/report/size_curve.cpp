// Size curves through ladder bands. Sizes are read in log10 because migration is close to
// linear in the logarithm of the size over a gel's useful range; the four curves differ in how
// they follow the remaining bend:
// - log-linear: least-squares line (no bend; residuals show how far the gel departs from it);
// - quadratic: least-squares parabola;
// - cubic spline: natural cubic spline through every band;
// - point-to-point: straight segments between neighbouring bands.
// Beyond the first and last band the interpolating curves continue as straight lines with
// their end slopes (a natural spline has no curvature at its ends).
#include "report/size_curve.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "report/statistics.h"

namespace viraduve {
namespace report {

namespace {

// Least-squares polynomial of the given degree in t; the normal equations are small and, with
// t centred and scaled, well conditioned. Gaussian elimination with partial pivoting.
std::vector<double> polynomialFit(const std::vector<double>& t, const std::vector<double>& y,
                                  std::size_t degree) {
  const std::size_t m = degree + 1;
  std::vector<std::vector<double>> a(m, std::vector<double>(m + 1, 0.0));
  for (std::size_t i = 0; i < t.size(); ++i) {
    std::vector<double> powers(2 * m - 1, 1.0);
    for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = powers[k - 1] * t[i];
    for (std::size_t r = 0; r < m; ++r) {
      for (std::size_t c = 0; c < m; ++c) a[r][c] += powers[r + c];
      a[r][m] += powers[r] * y[i];
    }
  }
  for (std::size_t col = 0; col < m; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < m; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    std::swap(a[col], a[pivot]);
    if (a[col][col] == 0.0) refuse("the ladder rows do not determine the fit");
    for (std::size_t r = 0; r < m; ++r) {
      if (r == col) continue;
      const double f = a[r][col] / a[col][col];
      for (std::size_t c = col; c <= m; ++c) a[r][c] -= f * a[col][c];
    }
  }
  std::vector<double> coefficients(m);
  for (std::size_t r = 0; r < m; ++r) coefficients[r] = a[r][m] / a[r][r];
  return coefficients;
}

// Second derivatives of the natural cubic spline through (x, y) (tridiagonal system).
std::vector<double> naturalSplineCurvature(const std::vector<double>& x,
                                           const std::vector<double>& y) {
  const std::size_t n = x.size();
  std::vector<double> m(n, 0.0);
  if (n < 3) return m;
  std::vector<double> diag(n, 0.0), upper(n, 0.0), rhs(n, 0.0);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double h0 = x[i] - x[i - 1];
    const double h1 = x[i + 1] - x[i];
    diag[i] = 2.0 * (h0 + h1);
    upper[i] = h1;
    rhs[i] = 6.0 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
  }
  // Forward sweep (the lower diagonal equals the previous upper one), then back substitution.
  for (std::size_t i = 2; i + 1 < n; ++i) {
    const double f = (x[i] - x[i - 1]) / diag[i - 1];
    diag[i] -= f * upper[i - 1];
    rhs[i] -= f * rhs[i - 1];
  }
  for (std::size_t i = n - 1; i-- > 1;) m[i] = (rhs[i] - upper[i] * m[i + 1]) / diag[i];
  return m;
}

}  // namespace

std::size_t SizeCurve::minimumPoints(LadderFit fit) { return fit == LadderFit::Quadratic ? 3 : 2; }

SizeCurve::SizeCurve(LadderFit fit, std::vector<double> rows, std::vector<double> logSizes)
    : fit_(fit), rows_(std::move(rows)), logs_(std::move(logSizes)) {
  if (rows_.size() != logs_.size() || rows_.size() < minimumPoints(fit_)) {
    refuse(std::string("the ") + ladderFitName(fit_) + " fit needs at least " +
           std::to_string(minimumPoints(fit_)) + " ladder bands");
  }
  for (std::size_t i = 1; i < rows_.size(); ++i) {
    if (!(rows_[i] > rows_[i - 1])) refuse("two ladder bands share a centre row");
  }
  switch (fit_) {
    case LadderFit::LogLinear:
    case LadderFit::Quadratic: {
      centre_ = mean(rows_);
      scale_ = std::max(1.0, (rows_.back() - rows_.front()) * 0.5);
      std::vector<double> t;
      for (double r : rows_) t.push_back((r - centre_) / scale_);
      coefficients_ = polynomialFit(t, logs_, fit_ == LadderFit::LogLinear ? 1 : 2);
      break;
    }
    case LadderFit::CubicSpline:
      curvature_ = naturalSplineCurvature(rows_, logs_);
      break;
    case LadderFit::PointToPoint:
      break;
  }
}

double SizeCurve::logSizeAt(double row) const {
  switch (fit_) {
    case LadderFit::LogLinear:
    case LadderFit::Quadratic: {
      const double t = (row - centre_) / scale_;
      double v = 0.0;
      for (std::size_t k = coefficients_.size(); k-- > 0;) v = v * t + coefficients_[k];
      return v;
    }
    case LadderFit::CubicSpline:
      return splineAt(row);
    case LadderFit::PointToPoint:
      return pointToPointAt(row);
  }
  return 0.0;
}

double SizeCurve::sizeAt(double row) const { return std::pow(10.0, logSizeAt(row)); }

double SizeCurve::splineAt(double row) const {
  const std::size_t n = rows_.size();
  const std::vector<double>& x = rows_;
  const std::vector<double>& y = logs_;
  const std::vector<double>& m = curvature_;
  if (row <= x.front()) {
    const double h = x[1] - x[0];
    const double slope = (y[1] - y[0]) / h - h * (2.0 * m[0] + m[1]) / 6.0;
    return y[0] + slope * (row - x[0]);
  }
  if (row >= x.back()) {
    const double h = x[n - 1] - x[n - 2];
    const double slope = (y[n - 1] - y[n - 2]) / h + h * (2.0 * m[n - 1] + m[n - 2]) / 6.0;
    return y[n - 1] + slope * (row - x[n - 1]);
  }
  const std::size_t i = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), row) - x.begin()) - 1;
  const double h = x[i + 1] - x[i];
  const double a = (x[i + 1] - row) / h;
  const double b = (row - x[i]) / h;
  return a * y[i] + b * y[i + 1] + ((a * a * a - a) * m[i] + (b * b * b - b) * m[i + 1]) * h * h / 6.0;
}

double SizeCurve::pointToPointAt(double row) const {
  const std::vector<double>& x = rows_;
  std::size_t i;
  if (row <= x.front()) {
    i = 0;
  } else if (row >= x.back()) {
    i = x.size() - 2;
  } else {
    i = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), row) - x.begin()) - 1;
  }
  const double f = (row - x[i]) / (x[i + 1] - x[i]);
  return logs_[i] + f * (logs_[i + 1] - logs_[i]);
}

}  // namespace report
}  // namespace viraduve
