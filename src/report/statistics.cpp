// Least-squares lines and summary statistics for the report.
#include "report/statistics.h"

#include <algorithm>
#include <cmath>

#include "viraduve/Exception.h"

namespace viraduve {
namespace report {

// For x {1, 2, 3} and y {2, 4, 7}: sxx = 2, sxy = 5, slope = 2.5, intercept = 13/3 - 5 ≈ -0.667.
std::optional<LineFit> fitLine(const std::vector<double>& x, const std::vector<double>& y) {
  const std::size_t n = x.size();
  if (n < 2 || y.size() != n) return std::nullopt;
  const double mx = mean(x);
  const double my = mean(y);
  double sxx = 0.0, sxy = 0.0, syy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (y[i] - my);
    syy += (y[i] - my) * (y[i] - my);
  }
  // All x equal leaves the slope undefined, so there is no fit.
  if (sxx == 0.0) return std::nullopt;
  LineFit fit;
  fit.n = n;
  fit.slope = sxy / sxx;
  fit.intercept = my - fit.slope * mx;
  // When every y is the same, syy is zero and r2 keeps whatever value a default LineFit holds.
  if (syy > 0.0) {
    double sse = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double r = y[i] - (fit.intercept + fit.slope * x[i]);
      sse += r * r;
    }
    fit.r2 = 1.0 - sse / syy;
  }
  return fit;
}

double mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

std::optional<double> sampleSd(const std::vector<double>& values) {
  if (values.size() < 2) return std::nullopt;
  const double m = mean(values);
  double ss = 0.0;
  for (double v : values) ss += (v - m) * (v - m);
  return std::sqrt(ss / static_cast<double>(values.size() - 1));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // After sorting, {3, 1, 4, 2} becomes {1, 2, 3, 4} and gives 0.5 × (2 + 3) = 2.5.
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

void refuse(const std::string& message) {
  // Every refusal from the report code surfaces as this one exception code, with the message
  // carrying the reason.
  throw Exception(-4, "report request: " + message, "viraduve::report::makeReport", "report", 0);
}

}  // namespace report
}  // namespace viraduve
