// The analysis images of a 16-bit picture are made in whole numbers (the top-hat in 16 bits);
// they must hold the bits of the single-precision route, and measure alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detector/measure.h"
#include "detector/regions.h"
#include "test_support.h"

namespace viraduve {
namespace {

// The single-precision route: scale to 0..1, invert, top-hat, scale back.
void floatRoute(const cv::Mat& picture, int background, int radius, cv::Mat& A, cv::Mat& T) {
  // Scale 1 keeps every 16-bit value exact in float. Dividing by 65536 puts it in 0 to
  // 65535/65536, so the brightest pixel lands just below 1.
  picture.convertTo(A, CV_32F, 1.0, 0.0);
  A = A / 65536.0;
  // Only a background of 1 or more inverts; -1 and 0 leave A as read, and the sweep below covers
  // all three.
  if (background >= 1) A = cv::Scalar(1.0) - A;
  // A negative radius skips the top-hat and leaves T as the caller passed it, so a fresh T stays
  // empty, as the test then expects of the whole-number route.
  if (radius >= 0) {
    // The element is a square of side 2 * radius + 1 anchored at its centre. Radius 0 gives a 1 x
    // 1 element, whose opening is the image itself, so the top-hat is all zero.
    const cv::Mat element = cv::getStructuringElement(
        cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(radius, radius));
    // With morphologyDefaultBorderValue, a constant border lets no pixel outside the picture
    // change the erosion's minimum or the dilation's maximum, so pixels at the edges are opened
    // only by what lies inside.
    cv::morphologyEx(A, T, cv::MORPH_TOPHAT, element, cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    // Both images are scaled back by 65536 after the float work; the whole-number route must
    // reproduce these float results bit for bit, rounding included.
    T = T * 65536.0;
  }
  A = A * 65536.0;
}

// Whether two single-precision matrices hold the same bits (-0 and +0 differ).
bool sameBits(const cv::Mat& x, const cv::Mat& y) {
  // Size and type are checked first, so memcmp never reads past a row. Comparing row by row also
  // works for views that are not continuous.
  if (x.size() != y.size() || x.type() != CV_32F || y.type() != CV_32F) return false;
  for (int r = 0; r < x.rows; ++r)
    if (std::memcmp(x.ptr(r), y.ptr(r), x.cols * sizeof(float)) != 0) return false;
  return true;
}

// The analysis images of the picture, A made whole.
void wholeImages(const ChannelPicture& picture, int background, int radius, cv::Mat& A,
                 cv::Mat& T) {
  // prepareAnalysisImages fills this object and T; the object is only read through region and sum
  // here.
  AnalysisImage read;
  prepareAnalysisImages(picture, background, radius, read, T);
  // The region covering every row and column gives a matrix that sameBits can compare byte for
  // byte.
  A = read.region(cv::Rect(0, 0, read.cols(), read.rows()));
}

// Each seed gives its own reproducible noise, so a failing case can be replayed.
cv::Mat randomPicture(int rows, int cols, int seed) {
  cv::Mat picture(rows, cols, CV_16U);
  // The upper bound of a uniform fill is exclusive, so values span 0 to 65535.
  cv::RNG(seed).fill(picture, cv::RNG::UNIFORM, 0, 65536);
  // The extremes, where the inversion and the borders matter most.
  picture.at<uint16_t>(0, 0) = 0;
  // Written after the fill, so both extremes are present. In a 1 x 1 picture both corners are the
  // same pixel, and it ends at 65535.
  picture.at<uint16_t>(rows - 1, cols - 1) = 65535;
  return picture;
}

// 8 sizes x 3 backgrounds x 5 radii x 2 orientations give 240 cases, each with a fresh picture.
TEST(AnalysisImages, WholeNumberRouteHoldsTheBitsOfTheFloatRoute) {
  const struct {
    int rows;
    int cols;
  } sizes[] = {{1, 1}, {2, 3}, {1, 37}, {45, 1}, {17, 17}, {31, 33}, {64, 129}, {150, 97}};
  // Radius 30 gives a 61 x 61 element, wider than at least one side of six of the eight sizes, so
  // the border handling decides most of those top-hats.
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
          wholeImages(ChannelPicture{&image, inverted}, background, radius, A, T);
          // An inverted channel is measured as the picture 65535 minus it.
          cv::Mat read;
          // Subtracting from 65535 never leaves the 16-bit range, so the saturating subtract is
          // exact, and the float route reads the same values the channel is measured as.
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
          // With no radius the float route leaves wantT empty, so only A is compared.
          if (radius < 0) {
            EXPECT_TRUE(T.empty()) << where;
            continue;
          }
          // ASSERT stops this case before converting a T of the wrong type. Equal bits after
          // conversion hold only if the float top-hat is made of whole numbers from 0 to 65535.
          ASSERT_EQ(T.type(), CV_16UC1) << where;
          cv::Mat asFloat;
          T.convertTo(asFloat, CV_32F);
          EXPECT_TRUE(sameBits(asFloat, wantT)) << where;
        }
      }
    }
  }
}

