// The decoders of the parts only one call reads: the total-protein frame list, the
// rolling-ball radii and the region call's background region.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "api/request_decoding.h"

namespace viraduve {
namespace api {
namespace {

// Inputs come from a plain Json::Reader with its default settings. A text it cannot read fails the
// calling test, but root is still returned as the reader left it.
Json::Value parse(const std::string& text) {
  Json::Value root;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, root)) << text;
  return root;
}

TEST(DecodeTpnFrameList, RangeComesFromTheFirstNamedLane) {
  const auto frames = decodeTpnFrameList(parse(R"([
      {"analysisFrameRoi": {"x1": 1, "y1": 2, "x2": 30, "y2": 40}, "uid": "F", "channel": 1,
       "normalizeLanes": [
          {"uid": "a", "laneVolTop": {"y1": 7}, "laneVolBottom": {"y2": 33},
           "laneRoi": {"x1": 5, "y1": 2, "x2": 5, "y2": 40}},
          {"uid": "b", "laneVolTop": {"y1": 99}, "laneVolBottom": {"y2": 100},
           "laneRoi": {"x1": 9, "y1": 2, "x2": 9, "y2": 40}}]},
      {"uid": "G"}])"));
  ASSERT_EQ(frames.size(), 2u);
  const TpnFrame& f = frames[0];
  // The second lane's range is not read.
  EXPECT_EQ(std::tie(f.analysisFrameRoi.x2, f.analysisFrameRoi.y2, f.uid, f.channel,
                     f.verticalRange[0], f.verticalRange[1]),
            std::make_tuple(30u, 40u, std::string("F"), 1u, 7u, 33u));
  ASSERT_EQ(f.normalizeLanes.size(), 2u);
  EXPECT_EQ(f.normalizeLanes[1].uid, "b");
  EXPECT_EQ(f.normalizeLanes[1].laneRoi.x1, 9u);
  // A frame without lanes: an empty range and no lanes.
  EXPECT_EQ(frames[1].verticalRange[0], 0);
  EXPECT_TRUE(frames[1].normalizeLanes.empty());
  // A negative channel does not fit the unsigned field and throws Json::LogicError, the error
  // jsoncpp raises for an out-of-range conversion.
  EXPECT_THROW(decodeTpnFrameList(parse(R"([{"channel": -1}])")), Json::LogicError);
}

// Entries are read in list order, one setting each; a null value, as for an absent list, decodes
// to no settings.
TEST(DecodeRollingBallSettings, OneRadiusPerEntryInOrder) {
  const auto settings =
      decodeRollingBallSettings(parse(R"([{"channel": 1, "radius": 25}, {"radius": 40}])"));
  ASSERT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings[0].channel, 1u);
  EXPECT_EQ(settings[0].radius, 25u);
  EXPECT_EQ(settings[1].channel, 0u);  // missing keys read as 0
  EXPECT_EQ(settings[1].radius, 40u);
  EXPECT_TRUE(decodeRollingBallSettings(Json::Value()).empty());
  EXPECT_THROW(decodeRollingBallSettings(parse(R"([{"radius": -3}])")), Json::LogicError);
}

// The circle_b flag alone picks the kind. Circle fields without it, as in the first case, still
// give a rectangle. With it set, the rectangle fields are ignored, so x1 99 leaves no trace. An
// empty object gives a zero rectangle.
TEST(DecodeBackgroundRegion, CircleOnlyWhenTheFlagSaysSo) {
  const struct {
    const char* text;
    BackgroundRegion::Kind kind;
    int a, b, c, d;  // x1 y1 x2 y2 of a rectangle; x y radius of a circle
  } cases[] = {
      {R"({"x1": 3, "y1": 4, "x2": 50, "y2": 60, "x": 9, "circle_radius": 9})",
       BackgroundRegion::Kind::Rectangle, 3, 4, 50, 60},
      {R"({"circle_b": false, "x1": 1, "y1": 2, "x2": 3, "y2": 4})",
       BackgroundRegion::Kind::Rectangle, 1, 2, 3, 4},
      {R"({"circle_b": true, "x": 20, "y": 30, "circle_radius": 7, "x1": 99})",
       BackgroundRegion::Kind::Circle, 20, 30, 7, 0},
      {R"({})", BackgroundRegion::Kind::Rectangle, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const BackgroundRegion r = decodeBackgroundRegion(parse(c.text));
    ASSERT_EQ(r.kind, c.kind) << c.text;
    const bool circle = c.kind == BackgroundRegion::Kind::Circle;
    // Both kinds are compared as four numbers, with the circle padded by 0, so one table row fits
    // either kind.
    EXPECT_EQ((circle ? std::vector<int>{r.circle.x, r.circle.y, r.circle.radius, 0}
                      : std::vector<int>{r.rect.x1, r.rect.y1, r.rect.x2, r.rect.y2}),
              (std::vector<int>{c.a, c.b, c.c, c.d}))
        << c.text;
  }
  // A negative coordinate is refused with Json::LogicError rather than decoded.
  EXPECT_THROW(decodeBackgroundRegion(parse(R"({"x1": -1})")), Json::LogicError);
}

}  // namespace
}  // namespace api
}  // namespace viraduve
