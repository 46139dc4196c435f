// The report's request and frames documents: what they decode to and what they refuse.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "api/report_documents.h"
#include "viraduve/Exception.h"

namespace viraduve {
namespace api {
namespace {

// Every test in this file parses through parseReportDocument rather than a bare reader, so a text
// it rejects fails the calling test with the reader's errors. It must accept NaN, which kFrame
// uses.
Json::Value parse(const std::string& text) {
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(parseReportDocument(text, root, "Failed to parse", errors)) << errors;
  return root;
}

// Returns the message of the Exception that decodeReportRequest throws, after checking its code is
// -4. A request that decodes yields "(accepted)", which contains none of the expected fragments.
// Exceptions of any other type propagate and fail the test.
std::string refusal(const std::string& text) {
  try {
    decodeReportRequest(parse(text));
  } catch (const Exception& e) {
    EXPECT_EQ(e.code, -4);
    return e.message;
  }
  return "(accepted)";
}

// All sections are decoded at once. The preset is written in mixed case and decodes to lower case,
// and it supplies the unit "bp" and ten sizes, so the sizes come from the preset rather than the
// request. The bare lane 0 takes the ladder's frame 1, and lane 7 keeps its bands in the given
// order 2, 0, 1.
TEST(ReportRequest, DecodesEverySection) {
  const report::ReportRequest r = decodeReportRequest(parse(R"({
    "saturationThreshold": 0.01, "saturationLevel": 65000,
    "ladder": {"frame": 1, "lanes": [0, {"lane": 7, "bands": [2, 0, 1]}], "preset": "NEB-1kb",
               "fit": "cubic-spline", "channel": 1},
    "linearRange": [{"lanes": [{"lane": 1, "load": 0.5}, {"frame": 2, "lane": 3, "load": 1}],
                     "target": {"band": 2}, "control": {"rows": [40, 50], "channel": 1},
                     "measure": "volume", "tolerance": 0.2}],
    "replicates": {"frame": 1, "groups": [{"name": "a", "lanes": [1, 2]}, {"name": "b", "lanes": [3]}],
                   "reference": "b", "rows": [{"name": "p53", "sizes": [48, 56]}], "normalised": false},
    "profiles": {"channels": [1], "radius": 12}
  })"));
  EXPECT_DOUBLE_EQ(r.saturationThreshold, 0.01);
  // saturationLevel is optional and is present only because the request names it.
  EXPECT_EQ(*r.saturationLevel, 65000);
  ASSERT_EQ(r.ladders.size(), 1u);
  const report::LadderRequest& l = r.ladders[0];
  EXPECT_EQ(std::make_tuple(l.preset, l.unit, l.sizes.size(), l.fit, l.channel),
            std::make_tuple(std::string("neb-1kb"), std::string("bp"), std::size_t{10},
                            report::LadderFit::CubicSpline, 1u));
  ASSERT_EQ(l.lanes.size(), 2u);
  EXPECT_EQ(std::tie(l.lanes[0].lane.frame, l.lanes[1].lane.lane, l.lanes[1].bands),
            std::make_tuple(1u, 7u, std::vector<std::size_t>{2, 0, 1}));

  ASSERT_EQ(r.linearRanges.size(), 1u);
  const report::LinearRangeRequest& lr = r.linearRanges[0];
  // The second point names frame 2 itself; the first point's load of 0.5 is kept exactly.
  EXPECT_EQ(lr.points[1].lane.frame, 2u);
  EXPECT_DOUBLE_EQ(lr.points[0].load, 0.5);
  // A selector takes its role, "target" or "control", as its name. "band" selects the Position
  // kind and "rows" the Rows kind, and the control keeps its own channel 1.
  EXPECT_EQ(std::tie(lr.target.kind, lr.target.name, lr.control->kind, lr.control->name,
                     lr.control->channel, lr.measure),
            std::make_tuple(report::BandSelector::Kind::Position, std::string("target"),
                            report::BandSelector::Kind::Rows, std::string("control"), 1u,
                            report::Measure::Volume));
  EXPECT_DOUBLE_EQ(lr.tolerance, 0.2);

  // Group lanes given as bare numbers take the section's frame 1. A row listed by "sizes" becomes
  // a Sizes selector under its own name.
  const report::ReplicatesRequest& rep = *r.replicates;
  EXPECT_EQ(std::tie(rep.groups[0].lanes[1].frame, rep.reference, rep.rows[0].name,
                     rep.rows[0].kind, rep.normalised),
            std::make_tuple(1u, std::string("b"), std::string("p53"),
                            report::BandSelector::Kind::Sizes, false));
  EXPECT_EQ(std::tie(r.profiles->channels, r.profiles->radius),
            std::make_tuple(std::vector<uint32_t>{1}, 12u));
}

// An empty request decodes to a zero threshold and leaves every optional section absent;
// "profiles": false also leaves profiles absent.
TEST(ReportRequest, DefaultsAndShortForms) {
  const report::ReportRequest none = decodeReportRequest(parse("{}"));
  EXPECT_DOUBLE_EQ(none.saturationThreshold, 0.0);
  EXPECT_TRUE(!none.saturationLevel && none.ladders.empty() && !none.replicates && !none.profiles);
  EXPECT_FALSE(decodeReportRequest(parse(R"({"profiles": false})")).profiles);
  const report::ReportRequest r = decodeReportRequest(
      parse(R"({"profiles": true, "ladder": {"lanes": [0], "sizes": [500, 200, 100]}})"));
  // With "sizes" instead of a preset, the unit stays empty and the sizes keep their given order.
  // With no "fit", the fit is log-linear, and "profiles": true gives the default radius of 30.
  EXPECT_EQ(std::tie(r.profiles->radius, r.ladders[0].fit, r.ladders[0].unit, r.ladders[0].sizes),
            std::make_tuple(30u, report::LadderFit::LogLinear, std::string(),
                            std::vector<double>{500, 200, 100}));
}

// Messages are matched by fragment, so each case pins only the dotted path of the offending member
// and the reason. The linearRange cases pass a single object instead of a list, and their paths
// show it is read as the one entry with no index. Empty lanes there go on to the target's checks,
// while an empty ladder lane list is refused on its own.
TEST(ReportRequest, RefusalsNameTheMemberAndWhy) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"ladders": {}})", "unknown member \"ladders\" in request"},
      {R"({"ladder": {"lanes": [0], "preset": "nope"}})", "request.ladder.preset names no preset (known: neb-1kb-plus"},
      {R"({"ladder": {"lanes": [0], "preset": "neb-1kb", "sizes": [1, 2]}})", "takes \"preset\" or \"sizes\", not both"},
      {R"({"ladder": {"lanes": [0]}})", "needs \"preset\" or \"sizes\""},
      {R"({"ladder": {"lanes": [], "sizes": [2, 1]}})", "must list at least one ladder lane"},
      {R"({"ladder": {"lanes": [-1], "sizes": [2, 1]}})", "request.ladder.lanes[0] must be a whole number from 0"},
      {R"({"ladder": {"lanes": [0], "sizes": [2, "1"]}})", "request.ladder.sizes[1] must be a number"},
      {R"({"ladder": {"lanes": [0], "sizes": [2, 1], "fit": "cubic"}})", "request.ladder.fit must be \"log-linear\""},
      {R"({"linearRange": {"lanes": [{"lane": 0, "load": 1}]}})", "needs a \"target\" band"},
      {R"({"linearRange": {"lanes": [{"lane": 0}], "target": {"band": 0}}})", "request.linearRange.lanes[0].load must be a number"},
      {R"({"linearRange": {"lanes": [], "target": {"band": 0, "rows": [1, 2]}}})", "must name exactly one of"},
      {R"({"linearRange": {"lanes": [], "target": {"rows": [1]}}})", "must be a list of two numbers"},
      {R"({"replicates": {"groups": [{"lanes": [1]}]}})", "request.replicates.groups[0].name must be a non-empty text"},
      {R"({"replicates": {"groups": [], "measure": "density"}})", "request.replicates.measure must be"},
      {R"({"profiles": {"radius": 0}})", "request.profiles.radius must be at least 1"},
      {R"({"saturationThreshold": "0.1"})", "request.saturationThreshold must be a number"},
      {R"([1, 2])", "request must be an object"},
  };
  // A case that wrongly decodes fails here, with "(accepted)" shown as the message it gave.
  for (const Case& c : cases) {
    const std::string message = refusal(c.text);
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.text << "\n gave: " << message;
  }
}

