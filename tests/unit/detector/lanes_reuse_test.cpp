// The initial lane search takes its vertical gradient from the gradients lane detection made
// instead of filtering the frame again: lanes and log must be those of filtering again.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "detector/BandLaneDetectionImpl.h"
#include "synth.h"
#include "test_support.h"

namespace viraduve {
namespace {

struct Search {
  std::string log;
  std::string lanes;
};

Search initialLanes(const cv::Mat& img, const ROI& frame, bool reuse) {
  BandLaneDetectionImpl detector;
  Search s;
  test::logOf([&] {
    detector.prepareData(img, frame);
    detector.computeBandWidth(detector.band_width_);
    if (reuse) detector.makeGradients();
  });
  std::vector<Lane2D> lanes;
  s.log = test::logOf([&] { detector.initialDetectLanes(lanes); });
  std::ostringstream out;
  out.precision(17);
  for (const Lane2D& l : lanes)
    out << l.x1 << " " << l.y1 << " " << l.x2 << " " << l.y2 << " " << l.width << " "
        << l.lane_s << "\n";
  s.lanes = out.str();
  return s;
}

TEST(InitialLaneSearch, ReusedGradientGivesTheSameLanes) {
  const struct {
    int width;
    int height;
    ROI frame;  // frame widths that are and are not multiples of the vector width
  } cases[] = {
      {900, 600, ROI{0, 0, 899, 599}},
      {900, 600, ROI{37, 21, 839, 570}},  // 803 columns
      {1200, 500, ROI{5, 5, 1034, 480}},
  };
  for (const auto& c : cases) {
    std::vector<cv::Mat> channels;
    synth::render(synth::cleanGel(c.width, c.height, 7, 5, 21), channels);
    Image image;
    image.setMat(channels[0]);
    const cv::Mat img = image.decodeGrey8();
    const Search reused = initialLanes(img, c.frame, true);
    const Search again = initialLanes(img, c.frame, false);
    EXPECT_EQ(reused.log, again.log) << c.width << " x " << c.height;
    EXPECT_EQ(reused.lanes, again.lanes) << c.width << " x " << c.height;
    EXPECT_FALSE(reused.lanes.empty()) << c.width << " x " << c.height << ": no lane found";
  }
}

}  // namespace
}  // namespace viraduve
