// The region driver reads an inverted channel as 65535 minus its picture without making the
// inverted copy: every measure must be the one of the inverted picture itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detector/BandLaneDetectionImpl.h"
#include "detector/measure.h"
#include "pipeline/ImageProcessing.h"
#include "test_support.h"

namespace viraduve {
namespace {

TEST(RegionDriver, InvertedChannelMeasuresLikeItsInvertedPicture) {
  // Chemi mode inverts channel 0 and leaves channel 1.
  test::TempDir dir;
  const std::vector<cv::Mat> pictures = test::writeRandomChannels(dir, 2, 70, 83, 11);

  const std::vector<Region2D> request = {test::rectAt(0, 3, 4, 40, 30), test::circleAt(0, 60, 50, 12),
                                         test::rectAt(1, 0, 0, 82, 69), test::circleAt(1, 5, 66, 20)};
  std::vector<Region2D> got = request;
  const std::string log = test::logOf([&] {
    Capture folder(dir.path());
    ImageProcessing::runRegionAnalysis(folder, got, std::vector<ImageParam>(2), ImageMode_Chemi);
  });
  EXPECT_NE(log.find("invert ch 0for band lane detection "), std::string::npos);
  EXPECT_EQ(log.find("invert ch 1"), std::string::npos);

  std::vector<Region2D> want = request;
  test::logOf([&] {
    for (uint32_t c = 0; c < 2; ++c) {
      cv::Mat read = pictures[c].clone();
      if (c == 0) cv::subtract(cv::Scalar::all(65535), pictures[c], read);
      BandLaneDetectionImpl detector;
      detector.analyis(test::imageOf(read), want, c, ROI{0, 0, 82, 69}, kRollingBallRadius);
    }
  });
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Bit for bit: a rectangle covering the image has a NaN local background.
    EXPECT_TRUE(test::sameMeasures(got[i], want[i])) << "measures of region " << i;
    EXPECT_TRUE(test::sameBits(got[i].purity, want[i].purity)) << "purity of region " << i;
  }
}

}  // namespace
}  // namespace viraduve
