// The one-pass dark-picture test of 8-bit colour pictures against the conversion to grey and
// the threshold it replaces.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "export/colours.h"

namespace viraduve {
namespace Export {
namespace {

bool darkByConversion(const cv::Mat& picture) {
  cv::Mat grey, bright;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  cv::threshold(grey, bright, 128, 255, cv::THRESH_BINARY);
  const double n = static_cast<double>(bright.total());
  const double b = static_cast<double>(cv::countNonZero(bright));
  return (b - (n - b)) / n + 0.1 < 0;
}

// Every 24-bit colour once, in rows of an odd width so that every colour also meets the
// conversion's scalar tail in some layout.
TEST(DarkPicture, GreyOfEveryColourIsTheConversions) {
  for (int width : {4096, 4099}) {
    const int rows = (1 << 24) / width + 1;
    cv::Mat colours(rows, width, CV_8UC3, cv::Scalar::all(0));
    for (int i = 0; i < (1 << 24); ++i) {
      colours.at<cv::Vec3b>(i / width, i % width) =
          cv::Vec3b(static_cast<uchar>(i), static_cast<uchar>(i >> 8), static_cast<uchar>(i >> 16));
    }
    cv::Mat grey;
    cv::cvtColor(colours, grey, cv::COLOR_BGR2GRAY);
    int wrong = 0;
    for (int y = 0; y < rows; ++y) {
      const cv::Vec3b* c = colours.ptr<cv::Vec3b>(y);
      const uchar* g = grey.ptr<uchar>(y);
      for (int x = 0; x < width; ++x) wrong += greyOf(c[x][0], c[x][1], c[x][2]) != g[x];
    }
    EXPECT_EQ(wrong, 0) << "width " << width;
  }
}

TEST(DarkPicture, OnePassDecidesAsTheConversion) {
  cv::RNG rng(3);
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(33, 17), cv::Size(10, 10)}) {
    for (int bright = 0; bright <= size.area(); ++bright) {
      // bright pixels of grey 129 and 200, the rest of grey 128 and below, in random colours
      // near the threshold.
      cv::Mat picture(size, CV_8UC3);
      for (int i = 0; i < size.area(); ++i) {
        cv::Vec3b& px = picture.at<cv::Vec3b>(i / size.width, i % size.width);
        do {
          px = cv::Vec3b(static_cast<uchar>(rng.uniform(0, 256)), static_cast<uchar>(rng.uniform(0, 256)),
                         static_cast<uchar>(rng.uniform(0, 256)));
        } while ((greyOf(px[0], px[1], px[2]) > 128) != (i < bright));
      }
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " bright " +
                   std::to_string(bright));
      EXPECT_EQ(isDarkPicture(picture), darkByConversion(picture));
    }
  }
  EXPECT_EQ(isDarkPicture(cv::Mat(0, 0, CV_8UC3)), false);
}

}  // namespace
}  // namespace Export
}  // namespace viraduve
