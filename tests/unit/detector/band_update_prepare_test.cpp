// The band update prepares the image without the frame copy, blur and gradients that only
// detection in a frame reads: its log, bands and measures must be those of the full
// preparation.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "detector/BandLaneDetectionImpl.h"
#include "synth.h"
#include "test_support.h"

namespace viraduve {
namespace {

// Seventeen digits print distinct doubles differently, so comparing strings catches any change in
// a measure.
std::string describe(const std::vector<Lane2D>& lanes) {
  std::ostringstream out;
  out.precision(17);
  for (const Lane2D& lane : lanes) {
    out << "lane " << lane.x1 << " " << lane.y1 << " " << lane.x2 << " " << lane.y2 << " "
        << lane.width << " " << lane.update_flag << "\n";
    for (const Band2D& b : lane.bands)
      out << "  band " << b.channel << " " << b.x1 << " " << b.y1 << " " << b.x2 << " " << b.y2
          << " " << b.band_s_x << " " << b.band_s_y << " " << b.lane_bg_volume << " "
          << b.lane_bg_density << "\n";
  }
  return out.str();
}

// Each phase's log and the resulting lanes, kept as text so two runs compare with string equality.
struct Update {
  std::string prepareLog;
  std::string updateLog;
  std::string lanes;
};

// filtered is passed to prepareData to choose between the full and the lean preparation. A fresh
// detector for each call keeps state from carrying over between them.
Update bandUpdate(const cv::Mat& picture, int background, bool filtered,
               const std::vector<Lane2D>& lanesIn, const ROI& frame) {
  Image image;
  image.setMat(picture);
  const cv::Mat img = image.decodeGrey8();
  BandLaneDetectionImpl detector;
  detector.background_ = background;
  Update run;
  run.prepareLog = test::logOf(
      [&] { detector.prepareData(img, ROI{0, 0, img.cols - 1, img.rows - 1}, filtered); });
  std::vector<Lane2D> lanes = lanesIn;
  std::vector<Lane2D> out;
  run.updateLog = test::logOf([&] {
    // Bands are found first and then filtered, the two steps of a band update.
    detector.detectBands(lanes, 0, frame, out);
    detector.filterBands(out);
  });
  run.lanes = describe(out);
  return run;
}

TEST(BandUpdatePreparation, SameAsTheFullPreparation) {
  const struct {
    int width;  // 1000 and more: the band update smooths the image first
    int height;
    bool darkOnBright;
    int background;
  } cases[] = {
      {700, 500, false, -1},
      {700, 500, true, 1},
      {1000, 420, false, 0},  // the border decides
      {1000, 420, true, 0},
  };
  for (const auto& c : cases) {
    synth::CapturePlan plan = synth::cleanGel(c.width, c.height, 5, 4, 13);
    plan.darkOnBright = c.darkOnBright;
    std::vector<cv::Mat> channels;
    const synth::Truth truth = synth::render(plan, channels);
    const synth::TruthFrame& f = truth.frames.at(0);
    std::vector<Lane2D> lanes;
    for (const synth::TruthLane& t : f.lanes) lanes.push_back(test::truthLane(f, t));
    const ROI frame{f.x1, f.y1, f.x2, f.y2};
    // Both runs share the channel, lanes and frame; only the preparation flag differs.
    const Update full = bandUpdate(channels[0], c.background, true, lanes, frame);
    const Update lean = bandUpdate(channels[0], c.background, false, lanes, frame);
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) +
                             (c.darkOnBright ? " dark on bright" : " bright on dark");
    EXPECT_EQ(lean.prepareLog, full.prepareLog) << what;
    EXPECT_EQ(lean.updateLog, full.updateLog) << what;
    EXPECT_EQ(lean.lanes, full.lanes) << what;
    // Stops the test from passing when both runs found no band at all.
    EXPECT_NE(full.lanes.find("band"), std::string::npos) << what << ": no band found";
  }
}

}  // namespace
}  // namespace viraduve
