/*
 * Checks the whole export run against small captures written to a temporary folder: which files
 * appear under "output", their size, format and chosen pixels, and which errors bad channel lists
 * raise. Each channel picture is a 200 x 100 16-bit image with its own background level and a
 * saturated block. Request gathers the inputs of an ExportJob with defaults that reproduce the
 * capture's size. Request::run builds the job and returns the channel names that runImageExport
 * reports.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "export/export_driver.h"
#include "test_support.h"

namespace viraduve {
namespace Export {
namespace {

namespace fs = std::filesystem;

// Channel c: a dark picture with a bright block whose place depends on c.
void writeCapture(const test::TempDir& dir, int channels, int cols = 200, int rows = 100) {
  for (int c = 0; c < channels; ++c) {
    // The background rises by 1000 per channel: 3000 for channel 0, 4000 for channel 1, 5000 for
    // channel 2.
    cv::Mat m(rows, cols, CV_16UC1, cv::Scalar(3000 + 1000 * c));
    // The 40 x 40 block covers rows 30..69 and columns 20+30c..59+30c, so channel 1's block
    // (columns 50..89) overlaps channel 0's block (columns 20..59) on columns 50..59.
    m(cv::Rect(20 + 30 * c, 30, 40, 40)).setTo(60000);
    test::writeImage(dir.file("ch" + std::to_string(c) + ".tif"), m);
  }
}

// The constructor gives one default CloudImageParam per channel, and tests change single fields
// before calling run.
struct Request {
  ExportAttributes attributes;
  ImageMode mode = ImageMode_Chemi;
  std::vector<CloudImageParam> params;
  std::vector<uint32_t> overlay;
  std::vector<ChannelAnnotations> annotations;
  std::vector<CloudFrame> frames;
  std::vector<std::vector<CloudLane>> lanes;

  Request(int channels, std::vector<uint32_t> list) : params(channels), overlay(std::move(list)) {
    // 254 dpi is 100 pixels per centimetre, so a 2 x 1 cm print gives the capture's own 200 x 100
    // size, as the tests check.
    attributes.dpi = 254;
    attributes.width = 2.0f;   // 200 pixels
    attributes.height = 1.0f;  // 100 pixels
    // The tests show that format 1 writes .png files and that channel selection 2 writes each
    // listed channel as a file of its own.
    attributes.format = 1;
    attributes.channelSelection = 2;
  }

  std::vector<std::string> run(const std::string& dir) const {
    std::vector<std::string> names;
    // The Capture is built over the folder holding the ch*.tif files, and the export writes its
    // files into "output" inside that folder.
    Capture capture(dir);
    ExportJob job;
    job.attributes = attributes;
    job.mode = mode;
    job.imageParams = params;
    job.overlayList = overlay;
    job.frames = frames;
    job.lanesPerFrame = lanes;
    job.annotations = annotations;
    runImageExport(capture, job, names);
    return names;
  }
};

TEST(RunImageExport, ListedChannelsWithoutMergeInTheOutputFolder) {
  test::TempDir dir;
  writeCapture(dir, 3);
  Request request(3, {0, 2});
  const std::vector<std::string> names = request.run(dir.path());
  // The names cover every channel of the capture, including unlisted ones, while only the listed
  // channels reach the folder.
  EXPECT_EQ(names, (std::vector<std::string>{"ch0", "ch1", "ch2"}));
  EXPECT_EQ(test::folderEntries(dir.file("output")), (std::vector<std::string>{"ch0.png", "ch2.png"}));
  const cv::Mat ch2 = cv::imread(dir.file("output/ch2.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(ch2.type(), CV_8UC3);
  EXPECT_EQ(ch2.size(), cv::Size(200, 100));
  // Grey rendering of the full range, in 8 bits: 60000 / 255 and 5000 / 255, rounded.
  EXPECT_EQ(ch2.at<cv::Vec3b>(50, 100), cv::Vec3b(235, 235, 235));
  // Row 10 lies above every block, so this pixel is channel 2's 5000 background.
  EXPECT_EQ(ch2.at<cv::Vec3b>(10, 10), cv::Vec3b(20, 20, 20));
}

class FormatCode : public ::testing::TestWithParam<uint32_t> {};

// Format codes other than the png code all fall back to TIFF output.
TEST_P(FormatCode, UnknownCodesWriteTiff) {
  test::TempDir dir;
  writeCapture(dir, 1);
  Request request(1, {0});
  request.attributes.format = GetParam();
  request.run(dir.path());
  EXPECT_EQ(test::folderEntries(dir.file("output")), (std::vector<std::string>{"ch0.tif"}));
}

INSTANTIATE_TEST_SUITE_P(Codes, FormatCode, ::testing::Values(0u, 3u, 4u, 9u));

TEST(RunImageExport, VisOverlayIsChannelZero) {
  test::TempDir dir;
  writeCapture(dir, 2);
  Request request(2, {0});
  request.mode = ImageMode_Vis;
  // Selection 1 in Vis mode writes a single overlay.png. The second half of the test renders the
  // same job as separate channels and compares the two.
  request.attributes.channelSelection = 1;
  request.params[0].r = 255;  // tinted, so the copy carries the rendering
  request.params[0].backgroundDetection = "black";
  const std::vector<std::string> names = request.run(dir.path());
  EXPECT_EQ(names.back(), "overlay");
  EXPECT_EQ(test::folderEntries(dir.file("output")), (std::vector<std::string>{"overlay.png"}));
  const cv::Mat overlay = cv::imread(dir.file("output/overlay.png"), cv::IMREAD_UNCHANGED);

  test::TempDir single;
  writeCapture(single, 2);
  request.attributes.channelSelection = 2;
  request.run(single.path());
  const cv::Mat channel0 = cv::imread(single.file("output/ch0.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(overlay.size(), channel0.size());
  EXPECT_EQ(cv::norm(overlay, channel0, cv::NORM_INF), 0.0);
  // Column 30 lies inside channel 0's block, which shows as full red in the last (BGR) component.
  EXPECT_EQ(overlay.at<cv::Vec3b>(50, 30), cv::Vec3b(0, 0, 235));
}

TEST(RunImageExport, MergedChannelsByScreen) {
  test::TempDir dir;
  writeCapture(dir, 2);
  Request request(2, {0, 1});
  request.mode = ImageMode_Fluo;
  // Selection 3 screen-blends every listed channel into a single overlay.png.
  request.attributes.channelSelection = 3;
  request.params[0].r = 255;
  request.params[1].g = 255;
  for (auto& p : request.params) p.backgroundDetection = "black";
  request.run(dir.path());
  EXPECT_EQ(test::folderEntries(dir.file("output")), (std::vector<std::string>{"overlay.png"}));
  const cv::Mat merged = cv::imread(dir.file("output/overlay.png"), cv::IMREAD_UNCHANGED);
  // Where both blocks overlap (x 50..59) red and green add up; elsewhere one of them over
  // the other's dark background (3000 / 255 -> 12 red, 4000 / 255 -> 16 green).
  EXPECT_EQ(merged.at<cv::Vec3b>(50, 55), cv::Vec3b(0, 235, 235));
  EXPECT_EQ(merged.at<cv::Vec3b>(50, 30), cv::Vec3b(0, 16, 235));
  EXPECT_EQ(merged.at<cv::Vec3b>(50, 75), cv::Vec3b(0, 235, 12));
}

TEST(RunImageExport, BadIndicesEndWithARangeError) {
  test::TempDir dir;
  writeCapture(dir, 2);
  // Index 5 is beyond the two channels of the capture.
  EXPECT_THROW(Request(2, {0, 5}).run(dir.path()), std::out_of_range);  // not a channel
  EXPECT_THROW(Request(2, {}).run(dir.path()), std::out_of_range);      // nothing listed
  Request nothingToMerge(2, {});
  nothingToMerge.attributes.channelSelection = 1;
  // An empty list also fails when the channels are to be merged.
  EXPECT_THROW(nothingToMerge.run(dir.path()), std::out_of_range);
}

TEST(RunImageExport, AnnotationOutsideWidensTheWhiteMargin) {
  test::TempDir dir;
  writeCapture(dir, 1);
  Request request(1, {0});
  request.attributes.exportAnnotation = true;
  // At 254 dpi a width of 100 cm would be 10000 columns, so the 100-row height limits the
  // picture's scale.
  request.attributes.width = 100.0f;  // the height decides: 100 rows at 254 dpi
  Annotation box;
  box.type = "shape";
  box.textColor = "#FF0000";
  // x1 = -40 starts the box left of the picture, which forces a white margin.
  box.x1 = -40;
  box.x2 = 30;
  box.y1 = 40;
  box.y2 = 60;
  request.annotations = {{0, {box}}};
  request.run(dir.path());
  const cv::Mat out = cv::imread(dir.file("output/ch0.png"), cv::IMREAD_UNCHANGED);
  // A margin of 42 columns on the left: 242 x 100 at full size.
  ASSERT_EQ(out.size(), cv::Size(242, 100));
  // Both pixels lie in the margin, one beside the box and one below it.
  EXPECT_EQ(out.at<cv::Vec3b>(10, 5), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec3b>(90, 20), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec3b>(10, 50), cv::Vec3b(12, 12, 12));  // the picture (3000 / 257)
  // Row 40 is the box's top edge (y1), which runs from the margin into the picture.
  const cv::Vec3b edge = out.at<cv::Vec3b>(40, 10);  // the box edge in the margin, red
  EXPECT_EQ(edge[2], 255);
  EXPECT_LT(edge[0] + edge[1], 60);

  // A box far away widens the margin no further than the picture's own width.
  request.annotations[0].annotations[0].x1 = -1000000000;
  request.run(dir.path());
  // 402 columns is the 200 of the picture plus a 202-column margin.
  EXPECT_EQ(cv::imread(dir.file("output/ch0.png")).size(), cv::Size(402, 100));
}

TEST(RunImageExport, ExistingPictureIsReplacedWhole) {
  test::TempDir dir;
  writeCapture(dir, 1);
  fs::create_directory(dir.file("output"));
  test::writeImage(dir.file("output/ch0.png"), cv::Mat(5, 5, CV_8UC3, cv::Scalar(1, 2, 3)));
  // This run writes over the 5 x 5 file placed there beforehand.
  Request(1, {0}).run(dir.path());
  // No temporary file is left beside it.
  EXPECT_EQ(test::folderEntries(dir.file("output")), (std::vector<std::string>{"ch0.png"}));
  // The new size shows that the file was rewritten in full.
  EXPECT_EQ(cv::imread(dir.file("output/ch0.png")).size(), cv::Size(200, 100));
}

}  // namespace
}  // namespace Export
}  // namespace viraduve
