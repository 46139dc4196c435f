// The rolling-ball measures hold the subtracted image in 16 bits; every measure must be the one
// the single-precision subtracted image gives, lane by lane, whatever the lanes' placement.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>

#include "detector/measure.h"
#include "pipeline/CloudAnalysis.h"
#include "test_support.h"

namespace viraduve {
namespace {

using test::bandAt;
using test::imageOf;
using test::laneAt;

using namespace CloudAnalysis;

// The measures with the subtracted image as floats, the form the measures were defined on.
std::vector<Lane2D> floatReference(const cv::Mat& picture, std::vector<Lane2D> lanes,
                                   const ROI& gbRoi, int radius) {
  // E is the picture scaled to 8 bits: 0.00390625 is 1/256, so a 16-bit 51200 becomes 200. Both
  // the lane profile and the rolling ball are computed on E, not on the full-range values.
  cv::Mat E;
  picture.convertTo(E, CV_8U, 0.00390625, 0.0);
  cv::Mat A;
  // A keeps the raw 16-bit values as floats. measureLaneBands reads it for the raw volume and the
  // global background.
  picture.convertTo(A, CV_32F, 1.0);
  // R is one 8-bit copy that every lane subtracts from in list order, so where lanes overlap, a
  // pixel loses both backgrounds.
  cv::Mat R = E.clone();
  for (const Lane2D& lane : lanes)
    subtractLaneBackground(R, lane, rollBall(computeLaneProfile(E, lane), radius));
  // Scaling by 256 brings the subtracted 8-bit values back to the 16-bit range as floats (5
  // becomes 1280). This is the float image that the driver's 16-bit subtracted image must match.
  R.convertTo(R, CV_32F, 256.0);
  measureLaneBands(A, R, globalBackgroundRect(A, gbRoi), lanes, 0, BandTrace::RollingBall,
                   rollingBackgroundPurity);
  // The lanes were taken by value, so the caller's lanes are untouched and the returned copy holds
  // the reference measures.
  return lanes;
}

// Takes the lane by value and replaces its bands, so the case table can build each lane inline
// from laneAt.
Lane2D withBands(Lane2D lane, std::initializer_list<Band2D> bands) {
  lane.bands = bands;
  return lane;
}

// For every case, radius and polarity, the driver's measures must equal the float reference
// exactly, because EXPECT_EQ has no tolerance.
TEST(RollingBallMeasures, SixteenBitSubtractionMeasuresLikeTheFloatOne) {
  const struct {
    const char* what;
    int rows;
    int cols;
    std::vector<Lane2D> lanes;
  } cases[] = {
      {"overlapping lanes",
       120,
       101,
       {withBands(laneAt(30, 5, 30, 110, 21), {bandAt(0, 20, 20, 40, 30), bandAt(0, 20, 60, 40, 75)}),
        withBands(laneAt(40, 5, 44, 110, 25), {bandAt(0, 30, 40, 55, 50)})}},
      {"lanes past the borders",
       64,
       37,
       {withBands(laneAt(0, -5, 2, 70, 9), {bandAt(0, 0, 0, 5, 63)}),
        withBands(laneAt(36, 10, 40, 50, 11), {bandAt(0, 30, 20, 36, 30)})}},
      {"one column", 50, 1, {withBands(laneAt(0, 0, 0, 49, 1), {bandAt(0, 0, 10, 0, 20)})}},
  };
  // The seed rises by one per case, so each picture differs from the others but is the same on
  // every run.
  int seed = 3;
  for (const auto& c : cases) {
    cv::Mat picture(c.rows, c.cols, CV_16U);
    // cv::RNG's uniform upper bound is exclusive, so the pixels span 0..65535, ends included,
    // which are the values that inversion swaps.
    cv::RNG(seed++).fill(picture, cv::RNG::UNIFORM, 0, 65536);
    // The global background frame is the whole picture, with corners given inclusively.
    const ROI gb{0, 0, c.cols - 1, c.rows - 1};
    const Image image = imageOf(picture);
    cv::Mat invertedPicture;
    cv::subtract(cv::Scalar::all(65535), picture, invertedPicture);
    // Radius and polarity both change the subtracted image, so each pair gets its own reference.
    for (const int radius : {2, 30}) {
      for (const bool inverted : {false, true}) {
        // An inverted channel is measured as the picture 65535 minus it.
        const std::vector<Lane2D> want =
            floatReference(inverted ? invertedPicture : picture, c.lanes, gb, radius);
        std::vector<Lane2D> got = c.lanes;
        // The driver gets the original image plus the inverted flag, never invertedPicture, so it
        // must produce the inverted values itself.
        analyseLanesWithRollingBall(ChannelPicture{&image, inverted}, got, 0, gb,
                                    static_cast<uint32_t>(radius));
        // The sizes are checked first so that want can be indexed by got's indices. The band
        // counts match because both sides start from c.lanes.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t l = 0; l < got.size(); ++l) {
          for (std::size_t b = 0; b < got[l].bands.size(); ++b) {
            const Band2D& g = got[l].bands[b];
            const Band2D& w = want[l].bands[b];
            // Names the case, the polarity, the lane and the band, so a failing comparison points
            // at one band.
            const std::string where = std::string(c.what) + (inverted ? ", inverted" : "") +
                                      ", lane " + std::to_string(l) + ", band " +
                                      std::to_string(b);
            EXPECT_EQ(g.rolling_bg_volume, w.rolling_bg_volume) << where;
            EXPECT_EQ(g.rolling_bg_density, w.rolling_bg_density) << where;
            EXPECT_EQ(g.purity_band, w.purity_band) << where;
            EXPECT_EQ(g.purity_lane, w.purity_lane) << where;
            EXPECT_EQ(g.volume, w.volume) << where;
            EXPECT_EQ(g.global_bg_volume, w.global_bg_volume) << where;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace viraduve