// One frame with one lane and one band, in the analysisFrame form. The band's purity_band is NaN,
// and the lane's width and norm_factor are carried through to cloudLanes.
const char kFrame[] = R"({"x1": 1, "y1": 2, "x2": 90, "y2": 80, "uid": "f",
  "roiList": [{"lane": {"x1": 10, "y1": 2, "x2": 12, "y2": 80, "width": 9, "uid": "l0", "norm_factor": 0.5},
               "bands": [{"x1": 6, "y1": 20, "x2": 14, "y2": 25, "channel": 0, "uid": "b0", "purity_band": NaN}]}]})";

// The three shapes are a single analysisFrame object, a list of such objects, and a
// frameLanesBands list whose roi holds the frame and whose lanes repeat the roiList entry. All
// three decode to the same first frame, with lanes2d carrying the geometry and cloudLanes the uid
// and norm_factor.
TEST(ReportFrames, TakesEveryShapeTheAnalysesUse) {
  const std::string frame = kFrame;
  const std::string answerLane =
      R"({"lane": {"x1": 10, "y1": 2, "x2": 12, "y2": 80, "width": 9, "uid": "l0", "norm_factor": 0.5},
          "bands": [{"x1": 6, "y1": 20, "x2": 14, "y2": 25, "channel": 0, "uid": "b0", "purity_band": NaN}]})";
  const std::string shapes[] = {
      R"({"analysisFrame": )" + frame + "}",
      R"([{"analysisFrame": )" + frame + R"(}, {"analysisFrame": )" + frame + "}]",
      R"({"frameLanesBands": [{"roi": {"x1": 1, "y1": 2, "x2": 90, "y2": 80, "uid": "f"}, "lanes": [)" +
          answerLane + "]}]}",
  };
  // Each analysisFrame object gives one frame, and so does each frameLanesBands entry, so the list
  // of two objects gives 2.
  const std::size_t expectedFrames[] = {1, 2, 1};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Analysis d = decodeAnyFrames(parse(shapes[i]));
    ASSERT_EQ(d.rois.size(), expectedFrames[i]);
    EXPECT_EQ(d.rois[0].x2, 90);
    ASSERT_EQ(d.lanes2d[0].size(), 1u);
    EXPECT_EQ(d.lanes2d[0][0].bands[0].y2, 25);
    EXPECT_EQ(d.cloudLanes[0][0].bands[0].uid, "b0");
    EXPECT_DOUBLE_EQ(d.cloudLanes[0][0].norm_factor, 0.5);
  }
}

// Each of these throws Exception instead of decoding to zero frames: empty objects and lists, a
// frameLanesBands that is empty or not a list, an analysisFrame that is a list, list entries
// without analysisFrame, a bare number, and lanes that are not a list.
TEST(ReportFrames, RefusesOtherShapes) {
  for (const char* text : {"{}", "[]", R"({"frameLanesBands": []})", R"({"frameLanesBands": {}})",
                           R"({"analysisFrame": []})", R"([{"frame": {}}])", "3",
                           R"({"frameLanesBands": [{"roi": {}, "lanes": 3}]})"}) {
    EXPECT_THROW(decodeAnyFrames(parse(text)), Exception) << text;
  }
}

// A text the reader cannot finish makes parseReportDocument return false and fill errors with the
// reader's reason. It also prints the given prefix as the very first line of stdout.
TEST(ReportDocuments, ParsingFailsWithTheReadersReason) {
  Json::Value root;
  std::string errors;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(parseReportDocument("{\"a\": ", root, "Failed to parse report request", errors));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(errors.empty());
  EXPECT_EQ(log.rfind("Failed to parse report request\n", 0), 0u) << log;
}

}  // namespace
}  // namespace api
}  // namespace viraduve
