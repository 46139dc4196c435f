// The analysis images of a 16-bit picture are made in whole numbers (the top-hat in 16 bits);
// they must hold the bits of the single-precision route, and measure alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detector/measure.h"
#include "detector/regions.h"

namespace viraduve {
namespace {

// The single-precision route: scale to 0..1, invert, top-hat, scale back.
void floatRoute(const cv::Mat& picture, int background, int radius, cv::Mat& A, cv::Mat& T) {
  picture.convertTo(A, CV_32F, 1.0, 0.0);
  A = A / 65536.0;
  if (background >= 1) A = cv::Scalar(1.0) - A;
  if (radius >= 0) {
    const cv::Mat element = cv::getStructuringElement(
        cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(radius, radius));
    cv::morphologyEx(A, T, cv::MORPH_TOPHAT, element, cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    T = T * 65536.0;
  }
  A = A * 65536.0;
}

// Whether two single-precision matrices hold the same bits (-0 and +0 differ).
bool sameBits(const cv::Mat& x, const cv::Mat& y) {
  if (x.size() != y.size() || x.type() != CV_32F || y.type() != CV_32F) return false;
  for (int r = 0; r < x.rows; ++r)
    if (std::memcmp(x.ptr(r), y.ptr(r), x.cols * sizeof(float)) != 0) return false;
  return true;
}

cv::Mat randomPicture(int rows, int cols, int seed) {
  cv::Mat picture(rows, cols, CV_16U);
  cv::RNG(seed).fill(picture, cv::RNG::UNIFORM, 0, 65536);
  // The extremes, where the inversion and the borders matter most.
  picture.at<uint16_t>(0, 0) = 0;
  picture.at<uint16_t>(rows - 1, cols - 1) = 65535;
  return picture;
}

TEST(AnalysisImages, WholeNumberRouteHoldsTheBitsOfTheFloatRoute) {
  const struct {
    int rows;
    int cols;
  } sizes[] = {{1, 1}, {2, 3}, {1, 37}, {45, 1}, {17, 17}, {31, 33}, {64, 129}, {150, 97}};
  const int radii[] = {-1, 0, 1, 3, 30};
  int seed = 1;
  for (const auto& size : sizes) {
    for (const int background : {-1, 0, 1}) {
      for (const int radius : radii) {
        for (const bool inverted : {false, true}) {
          const cv::Mat picture = randomPicture(size.rows, size.cols, seed++);
          Image image;
          image.setMat(picture);
          cv::Mat A, T, wantA, wantT;
          prepareAnalysisImages(ChannelPicture{&image, inverted}, background, radius, A, T);
          // An inverted channel is measured as the picture 65535 minus it.
          cv::Mat read;
          if (inverted) {
            cv::subtract(cv::Scalar::all(65535), picture, read);
          } else {
            read = picture;
          }
          floatRoute(read, background, radius, wantA, wantT);
          const std::string where = std::to_string(size.rows) + " x " + std::to_string(size.cols) +
                                    ", background " + std::to_string(background) + ", radius " +
                                    std::to_string(radius) + (inverted ? ", inverted" : "");
          EXPECT_TRUE(sameBits(A, wantA)) << where;
          if (radius < 0) {
            EXPECT_TRUE(T.empty()) << where;
            continue;
          }
          ASSERT_EQ(T.type(), CV_16UC1) << where;
          cv::Mat asFloat;
          T.convertTo(asFloat, CV_32F);
          EXPECT_TRUE(sameBits(asFloat, wantT)) << where;
        }
      }
    }
  }
}

TEST(AnalysisImages, FlatAndSteppedPictures) {
  // Constant pictures (no top-hat at all) and a step whose edge lies within the element.
  cv::Mat flatLow(20, 23, CV_16U, cv::Scalar(0));
  cv::Mat flatHigh(20, 23, CV_16U, cv::Scalar(65535));
  cv::Mat step(20, 23, CV_16U, cv::Scalar(100));
  step.colRange(11, 23).setTo(cv::Scalar(60000));
  for (const cv::Mat& picture : {flatLow, flatHigh, step}) {
    for (const int background : {-1, 1}) {
      Image image;
      image.setMat(picture);
      cv::Mat A, T, wantA, wantT, asFloat;
      prepareAnalysisImages(image, background, 4, A, T);
      floatRoute(picture, background, 4, wantA, wantT);
      T.convertTo(asFloat, CV_32F);
      EXPECT_TRUE(sameBits(A, wantA));
      EXPECT_TRUE(sameBits(asFloat, wantT));
    }
  }
}

TEST(AnalysisImages, SixteenBitTopHatMeasuresLikeTheFloatOne) {
  const cv::Mat picture = randomPicture(90, 77, 5);
  Image image;
  image.setMat(picture);
  cv::Mat A, T, wantA, wantT;
  prepareAnalysisImages(image, 1, 6, A, T);
  floatRoute(picture, 1, 6, wantA, wantT);
  for (const ROI& box : {ROI{0, 0, 76, 89}, ROI{3, 4, 20, 11}, ROI{70, 80, 76, 89}}) {
    const BoxMeasures got = measureBox(A, T, box, 30000.0);
    const BoxMeasures want = measureBox(wantA, wantT, box, 30000.0);
    EXPECT_EQ(got.rolling_bg_volume, want.rolling_bg_volume);
    EXPECT_EQ(got.rolling_bg_density, want.rolling_bg_density);
  }
  for (const int64_t radius : {1, 9, 40, 200}) {
    Region2D got;
    got.x = 30;
    got.y = 70;
    got.circle_radius = static_cast<uint32_t>(radius);
    Region2D want = got;
    measureCircleRegion(A, T, 30000.0, got);
    measureCircleRegion(wantA, wantT, 30000.0, want);
    EXPECT_EQ(got.rolling_bg_volume, want.rolling_bg_volume) << radius;
    EXPECT_EQ(got.volume, want.volume) << radius;
  }
}

}  // namespace
}  // namespace viraduve
