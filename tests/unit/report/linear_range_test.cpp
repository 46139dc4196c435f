// The linear-range rule and the ratio test on series whose shape is known.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "report/linear_range.h"

namespace viraduve {
namespace report {
namespace {

// Lane i sits at loads[i], and values must be at least as long as loads. A NaN value leaves
// p.value unset, which marks a lane without a band. A saturated list shorter than loads leaves the
// remaining points unsaturated.
Series seriesOf(const std::vector<double>& loads, const std::vector<double>& values,
                const std::vector<bool>& saturated = {}) {
  Series s;
  for (std::size_t i = 0; i < loads.size(); ++i) {
    SeriesPoint p;
    p.lane.lane = i;
    p.load = loads[i];
    if (!std::isnan(values[i])) p.value = values[i];
    p.saturated = i < saturated.size() && saturated[i];
    s.points.push_back(p);
  }
  return s;
}

// Joins the points' positions with single spaces; the empty check keeps a space from leading the
// string.
std::string positions(const Series& s) {
  std::string out;
  for (const SeriesPoint& p : s.points) out += (out.empty() ? "" : " ") + p.position;
  return out;
}

// The loads double from 0.125 to 8. minLoad and maxLoad are the smallest and largest loads
// labelled inside; for example, the floor case has its first inside point at 0.5 and its last at
// 8.
TEST(LinearRange, PlacesEachPointByTheRule) {
  const double nan = std::nan("");
  const std::vector<double> loads = {0.125, 0.25, 0.5, 1, 2, 4, 8};
  struct Case {
    const char* name;
    std::vector<double> values;
    std::vector<bool> saturated;
    const char* expected;
    double minLoad, maxLoad;
  } cases[] = {
      {"proportional throughout", {125, 250, 500, 1000, 2000, 4000, 8000}, {},
       "inside inside inside inside inside inside inside", 0.125, 8},
      // Flat from load 2 on: 2 is still on the line only if within 15 % of it; it is not.
      {"hard plateau", {125, 250, 500, 1000, 1100, 1100, 1100}, {},
       "inside inside inside inside above above above", 0.125, 1},
      // The plateau is the longest straight run, but a flat line is not a proportional one.
      {"plateau longer than the rise", {125, 250, 500, 600, 600, 600, 600}, {},
       "inside inside inside above above above above", 0.125, 0.5},
      // A floor of 400 hides the two smallest loads.
      {"background floor", {400, 400, 500, 1000, 2000, 4000, 8000}, {},
       "below below inside inside inside inside inside", 0.5, 8},
      {"saturated bands never count", {125, 250, 500, 1000, 2000, 4000, 8000},
       {false, false, false, false, false, true, true},
       "inside inside inside inside inside saturated saturated", 0.125, 2},
      {"a lane without band", {125, nan, 500, 1000, 2000, 4000, 8000}, {},
       "inside missing inside inside inside inside inside", 0.125, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Series s = seriesOf(loads, c.values, c.saturated);
    // With tolerance 0.15 on the hard plateau, the line through the first loads predicts 2000 at
    // load 2. The measured 1100 is 45 % below that, so load 2 is labelled above.
    analyseSeries(s, 0.15);
    EXPECT_EQ(positions(s), c.expected);
    // Every case keeps enough inside points for a fit, and s.all is filled as well.
    ASSERT_TRUE(s.linear);
    EXPECT_DOUBLE_EQ(*s.minLoad, c.minLoad);
    EXPECT_DOUBLE_EQ(*s.maxLoad, c.maxLoad);
    ASSERT_TRUE(s.all);
  }
}

TEST(LinearRange, FitsAndDeviationsOfAnExactLine) {
  // The values rise 100 per load from 110, so the fit must give slope 100, intercept 10, r2 1 over
  // n = 4, and a zero deviation at every point.
  Series s = seriesOf({1, 2, 3, 4}, {110, 210, 310, 410});
  analyseSeries(s, 0.15);
  ASSERT_TRUE(s.linear);
  EXPECT_NEAR(s.linear->slope, 100.0, 1e-9);
  EXPECT_NEAR(s.linear->intercept, 10.0, 1e-9);
  EXPECT_NEAR(*s.linear->r2, 1.0, 1e-12);
  EXPECT_EQ(s.linear->n, 4u);
  for (const SeriesPoint& p : s.points) EXPECT_NEAR(*p.deviation, 0.0, 1e-12);
}

TEST(LinearRange, ReplicatesAtALoadStayTogether) {
  // Two lanes per load; the plateau starts at load 8 for both.
  Series s = seriesOf({1, 1, 2, 2, 4, 4, 8, 8}, {100, 104, 200, 196, 400, 404, 500, 490});
  analyseSeries(s, 0.15);
  EXPECT_EQ(positions(s), "inside inside inside inside inside inside above above");
}

TEST(LinearRange, NeedsThreeLoadLevels) {
  // Four points but only two load levels, 1 and 2: there is no fit and every point is
  // undetermined, yet s.all is still set.
  Series s = seriesOf({1, 1, 2, 2}, {100, 101, 200, 201});
  analyseSeries(s, 0.15);
  EXPECT_FALSE(s.linear);
  EXPECT_EQ(positions(s), "undetermined undetermined undetermined undetermined");
  EXPECT_TRUE(s.all);
}

TEST(LoadingControlRatio, ProportionalOnlyWhileBothGrowTogether) {
  // The control is 100 per unit of load. together is three times the control at every load, and
  // flattening drops below that at loads 2 and 4.
  const std::vector<double> loads = {0.5, 1, 2, 4};
  Series control = seriesOf(loads, {50, 100, 200, 400});
  Series together = seriesOf(loads, {150, 300, 600, 1200});
  Series flattening = seriesOf(loads, {150, 300, 500, 600});
  for (Series* s : {&control, &together, &flattening}) analyseSeries(*s, 0.15);

  // The ratios are 3, 3, 3, 3, giving a median of 3, a CV of 0, no change per doubling, and every
  // point inside both series' ranges.
  const std::optional<RatioReport> good = ratioOf(together, control, 0.15);
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->proportional);
  EXPECT_DOUBLE_EQ(good->median, 3.0);
  EXPECT_NEAR(*good->cvPercent, 0.0, 1e-9);
  EXPECT_NEAR(*good->changePerDoubling, 0.0, 1e-12);
  for (const RatioPoint& p : good->points) EXPECT_TRUE(p.insideBoth);

  // The ratios are 150/50 = 3, 300/100 = 3, 500/200 = 2.5 and 600/400 = 1.5, so they fall as the
  // load doubles and the report is not proportional.
  const std::optional<RatioReport> bad = ratioOf(flattening, control, 0.15);
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->proportional);
  EXPECT_LT(*bad->changePerDoubling, -0.1);  // the ratio falls as the load grows
  EXPECT_DOUBLE_EQ(bad->points[3].ratio, 1.5);

  // Only the first lane has a value, so only one lane has both series and ratioOf returns nothing.
  Series lone = seriesOf(loads, {150, std::nan(""), std::nan(""), std::nan("")});
  EXPECT_FALSE(ratioOf(lone, control, 0.15)) << "one lane with both says nothing";
}

}  // namespace
}  // namespace report
}  // namespace viraduve
