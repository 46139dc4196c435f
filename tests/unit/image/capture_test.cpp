/*
 * Checks Capture against real files in temporary folders: which files count as channels and in
 * what order, when a channel is decoded from disk and when it is served from memory, what handing
 * a channel over releases, and how applyChannelGeometry writes flips and rotation back into the
 * files and clears the parameters. Each take prints a "Loaded Image Path is" line, and the tests
 * capture stdout around each step, so every expected log string counts the takes. Pictures are
 * 16-bit gradients with distinct pixels, so a mirrored or wrong file cannot pass.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "image/capture.h"
#include "test_support.h"
#include "viraduve/Exception.h"

namespace viraduve {
namespace {

namespace fs = std::filesystem;
using test::StdoutCapture;
using test::TempDir;
using test::folderEntries;

// A small 16-bit picture whose every pixel is distinct, so any mirror shows.
cv::Mat gradient(int rows, int cols) {
  // Value is 1000 + 100 r + c, so (2, 3) holds 1203. Pixels stay distinct while cols < 100.
  cv::Mat m(rows, cols, CV_16UC1);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) m.at<ushort>(r, c) = static_cast<ushort>(1000 + r * 100 + c);
  }
  return m;
}

// Size and type are compared first, so cv::norm is only reached with matching matrices. A NORM_INF
// of 0 means no pixel differs.
bool sameMat(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

TEST(Capture, ListsChannelFilesInByteOrderAndDecodesEachOnce) {
  TempDir dir;
  // Only the "ch…" .tif files are expected as channels: "notch.tif" and "ch3.png" are written but
  // not listed. Names sort by byte, so "ch10" comes before "ch2" because '1' < '2'.
  for (const char* name : {"ch2.tif", "ch10.tif", "ch0.tif", "ch1.tif", "notch.tif", "ch3.png"}) {
    test::writeImage(dir.file(name), gradient(3, 4));
  }
  Capture capture(dir.path());
  EXPECT_EQ(capture.channelNames(),
            (std::vector<std::string>{"ch0.tif", "ch1.tif", "ch10.tif", "ch2.tif"}));
  StdoutCapture out;
  // Index 2 is ch10.tif in the sorted list.
  EXPECT_TRUE(sameMat(capture.channel(2).mat(), gradient(3, 4)));
  // Taken again after its file is gone: from memory, logged as every take is.
  fs::remove(dir.file("ch10.tif"));
  EXPECT_TRUE(sameMat(capture.channel(2).mat(), gradient(3, 4)));
  EXPECT_EQ(capture.channelCount(), 4u);  // listed once
  const std::string line = "Loaded Image Path is " + dir.file("ch10.tif") + "\n";
  // The first take decodes the file and the second is served from memory, yet both print the same
  // line.
  EXPECT_EQ(out.finish(), line + line);
  EXPECT_THROW(capture.channel(4), std::out_of_range);
}

// A channel handed over is the one a take gives (from memory when taken before), and the
// capture holds it no more: the next take decodes the file as it is then.
TEST(Capture, HandedOverChannelIsDecodedAgainOnTheNextTake) {
  TempDir dir;
  test::writeImage(dir.file("ch0.tif"), gradient(3, 4));
  test::writeImage(dir.file("ch1.tif"), gradient(5, 2));
  Capture capture(dir.path());
  // ch1 is decoded and held before its file is overwritten with a 2 x 2 picture.
  EXPECT_TRUE(sameMat(capture.channel(1).mat(), gradient(5, 2)));
  test::writeImage(dir.file("ch1.tif"), gradient(2, 2));
  StdoutCapture out;
  // ch0 was never taken, so it is decoded (line0). ch1 comes back as the held 5 x 2 picture but
  // still logs line1.
  EXPECT_TRUE(sameMat(capture.handOver(0).mat(), gradient(3, 4)));
  EXPECT_TRUE(sameMat(capture.handOver(1).mat(), gradient(5, 2)));
  test::writeImage(dir.file("ch0.tif"), gradient(4, 4));
  // Both channels were handed over, so both are decoded again from the current files, adding two
  // more log lines.
  EXPECT_TRUE(sameMat(capture.channel(0).mat(), gradient(4, 4)));
  EXPECT_TRUE(sameMat(capture.channel(1).mat(), gradient(2, 2)));
  const std::string line0 = "Loaded Image Path is " + dir.file("ch0.tif") + "\n";
  const std::string line1 = "Loaded Image Path is " + dir.file("ch1.tif") + "\n";
  EXPECT_EQ(out.finish(), line0 + line1 + line0 + line1);
  EXPECT_THROW(capture.handOver(2), std::out_of_range);
}

TEST(Capture, MissingFilesRaiseTheLoadingError) {
  TempDir dir;
  Capture capture(dir.path());
  StdoutCapture out;
  for (int kind = 0; kind < 2; ++kind) {
    // A missing file and an empty channel list both raise code -3 with this message, and each logs
    // the ch0.tif path.
    const Exception e = test::thrownBy(
        [&] { kind == 0 ? (void)capture.file("ch0.tif") : capture.throwNoChannels(); },
        std::to_string(kind));
    EXPECT_EQ(e.code, -3);
    EXPECT_EQ(e.message, "ERROR! Image File Not Sucessfully Loaded");
  }
  const std::string line = "Loaded Image Path is " + dir.file("ch0.tif") + "\n";
  EXPECT_EQ(out.finish(), line + line);
}

TEST(ApplyChannelGeometry, BakesFlipsAndRotationIntoFilesAndChannelsAndClearsThem) {
  TempDir dir;
  const cv::Mat picture = gradient(6, 8);
  for (const char* name : {"ch0.tif", "ch1.tif", "ch2.tif", "ch10.tif"}) {
    test::writeImage(dir.file(name), picture);
  }
  // Files pair with parameters in byte-wise name order: ch0, ch1, ch10, ch2.
  std::vector<ImageParam> params(4);
  params[0].img_flip_h = true;
  params[1].img_flip_v = true;
  params[2].img_flip_h = true;  // ch10
  params[2].img_flip_v = true;
  params[3].img_angle = 0.0005;  // below the rotation's threshold: nothing to do
  // Inode and modification time are taken now and compared afterwards to show that ch2.tif was
  // neither replaced nor written.
  struct stat before {};
  ASSERT_EQ(stat(dir.file("ch2.tif").c_str(), &before), 0);

  Capture capture(dir.path());
  StdoutCapture out;
  capture.applyChannelGeometry(params);
  out.finish();

  cv::Mat h, v, hv;
  cv::flip(picture, h, 1);
  cv::flip(picture, v, 0);
  cv::flip(picture, hv, -1);
  // Ordered as channelNames: flip code 1 is horizontal (ch0), 0 is vertical (ch1), -1 is both
  // (ch10), and ch2 is unchanged.
  const cv::Mat expected[] = {h, v, hv, picture};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string file = dir.file(capture.channelNames()[i]);
    // IMREAD_ANYDEPTH keeps the 16-bit depth. Without it imread gives 8 bits and the type check
    // fails.
    EXPECT_TRUE(sameMat(cv::imread(file, cv::IMREAD_ANYDEPTH), expected[i])) << file;
    EXPECT_TRUE(sameMat(capture.channel(i).mat(), expected[i])) << file;
  }
  // The untouched channel was not rewritten at all.
  struct stat after {};
  ASSERT_EQ(stat(dir.file("ch2.tif").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // Every parameter is reset after the call, including the angle below the threshold.
  for (const ImageParam& p : params) {
    EXPECT_EQ(p.img_angle, 0.0);
    EXPECT_FALSE(p.img_flip_h || p.img_flip_v);
  }
  // No temporary files remain beside the channels.
  EXPECT_EQ(folderEntries(dir.path()),
            (std::vector<std::string>{"ch0.tif", "ch1.tif", "ch10.tif", "ch2.tif"}));
}

TEST(ApplyChannelGeometry, RotationFillsTheUncoveredCornersWithZero) {
  TempDir dir;
  // A uniform 30000 means any zero in the result comes from the fill of uncovered corners.
  test::writeImage(dir.file("ch0.tif"), cv::Mat(40, 60, CV_16UC1, cv::Scalar(30000)));
  std::vector<ImageParam> params(1);
  params[0].img_angle = 45.0;
  Capture capture(dir.path());
  StdoutCapture out;
  capture.applyChannelGeometry(params);
  out.finish();
  const cv::Mat rotated = cv::imread(dir.file("ch0.tif"), cv::IMREAD_ANYDEPTH);
  ASSERT_EQ(rotated.type(), CV_16UC1);
  EXPECT_GT(rotated.cols, 60);
  EXPECT_EQ(rotated.at<ushort>(0, 0), 0);
  EXPECT_EQ(rotated.at<ushort>(rotated.rows / 2, rotated.cols / 2), 30000);
}

TEST(ApplyChannelGeometry, NothingToDoShortParametersAndFailedWrites) {
  TempDir empty;
  std::vector<ImageParam> params(2);
  params[0].img_flip_h = true;
  // Even with no channel files, the parameters are cleared.
  Capture(empty.path()).applyChannelGeometry(params);  // no channel files
  EXPECT_FALSE(params[0].img_flip_h);

  TempDir two;
  test::writeImage(two.file("ch0.tif"), gradient(4, 4));
  test::writeImage(two.file("ch1.tif"), gradient(4, 4));
  std::vector<ImageParam> one(1);
  // Two channels but only one parameter raises out_of_range.
  EXPECT_THROW(Capture(two.path()).applyChannelGeometry(one), std::out_of_range);

  TempDir dir;
  // A name so long that no temporary name beside it is possible.
  const std::string name = "ch0" + std::string(240, 'a') + ".tif";
  test::writeImage(dir.file(name), gradient(5, 7));
  const auto bytes = test::readBytes(dir.file(name));
  std::vector<ImageParam> flip(1);
  flip[0].img_flip_h = true;
  StdoutCapture out;
  EXPECT_THROW(Capture(dir.path()).applyChannelGeometry(flip), std::runtime_error);
  out.finish();
  // When the write fails, the original file keeps its bytes and no stray entry is left.
  EXPECT_EQ(test::readBytes(dir.file(name)), bytes);
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{name});
}

}  // namespace
}  // namespace viraduve
