/*
 * Tests the request decoders behind the C API: image parameters, analysis frames with their lanes
 * and bands, regions and marker weights. Each test parses a document with a plain reader, decodes
 * it, and checks every field against the key it came from. The tests also pin down what absent
 * keys, wrong shapes and conversions refused by the JSON library turn into. Some tests capture
 * standard output, because the frame decoders log counts that are checked as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "api/request_decoding.h"
#include "test_support.h"

namespace viraduve {
namespace api {
namespace {

using test::StdoutCapture;

// A parse failure only records a non-fatal failure and returns whatever root the reader left, so
// the test goes on.
Json::Value parse(const std::string& text) {
  Json::Value root;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, root)) << text;
  return root;
}

// The cloud and working lists must grow together. params is optional for tests that only look at
// the cloud records.
std::vector<CloudImageParam> decodeParas(const std::string& array,
                                         std::vector<ImageParam>* params = nullptr) {
  std::vector<CloudImageParam> cloud;
  std::vector<ImageParam> working;
  decodeImageParas(parse(array), cloud, working);
  EXPECT_EQ(cloud.size(), working.size());
  if (params) *params = working;
  return cloud;
}

using Frames = Analysis;

Frames decodeOneFrame(const std::string& frameObject) {
  Frames f;
  decodeFrame(parse(frameObject), f);
  return f;
}

TEST(DecodeImageParas, InversionTurnsRangeAndGamma) {
  // 65535 - 60000 = 5535, 65535 - 1000 = 64535, round(100 / 0.8) / 100 = 1.25.
  std::vector<ImageParam> params;
  const auto cloud = decodeParas(
      R"([{"img_invert": true, "img_min": 1000, "img_max": 60000, "img_gamma": 0.8},
          {"img_invert": true, "img_min": 0, "img_max": 65535, "img_gamma": 3.0},
          {"img_invert": false, "img_min": 1000, "img_max": 60000, "img_gamma": 0.8}])",
      &params);
  ASSERT_EQ(cloud.size(), 3u);
  // Inversion swaps the range: the new minimum is 65535 minus the old maximum, and the new maximum
  // is 65535 minus the old minimum.
  EXPECT_EQ(std::tie(cloud[0].img_min, cloud[0].img_max, cloud[0].img_gamma, cloud[0].img_invert),
            std::make_tuple(5535, 64535, 1.25, true));
  // A gamma of 3.0 inverted gives round(100 / 3) / 100 = 0.33, and the working record holds the
  // same value as a float.
  EXPECT_EQ(std::tie(cloud[1].img_gamma, params[1].img_gamma), std::make_tuple(0.33, 0.33f));
  // Without inversion the gamma is the float reading, widened.
  EXPECT_EQ(std::tie(cloud[2].img_gamma, cloud[2].img_min, params[2].img_gamma),
            std::make_tuple(static_cast<double>(0.8f), 1000, 0.8f));
}

TEST(DecodeImageParas, AbsentKeysReadAsZeroLikeValues) {
  const auto cloud = decodeParas(R"([{}])");
  ASSERT_EQ(cloud.size(), 1u);
  const CloudImageParam& p = cloud[0];
  // img_max is not the record default 65535; "" classifies as Live, not the default Chemi.
  EXPECT_EQ(std::tie(p.img_max, p.img_gamma, p.digitalZoom, p.opticalZoom, p.binning,
                     p.channelAppMode, p.backgroundInverted, p.backgroundDetection),
            std::make_tuple(0, 0.0, 0.0, 0.0, 0, ChType_Live, 0, std::string()));
}

TEST(DecodeImageParas, EveryKeyReachesItsField) {
  std::vector<ImageParam> params;
  const auto cloud = decodeParas(
      R"([{"img_angle": 1.5, "img_gamma": 2.0, "brightness": -7, "img_max": 50000,
           "img_min": 10, "r": 1, "g": 2, "b": 3, "img_flip_h": true, "img_flip_v": true,
           "saturation": true, "backgroundInverted": true, "auto_contrast": true,
           "channelAppMode": "Fluorescence", "digitalZoom": 1.25, "opticalZoom": 2.5,
           "binning": 4, "backgroundDetection": "auto"}])",
      &params);
  const CloudImageParam& p = cloud.at(0);
  EXPECT_EQ(std::tie(p.img_angle, p.img_gamma, p.brightness, p.img_max, p.img_min, p.digitalZoom,
                     p.opticalZoom, p.binning, p.backgroundDetection),
            std::make_tuple(1.5, 2.0, -7, 50000, 10, 1.25, 2.5, 4, std::string("auto")));
  // Packing r, g and b as decimal digits checks each field with one compare: 1 + 10 x 2 + 100 x 3
  // = 321.
  EXPECT_EQ(p.r + 10 * p.g + 100 * p.b, 321);
  EXPECT_TRUE(p.img_flip_h && p.img_flip_v && p.saturation && p.auto_contrast);
  // true reads as the integer 1, and "Fluorescence" maps to ChType_Fluo. The working record gets
  // the same type under channelType.
  EXPECT_EQ(std::tie(p.backgroundInverted, p.channelAppMode), std::make_tuple(1, ChType_Fluo));
  const ImageParam& w = params.at(0);
  EXPECT_TRUE(w.img_flip_h && w.img_flip_v);
  EXPECT_EQ(std::tie(w.img_angle, w.channelType, w.backgroundInverted),
            std::make_tuple(1.5f, ChType_Fluo, 1));
}

// The string "abc" cannot be read as an integer, so the second element throws. The first element
// is already in the cloud list at that point, while the working list is still empty.
TEST(DecodeImageParas, RefusedConversionThrowsAndKeepsEarlierElements) {
  std::vector<CloudImageParam> cloud;
  std::vector<ImageParam> params;
  EXPECT_THROW(decodeImageParas(parse(R"([{"img_max": 5}, {"img_max": "abc"}])"), cloud, params),
               Json::LogicError);
  EXPECT_EQ(cloud.size(), 1u);
  EXPECT_TRUE(params.empty());
}

TEST(DecodeFrame, FrameLanesAndBands) {
  StdoutCapture out;
  const Frames f = decodeOneFrame(R"({
    "x1": 10, "y1": 20, "x2": 300, "y2": 400, "x3": 1, "y3": 2, "x4": 3, "y4": 4,
    "sensitivity": [{"channel": 0, "value": 7}, {"channel": 1, "value": 9}],
    "uid": "F1", "annotateText": "not read",
    "roiList": [
      {"lane": {"x1": 50, "y1": 20, "x2": 52, "y2": 400, "width": 30, "update_flag": true,
                "annotateText": "L", "norm_factor": 0.5, "lane_volume": 1.5,
                "lane_background_volume": 2.5, "lane_adjusted_volume": 3.5, "uid": "",
                "num_bands": 9, "lane_s": 4.0, "mw": true},
       "bands": [{"x1": 40, "y1": 30, "x2": 60, "y2": 40, "channel": 1, "band_s_x": 0.1,
                  "band_s_y": 0.2, "band_s_x_raw": 0.3, "area": 1, "volume": 2, "density": 3,
                  "median_intensity": 4, "rf": 5, "purity_band": 6, "purity_lane": 7,
                  "local_bg_volume": 8, "local_bg_density": 9, "global_bg_volume": 10,
                  "global_bg_density": 11, "rolling_bg_volume": 12.5, "rolling_bg_density": 13,
                  "uid": "B1", "wm": 99, "mw_b": true, "annotateText": "no"}]},
      {"lane": {"x1": 90}, "bands": []}
    ]})");
  // The frame decoder logs the lane count, then one band count per lane in lane order.
  const std::string log = out.finish();
  EXPECT_NE(log.find("laneSize : 2\n"), std::string::npos);
  EXPECT_NE(log.find("Band size : 1\nBand size : 0\n"), std::string::npos);

  ASSERT_EQ(f.rois.size(), 1u);
  EXPECT_EQ(std::tie(f.rois[0].x1, f.rois[0].y2), std::make_tuple(10, 400));
  const CloudFrame& frame = f.cloudFrames.at(0);
  // 1 + 2 + 3 + 4 = 10 shows that all four extra corners were read.
  EXPECT_EQ(frame.x3 + frame.y3 + frame.x4 + frame.y4, 10u);
  ASSERT_EQ(frame.sensitivity.size(), 2u);
  // The frame's annotateText stays empty even though the request sends one, so that key is not
  // read on frames.
  EXPECT_EQ(std::tie(frame.sensitivity[1].channel, frame.sensitivity[1].value, frame.uid,
                     frame.annotateText),
            std::make_tuple(1u, 9u, std::string("F1"), std::string()));

  const auto& lanes = f.cloudLanes.at(0);
  ASSERT_EQ(lanes.size(), 2u);
  const CloudLane& lane = lanes[0];
  // Keys a request does not carry (num_bands, lane_s, mw) stay at their new-record values.
  EXPECT_EQ(std::tie(lane.width, lane.update_flag, lane.annotateText, lane.lane_adjusted_volume,
                     lane.uid, lane.num_bands, lane.lane_s, lane.mw),
            std::make_tuple(30u, true, std::string("L"), 3.5, std::string(), 0u, 0.0, false));
  ASSERT_EQ(lane.bands.size(), 1u);
  const CloudBand& band = lane.bands[0];
  // wm, mw_b and annotateText are sent on the band but come back as 0, false and empty, so the
  // band decoder does not read them either.
  EXPECT_EQ(std::tie(band.channel, band.band_s_x_raw, band.area, band.volume,
                     band.rolling_bg_volume, band.rolling_bg_density, band.uid, band.wm, band.mw_b,
                     band.annotateText),
            std::make_tuple(1u, 0.3, 1.0, 2.0, 12.5, 13.0, std::string("B1"), 0.0, false,
                            std::string()));
  // A lane object holding only x1, with an empty band array, still yields a lane.
  EXPECT_EQ(lanes[1].x1, 90u);

  // lanes2d carries the same lanes as integer records, and band channel and rolling volume reach
  // them too.
  const auto& lanes2d = f.lanes2d.at(0);
  ASSERT_EQ(lanes2d.size(), 2u);
  ASSERT_EQ(lanes2d[0].bands.size(), 1u);
  EXPECT_EQ(std::tie(lanes2d[0].x2, lanes2d[0].update_flag, lanes2d[0].bands[0].channel,
                     lanes2d[0].bands[0].rolling_bg_volume),
            std::make_tuple(52, true, 1u, 12.5));
}

TEST(DecodeFrame, EmptyAndMissingParts) {
  StdoutCapture out;
  // An empty roiList still yields one frame, with an empty lane list in both cloudLanes and
  // lanes2d.
  const Frames f = decodeOneFrame(R"({"x1": 1, "roiList": [], "uid": ""})");
  EXPECT_NE(out.finish().find("laneSize : 0\n"), std::string::npos);
  ASSERT_EQ(f.cloudLanes.size(), 1u);
  EXPECT_TRUE(f.cloudLanes[0].empty());
  EXPECT_TRUE(f.lanes2d[0].empty());
  EXPECT_TRUE(f.cloudFrames[0].sensitivity.empty());
  EXPECT_TRUE(f.cloudFrames[0].uid.empty());
}

TEST(DecodeFrame, ShapeErrors) {
  const struct {
    const char* frame;
    bool throws;
  } cases[] = {
      {R"({"x1": -1})", true},                                     // refused by the uint reading
      {R"({"roiList": [{"bands": [{"y2": -1}]}]})", true},           // same in a band
      {R"({"roiList": [{"lane": [1, 2]}]})", true},                  // array where an object belongs
      {R"({"roiList": [{"lane": 5}]})", true},                       // scalar where an object belongs
      {R"({"x1": {"a": 1}})", true},                                 // object read as a number
      {R"({"sensitivity": 5, "roiList": "lanes"})", false},          // scalars where arrays belong
  };
  for (const auto& c : cases) {
    // A fresh Frames per case lets the all-empty check see only what that one call appended.
    Frames f;
    const Json::Value root = parse(c.frame);
    if (c.throws) {
      EXPECT_THROW(decodeFrame(root, f),
                   Json::LogicError)
          << c.frame;
      // A frame that fails half way appends nothing.
      EXPECT_TRUE(f.rois.empty() && f.lanes2d.empty() && f.cloudFrames.empty() &&
                  f.cloudLanes.empty());
    } else {
      // Scalars where arrays belong decode to nothing rather than throwing.
      decodeFrame(root, f);
      EXPECT_TRUE(f.cloudFrames.at(0).sensitivity.empty());
      EXPECT_TRUE(f.cloudLanes.at(0).empty());
    }
  }
}

TEST(DecodeFrame, ObjectLookupInArrayNamesTheLibraryRule) {
  Frames f;
  try {
    // The root is an array, so the first key lookup on it throws.
    decodeFrame(parse(R"([1, 2])"), f);
    FAIL() << "no exception";
  } catch (const Json::LogicError& e) {
    EXPECT_NE(std::string(e.what()).find("requires objectValue or nullValue"), std::string::npos);
  }
}

TEST(DecodeFrame, FrameOnlyAndFrameList) {
  Frames only;
  // A lane x1 of -1 would be refused by the uint reading, yet this call succeeds, so
  // decodeFrameOnly does not decode the lane list.
  decodeFrameOnly(parse(R"({"x1": 5, "y1": 6, "x2": 7, "y2": 8, "uid": "u",
                            "roiList": [{"lane": {"x1": -1}}]})"),
                  only);
  ASSERT_EQ(only.rois.size(), 1u);
  EXPECT_EQ(only.rois[0].y1, 6);
  EXPECT_EQ(only.cloudFrames.at(0).uid, "u");

  StdoutCapture out;
  Frames f;
  // Each element's analysisFrame is decoded in order, appending one frame, and the list size is
  // logged first.
  decodeFrameList(parse(R"([{"analysisFrame": {"x1": 1}}, {"analysisFrame": {"x1": 2}}])"),
                  f);
  EXPECT_NE(out.finish().find("analysisFrame List Size: 2\n"), std::string::npos);
  ASSERT_EQ(f.rois.size(), 2u);
  EXPECT_EQ(f.rois[1].x1, 2);
  EXPECT_EQ(f.cloudLanes.size(), 2u);
}

TEST(DecodeRegions, CircleAndRectangleWithTexts) {
  std::vector<Region2D> regions;
  std::vector<CloudRegion> cloud;
  decodeRegions(parse(R"([
      {"circle_b": true, "channel": 1, "uid": "R1", "regionName": "spot", "regionRefName": "",
       "bg_color": "#ff0000", "x": 30, "y": 40, "circle_radius": 5, "x1": 99,
       "bg_corrected": true},
      {"circle_b": false, "channel": 0, "x1": 1, "y1": 2, "x2": 3, "y2": 4, "x": 99}])"),
                regions, cloud);
  // An empty regionRefName stays empty, and bg_corrected fills backgroundCorrected; the rectangle
  // omits it and reads false.
  ASSERT_EQ(cloud.size(), 2u);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(std::tie(cloud[0].uid, cloud[0].name, cloud[0].refName, cloud[0].bgColor,
                     cloud[0].backgroundCorrected),
            std::make_tuple(std::string("R1"), std::string("spot"), std::string(),
                            std::string("#ff0000"), true));
  // Only the shape's own keys are read.
  EXPECT_EQ(std::tie(cloud[0].x1, regions[0].circle_radius, regions[0].channel), std::make_tuple(0u, 5u, 1u));
  EXPECT_EQ(std::tie(cloud[1].x, regions[1].x2, regions[1].y2, cloud[1].backgroundCorrected),
            std::make_tuple(0u, 3u, 4u, false));
}

TEST(DecodeMarkerWeights, FramesBandsAndWeights) {
  // Only the second frame has a lane, and its two bands supply the rows.
  std::vector<CloudFrame> frames(2);
  frames[0].uid = "frame-A";
  frames[0].x1 = 11;
  frames[1].uid = "frame-B";
  frames[1].x1 = 22;
  std::vector<std::vector<CloudLane>> lanes(2);
  lanes[1].resize(1);
  CloudBand b1;
  b1.uid = "band-1";
  b1.y1 = 10;
  b1.y2 = 15;  // middle 10 + 5 / 2 = 12
  CloudBand b2;
  b2.uid = "band-2";
  b2.y1 = 40;
  b2.y2 = 30;  // given bottom-up: still the middle row
  lanes[1][0].bands = {b1, b2};

  // Frame and band uids match without regard to case: "FRAME-b" finds frame-B and "BAND-1" finds
  // band-1.
  const auto maps = decodeMarkerWeights(parse(R"([
      {"frameId": "FRAME-b", "mwMarkerLane": [
          {"mwMarkerBand": [{"bandId": "BAND-1", "mwMarkerWt": 50.5},
                            {"bandId": "nothing", "mwMarkerWt": 10}]},
          {"mwMarkerBand": [{"bandId": "band-2", "mwMarkerWt": 50.5}]}]},
      {"frameId": "unknown", "mwMarkerLane": [{"mwMarkerBand": [{"bandId": "band-1"}]}]}])"),
                                        frames, lanes);
  ASSERT_EQ(maps.size(), 2u);
  // One map per request element. Each map goes from a weight to the (frame x1, band middle row)
  // pairs that carry that weight.
  const MarkerWeightMap& m = maps[0];
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.begin()->first, 10.0f);  // ascending weights
  // "nothing" names no band, so it gets row 0 but still the frame's x1 of 22.
  EXPECT_EQ(m.at(10.0f), (std::vector<std::pair<int32_t, int32_t>>{{22, 0}}));
  // band-2 spans rows 30..40 with middle 35. Two bands with the same weight 50.5 share one key, in
  // request order.
  EXPECT_EQ(m.at(50.5f), (std::vector<std::pair<int32_t, int32_t>>{{22, 12}, {22, 35}}));
  // No frame of that name: frame x 0.
  EXPECT_EQ(maps[1].at(0.0f), (std::vector<std::pair<int32_t, int32_t>>{{0, 12}}));
}

}  // namespace
}  // namespace api
}  // namespace viraduve
