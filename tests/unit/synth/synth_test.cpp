// The synthetic capture generator: its pixels must match the truth it reports, since the
// detection and quantification tests rely on both.
#include <cmath>

#include <gtest/gtest.h>
#include <json/json.h>

#include "synth.h"
#include "test_support.h"

namespace viraduve {
namespace synth {
namespace {

TEST(Synth, CleanGelIntensityLiesInTheTruthBoxes) {
  std::vector<cv::Mat> ch;
  const Truth truth = render(cleanGel(512, 512, 6, 4, 3), ch);
  ASSERT_EQ(truth.frames.size(), 1u);
  const TruthFrame& f = truth.frames[0];
  ASSERT_EQ(f.lanes.size(), 6u);
  cv::Mat marked = cv::Mat::zeros(ch[0].size(), CV_8U);
  for (const TruthLane& lane : f.lanes) {
    ASSERT_EQ(lane.bands.size(), 4u);
    for (const TruthBand& b : lane.bands) {
      ASSERT_GE(b.x1, f.x1);
      ASSERT_LE(b.x2, f.x2);
      double peak;
      cv::minMaxLoc(ch[0](cv::Rect(b.x1, b.y1, b.x2 - b.x1 + 1, b.y2 - b.y1 + 1)), nullptr, &peak);
      EXPECT_GT(peak, 2000 + 15000);
      EXPECT_LT(peak, 2000 + 45000);
      // Grown by the edge ramp and to +-4.5 sigma: everything brighter lies inside.
      const int grow = (b.y2 - b.y1) / 2 + 2;
      marked(cv::Rect(cv::Point(b.x1 - 2, b.y1 - grow), cv::Point(b.x2 + 3, b.y2 + grow + 1))).setTo(255);
    }
  }
  for (int y = 0; y < ch[0].rows; ++y)
    for (int x = 0; x < ch[0].cols; ++x)
      if (!marked.at<uchar>(y, x)) ASSERT_LE(ch[0].at<uint16_t>(y, x), 2000 + 60) << x << "," << y;
}

struct VolumeCase {
  const char* name;
  double tilt, smile, slope, level;
  double scale1;  // scale of channel 1
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class SynthVolume : public ::testing::TestWithParam<VolumeCase> {};

// Sum of (pixel - known background) around each band equals the requested volume.
TEST_P(SynthVolume, BandVolumeMatchesRequest) {
  const VolumeCase& p = GetParam();
  CapturePlan plan = cleanGel(400, 300, 3, 3, 11);
  plan.channels = 2;
  plan.channelScale = {1.0, p.scale1};
  plan.tiltDegrees = p.tilt;
  plan.smile = p.smile;
  plan.slope = p.slope;
  plan.frames[0].level = p.level;
  std::vector<cv::Mat> ch;
  const Truth truth = render(plan, ch);
  const cv::Rect frame = plan.frames[0].rect;
  for (int c = 0; c < 2; ++c) {
    const double scale = c == 0 ? 1.0 : p.scale1;
    for (const TruthLane& lane : truth.frames[0].lanes) {
      for (const TruthBand& b : lane.bands) {
        const int halfRows = (b.y2 - b.y1) + 12;  // the +-2 sigma box is 4 sigma high
        double sum = 0.0;
        for (int y = b.y1 + (b.y2 - b.y1) / 2 - halfRows; y <= b.y1 + (b.y2 - b.y1) / 2 + halfRows; ++y)
          for (int x = b.x1 - 12; x <= b.x2 + 12; ++x) {
            const bool inFrame = frame.contains(cv::Point(x, y));
            sum += ch[c].at<uint16_t>(y, x) -
                   std::round(plan.background + plan.slope * y + (inFrame ? p.level : 0));
          }
        if (scale == 0.0)
          EXPECT_EQ(sum, 0.0);
        else
          EXPECT_NEAR(sum, b.volume * scale, 0.01 * b.volume * scale) << p.name << " channel " << c;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Renderings, SynthVolume,
    ::testing::Values(VolumeCase{"plain", 0, 0, 0, 0, 1.0},
                      VolumeCase{"tilted", 3.0, 0, 0, 0, 0.5},
                      VolumeCase{"smiling", 0, 13.0, 0, 0, 1.5},
                      VolumeCase{"sloped_membrane", -2.0, 0, 1.5, 3000, 0.0}),
    [](const ::testing::TestParamInfo<VolumeCase>& i) { return std::string(i.param.name); });

// The smile is the drop, in pixels, of the band rows at the frame's side edges. Every amount a
// user may ask for renders (a band pushed partly out of the capture loses that part instead of
// overflowing the pixels left), and the bands bend by the amount asked.
TEST(Synth, SmileBendsTheBandsByTheRequestedPixels) {
  for (double smile : {0.05, 0.5, 2.0, 5.0, 20.0, 60.0}) {
    CapturePlan plan = cleanGel(512, 512, 6, 4, 1);
    plan.smile = smile;
    std::vector<cv::Mat> ch;
    Truth truth;
    ASSERT_NO_THROW(truth = render(plan, ch)) << smile;
    const TruthFrame& f = truth.frames[0];
    const double half = (f.x2 - f.x1) * 0.5;
    const double centreX = f.x1 + half;
    for (const TruthLane& lane : f.lanes) {
      const double dx = lane.centreTop - centreX;
      const double expectedDrop = smile * dx * dx / (half * half);
      for (std::size_t b = 0; b < lane.bands.size(); ++b) {
        const double flatRow = plan.frames[0].rect.y + plan.frames[0].lanes[0].bands[b].row;
        EXPECT_NEAR(lane.bands[b].centreRow - flatRow, expectedDrop, 1e-9) << smile;
        // The brightest row of the lane's centre column follows the truth.
        const cv::Mat column = ch[0].col(static_cast<int>(std::lround(lane.centreTop)));
        if (lane.bands[b].volume < 0.999 * plan.frames[0].lanes[0].bands[b].volume) continue;
        cv::Point peak;
        const int y1 = std::max(0, lane.bands[b].y1), y2 = std::min(ch[0].rows - 1, lane.bands[b].y2);
        cv::minMaxLoc(column.rowRange(y1, y2 + 1), nullptr, nullptr, nullptr, &peak);
        EXPECT_NEAR(y1 + peak.y, lane.bands[b].centreRow, 1.0) << smile;
      }
    }
    double hi;
    cv::minMaxLoc(ch[0], nullptr, &hi);
    EXPECT_GT(hi, 2000 + 15000) << "bands are drawn at smile " << smile;
  }
}

TEST(Synth, BandPastTheCaptureEdgeKeepsItsPeakAndReportsWhatIsLeft) {
  CapturePlan plan = cleanGel(200, 200, 2, 1, 1);
  BandPlan& band = plan.frames[0].lanes[0].bands[0];
  std::vector<cv::Mat> ch;
  const double fullPeak = [&] {
    render(plan, ch);
    double hi;
    cv::minMaxLoc(ch[0], nullptr, &hi);
    return hi;
  }();
  band.row = 199.5 - plan.frames[0].rect.y;  // half of it lies below the last row
  const Truth truth = render(plan, ch);
  double hi;
  cv::minMaxLoc(ch[0], nullptr, &hi);
  EXPECT_LE(hi, fullPeak + 1.0);
  EXPECT_NEAR(truth.frames[0].lanes[0].bands[0].volume, 0.5 * band.volume, 0.01 * band.volume);
}

TEST(Synth, TruthFrameDocumentDescribesTheTruth) {
  CapturePlan plan = cleanGel(300, 200, 3, 2, 4);
  plan.channels = 2;
  plan.tiltDegrees = 1.0;
  std::vector<cv::Mat> ch;
  const Truth truth = render(plan, ch);
  const Json::Value frame = test::parseJson(truthFrameJson(truth, 0))["analysisFrame"];
  const TruthFrame& f = truth.frames[0];
  // Corners 3 and 4 are the top right and the bottom left.
  std::vector<int> corners;
  for (const char* k : {"x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4"}) corners.push_back(frame[k].asInt());
  EXPECT_EQ(corners, (std::vector<int>{f.x1, f.y1, f.x2, f.y2, f.x2, f.y1, f.x1, f.y2}));
  const Json::Value& lanes = frame["roiList"];
  ASSERT_EQ(lanes.size(), 3u);
  for (Json::ArrayIndex i = 0; i < lanes.size(); ++i) {
    const Json::Value& lane = lanes[i]["lane"];
    EXPECT_EQ(lane["x1"].asInt(), std::lround(f.lanes[i].centreTop));
    EXPECT_EQ(lane["x2"].asInt(), std::lround(f.lanes[i].centreBottom));
    EXPECT_EQ(lane["y1"].asInt(), f.y1);
    EXPECT_EQ(lane["y2"].asInt(), f.y2);
    EXPECT_EQ(lane["width"].asInt(), f.lanes[i].width);
    EXPECT_FALSE(lane["update_flag"].asBool());
    const Json::Value& bands = lanes[i]["bands"];
    ASSERT_EQ(bands.size(), 4u);  // 2 bands x 2 channels, grouped by channel
    for (Json::ArrayIndex k = 0; k < bands.size(); ++k) {
      const TruthBand& b = f.lanes[i].bands[k % 2];
      EXPECT_EQ(bands[k]["channel"].asInt(), static_cast<int>(k / 2));
      EXPECT_EQ(bands[k]["y1"].asInt(), b.y1);
      EXPECT_EQ(bands[k]["x2"].asInt(), b.x2);
      EXPECT_FALSE(bands[k]["uid"].asString().empty());
    }
  }
  EXPECT_THROW(truthFrameJson(truth, 1), std::out_of_range);
}

}  // namespace
}  // namespace synth
}  // namespace viraduve
