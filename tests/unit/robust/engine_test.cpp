// The robust engine against synthetic captures of known truth: lanes and bands where the
// truth has them (hard cases included), the same lanes at every resolution, frames of stacked
// and side-by-side slabs, and an answer without lanes for pictures that hold none.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "robust/robust_engine.h"
#include "robust/working.h"
#include "synth.h"
#include "test_support.h"

namespace viraduve {
namespace robust {
namespace {

using synth::CapturePlan;
using synth::Truth;

ROI frameOf(const synth::TruthFrame& f) { return ROI{f.x1, f.y1, f.x2, f.y2}; }

// Every true lane has exactly one found lane within half its width at its middle row, and
// every found lane belongs to a true lane; within each, every true band has one found band
// whose centre lies within half the band's height, and no band is left over.
void expectMatches(const std::vector<Lane2D>& found, const synth::TruthFrame& truth,
                   const std::string& what) {
  ASSERT_EQ(found.size(), truth.lanes.size()) << what;
  const double middle = 0.5 * (truth.y1 + truth.y2);
  for (std::size_t i = 0; i < truth.lanes.size(); ++i) {
    const synth::TruthLane& t = truth.lanes[i];
    const double tx = t.centreTop + (t.centreBottom - t.centreTop) * (middle - truth.y1) / (truth.y2 - truth.y1);
    const Lane2D& lane = found[i];  // both are ordered left to right
    EXPECT_LE(std::fabs(test::laneCentreAt(lane, middle) - tx), 0.5 * t.width) << what << " lane " << i;
    ASSERT_EQ(lane.bands.size(), t.bands.size()) << what << " lane " << i;
    for (std::size_t k = 0; k < t.bands.size(); ++k) {
      const double centre = 0.5 * (lane.bands[k].y1 + lane.bands[k].y2);
      EXPECT_LE(std::fabs(centre - t.bands[k].centreRow), 0.5 * (t.bands[k].y2 - t.bands[k].y1))
          << what << " lane " << i << " band " << k;
    }
  }
}

struct LaneCase {
  const char* name;
  CapturePlan plan;
};

void PrintTo(const LaneCase& c, std::ostream* os) { *os << c.name; }

CapturePlan withWidth(CapturePlan p, int width) {
  for (synth::LanePlan& l : p.frames[0].lanes) {
    for (synth::BandPlan& b : l.bands) b.volume *= static_cast<double>(width) / l.width;
    l.width = width;
  }
  return p;
}

std::vector<LaneCase> laneCases() {
  std::vector<LaneCase> cases;
  cases.push_back({"clean", synth::cleanGel(800, 600, 6, 5, 1)});
  CapturePlan p = synth::cleanGel(1000, 700, 8, 5, 2);
  p.tiltDegrees = -5.0;
  p.noiseSigma = 500.0;
  cases.push_back({"tilt_5_degrees", p});
  p = synth::cleanGel(1000, 700, 8, 5, 3);
  p.smile = 25.0;
  cases.push_back({"smile", p});
  p = synth::cleanGel(1000, 700, 9, 5, 4);
  p.frames[0].lanes.erase(p.frames[0].lanes.begin() + 4);
  cases.push_back({"missing_lane", p});
  p = synth::cleanGel(1000, 700, 8, 5, 5);
  for (synth::BandPlan& b : p.frames[0].lanes[2].bands) b.volume *= 0.12;
  p.noiseSigma = 300.0;
  cases.push_back({"faint_lane", p});
  cases.push_back({"lanes_15px", withWidth(synth::cleanGel(1000, 600, 24, 4, 6), 15)});
  cases.push_back({"lanes_400px", withWidth(synth::cleanGel(1300, 800, 2, 5, 7), 401)});
  p = synth::cleanGel(1000, 700, 8, 4, 8);
  for (synth::LanePlan& l : p.frames[0].lanes) {
    std::vector<synth::BandPlan> bands;
    for (const synth::BandPlan& b : l.bands) {
      bands.push_back(b);
      synth::BandPlan partner = b;
      partner.row += 3.5 * b.sigma;
      partner.volume *= 0.7;
      bands.push_back(partner);
    }
    l.bands = bands;
  }
  cases.push_back({"doublets", p});
  p = synth::cleanGel(1000, 700, 8, 5, 9);
  p.dust = 300;
  p.bubbles = 15;
  p.noiseSigma = 500.0;
  cases.push_back({"dust_and_bubbles", p});
  for (LaneCase& c : cases) c.plan.saturate = true;
  return cases;
}

class RobustLanes : public ::testing::TestWithParam<LaneCase> {};

TEST_P(RobustLanes, FindsTheTrueLanesAndBands) {
  std::vector<cv::Mat> ch;
  const Truth truth = synth::render(GetParam().plan, ch);
  // The whole picture as frame: a lane tilted by 5 degrees leaves the slab's rectangle.
  const std::vector<Lane2D> lanes = detectLanes(ch[0], ROI{0, 0, ch[0].cols - 1, ch[0].rows - 1}, 0);
  expectMatches(lanes, truth.frames[0], GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Synthetic, RobustLanes, ::testing::ValuesIn(laneCases()),
                         [](const ::testing::TestParamInfo<LaneCase>& i) { return std::string(i.param.name); });

// 8-bit pictures, and pictures whose signal is weak against the 16-bit range, give the same
// answer as the 16-bit original: the engine's levels are relative to what it measures.
TEST(RobustLanes, DepthAndGainDoNotChangeTheAnswer) {
  CapturePlan plan = synth::cleanGel(900, 600, 7, 4, 11);
  plan.noiseSigma = 300.0;
  std::vector<cv::Mat> ch;
  const Truth truth = synth::render(plan, ch);
  cv::Mat eight, dim;
  ch[0].convertTo(eight, CV_8U, 1.0 / 257.0);
  ch[0].convertTo(dim, CV_16U, 0.1);
  for (const cv::Mat& picture : {ch[0], eight, dim}) {
    expectMatches(detectLanes(picture, frameOf(truth.frames[0]), 0), truth.frames[0],
                  "depth " + std::to_string(picture.depth()));
  }
}

// The same gel resampled gives the same lanes at the same (scaled) places and the same bands.
TEST(RobustLanes, ResolutionDoesNotChangeTheLanes) {
  CapturePlan plan = synth::cleanGel(1000, 700, 8, 5, 12);
  plan.tiltDegrees = 2.0;
  plan.noiseSigma = 400.0;
  std::vector<cv::Mat> ch;
  const Truth truth = synth::render(plan, ch);
  const std::vector<Lane2D> reference = detectLanes(ch[0], ROI{0, 0, ch[0].cols - 1, ch[0].rows - 1}, 0);
  ASSERT_EQ(reference.size(), 8u);
  for (double s : {0.5, 2.0, 3.0}) {
    cv::Mat resized;
    cv::resize(ch[0], resized, cv::Size(), s, s, s < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const std::vector<Lane2D> lanes = detectLanes(resized, ROI{0, 0, resized.cols - 1, resized.rows - 1}, 0);
    ASSERT_EQ(lanes.size(), reference.size()) << "x" << s;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      const double y = 0.5 * resized.rows;
      EXPECT_NEAR(test::laneCentreAt(lanes[i], y) / s, test::laneCentreAt(reference[i], y / s), 0.25 * reference[i].width) << "x" << s;
      EXPECT_EQ(lanes[i].bands.size(), reference[i].bands.size()) << "x" << s << " lane " << i;
    }
  }
}

// Bands of a second channel are found in the given lanes, stamped with that channel; the lanes
// keep their geometry.
TEST(RobustBands, FollowGivenLanesInAnotherChannel) {
  CapturePlan plan = synth::cleanGel(800, 600, 6, 4, 13);
  plan.channels = 2;
  plan.channelScale = {1.0, 0.4};
  std::vector<cv::Mat> ch;
  const Truth truth = synth::render(plan, ch);
  const ROI frame = frameOf(truth.frames[0]);
  std::vector<Lane2D> lanes = detectLanes(ch[0], frame, 0);
  ASSERT_EQ(lanes.size(), 6u);
  const std::vector<Lane2D> before = lanes;
  detectBands(ch[1], frame, lanes, 1);
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    EXPECT_EQ(lanes[i].x1, before[i].x1);
    EXPECT_EQ(lanes[i].x2, before[i].x2);
    EXPECT_EQ(lanes[i].width, before[i].width);
    ASSERT_EQ(lanes[i].bands.size(), 4u);
    EXPECT_EQ(lanes[i].num_bands, 4);
    for (const Band2D& b : lanes[i].bands) EXPECT_EQ(b.channel, 1);
  }
}

double iou(const ROI& a, const ROI& b) {
  const double ix = std::min(a.x2, b.x2) - std::max(a.x1, b.x1) + 1;
  const double iy = std::min(a.y2, b.y2) - std::max(a.y1, b.y1) + 1;
  if (ix <= 0 || iy <= 0) return 0.0;
  const double areaA = (a.x2 - a.x1 + 1.0) * (a.y2 - a.y1 + 1.0);
  const double areaB = (b.x2 - b.x1 + 1.0) * (b.y2 - b.y1 + 1.0);
  return ix * iy / (areaA + areaB - ix * iy);
}

struct FrameCase {
  const char* name;
  int width, height;
  std::vector<cv::Rect> slabs;
  double level;
};

class RobustFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(RobustFrames, FindsEverySlab) {
  const FrameCase& c = GetParam();
  CapturePlan plan;
  plan.width = c.width;
  plan.height = c.height;
  plan.background = 1500.0;
  plan.noiseSigma = 150.0;
  for (const cv::Rect& r : c.slabs) {
    CapturePlan inner = synth::cleanGel(r.width, r.height, 6, 4, 3);
    synth::FramePlan f;
    f.rect = r;
    f.level = c.level;
    f.lanes = inner.frames[0].lanes;
    for (synth::LanePlan& l : f.lanes) l.centre += inner.frames[0].rect.x;
    plan.frames.push_back(f);
  }
  std::vector<cv::Mat> ch;
  const Truth truth = synth::render(plan, ch);
  const std::vector<ROI> frames = detectFrames(ch[0]);
  ASSERT_EQ(frames.size(), truth.frames.size()) << c.name;
  for (const synth::TruthFrame& t : truth.frames) {
    double best = 0.0;
    for (const ROI& f : frames) best = std::max(best, iou(f, frameOf(t)));
    EXPECT_GE(best, 0.8) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Slabs, RobustFrames,
    ::testing::Values(FrameCase{"faint_edges", 1200, 900, {cv::Rect(150, 60, 900, 780)}, 771.0},
                      FrameCase{"stacked", 900, 1200, {cv::Rect(50, 40, 800, 520), cv::Rect(50, 620, 800, 520)}, 3000.0},
                      FrameCase{"side_by_side", 1400, 700, {cv::Rect(40, 50, 620, 600), cv::Rect(740, 50, 620, 600)}, 3000.0},
                      FrameCase{"no_edge", 800, 600, {cv::Rect(0, 0, 800, 600)}, 0.0}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// Pictures without lanes give no lanes, and frames inside the picture, whatever they hold.
TEST(RobustBadPictures, AnswerWithoutLanes) {
  cv::Mat noise(300, 400, CV_16U);
  cv::randn(noise, 20000, 3000);
  const struct {
    const char* name;
    cv::Mat picture;
  } pictures[] = {
      {"empty", cv::Mat()},
      {"one pixel", cv::Mat(1, 1, CV_16U, cv::Scalar(1000))},
      {"one row", cv::Mat(1, 300, CV_16U, cv::Scalar(1000))},
      {"constant", cv::Mat(300, 400, CV_16U, cv::Scalar(30000))},
      {"saturated", cv::Mat(300, 400, CV_16U, cv::Scalar(65535))},
      {"constant 8-bit", cv::Mat(300, 400, CV_8U, cv::Scalar(7))},
      {"noise only", noise},
  };
  for (const auto& p : pictures) {
    const std::vector<ROI> frames = detectFrames(p.picture);
    if (p.picture.empty()) EXPECT_TRUE(frames.empty());
    for (const ROI& f : frames) {
      EXPECT_GE(f.x1, 0) << p.name;
      EXPECT_LE(f.x2, p.picture.cols - 1) << p.name;
      EXPECT_TRUE(detectLanes(p.picture, f, 0).empty()) << p.name;
    }
    EXPECT_TRUE(detectLanes(p.picture, ROI{0, 0, 399, 299}, 0).empty()) << p.name;
  }
  // A frame that lies outside the picture finds nothing either.
  EXPECT_TRUE(detectLanes(noise, ROI{500, 400, 600, 500}, 0).empty());
}

TEST(RobustProfiles, PeaksCarryTheirProminence) {
  // Two humps, the right one on the flank of the left: its prominence is its own rise only.
  const std::vector<float> p{0, 1, 5, 1, 3, 2, 0};
  const std::vector<detail::Peak> peaks = detail::findPeaks(p);
  ASSERT_EQ(peaks.size(), 2u);
  EXPECT_EQ(peaks[0].pos, 2);
  EXPECT_FLOAT_EQ(peaks[0].prominence, 5.0f);
  EXPECT_EQ(peaks[1].pos, 4);
  EXPECT_FLOAT_EQ(peaks[1].prominence, 2.0f);
  // A flat top is one peak at its middle; a monotone or constant profile has none.
  EXPECT_EQ(detail::findPeaks({0, 2, 2, 2, 0}).at(0).pos, 2);
  EXPECT_TRUE(detail::findPeaks({0, 1, 2, 3}).empty());
  EXPECT_TRUE(detail::findPeaks({1, 1, 1}).empty());
}

}  // namespace
}  // namespace robust
}  // namespace viraduve
