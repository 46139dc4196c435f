// The detection, update and analysis drivers: their checks, frame clamping and channel merge,
// on small captures written to a temporary folder.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "pipeline/ImageProcessing.h"
#include "pipeline/lane_merge.h"
#include "test_support.h"
#include "viraduve/Exception.h"

namespace viraduve {
namespace {

using test::bandAt;
using test::laneAt;

using ImageProcessing::LanesPerFrame;

// Writes each picture as "ch<i>.tif", numbered from 0 in list order, so a Capture on the folder
// finds them as channels 0, 1, and so on.
void writeChannels(const test::TempDir& dir, const std::vector<cv::Mat>& channels) {
  for (std::size_t i = 0; i < channels.size(); ++i)
    test::writeImage(dir.file("ch" + std::to_string(i) + ".tif"), channels[i]);
}

// The drivers' checks on the capture, with the error record a host logs.
TEST(Drivers, CaptureThatDoesNotFitTheParametersIsRefused) {
  // A flat 20x20 16-bit picture. Only the number and size of the files decide these cases, not the
  // pixel values.
  const cv::Mat m(20, 20, CV_16U, cv::Scalar(5));
  // The check on lanes after the call runs only if the driver returns instead of throwing.
  const auto detect = [](Capture& folder) {
    LanesPerFrame lanes;
    ImageProcessing::runBandLandeDetection(folder, lanes, {ROI{0, 0, 19, 19}},
                                           std::vector<ImageParam>(2), ImageMode_Chemi);
    EXPECT_TRUE(lanes.empty());
  };
  // The update driver gets one empty frame of lanes, so the file count check is the only thing it
  // can fail on.
  const auto update = [](Capture& folder) {
    LanesPerFrame lanes(1);
    ImageProcessing::updateBandDetection(folder, lanes, std::vector<ImageParam>(2), ImageMode_Chemi);
  };
  // Each case pairs the files written with the driver called and the full error record expected:
  // the message, the function and the source line the exception carries.
  const struct {
    std::vector<cv::Mat> channels;
    std::function<void(Capture&)> call;
    const char* message;
    const char* function;
    int line;
  } cases[] = {
      {{m, m, m}, detect, "ERROR! Number of image files is not equal to number of image parameter set",
       "ImageProcessing::runBandLandeDetection", 313},
      {{m, cv::Mat(20, 21, CV_16U, cv::Scalar(5))}, detect, "ERROR! Size of images are different!",
       "ImageProcessing::runBandLandeDetection", 353},
      {{m}, update, "ERROR in updateBandDetection()! Image File Number is Not Equal to Image Parameter Number",
       "ImageProcessing::updateBandDetection", 600},
  };
  // A fresh folder per case, so files written for one case cannot add channels to the next.
  for (const auto& c : cases) {
    test::TempDir dir;
    writeChannels(dir, c.channels);
    // thrownBy runs the call and returns the exception it raises. partsOf compares code -4,
    // message, function, source path and line all at once.
    EXPECT_EQ(test::partsOf(test::thrownBy(
                  [&] {
                    Capture folder(dir.path());
                    c.call(folder);
                  },
                  c.message)),
              test::ErrorParts(-4, c.message, c.function, "DaduZerovoVur\\ImageProcessing", c.line));
  }
}

// With no frames the detector is never built, yet the per-channel preparation still runs and logs
// the Chemi inversion of channel 0.
TEST(DetectionDriver, NoFramesNoDetector) {
  test::TempDir dir;
  const cv::Mat m(20, 20, CV_16U, cv::Scalar(5));
  writeChannels(dir, {m, m});
  LanesPerFrame lanes;
  test::StdoutCapture capture;
  Capture folder(dir.path());
  ImageProcessing::runBandLandeDetection(folder, lanes, {}, std::vector<ImageParam>(2),
                                         ImageMode_Chemi);
  const std::string log = capture.finish();
  EXPECT_TRUE(lanes.empty());
  EXPECT_EQ(log.find("BandLaneDetectionImpl"), std::string::npos) << log;
  // Chemi: channel 0 has a bright background and is turned round, channel 1 is not.
  EXPECT_NE(log.find("invert ch 0 to get white signal for band lane detection \n"), std::string::npos);
  EXPECT_EQ(log.find("invert ch 1"), std::string::npos);
}

// The frame overhangs the 1000x800 picture on every side. It is clamped to the last column 999 and
// row 799, so the coordinates are inclusive. A later failure is caught and ignored because only
// the logged ROI is checked.
TEST(DetectionDriver, FrameIsClampedToTheImageBeforeDetection) {
  test::TempDir dir;
  writeChannels(dir, {cv::Mat(800, 1000, CV_16U, cv::Scalar(100))});
  LanesPerFrame lanes;
  test::StdoutCapture capture;
  try {
    Capture folder(dir.path());
    ImageProcessing::runBandLandeDetection(folder, lanes, {ROI{-10, -10, 5000, 5000}},
                                           std::vector<ImageParam>(1), ImageMode_UV);
  } catch (const std::exception&) {
    // Only the rectangle handed to the detector matters here.
  }
  const std::string log = capture.finish();
  EXPECT_NE(log.find("lane detection for frame 0\n====ROI====\nx1:   0, x2: 999, y1:   0, y2: 799\n"),
            std::string::npos)
      << log;
}

// Channel c shifts each lane's x1 by c, so the merged x1 shows whose geometry was kept. Channel 1
// adds a second band, and each band's x1 is set to its lane index j.
TEST(LaneMerge, FurtherChannelsAppendTheirBandsLaneByLane) {
  std::vector<std::vector<Lane2D>> perChannel(3);
  for (uint32_t c = 0; c < 3; ++c) {
    for (int j = 0; j < 2; ++j) {
      Lane2D lane = laneAt(10 + 20 * j + static_cast<int>(c), 0, 10 + 20 * j, 50, 8);
      lane.bands.push_back(bandAt(c, j, 1, 2, 3));
      if (c == 1) lane.bands.push_back(bandAt(c, j, 4, 5, 6));
      perChannel[c].push_back(lane);
    }
  }
  const std::vector<Lane2D> merged = ImageProcessing::mergeChannelLanes(perChannel);
  ASSERT_EQ(merged.size(), 2u);
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(merged[j].x1, 10 + 20 * j);  // the lane as channel 0 gave it
    ASSERT_EQ(merged[j].bands.size(), 4u);
    // Bands follow channel order within each lane: channel 0's band, both of channel 1's, then
    // channel 2's, giving 4 bands.
    const uint32_t channels[] = {0, 1, 1, 2};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(merged[j].bands[k].channel, channels[k]);
      EXPECT_EQ(merged[j].bands[k].x1, j);
    }
    // The third band is channel 1's second one, the only band with y1 4.
    EXPECT_EQ(merged[j].bands[2].y1, 4);
  }
  // Channel 2 now has one lane against two elsewhere, and this throws std::out_of_range. So does
  // an empty list of channels.
  perChannel[2].pop_back();
  EXPECT_THROW(ImageProcessing::mergeChannelLanes(perChannel), std::out_of_range);
  EXPECT_THROW(ImageProcessing::mergeChannelLanes({}), std::out_of_range);
}

