/*
 * Tests how detection results are merged into the cloud-side records, and the round trip between
 * CloudRegion and Region2D. instrument2cloudAnalysisObject takes the requested frames and lanes
 * together with the detected ROIs and Lane2D lists. It merges them by position: detected values
 * overwrite coordinates, request-only fields such as uids and notes survive, and missing frames,
 * lanes and bands are appended but never removed. mergeBand copies one Band2D into a CloudBand,
 * applying floors and NaN rules per field. mergeRegion writes measured values back while leaving
 * the text fields alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "model/conversion.h"
#include "test_support.h"

namespace viraduve {
namespace {

// Serves both as an input and as the marker for an output that must stay NaN. NaN never compares
// equal, so it is checked with std::isnan.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// x2 is x + 1 and band k gets y1 = 10 * k. lane_s is set to 7.5 so a test can show it is not
// carried over.
Lane2D laneWithBands(int x, int bands) {
  Lane2D lane;
  lane.x1 = x;
  lane.x2 = x + 1;
  lane.y2 = 100;
  lane.width = 20;
  lane.num_bands = bands;
  lane.lane_s = 7.5;
  for (int k = 0; k < bands; ++k) {
    Band2D b;
    b.x1 = x - 10;
    b.y1 = 10 * k;
    b.wm = 1.0;
    b.band_s_y = 1.0;
    b.r_quantity = 1.0;
    b.global_bg_density_norm = 1.0;
    lane.bands.push_back(b);
  }
  return lane;
}

TEST(Instrument2Cloud, NewFramesAndLanesAreAppended) {
  // One requested frame without lanes; the detection found two frames of three lanes.
  std::vector<CloudFrame> frames(1);
  frames[0].uid = "F";
  frames[0].x3 = 77;
  frames[0].sensitivity.push_back({0, 3});
  std::vector<std::vector<CloudLane>> lanes;
  // The first ROI becomes the requested frame's coordinates (x2 = 3 below). The second ROI has no
  // requested frame, so a new frame is appended for it.
  std::vector<ROI> rois{{1, 2, 3, 4}, {-1, 20, 30, 40}};
  std::vector<std::vector<Lane2D>> found{{laneWithBands(10, 1), laneWithBands(20, 0),
                                          laneWithBands(30, 2)},
                                         {laneWithBands(40, 0), laneWithBands(50, 0),
                                          laneWithBands(60, 0)}};
  test::StdoutCapture out;
  instrument2cloudAnalysisObject(frames, lanes, rois, found);
  EXPECT_EQ(out.finish(), "In instrument2cloudAnalysisObject\nband lane done\n");

  // The first frame keeps its uid, x3 and sensitivity from the request while taking x2 from the
  // ROI.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(std::make_tuple(frames[0].uid, frames[0].x3, frames[0].sensitivity.size(), frames[0].x2),
            std::make_tuple(std::string("F"), 77u, std::size_t{1}, 3u));
  // -1 is taken bit for bit.
  EXPECT_EQ(std::tie(frames[1].uid, frames[1].x1, frames[1].y2),
            std::make_tuple(std::string(), 4294967295u, 40u));
  // lanes starts empty and grows to two frames of three lanes each, lanes without bands included.
  ASSERT_EQ(lanes.size(), 2u);
  ASSERT_EQ(lanes[0].size(), 3u);
  ASSERT_EQ(lanes[1].size(), 3u);
  EXPECT_EQ(std::make_tuple(lanes[0][2].x1, lanes[0][2].num_bands, lanes[0][2].bands.size(),
                            lanes[1][2].x1),
            std::make_tuple(30u, 2u, std::size_t{2}, 60u));
  // The lane score is never taken from the results.
  EXPECT_EQ(lanes[0][0].lane_s, 0.0);
}

TEST(Instrument2Cloud, MergesByPositionAndNeverShrinks) {
  // The request holds two frames and, for frame 0, two lanes, the first with five bands. Detection
  // returns one frame holding one lane of three bands.
  std::vector<CloudFrame> frames(2);
  frames[1].uid = "kept frame";
  std::vector<std::vector<CloudLane>> lanes(1);
  CloudLane requested;
  requested.uid = "lane uid";
  requested.annotateText = "note";
  requested.lane_s = 3.25;
  requested.norm_factor = 0.5;
  requested.lane_volume = 9.0;
  for (int k = 0; k < 5; ++k) {
    CloudBand b;
    b.uid = "b" + std::to_string(k);
    b.y1 = 100 + k;
    b.band_s_x_raw = 0.75;
    b.annotateText = "t";
    requested.bands.push_back(b);
  }
  lanes[0].push_back(requested);
  CloudLane extraLane;
  extraLane.uid = "second lane";
  lanes[0].push_back(extraLane);

  std::vector<std::vector<Lane2D>> updated{{laneWithBands(10, 3)}};
  // An empty ROI list and a shorter detection list still leave both frames in place.
  instrument2cloudAnalysisObject(frames, lanes, {}, updated);

  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].uid, "kept frame");
  ASSERT_EQ(lanes[0].size(), 2u);
  const CloudLane& lane = lanes[0][0];
  // Uid, note, score, norm_factor and volume come from the request, and the width of 20 comes from
  // the detection.
  EXPECT_EQ(std::tie(lane.uid, lane.annotateText, lane.lane_s, lane.norm_factor, lane.lane_volume,
                     lane.width),
            std::make_tuple(std::string("lane uid"), std::string("note"), 3.25, 0.5, 9.0, 20u));
  ASSERT_EQ(lane.bands.size(), 5u);
  // The first three bands take y1 from the detection (0, 10, 20) but keep their uid, band_s_x_raw
  // and annotateText.
  for (int k = 0; k < 3; ++k) {
    const CloudBand& b = lane.bands[k];
    EXPECT_EQ(std::tie(b.y1, b.uid, b.band_s_x_raw, b.annotateText),
              std::make_tuple(10u * k, "b" + std::to_string(k), 0.75, std::string("t")));
  }
  // Bands 4 and 5 of the request are answered as they came.
  EXPECT_EQ(lane.bands[3].y1, 103u);
  EXPECT_EQ(lane.bands[4].y1, 104u);
  // The second requested lane has no detected counterpart and is kept unchanged.
  EXPECT_EQ(lanes[0][1].uid, "second lane");
}

// wm, band_s_y, r_quantity and global_bg_density_norm are floored at 1e-10 while NaN passes
// through. The four densities turn NaN into 0, while lane_bg_density and density_norm keep NaN.
// Negative or zero quantities, volume and area are copied unchanged.
TEST(MergeBand, FloorsAndNaNRules) {
  const struct {
    double Band2D::*from;
    double CloudBand::*to;
    double in;
    double out;  // NaN: stays NaN
  } cases[] = {
      {&Band2D::wm, &CloudBand::wm, 0.0, 1e-10},
      {&Band2D::wm, &CloudBand::wm, 2.5, 2.5},
      {&Band2D::wm, &CloudBand::wm, kNaN, kNaN},
      {&Band2D::band_s_y, &CloudBand::band_s_y, -3.0, 1e-10},
      {&Band2D::r_quantity, &CloudBand::r_quantity, 1e-12, 1e-10},
      {&Band2D::global_bg_density_norm, &CloudBand::global_bg_density_norm, -1.0, 1e-10},
      {&Band2D::global_bg_density_norm, &CloudBand::global_bg_density_norm, kNaN, kNaN},
      {&Band2D::density, &CloudBand::density, kNaN, 0.0},
      {&Band2D::density, &CloudBand::density, -4.0, -4.0},
      {&Band2D::local_bg_density, &CloudBand::local_bg_density, kNaN, 0.0},
      {&Band2D::global_bg_density, &CloudBand::global_bg_density, kNaN, 0.0},
      {&Band2D::rolling_bg_density, &CloudBand::rolling_bg_density, kNaN, 0.0},
      {&Band2D::lane_bg_density, &CloudBand::lane_bg_density, kNaN, kNaN},
      {&Band2D::a_quantity, &CloudBand::a_quantity, -1.0, -1.0},
      {&Band2D::volume, &CloudBand::volume, -2.0, -2.0},
      {&Band2D::area, &CloudBand::area, 0.0, 0.0},
      {&Band2D::density_norm, &CloudBand::density_norm, kNaN, kNaN},
  };
  for (const auto& c : cases) {
    Band2D band;
    // Sets one field through the member pointer on an otherwise default Band2D.
    band.*c.from = c.in;
    CloudBand cloud;
    mergeBand(band, cloud);
    if (std::isnan(c.out)) {
      EXPECT_TRUE(std::isnan(cloud.*c.to)) << c.in;
    } else {
      EXPECT_EQ(cloud.*c.to, c.out) << c.in;
    }
  }
}

TEST(MergeBand, VolumeAndAreaLandInTheirOwnFields) {
  Band2D band;
  band.channel = 3;
  band.x1 = -2;
  band.area = 11.0;
  band.volume = 22.0;
  band.mw_b = true;
  band.band_s_x = 0.5;
  CloudBand cloud;
  cloud.band_s_x_raw = 8.0;
  mergeBand(band, cloud);
  // channel and x1 are unsigned in CloudBand, so -2 arrives as 4294967294. band_s_x is copied
  // while band_s_x_raw keeps the 8.0 it had.
  EXPECT_EQ(std::tie(cloud.channel, cloud.x1, cloud.area, cloud.volume, cloud.mw_b, cloud.band_s_x,
                     cloud.band_s_x_raw),
            std::make_tuple(3u, 4294967294u, 11.0, 22.0, true, 0.5, 8.0));
}

TEST(Regions, RoundTripKeepsTextsAndClearsNaNDensities) {
  CloudRegion r;
  r.channel = 2;
  r.circle_b = true;
  r.circle_radius = 9;
  r.uid = "u";
  r.name = "n";
  r.refName = "ref";
  r.bgColor = "#00ff00";
  r.backgroundCorrected = true;
  // A default CloudRegion still yields an entry, so the list keeps one Region2D per input.
  const std::vector<Region2D> working = toRegion2DList({r, CloudRegion()});
  ASSERT_EQ(working.size(), 2u);
  EXPECT_EQ(working[0].circle_radius, 9u);
  EXPECT_TRUE(working[0].circle_b);

  Region2D measured = working[0];
  measured.volume = 100.0;
  measured.area = 0.0;
  measured.density = kNaN;
  measured.local_bg_density = kNaN;
  measured.global_bg_density = kNaN;
  measured.rolling_bg_density = kNaN;
  measured.purity = 0.5;
  // Measured volume and purity are copied, and NaN densities arrive as 0. The uid, names, colour
  // and correction flag keep the values they had before the merge.
  mergeRegion(measured, r);
  EXPECT_EQ(std::tie(r.volume, r.density, r.local_bg_density, r.global_bg_density,
                     r.rolling_bg_density, r.purity),
            std::make_tuple(100.0, 0.0, 0.0, 0.0, 0.0, 0.5));
  EXPECT_EQ(std::tie(r.uid, r.name, r.refName, r.bgColor, r.backgroundCorrected),
            std::make_tuple(std::string("u"), std::string("n"), std::string("ref"),
                            std::string("#00ff00"), true));
}

}  // namespace
}  // namespace viraduve
