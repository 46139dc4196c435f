// The band analysis driver reads a channel the analysis inverts as 65535 minus its picture,
// without the inverted copy: every band measure, and the measuring log, must be those of the
// inverted picture itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detector/BandLaneDetectionImpl.h"
#include "pipeline/ImageProcessing.h"
#include "test_support.h"

namespace viraduve {
namespace {

// Two frames of two lanes, each with bands on both channels, one at the picture's corner.
ImageProcessing::LanesPerFrame frames() {
  ImageProcessing::LanesPerFrame out(2);
  for (int f = 0; f < 2; ++f) {
    for (int l = 0; l < 2; ++l) {
      const int x = 10 + 40 * l;
      Lane2D lane = test::laneAt(x, 5 + 30 * f, x + 3, 35 + 30 * f, 16);
      for (uint32_t c = 0; c < 2; ++c) {
        lane.bands.push_back(test::bandAt(c, x - 6, 8 + 30 * f, x + 7, 14 + 30 * f + 2 * l));
      }
      out[f].push_back(lane);
    }
  }
  out[1][1].bands.push_back(test::bandAt(1, 75, 60, 84, 70));  // at the corner
  return out;
}

TEST(BandAnalysisDriver, InvertedChannelMeasuresLikeItsInvertedPicture) {
  // Chemi mode inverts channel 0 and leaves channel 1; the rows and columns are not multiples
  // of the vector width.
  test::TempDir dir;
  const std::vector<cv::Mat> pictures = test::writeRandomChannels(dir, 2, 71, 85, 21);

  ImageProcessing::LanesPerFrame got = frames();
  const std::string log = test::logOf([&] {
    Capture folder(dir.path());
    ImageProcessing::runBandLandeAnalysis(folder, got, std::vector<ImageParam>(2),
                                          ImageMode_Chemi);
  });
  EXPECT_NE(log.find("invert ch 0for band lane detection "), std::string::npos);
  EXPECT_EQ(log.find("invert ch 1"), std::string::npos);

  ImageProcessing::LanesPerFrame want = frames();
  const std::string wantLog = test::logOf([&] {
    for (uint32_t c = 0; c < 2; ++c) {
      cv::Mat read = pictures[c].clone();
      if (c == 0) cv::subtract(cv::Scalar::all(65535), pictures[c], read);
      for (std::vector<Lane2D>& lanes : want) {
        BandLaneDetectionImpl detector;
        detector.analyis(test::imageOf(read), lanes, c, ROI{0, 0, 84, 70}, -1);
      }
    }
  });
  // The measuring log is the copy's, line for line.
  const std::string first = "In BandLaneDetectionImpl::analyis().";
  ASSERT_NE(log.find(first), std::string::npos);
  const std::string measured =
      log.substr(log.find(first), log.rfind("Out BandLaneDetectionImpl::analyis().") -
                                      log.find(first));
  EXPECT_EQ(measured, wantLog.substr(0, wantLog.rfind("Out BandLaneDetectionImpl::analyis().")));

  int bands = 0;
  for (std::size_t f = 0; f < got.size(); ++f) {
    for (std::size_t l = 0; l < got[f].size(); ++l) {
      ASSERT_EQ(got[f][l].bands.size(), want[f][l].bands.size());
      for (std::size_t b = 0; b < got[f][l].bands.size(); ++b, ++bands) {
        const Band2D& g = got[f][l].bands[b];
        const Band2D& w = want[f][l].bands[b];
        const std::string at = "frame " + std::to_string(f) + " lane " + std::to_string(l) +
                               " band " + std::to_string(b);
        EXPECT_TRUE(test::sameMeasures(g, w)) << at;
        EXPECT_TRUE(test::sameBits(g.lane_bg_volume, w.lane_bg_volume)) << at;
        EXPECT_TRUE(test::sameBits(g.purity_band, w.purity_band)) << at;
        EXPECT_TRUE(test::sameBits(g.purity_lane, w.purity_lane)) << at;
      }
    }
  }
  EXPECT_EQ(bands, 9);
}

}  // namespace
}  // namespace viraduve
