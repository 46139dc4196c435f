// Inspection drawings: the saved picture, the window guard and the picture check.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <opencv2/core/version.hpp>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "detector/BandLaneDetectionImpl.h"
#include "detector/window.h"
#include "test_support.h"

namespace viraduve {
namespace {

Image greyPicture() {
  Image image;
  image.setMat(cv::Mat(120, 160, CV_16UC1, cv::Scalar(100 * 256)));
  return image;
}

std::vector<Lane2D> oneLaneTwoBands() {
  Lane2D lane = test::laneAt(60, 20, 70, 100, 0);
  Band2D strong = test::bandAt(0, 50, 30, 80, 40);
  strong.band_s_y = 0.5;
  Band2D weak = test::bandAt(0, 50, 60, 80, 70);
  weak.band_s_y = 0.1;
  lane.bands = {strong, weak};
  return {lane};
}

cv::Vec3b at(const cv::Mat& picture, int x, int y) { return picture.at<cv::Vec3b>(y, x); }

TEST(SaveLaneBands, FrameBlueLanesGreenBandsAboveThresholdRed) {
  test::TempDir dir;
  const std::string path = dir.file("drawing.png");
  BandLaneDetectionImpl detector;
  detector.saveLaneBands(greyPicture(), ROI{10, 5, 150, 110}, oneLaneTwoBands(), 0.2, path);
  const cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
  ASSERT_FALSE(picture.empty());
  ASSERT_EQ(picture.size(), cv::Size(160, 120));
  EXPECT_EQ(at(picture, 10, 50), cv::Vec3b(255, 0, 0));   // frame, left side
  EXPECT_EQ(at(picture, 150, 110), cv::Vec3b(255, 0, 0)); // frame, bottom-right corner
  EXPECT_EQ(at(picture, 60, 20), cv::Vec3b(0, 255, 0));   // lane, top end
  EXPECT_EQ(at(picture, 70, 100), cv::Vec3b(0, 255, 0));  // lane, bottom end
  EXPECT_EQ(at(picture, 50, 35), cv::Vec3b(0, 0, 255));   // strong band, left side
  EXPECT_EQ(at(picture, 50, 65), cv::Vec3b(100, 100, 100));  // weak band: not drawn
  EXPECT_EQ(at(picture, 120, 80), cv::Vec3b(100, 100, 100)); // grey picture elsewhere
}

// highgui may end the process without a display; the library refuses instead.
TEST(DrawLaneBands, WithoutADisplayItRefuses) {
  struct SavedVariable {
    const char* name;
    bool had;
    std::string value;
  } saved[] = {{"DISPLAY", false, ""}, {"WAYLAND_DISPLAY", false, ""}};
  for (SavedVariable& v : saved) {
    if (const char* value = std::getenv(v.name)) {
      v.had = true;
      v.value = value;
    }
    unsetenv(v.name);
  }
  BandLaneDetectionImpl detector;
  const ROI frame{10, 5, 150, 110};
  for (int overload = 0; overload < 2; ++overload) {
    const Exception e = test::thrownBy([&] {
      if (overload == 0)
        detector.drawLaneBands(greyPicture(), frame, oneLaneTwoBands(), "lanes");
      else
        detector.drawLaneBands(greyPicture(), frame, oneLaneTwoBands(), 0.2, "lanes");
    });
    EXPECT_EQ(e.code, -4);
    EXPECT_NE(e.message.find("No display"), std::string::npos);
    EXPECT_EQ(e.function, "viraduve::BandLaneDetectionImpl::drawLaneBands");
  }
  for (const SavedVariable& v : saved)
    if (v.had) setenv(v.name, v.value.c_str(), 1);
}

// The window module (and the GUI toolkit it brings) is loaded only when a drawing is shown:
// a host that loads the library does not get it.
TEST(DrawLaneBands, LoadingTheLibraryLeavesTheWindowModuleOut) {
  void* library = dlopen(VIRADUVE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const std::string module =
      "libopencv_highgui.so." + std::to_string(CV_VERSION_MAJOR * 100 + CV_VERSION_MINOR);
  EXPECT_EQ(dlopen(module.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
  dlclose(library);
}

// Asked for, the window functions are found in the module.
TEST(DrawLaneBands, WindowFunctionsLoadWhenAskedFor) {
  EXPECT_NE(windowFunctions().show, nullptr);
  EXPECT_NE(windowFunctions().wait, nullptr);
}

TEST(Drawing, EmptyPictureIsAnOpenCvAssertion) {
  const Image empty;
  const ROI frame{0, 0, 1, 1};
  BandLaneDetectionImpl detector;
  test::TempDir dir;
  const struct {
    const char* function;
    std::function<void()> call;
  } cases[] = {
      {"viraduve::BandLaneDetectionImpl::saveLaneBands",
       [&] { detector.saveLaneBands(empty, frame, {}, 0.0, dir.file("a.png")); }},
      {"viraduve::BandLaneDetectionImpl::saveTPNImage",
       [&] { detector.saveTPNImage(empty, frame, {}, {0, 1}, {}, dir.file("b.png")); }},
      {"viraduve::BandLaneDetectionImpl::drawLaneBands",
       [&] { detector.drawLaneBands(empty, frame, {}, "w"); }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.function;
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, -215) << c.function;
      EXPECT_EQ(e.err, "!src.empty() && (src.channels() == 1 || src.channels() == 3)");
      EXPECT_EQ(e.func, c.function);
      EXPECT_EQ(e.file, "DaduZerovoVur\\BandLaneDetection");
    }
  }
}

TEST(SaveTPNImage, DrawsTheMeasuredRowsAndLabels) {
  test::TempDir dir;
  const std::string path = dir.file("tpn.png");
  BandLaneDetectionImpl detector;
  // More lanes than factors: the lane without a factor gets no factor label.
  std::vector<Lane2D> lanes = oneLaneTwoBands();
  lanes.push_back(lanes[0]);
  lanes[1].x1 = lanes[1].x2 = 120;
  detector.saveTPNImage(greyPicture(), ROI{10, 5, 150, 110}, lanes, {25, 90}, {1.234},
                        path);
  const cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
  ASSERT_FALSE(picture.empty());
  EXPECT_EQ(at(picture, 100, 25), cv::Vec3b(255, 0, 0));  // top of the measured rows
  EXPECT_EQ(at(picture, 100, 90), cv::Vec3b(255, 0, 0));  // bottom, 2 px thick
  EXPECT_EQ(at(picture, 120, 60), cv::Vec3b(0, 255, 0));  // second lane's line
}

}  // namespace
}  // namespace viraduve
