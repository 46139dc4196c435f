// Small statistics the report's sections share: least-squares lines, means, spreads, medians.
#pragma once

#include <optional>
#include <vector>

#include "viraduve/report.h"

namespace viraduve {
namespace report {

// Ordinary least squares y = intercept + slope x. Needs two points with different x; R^2 is
// unset when every y is the same.
std::optional<LineFit> fitLine(const std::vector<double>& x, const std::vector<double>& y);

double mean(const std::vector<double>& values);
// Sample standard deviation (n - 1); unset for fewer than two values.
std::optional<double> sampleSd(const std::vector<double>& values);
// The middle value (mean of the two middle values for an even count); values not empty.
double median(std::vector<double> values);

// Throws viraduve::Exception -4 "report request: <message>".
[[noreturn]] void refuse(const std::string& message);

}  // namespace report
}  // namespace viraduve
