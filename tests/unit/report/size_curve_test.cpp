// Size curves against functions they must reproduce exactly, and their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "report/size_curve.h"
#include "viraduve/Exception.h"

namespace viraduve {
namespace report {
namespace {

struct CurveCase {
  const char* name;
  LadderFit fit;
  std::function<double(double)> truth;  // log10 size at a row
  bool exactBetweenPoints;              // the curve family holds the truth
  bool exactBeyond;                     // ... also outside the ladder rows
};

const std::vector<double> kRows = {10, 25, 47, 80, 120, 170, 230};

TEST(SizeCurve, ReproducesWhatItsFamilyHolds) {
  const auto line = [](double r) { return 4.0 - 0.01 * r; };
  const auto parabola = [](double r) { return 4.0 - 0.012 * r + 1.5e-5 * r * r; };
  const CurveCase cases[] = {
      {"log-linear on a line", LadderFit::LogLinear, line, true, true},
      {"quadratic on a parabola", LadderFit::Quadratic, parabola, true, true},
      {"quadratic on a line", LadderFit::Quadratic, line, true, true},
      // A natural spline through collinear points is that line, also beyond the ends.
      {"cubic spline on a line", LadderFit::CubicSpline, line, true, true},
      {"point-to-point on a line", LadderFit::PointToPoint, line, true, true},
      {"cubic spline on a parabola", LadderFit::CubicSpline, parabola, false, false},
      {"point-to-point on a parabola", LadderFit::PointToPoint, parabola, false, false},
  };
  for (const CurveCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> logs;
    for (double r : kRows) logs.push_back(c.truth(r));
    const SizeCurve curve(c.fit, kRows, logs);
    const bool interpolates = c.fit == LadderFit::CubicSpline || c.fit == LadderFit::PointToPoint;
    for (std::size_t i = 0; i < kRows.size(); ++i) {
      if (interpolates || c.exactBetweenPoints) EXPECT_NEAR(curve.logSizeAt(kRows[i]), logs[i], 1e-9);
    }
    for (double r : {17.0, 60.0, 200.0}) {
      if (c.exactBetweenPoints) EXPECT_NEAR(curve.logSizeAt(r), c.truth(r), 1e-9) << r;
      EXPECT_FALSE(curve.extrapolates(r));
    }
    for (double r : {0.0, 260.0}) {
      if (c.exactBeyond) EXPECT_NEAR(curve.logSizeAt(r), c.truth(r), 1e-9) << r;
      EXPECT_TRUE(curve.extrapolates(r));
    }
    EXPECT_NEAR(curve.sizeAt(47), std::pow(10.0, curve.logSizeAt(47)), 1e-6);
  }
}

TEST(SizeCurve, InterpolatingCurvesFollowABendBetterThanALine) {
  // A bend like agarose's: the line's error between the ladder bands is larger than the
  // spline's and the segments'.
  const auto bend = [](double r) { return 4.0 - 0.02 * r + 4e-5 * r * r; };
  std::vector<double> logs;
  for (double r : kRows) logs.push_back(bend(r));
  double worst[4] = {0, 0, 0, 0};
  const LadderFit fits[4] = {LadderFit::LogLinear, LadderFit::Quadratic, LadderFit::CubicSpline,
                             LadderFit::PointToPoint};
  for (int f = 0; f < 4; ++f) {
    const SizeCurve curve(fits[f], kRows, logs);
    for (double r = 10; r <= 230; r += 1)
      worst[f] = std::max(worst[f], std::fabs(curve.logSizeAt(r) - bend(r)));
  }
  EXPECT_LT(worst[1], 1e-9);  // the quadratic holds this bend exactly
  EXPECT_LT(worst[2], worst[0]);
  EXPECT_LT(worst[3], worst[0]);
  EXPECT_LT(worst[2], worst[3]);  // smooth data: the spline beats straight segments
}

TEST(SizeCurve, PointToPointIsStraightBetweenNeighbours) {
  const SizeCurve curve(LadderFit::PointToPoint, {10, 20, 40}, {3.0, 2.0, 1.0});
  EXPECT_DOUBLE_EQ(curve.logSizeAt(15), 2.5);
  EXPECT_DOUBLE_EQ(curve.logSizeAt(30), 1.5);
  EXPECT_DOUBLE_EQ(curve.logSizeAt(0), 4.0);   // first segment continued
  EXPECT_DOUBLE_EQ(curve.logSizeAt(60), 0.0);  // last segment continued
}

TEST(SizeCurve, RefusesTooFewOrCoincidentBands) {
  struct Refusal {
    LadderFit fit;
    std::vector<double> rows;
  } cases[] = {
      {LadderFit::LogLinear, {10}},
      {LadderFit::Quadratic, {10, 20}},
      {LadderFit::CubicSpline, {10, 10, 30}},
      {LadderFit::PointToPoint, {30, 20, 10}},
  };
  for (const Refusal& c : cases) {
    std::vector<double> logs(c.rows.size(), 1.0);
    EXPECT_THROW(SizeCurve(c.fit, c.rows, logs), Exception) << ladderFitName(c.fit);
  }
  EXPECT_NO_THROW(SizeCurve(LadderFit::CubicSpline, {10, 20}, {2.0, 1.0}));
}

}  // namespace
}  // namespace report
}  // namespace viraduve