// Radius 4 gives a 9 x 9 element. Only backgrounds -1 and 1 are tried, so each picture is measured
// once as read and once inverted.
TEST(AnalysisImages, FlatAndSteppedPictures) {
  // Constant pictures (no top-hat at all) and a step whose edge lies within the element.
  cv::Mat flatLow(20, 23, CV_16U, cv::Scalar(0));
  cv::Mat flatHigh(20, 23, CV_16U, cv::Scalar(65535));
  cv::Mat step(20, 23, CV_16U, cv::Scalar(100));
  // The edge lies between columns 10 and 11, so every element centred in columns 7 to 14 straddles
  // it.
  step.colRange(11, 23).setTo(cv::Scalar(60000));
  for (const cv::Mat& picture : {flatLow, flatHigh, step}) {
    for (const int background : {-1, 1}) {
      Image image;
      image.setMat(picture);
      cv::Mat A, T, wantA, wantT, asFloat;
      wholeImages(ChannelPicture{&image, false}, background, 4, A, T);
      floatRoute(picture, background, 4, wantA, wantT);
      T.convertTo(asFloat, CV_32F);
      EXPECT_TRUE(sameBits(A, wantA));
      EXPECT_TRUE(sameBits(asFloat, wantT));
    }
  }
}

// A fixed seed of 11 and odd sizes, 83 rows by 71 columns, so no dimension is a round multiple.
TEST(AnalysisImages, ReadFromThePictureMeasuresLikeTheHeldImage) {
  // Every measure of an analysis image read from its picture on demand, with its 16-bit
  // top-hat, against the same measure of the images the single-precision route makes whole.
  const cv::Mat picture = randomPicture(83, 71, 11);
  Image image;
  image.setMat(picture);
  // Rect takes width, then height: 71 columns and 83 rows.
  const cv::Rect whole(0, 0, 71, 83);
  // Single pixels at both corners and a full-height strip ending at the last column test the
  // bounds of reading on demand.
  const cv::Rect rects[] = {whole, {0, 0, 1, 1}, {0, 0, 2, 1}, {70, 82, 1, 1}, {5, 7, 13, 40},
                            {40, 0, 31, 83}};
  // ROI corners are inclusive: {30, 30, 30, 30} is one pixel, and {66, 78, 70, 82} ends at the
  // bottom-right pixel.
  const ROI boxes[] = {{0, 0, 70, 82}, {3, 4, 20, 11}, {66, 78, 70, 82}, {0, 30, 4, 31},
                       {30, 30, 30, 30}};
  // Circles centred on a corner, or of radius 1000, reach past every side of the image.
  const Circle circles[] = {{35, 40, 10}, {0, 0, 7}, {70, 82, 3}, {30, 30, 1000}, {10, 10, 1}};
  for (const bool inverted : {false, true}) {
    for (const int background : {-1, 1}) {
      const std::string where = std::string(inverted ? "inverted" : "as read") + ", background " +
                                std::to_string(background);
      AnalysisImage A;
      cv::Mat T, wantA, wantT;
      prepareAnalysisImages(ChannelPicture{&image, inverted}, background, 3, A, T);
      cv::Mat read;
      if (inverted) {
        cv::subtract(cv::Scalar::all(65535), picture, read);
      } else {
        read = picture;
      }
      floatRoute(read, background, 3, wantA, wantT);
      // held wraps the float route's matrix, so each measure below runs the same function on both
      // images, and only the source of the pixels differs.
      const AnalysisImage held(wantA);
      ASSERT_EQ(A.rows(), 83);
      ASSERT_EQ(A.cols(), 71);

      for (const cv::Rect& rect : rects) {
        EXPECT_TRUE(sameBits(A.region(rect), wantA(rect))) << where << " " << rect;
        // The sums must be equal exactly, not nearly, so order and precision of summation must
        // agree.
        EXPECT_EQ(A.sum(rect), cv::sum(wantA(rect))[0]) << where << " " << rect;
        // Rect to inclusive ROI: {5, 7, 13, 40} becomes {5, 7, 17, 46}.
        const ROI roi{rect.x, rect.y, rect.x + rect.width - 1, rect.y + rect.height - 1};
        EXPECT_EQ(globalBackgroundRect(A, roi), globalBackgroundRect(held, roi)) << where;
      }
      for (const Circle& circle : circles) {
        EXPECT_EQ(globalBackgroundCircle(A, circle), globalBackgroundCircle(held, circle))
            << where << " circle " << circle.x << " " << circle.y << " " << circle.radius;
        Region2D got;
        got.x = circle.x;
        got.y = circle.y;
        got.circle_radius = static_cast<uint32_t>(circle.radius);
        Region2D want = got;
        // The same 30000 is passed to both calls, so any difference comes from the images alone.
        measureCircleRegion(A, T, 30000.0, got);
        measureCircleRegion(held, wantT, 30000.0, want);
        EXPECT_TRUE(test::sameMeasures(got, want))
            << where << " circle radius " << circle.radius;
      }
      for (const ROI& box : boxes) {
        EXPECT_TRUE(test::sameMeasures(measureBox(A, T, box, 30000.0),
                                       measureBox(held, wantT, box, 30000.0)))
            << where << " box " << box.x1 << " " << box.y1;
      }

      // Two lanes, one slanted past the image's edge, with bands of two channels.
      std::vector<Lane2D> lanes(2);
      // Lane 1 ends at x2 = 75, past the last column, 70.
      lanes[0].x1 = 10, lanes[0].y1 = 2, lanes[0].x2 = 14, lanes[0].y2 = 80, lanes[0].width = 9;
      lanes[1].x1 = 60, lanes[1].y1 = 0, lanes[1].x2 = 75, lanes[1].y2 = 82, lanes[1].width = 12;
      for (Lane2D& lane : lanes) {
        for (int i = 0; i < 4; ++i) {
          Band2D band;
          band.channel = static_cast<uint32_t>(i % 2);
          band.x1 = lane.x1 - 3, band.x2 = std::min(lane.x1 + 3, 70);
          // The four bands span rows 5 to 12, 23 to 30, 41 to 48 and 59 to 66, with channels
          // alternating 0 and 1.
          band.y1 = 5 + 18 * i, band.y2 = 12 + 18 * i;
          lane.bands.push_back(band);
        }
      }
      EXPECT_EQ(laneMaskSum(A, lanes[1]), laneMaskSum(held, lanes[1])) << where;
      for (const PurityStep purity : {localBackgroundPurity, rollingBackgroundPurity}) {
        std::vector<Lane2D> got = lanes;
        std::vector<Lane2D> want = lanes;
        // got and want start as copies of the same lanes, and both runs use the same purity step
        // and arguments.
        measureLaneBands(A, T, 20000.0, got, 0, BandTrace::Silent, purity);
        measureLaneBands(held, wantT, 20000.0, want, 0, BandTrace::Silent, purity);
        for (std::size_t l = 0; l < got.size(); ++l) {
          for (std::size_t b = 0; b < got[l].bands.size(); ++b) {
            const Band2D& g = got[l].bands[b];
            const Band2D& w = want[l].bands[b];
            // Purity and rf are compared by bits, so even a last-bit difference in the float work
            // fails.
            EXPECT_TRUE(test::sameMeasures(g, w) && test::sameBits(g.purity_band, w.purity_band) &&
                        test::sameBits(g.purity_lane, w.purity_lane) && test::sameBits(g.rf, w.rf))
                << where << " lane " << l << " band " << b;
          }
        }
      }

      // A rectangle outside the image is refused before anything is read, as by a view.
      EXPECT_THROW(A.region(cv::Rect(60, 0, 12, 5)), cv::Exception) << where;
      // Rows 80 to 83 pass the last row, 82.
      EXPECT_THROW(A.sum(cv::Rect(0, 80, 5, 4)), cv::Exception) << where;
      // x1 = -1 lies left of the image.
      EXPECT_THROW(globalBackgroundRect(A, ROI{-1, 0, 3, 2}), cv::Exception) << where;
      // x2 = 71 is one past the last column, 70.
      EXPECT_THROW(measureBox(A, T, ROI{68, 0, 71, 3}, 0.0), cv::Exception) << where;
    }
  }
}

}  // namespace
}  // namespace viraduve
