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

struct Recall {
  int lanesTrue = 0;
  int lanesFound = 0;    // true lanes with a detected lane centre within a quarter lane width
  int bandsTrue = 0;
  int bandsFound = 0;    // true bands whose centre lies inside a band box of the matched lane
  std::size_t lanesDetected = 0;
  std::size_t bandsDetected = 0;
};

double laneCentreAt(const Lane2D& lane, double y) {
  if (lane.y2 == lane.y1) return lane.x1;
  return lane.x1 + (lane.x2 - lane.x1) * (y - lane.y1) / static_cast<double>(lane.y2 - lane.y1);
}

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

// Recall on harder renderings is measured, not required: the detector is fixed by its
// definition, and these numbers only show where it stops coping.
TEST(HarderGels, RecallIsReported) {
  const struct {
    const char* name;
    double noise, smile, tilt, volumeScale;
  } variants[] = {
      {"noise sigma 5000", 5000, 0, 0, 1},
      {"smile 40 px", 0, 40, 0, 1},
      {"tilt 5 degrees", 0, 0, 5, 1},
      {"faint x0.2", 0, 0, 0, 0.2},
      {"faint x0.1", 0, 0, 0, 0.1},
      {"faint x0.3, noise 3000", 3000, 0, 0, 0.3},
      {"tilt 3, smile 40 px, noise 1000", 1000, 40, 3, 1},
  };
  for (const auto& v : variants) {
    synth::CapturePlan plan = synth::cleanGel(1000, 700, 8, 5, 7);
    plan.saturate = true;
    plan.noiseSigma = v.noise;
    plan.smile = v.smile;
    plan.tiltDegrees = v.tilt;
    for (synth::LanePlan& lane : plan.frames[0].lanes)
      for (synth::BandPlan& band : lane.bands) band.volume *= v.volumeScale;
    const Recall r = detectOn(plan);
    std::printf("%-32s lanes %d/%d (detected %zu), bands %d/%d (detected %zu)\n", v.name,
                r.lanesFound, r.lanesTrue, r.lanesDetected, r.bandsFound, r.bandsTrue,
                r.bandsDetected);
  }
}

// The real UV gel holds four ladder lanes; what the detector makes of it is recorded.
TEST(RealGel, DnaLadderUvIsRecorded) {
  Image image(test::dataDir() + "/gels/dna-ladder-uv", "ch0.tif");
  BandLaneDetectionImpl detector;
  std::vector<Lane2D> lanes;
  test::logOf(
      [&] { detector.detect(image, ROI{0, 0, image.cols() - 1, image.rows() - 1}, lanes); });
  std::printf("band width %d, %zu lanes\n", detector.band_width_, lanes.size());
  std::size_t lanesWithBands = 0;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const Lane2D& l = lanes[i];
    std::printf("lane %zu: (%d,%d)-(%d,%d) width %d, %zu bands, rows:", i, l.x1, l.y1, l.x2, l.y2,
                l.width, l.bands.size());
    for (const Band2D& b : l.bands) std::printf(" %d-%d", b.y1, b.y2);
    std::printf("\n");
    if (!l.bands.empty()) ++lanesWithBands;
    for (const Band2D& b : l.bands) {
      EXPECT_GE(b.x1, 0);
      EXPECT_LE(b.x2, image.cols() - 1);
    }
  }
  EXPECT_GE(lanesWithBands, 1u);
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
