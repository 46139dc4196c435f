// The detection driver gives the overlay's memory back during the last frame's lane detection:
// every frame before it must still see the whole overlay, so a frame's lanes and bands do not
// depend on where in the list it stands.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "image/capture.h"
#include "pipeline/ImageProcessing.h"
#include "synth.h"
#include "test_support.h"

namespace viraduve {
namespace {

using ImageProcessing::LanesPerFrame;

std::string describe(const std::vector<Lane2D>& lanes) {
  std::ostringstream out;
  out.precision(17);
  for (const Lane2D& l : lanes) {
    out << "lane " << l.x1 << " " << l.y1 << " " << l.x2 << " " << l.y2 << " " << l.width << "\n";
    for (const Band2D& b : l.bands)
      out << "  band " << b.channel << " " << b.x1 << " " << b.y1 << " " << b.x2 << " " << b.y2
          << " " << b.band_s_x << " " << b.lane_bg_volume << "\n";
  }
  return out.str();
}

LanesPerFrame detectIn(const std::string& dir, const std::vector<ROI>& frames) {
  LanesPerFrame lanes;
  test::logOf([&] {
    Capture capture(dir);
    ImageProcessing::runBandLandeDetection(capture, lanes, frames, std::vector<ImageParam>(2),
                                           ImageMode_Chemi);
  });
  return lanes;
}

TEST(DetectionDriver, AFramesLanesDoNotDependOnItsPlaceInTheList) {
  test::TempDir dir;
  synth::CapturePlan plan = synth::cleanGel(1000, 640, 6, 4, 11);
  plan.channels = 2;
  const synth::Truth truth = synth::writeCapture(plan, dir.path());
  const synth::TruthFrame& f = truth.frames.at(0);
  const ROI gel{f.x1, f.y1, f.x2, f.y2};
  const ROI left{f.x1, f.y1, (f.x1 + f.x2) / 2, f.y2};

  const LanesPerFrame alone = detectIn(dir.path(), {gel});
  ASSERT_EQ(alone.size(), 1u);
  ASSERT_NE(describe(alone[0]).find("band"), std::string::npos) << "the capture shows no band";
  const LanesPerFrame leftAlone = detectIn(dir.path(), {left});

  // The gel first, in the middle and last (the frame whose detection releases the overlay).
  const LanesPerFrame listed = detectIn(dir.path(), {gel, left, gel});
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(describe(listed[0]), describe(alone[0]));
  EXPECT_EQ(describe(listed[1]), describe(leftAlone[0]));
  EXPECT_EQ(describe(listed[2]), describe(alone[0]));
}

}  // namespace
}  // namespace viraduve
