// The pairing of a total-protein request with the analysed frames.
#include <gtest/gtest.h>

#include "api/tpn_request.h"
#include "test_support.h"

namespace viraduve {
namespace {

using test::laneAt;

// buildWorkingFrames gives one lane list per requested frame. The first request names the lanes at
// x 30, 10 and 10 and gets 10, 10, 30: the frame's order, with the twice-named lane repeated and
// lane 20 left out. The second request's frame ends at y 98, matches no analysed frame and yields
// nothing.
TEST(TpnRequest, WorkingFramesRepeatLanesNamedTwiceAndSkipUnnamedOnes) {
  const ROI frame{0, 0, 99, 99};
  const std::vector<Lane2D> lanes = {laneAt(10, 0, 10, 99, 5), laneAt(20, 0, 20, 99, 5),
                                     laneAt(30, 0, 30, 99, 5)};
  auto request = [](const ROI& r, std::vector<Lane2D> named) {
    api::TpnFrame f;
    f.analysisFrameRoi = {uint32_t(r.x1), uint32_t(r.x2), uint32_t(r.y1), uint32_t(r.y2)};
    for (const Lane2D& l : named) {
      f.normalizeLanes.push_back({"", {uint32_t(l.x1), uint32_t(l.x2), uint32_t(l.y1), uint32_t(l.y2)}});
    }
    return f;
  };
  const auto working = api::buildWorkingFrames(
      {frame}, {lanes},
      {request(frame, {lanes[2], lanes[0], lanes[0]}), request(ROI{0, 0, 99, 98}, {lanes[0]})});
  ASSERT_EQ(working.size(), 2u);
  ASSERT_EQ(working[0].size(), 3u);  // in the frame's lane order
  EXPECT_EQ(working[0][0].x1, 10);
  EXPECT_EQ(working[0][1].x1, 10);
  EXPECT_EQ(working[0][2].x1, 30);
  EXPECT_TRUE(working[1].empty());
}

}  // namespace
}  // namespace viraduve
