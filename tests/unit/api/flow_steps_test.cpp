// The steps the flows share: the image parameters and the straightened capture.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/imgcodecs.hpp>

#include "api/flow_steps.h"
#include "test_support.h"

namespace viraduve {
namespace api {
namespace {

using test::StdoutCapture;
using test::TempDir;

TEST(FlowSteps, ImageParamsParseOrRefuse) {
  const struct {
    const char* text;
    bool parses;
    std::size_t count;
  } cases[] = {
      {R"({"ImageParas": [{"img_max": 100}, {"img_invert": true, "img_min": 5, "img_max": 10}]})",
       true, 2},
      {R"({})", true, 0},
      {nullptr, false, 0},  // a null text reads as empty, which does not parse
      {R"({"ImageParas": [)", false, 0},
  };
  for (const auto& c : cases) {
    StdoutCapture out;
    ImageParams params;
    EXPECT_EQ(readImageParams(c.text, params), c.parses) << (c.text ? c.text : "null");
    const std::string log = out.finish();
    EXPECT_EQ(log.rfind("Failed to parse image params\n", 0) == 0, !c.parses) << log;
    ASSERT_EQ(params.cloud.size(), c.count);
    ASSERT_EQ(params.working.size(), c.count);
  }
  ImageParams inverted;
  ASSERT_TRUE(readImageParams(R"({"ImageParas": [{"img_invert": true, "img_min": 5,
                                                   "img_max": 10}]})", inverted));
  // The exchange record keeps the inverted range the working record is made from.
  EXPECT_EQ(inverted.cloud[0].img_max, 65530);
  EXPECT_EQ(inverted.working[0].img_max, 65530);
}

TEST(FlowSteps, OpenCaptureStraightensTheFilesAndClearsTheGeometry) {
  TempDir dir;
  cv::Mat m(4, 6, CV_16UC1, cv::Scalar(0));
  m.at<uint16_t>(0, 0) = 1000;  // top left, to land top right
  test::writeImage(dir.file("ch0.tif"), m);
  ImageParams params;
  ASSERT_TRUE(readImageParams(R"({"ImageParas": [{"img_flip_h": true}]})", params));
  StdoutCapture out;
  Capture capture = openCapture(dir.path(), params.working);
  out.finish();
  EXPECT_FALSE(params.working[0].img_flip_h);
  EXPECT_TRUE(params.cloud[0].img_flip_h);  // the export still renders with the request's
  const cv::Mat onDisk = cv::imread(dir.file("ch0.tif"), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(onDisk.at<uint16_t>(0, 5), 1000);
  EXPECT_EQ(onDisk.at<uint16_t>(0, 0), 0);
  EXPECT_EQ(capture.channelCount(), 1u);
}

}  // namespace
}  // namespace api
}  // namespace viraduve
