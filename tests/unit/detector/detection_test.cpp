// Full detection on rendered gels with known lanes and bands, and on a real capture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "detector/BandLaneDetectionImpl.h"
#include "synth.h"
#include "test_support.h"

namespace viraduve {
namespace {

using test::laneCentreAt;

struct Recall {
  int lanesTrue = 0;
  int lanesFound = 0;    // true lanes with a detected lane centre within a quarter lane width
  int bandsTrue = 0;
  int bandsFound = 0;    // true bands whose centre lies inside a band box of the matched lane
  std::size_t lanesDetected = 0;
  std::size_t bandsDetected = 0;
};

Recall measureRecall(const synth::TruthFrame& truth, const std::vector<Lane2D>& lanes) {
  Recall r;
  r.lanesDetected = lanes.size();
  for (const Lane2D& lane : lanes) r.bandsDetected += lane.bands.size();
  const double midRow = (truth.y1 + truth.y2) / 2.0;
  for (const synth::TruthLane& t : truth.lanes) {
    ++r.lanesTrue;
    r.bandsTrue += static_cast<int>(t.bands.size());
    const double trueCentre = (t.centreTop + t.centreBottom) / 2.0;
    const Lane2D* match = nullptr;
    double best = 1e9;
    for (const Lane2D& lane : lanes) {
      const double d = std::fabs(laneCentreAt(lane, midRow) - trueCentre);
      if (d < best) {
        best = d;
        match = &lane;
      }
    }
    if (!match || best > t.width / 4.0) continue;
    ++r.lanesFound;
    for (const synth::TruthBand& b : t.bands) {
      const double cx = t.centreTop + (t.centreBottom - t.centreTop) * (b.centreRow - truth.y1) /
                                          std::max(1, truth.y2 - truth.y1);
      for (const Band2D& band : match->bands) {
        if (band.y1 <= b.centreRow && b.centreRow <= band.y2 && band.x1 <= cx && cx <= band.x2) {
          ++r.bandsFound;
          break;
        }
      }
    }
  }
  return r;
}

Recall detectOn(const synth::CapturePlan& plan) {
  std::vector<cv::Mat> channels;
  const synth::Truth truth = synth::render(plan, channels);
  Image image;
  image.setMat(channels[0]);
  const synth::TruthFrame& f = truth.frames[0];
  BandLaneDetectionImpl detector;
  std::vector<Lane2D> lanes;
  test::logOf([&] { detector.detect(image, ROI{f.x1, f.y1, f.x2, f.y2}, lanes); });
  return measureRecall(f, lanes);
}

struct CleanGelCase {
  int width;
  int height;
  int lanes;
  int bands;
  uint32_t seed;
};

class CleanGelDetection : public ::testing::TestWithParam<CleanGelCase> {};

TEST_P(CleanGelDetection, FindsEveryLaneAndNearlyEveryBand) {
  const CleanGelCase c = GetParam();
  const Recall r = detectOn(synth::cleanGel(c.width, c.height, c.lanes, c.bands, c.seed));
  std::printf("clean %dx%d, %d lanes x %d bands: lanes %d/%d (detected %zu), bands %d/%d\n",
              c.width, c.height, c.lanes, c.bands, r.lanesFound, r.lanesTrue, r.lanesDetected,
              r.bandsFound, r.bandsTrue);
  EXPECT_EQ(r.lanesFound, r.lanesTrue);
  EXPECT_GE(r.bandsFound, 0.9 * r.bandsTrue);
}

// The clean-gel generator fits at most 7 bands of its height into a lane; eight bands of a
// smaller sigma (3 px, 12 px tall, 60 px apart) make the densest case.
TEST(CleanGelDetection, EightBandsPerLane) {
  synth::CapturePlan plan = synth::cleanGel(1100, 700, 9, 1, 5);
  for (synth::LanePlan& lane : plan.frames[0].lanes) {
    const double volumePerSigma = lane.bands[0].volume / lane.bands[0].sigma;
    lane.bands.clear();
    for (int b = 0; b < 8; ++b)
      lane.bands.push_back(synth::BandPlan{90.0 + 60.0 * b, 3.0, volumePerSigma * 3.0});
  }
  const Recall r = detectOn(plan);
  std::printf("clean 1100x700, 9 lanes x 8 bands: lanes %d/%d, bands %d/%d (detected %zu)\n",
              r.lanesFound, r.lanesTrue, r.bandsFound, r.bandsTrue, r.bandsDetected);
  EXPECT_EQ(r.lanesFound, r.lanesTrue);
  EXPECT_GE(r.bandsFound, 0.9 * r.bandsTrue);
}

INSTANTIATE_TEST_SUITE_P(Gels, CleanGelDetection,
                         ::testing::Values(CleanGelCase{800, 600, 6, 3, 1},
                                           CleanGelCase{1000, 700, 8, 5, 2},
                                           CleanGelCase{1200, 800, 10, 6, 3},
                                           CleanGelCase{1400, 900, 12, 7, 4}));

// The real UV gel in its hand-made frame: the four ladder lanes are found and nothing else,
// and the first lane's bands reach the band-recall target of docs/accuracy.md (0.90; 14 of
// the 14 required bands are found today). Harder synthetic gels (noise, smile, tilt, faint
// lanes) are measured by the accuracy benchmark, not asserted here.
TEST(RealGel, DnaLadderUvLanesAndBandsMatchTheHandTruth) {
  const std::string dir = test::dataDir() + "/gels/dna-ladder-uv";
  const std::vector<unsigned char> bytes = test::readBytes(dir + "/truth.json");
  const Json::Value truth = test::parseJson(std::string(bytes.begin(), bytes.end()));
  const Json::Value& f = truth["frames"][0];
  Image image(dir, "ch0.tif");
  BandLaneDetectionImpl detector;
  std::vector<Lane2D> lanes;
  test::logOf([&] {
    detector.detect(image, ROI{f["x1"].asInt(), f["y1"].asInt(), f["x2"].asInt(), f["y2"].asInt()},
                    lanes);
  });
  ASSERT_EQ(lanes.size(), truth["lanes"].size());
  std::vector<const Lane2D*> matched;
  for (const Json::Value& t : truth["lanes"]) {
    const double row = (t["y1"].asInt() + t["y2"].asInt()) / 2.0;
    const double centre = (t["x1"].asInt() + t["x2"].asInt()) / 2.0;
    const Lane2D* match = nullptr;
    for (const Lane2D& lane : lanes)
      if (std::fabs(laneCentreAt(lane, row) - centre) <= t["width"].asInt() / 2.0) match = &lane;
    ASSERT_NE(match, nullptr) << "lane at x " << centre;
    matched.push_back(match);
  }
  int required = 0, found = 0;
  std::vector<bool> used(matched[0]->bands.size(), false);
  for (const Json::Value& t : truth["bands"]) {
    if (t["optional"].asBool()) continue;
    ++required;
    const double halfHeight = (t["y2"].asInt() - t["y1"].asInt() + 1) / 2.0;
    for (std::size_t i = 0; i < used.size(); ++i) {
      const Band2D& b = matched[0]->bands[i];
      if (!used[i] && std::fabs((b.y1 + b.y2) / 2.0 - t["yc"].asDouble()) <= halfHeight) {
        used[i] = true;
        ++found;
        break;
      }
    }
  }
  std::printf("dna-ladder-uv: %zu lanes, lane 0 bands %d/%d (%zu detected)\n", lanes.size(), found,
              required, used.size());
  EXPECT_GE(found, 0.9 * required);
}

// Frames of every small size and at the image borders: the detector's strips, cuts and
// windows must stay inside the pictures whatever the frame.
TEST(SmallFrames, NeverFailOrLeaveTheFrame) {
  std::vector<cv::Mat> channels;
  synth::render(synth::cleanGel(240, 200, 4, 3, 9), channels);
  Image image;
  image.setMat(channels[0]);
  const int sizes[] = {1, 2, 3, 8, 21, 55, 144};
  for (int w : sizes) {
    for (int h : sizes) {
      for (const cv::Point origin : {cv::Point(0, 0), cv::Point(240 - w, 200 - h),
                                     cv::Point(30, 40)}) {
        if (origin.x + w > 240 || origin.y + h > 200) continue;
        const ROI frame{origin.x, origin.y, origin.x + w - 1, origin.y + h - 1};
        BandLaneDetectionImpl detector;
        std::vector<Lane2D> lanes;
        ASSERT_NO_THROW(test::logOf([&] { detector.detect(image, frame, lanes); }))
            << w << "x" << h << " at " << origin;
        for (const Lane2D& lane : lanes) {
          EXPECT_GE(lane.x1, frame.x1);
          EXPECT_LE(lane.x2, frame.x2);
          for (const Band2D& b : lane.bands) {
            EXPECT_GE(b.x1, frame.x1);
            EXPECT_LE(b.x2, frame.x2);
            EXPECT_GE(b.y1, frame.y1);
            EXPECT_LE(b.y2, frame.y2);
          }
        }
        std::vector<Lane2D> updated;
        ASSERT_NO_THROW(
            test::logOf([&] { detector.detect_new(image, frame, lanes, 0, updated); }))
            << w << "x" << h << " at " << origin;
      }
    }
  }
}

}  // namespace
}  // namespace viraduve
