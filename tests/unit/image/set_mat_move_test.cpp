// Image::setMat of a matrix the caller gives up: taken without a copy only when nothing else
// shares its pixels, and in every case the same picture as the copying form gives.
#include <gtest/gtest.h>

#include <utility>

#include <opencv2/core.hpp>

#include "viraduve/Image.h"

namespace viraduve {
namespace {

cv::Mat ramp(int rows, int cols) {
  cv::Mat m(rows, cols, CV_16U);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m.at<ushort>(r, c) = static_cast<ushort>(r * 1000 + c);
  return m;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

TEST(ImageSetMatMove, TakesOnlyUnsharedWholeMatrices) {
  const cv::Mat expected = ramp(7, 9);
  struct Case {
    const char* name;
    cv::Mat picture;
    cv::Mat keep;     // another header the caller holds on to (empty: none)
    bool taken;       // the image holds the very pixels given
  };
  cv::Mat sole = expected.clone();
  cv::Mat shared = expected.clone();
  cv::Mat big(11, 13, CV_16U, cv::Scalar(5));
  expected.copyTo(big(cv::Rect(2, 3, 9, 7)));
  Case cases[] = {
      {"sole owner", sole, cv::Mat(), true},
      {"shared with the caller", shared, shared, false},
      {"a view into a larger matrix", big(cv::Rect(2, 3, 9, 7)), cv::Mat(), false},
  };
  sole.release();
  shared = cv::Mat();
  big.release();
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    const uchar* given = k.picture.data;
    Image image;
    image.setMat(std::move(k.picture));
    EXPECT_EQ(image.mat().data == given, k.taken);
    EXPECT_TRUE(same(image.mat(), expected));
    EXPECT_EQ(image.cols(), 9);
    EXPECT_EQ(image.rows(), 7);
    EXPECT_TRUE(image.mat().isContinuous());
    // Writing through the caller's header leaves the image alone.
    if (!k.keep.empty()) {
      k.keep.setTo(0);
      EXPECT_TRUE(same(image.mat(), expected));
    }
    // The encoded form is made from the picture taken.
    Image copy;
    copy.setEncoded(image.encoded());
    EXPECT_TRUE(same(copy.mat(), expected));
  }
}

TEST(ImageSetMatMove, InvertAndFlipGiveTheCopyingResult) {
  Image src;
  src.setMat(ramp(5, 6));
  src.setExposureTime(2.5f);
  Image inverted;
  invertChannelImage(src, inverted, 65535);
  cv::Mat want;
  cv::subtract(cv::Scalar::all(65535), ramp(5, 6), want);
  EXPECT_TRUE(same(inverted.mat(), want));
  EXPECT_EQ(inverted.exposureTime(), 2.5f);
  // In place: the image replaces its own picture.
  invertChannelImage(inverted, inverted, 65535);
  EXPECT_TRUE(same(inverted.mat(), ramp(5, 6)));
  flipChannelImage(src, src, true, false);
  cv::Mat flipped;
  cv::flip(ramp(5, 6), flipped, 1);
  EXPECT_TRUE(same(src.mat(), flipped));
  EXPECT_EQ(src.exposureTime(), 2.5f);
}

}  // namespace
}  // namespace viraduve