// Lane 5,8 to 120,300 in frame 10,10 to 100,200 takes the frame's bounds. Band 95..130 keeps x1 95
// but its x2 drops to 100. Band 2,2 to 20,400 becomes 10,10 to 20,200. The lane width is not
// touched.
TEST(LaneMerge, LanesAndBandsAreClampedIntoTheFrame) {
  std::vector<Lane2D> lanes{laneAt(5, 8, 120, 300, 10)};
  lanes[0].bands.push_back(bandAt(0, 95, 40, 130, 50));
  lanes[0].bands.push_back(bandAt(0, 2, 2, 20, 400));
  ImageProcessing::clampLanesInto(lanes, ROI{10, 10, 100, 200});
  const Lane2D& l = lanes[0];
  EXPECT_EQ((std::vector<int>{l.x1, l.y1, l.x2, l.y2}), (std::vector<int>{10, 10, 100, 200}));
  const Band2D& a = l.bands[0];
  EXPECT_EQ((std::vector<int>{a.x1, a.y1, a.x2, a.y2}), (std::vector<int>{95, 40, 100, 50}));
  const Band2D& b = l.bands[1];
  EXPECT_EQ((std::vector<int>{b.x1, b.y1, b.x2, b.y2}), (std::vector<int>{10, 10, 20, 200}));
  EXPECT_EQ(l.width, 10);
}

// A folder without channel files is a failed analysis, not an answer that repeats the
// request's own measures.
TEST(AnalysisDrivers, FolderWithoutChannelFilesFailsToLoad) {
  // The request carries a volume of 123, so the test can show a failed load leaves the request's
  // measures as they were.
  test::TempDir empty;
  const std::vector<ImageParam> params(1);
  LanesPerFrame lanes(1, std::vector<Lane2D>(1));
  lanes[0][0].bands.resize(1);
  lanes[0][0].bands[0].volume = 123.0;
  // An existing empty folder and a path that does not exist both fail to load with code -3. Region
  // analysis on the same folder throws as well.
  for (const std::string& dir : {empty.path(), empty.file("missing")}) {
    const Exception e = test::thrownBy(
        [&] {
          Capture folder(dir);
          ImageProcessing::runBandLandeAnalysis(folder, lanes, params, ImageMode_UV);
        },
        dir);
    EXPECT_EQ(e.code, -3);
    EXPECT_EQ(e.message, "ERROR! Image File Not Sucessfully Loaded");
    std::vector<Region2D> regions(1);
    Capture folder(dir);
    EXPECT_THROW(ImageProcessing::runRegionAnalysis(folder, regions, params, ImageMode_UV),
                 Exception);
  }
  EXPECT_EQ(lanes[0][0].bands[0].volume, 123.0);
}

}  // namespace
}  // namespace viraduve
