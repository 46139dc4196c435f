// getReport as a host calls it, on synthetic captures whose saturation, sizes and loads are
// known, and on the real ladder gel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include <json/json.h>
#include <opencv2/imgcodecs.hpp>

#include "size_model.h"
#include "synth.h"
#include "test_support.h"
#include "viraduve/viraduve.h"

namespace viraduve {
namespace {

using test::jsonText;
using test::parseJson;
using test::takeAnswer;
using test::StdoutCapture;
using test::TempDir;

// The report of frames; the log is kept out of the test output.
Json::Value report(const std::string& dir, const std::string& frames, const std::string& request,
                   int channels = 1, const char* mode = "uv") {
  StdoutCapture quiet;
  // getReport takes the capture directory, the frame (or analysis) JSON, the image mode, the
  // report request and the image parameters for the given channel count. Across these tests a
  // refused call answers "<null>" and a failed one "error", so both are ruled out here before the
  // answer is parsed.
  const std::string answer = takeAnswer(getReport(dir.c_str(), frames.c_str(), mode, request.c_str(),
                                             synth::imageParasJson(channels).c_str()));
  quiet.finish();
  EXPECT_NE(answer, "<null>");
  EXPECT_NE(answer, "error");
  // Only the "report" member is handed back; the tests read its "channels", "bands", "ladders",
  // "linearRanges", "replicates", "profiles" and "warnings" sections.
  return parseJson(answer)["report"];
}

// Linear search by lane and band index. The pointer points into r and lives only as long as r.
// Callers either ASSERT on it or read through get() with a default, because a missing band yields
// nullptr.
const Json::Value* bandOf(const Json::Value& r, unsigned lane, unsigned band) {
  for (const Json::Value& b : r["bands"])
    if (b["lane"].asUInt() == lane && b["band"].asUInt() == band) return &b;
  return nullptr;
}

// One frame of lanes 21 pixels wide, 40 apart, on a flat background of 2000.
synth::CapturePlan gelPlan(int width, int height, int lanes) {
  // For three lanes the centres are at 25, 65 and 105. Callers pick a width of 40 × lanes + 30 so
  // that the last lane's half width of 10 still fits, for example 150 for three lanes.
  synth::CapturePlan plan;
  plan.width = width;
  plan.height = height;
  plan.background = 2000.0;
  synth::FramePlan frame;
  // The frame is inset 10 pixels on every side, so a 140 × 160 picture gets the rectangle (10, 10,
  // 120, 140).
  frame.rect = cv::Rect(10, 10, width - 20, height - 20);
  for (int l = 0; l < lanes; ++l) {
    synth::LanePlan lane;
    lane.centre = 25 + 40 * l;
    lane.width = 21;
    frame.lanes.push_back(lane);
  }
  plan.frames.push_back(frame);
  return plan;
}

TEST(Report, SaturatedShareMatchesTheClippedPixels) {
  synth::CapturePlan plan = gelPlan(140, 160, 3);
  // The renderer clips at 65535, and that is the value the test counts in its own render below.
  plan.saturate = true;
  // Peaks (above the background) of 20000, 70000 and 200000: the last two are clipped.
  const double peaks[] = {20000, 70000, 200000};
  for (int l = 0; l < 3; ++l) {
    synth::BandPlan b;
    b.row = 70;
    b.sigma = 4;
    // This is the volume of a Gaussian across 21 full columns whose centre row stands peak above
    // the background. For 20000 and sigma 4: 20000 × 2.5066 × 4 × 21 ≈ 4.21e6. Lane 0 tops out at
    // 22000 with the background, while lanes 1 and 2 pass 65535.
    b.volume = peaks[l] * std::sqrt(2 * M_PI) * b.sigma * 21;
    plan.frames[0].lanes[l].bands.push_back(b);
  }
  TempDir dir;
  const synth::Truth truth = synth::writeCapture(plan, dir.path());
  // The report's fraction must equal the share of pixels at exactly 65535 in the truth band box of
  // this same render.
  std::vector<cv::Mat> rendered;
  synth::render(plan, rendered);
  const Json::Value r = report(dir.path(), synth::truthFrameJson(truth, 0), "{}");

  // A 16-bit capture is reported at its full range and depth.
  EXPECT_EQ(r["channels"][0]["saturationLevel"].asInt(), 65535);
  EXPECT_EQ(r["channels"][0]["originalBits"].asInt(), 16);
  double previous = -1;
  for (unsigned l = 0; l < 3; ++l) {
    const synth::TruthBand& t = truth.frames[0].lanes[l].bands[0];
    // Truth boxes are inclusive at both ends, hence the +1 on width and height.
    const cv::Rect box(t.x1, t.y1, t.x2 - t.x1 + 1, t.y2 - t.y1 + 1);
    const double clipped = cv::countNonZero(rendered[0](box) == 65535) / static_cast<double>(box.area());
    const Json::Value* b = bandOf(r, l, 0);
    ASSERT_TRUE(b);
    EXPECT_DOUBLE_EQ((*b)["saturatedFraction"].asDouble(), clipped) << "lane " << l;
    // Under the default request, a band is flagged as soon as a single pixel in its box is
    // clipped.
    EXPECT_EQ((*b)["saturated"].asBool(), clipped > 0.0);
    // The share rises strictly with the peak. previous starts at -1 so that lane 0's share of 0
    // passes.
    EXPECT_GT(clipped, previous);
    previous = clipped;
  }
  // The default of -1 tells a missing member apart from a true share of 0.
  EXPECT_EQ(bandOf(r, 0, 0)->get("saturatedFraction", -1).asDouble(), 0.0);

  // A threshold above the worst share flags nothing.
  const Json::Value lenient =
      report(dir.path(), synth::truthFrameJson(truth, 0), R"({"saturationThreshold": 0.99})");
  // No band box is clipped almost everywhere, so a threshold of 0.99 clears every flag.
  for (const Json::Value& b : lenient["bands"]) EXPECT_FALSE(b["saturated"].asBool());
}

TEST(Report, FindsTheDepthOfEightBitPictures) {
  // An 8-bit file (the library scales it by 255) whose band reaches 255 in 12 pixels, and the
  // same picture stored as 16 bits scaled by 257 with its white lowered to 200.
  cv::Mat grey(60, 60, CV_8UC1, cv::Scalar(10));
  // The band box covers 20 × 10 = 200 pixels at 181, and 6 × 2 = 12 of them are raised to 255. The
  // expected share is therefore 12 / 200 = 0.06.
  grey(cv::Rect(20, 25, 20, 10)).setTo(181);
  grey(cv::Rect(24, 29, 6, 2)).setTo(255);
  const char* frame = R"({"analysisFrame": {"x1": 0, "y1": 0, "x2": 59, "y2": 59, "roiList": [
      {"lane": {"x1": 30, "y1": 0, "x2": 30, "y2": 59, "width": 20},
       "bands": [{"x1": 20, "y1": 25, "x2": 39, "y2": 34, "channel": 0}]}]}})";
  TempDir eight;
  test::writeImage(eight.file("ch0.tif"), grey);
  Json::Value r = report(eight.path(), frame, "{}");
  // Because the library scales 8-bit values by 255, the saturation level is 255 × 255 = 65025 and
  // the step is 255.
  EXPECT_EQ(r["channels"][0]["saturationLevel"].asInt(), 65025);
  EXPECT_EQ(r["channels"][0]["originalBits"].asInt(), 8);
  EXPECT_EQ(r["channels"][0]["step"].asInt(), 255);
  EXPECT_DOUBLE_EQ(r["bands"][0]["saturatedFraction"].asDouble(), 12.0 / 200.0);
  EXPECT_TRUE(r["bands"][0]["saturated"].asBool());

  TempDir scaled;
  cv::Mat dimmer = grey.clone();
  // Lowering the 12 white pixels to 200 and scaling by 257 tops them at 51400, so no pixel reaches
  // 65535.
  dimmer.setTo(200, grey == 255);
  cv::Mat sixteen;
  dimmer.convertTo(sixteen, CV_16U, 257.0);
  test::writeImage(scaled.file("ch0.tif"), sixteen);
  r = report(scaled.path(), frame, "{}");
  // A 16-bit file whose values are multiples of 257 is given the step 257, but its saturation
  // level stays at the full 65535, so nothing is saturated.
  EXPECT_EQ(r["channels"][0]["saturationLevel"].asInt(), 65535);
  EXPECT_EQ(r["channels"][0]["step"].asInt(), 257);
  EXPECT_DOUBLE_EQ(r["bands"][0]["saturatedFraction"].asDouble(), 0.0);

  // Asked for explicitly, the level wins over the detected one.
  r = report(scaled.path(), frame, R"({"saturationLevel": 51400})");
  EXPECT_TRUE(r["channels"][0]["levelFromRequest"].asBool());
  EXPECT_DOUBLE_EQ(r["bands"][0]["saturatedFraction"].asDouble(), 12.0 / 200.0);
}

// A gel whose bands stop where the migration model puts their sizes.
struct SizedGel {
  synth::MigrationModel model;
  synth::CapturePlan plan;
  synth::Truth truth;
  TempDir dir;
  // A copy of the true sizes, indexed the same way as the report's lane and band numbers.
  std::vector<std::vector<double>> sizes;  // per lane, per band

  SizedGel(const std::vector<std::vector<double>>& laneSizes, double curvature, double gradient)
      : sizes(laneSizes) {
    // The width of 40 × lanes + 30 leaves room for every 21-pixel lane; four lanes give 190.
    plan = gelPlan(40 * static_cast<int>(laneSizes.size()) + 30, 480, static_cast<int>(laneSizes.size()));
    // The model places sizes 12000 down to 80 between rows 20 and 440 of the 480-row picture. The
    // tests vary only curvature and gradient.
    model.maxSize = 12000;
    model.minSize = 80;
    model.topRow = 20;
    model.bottomRow = 440;
    model.curvature = curvature;
    model.gradient = gradient;
    // This is the middle column of the frame rectangle, for example (170 − 1) / 2 = 84.5 for four
    // lanes. Each lane passes its offset from it so that a gradient can shift lanes differently.
    const double centre = (plan.frames[0].rect.width - 1) * 0.5;
    for (std::size_t l = 0; l < laneSizes.size(); ++l) {
      synth::LanePlan& lane = plan.frames[0].lanes[l];
      lane.bands = synth::bandsAtSizes(model, laneSizes[l], lane.centre - centre, 2.0, 30000.0);
    }
    // The capture is written once, at construction; frame() only serialises the stored truth.
    truth = synth::writeCapture(plan, dir.path());
  }
  std::string frame() const { return synth::truthFrameJson(truth, 0); }

  // Relative size errors of the bands of the sample lanes.
  std::vector<double> errors(const Json::Value& r, const std::vector<unsigned>& samples) const {
    // The relative error is |measured / true − 1|. A band that is missing or has no size fails the
    // expectation and is left out rather than stopping the loop.
    std::vector<double> e;
    for (unsigned l : samples) {
      for (std::size_t k = 0; k < sizes[l].size(); ++k) {
        const Json::Value* b = bandOf(r, l, static_cast<unsigned>(k));
        EXPECT_TRUE(b && !(*b)["size"].isNull());
        if (b) e.push_back(std::fabs((*b)["size"].asDouble() / sizes[l][k] - 1.0));
      }
    }
    return e;
  }
};

// The largest relative error in the list.
double worst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Ten ladder sizes; each ladder's "points" must match this count.
const std::vector<double> kLadder = {10000, 8000, 6000, 5000, 4000, 3000, 2000, 1500, 1000, 500};
// Every sample size lies between two ladder sizes, so no sample band may be marked extrapolated.
const std::vector<double> kSamples = {7000, 3500, 2500, 1200, 700};

TEST(Report, ReadsKnownSizesFromALadder) {
  // The band rows are whole pixels: a centre off by half a row is at most 0.7 % in size here.
  struct Case {
    const char* fit;
    double curvature;
    double bound;
  } cases[] = {
      {"log-linear", 0.0, 0.01},
      {"cubic-spline", 0.0, 0.01},
      {"cubic-spline", 0.4, 0.015},
      {"point-to-point", 0.4, 0.03},
      {"quadratic", 0.4, 0.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fit) + " curvature " + std::to_string(c.curvature));
    // Lane 0 carries the ladder, and lanes 1 and 2 the samples that get sized.
    SizedGel gel({kLadder, kSamples, kSamples}, c.curvature, 0.0);
    // The request names ladder lane 0, the preset and the fit under test, for example {"ladder":
    // {"lanes": [0], "preset": "neb-1kb", "fit": "quadratic"}}.
    const Json::Value r = report(gel.dir.path(), gel.frame(),
                                 std::string(R"({"ladder": {"lanes": [0], "preset": "neb-1kb", "fit": ")") +
                                     c.fit + "\"}}");
    EXPECT_LT(worst(gel.errors(r, {1, 2})), c.bound);
    const Json::Value& ladder = r["ladders"][0];
    EXPECT_EQ(ladder["unit"].asString(), "bp");
    EXPECT_EQ(ladder["points"].size(), kLadder.size());
    // The ladder's own rms residual must stay within the same bound expressed as a percentage, for
    // example 1.0 for a bound of 0.01.
    EXPECT_LT(ladder["rmsPercent"].asDouble(), 100 * c.bound);
    for (const Json::Value& b : r["bands"]) EXPECT_FALSE(b["extrapolated"].asBool());
  }
  // A bent gel read with a straight line: the error the spline removes.
  SizedGel bent({kLadder, kSamples}, 0.4, 0.0);
  // The "fit" member is left out here, so the report uses its default fit on a gel with curvature
  // 0.4.
  const Json::Value line = report(bent.dir.path(), bent.frame(), R"({"ladder": {"lanes": [0], "preset": "neb-1kb"}})");
  EXPECT_GT(worst(bent.errors(line, {1})), 0.05);
}

TEST(Report, TwoLaddersFollowAGelThatRunsFasterOnOneSide) {
  // Migration 6 % longer at the right ladder than at the left one.
  SizedGel gel({kLadder, kSamples, kSamples, kLadder}, 0.0, 0.0005);
  const Json::Value both = report(gel.dir.path(), gel.frame(),
                                  R"({"ladder": {"lanes": [0, 3], "preset": "neb-1kb"}})");
  const Json::Value left = report(gel.dir.path(), gel.frame(),
                                  R"({"ladder": {"lanes": [0], "preset": "neb-1kb"}})");
  // With a ladder on both sides, the samples fall within 1 %. With the left ladder alone, the 6 %
  // drift leaves more than 3 % error.
  EXPECT_LT(worst(gel.errors(both, {1, 2})), 0.01);
  EXPECT_GT(worst(gel.errors(left, {1, 2})), 0.03);
  // A band beyond the ladder's last band is extrapolated.
  SizedGel small({kLadder, {300}}, 0.0, 0.0);
  const Json::Value r = report(small.dir.path(), small.frame(), R"({"ladder": {"lanes": [0], "preset": "neb-1kb"}})");
  EXPECT_TRUE(bandOf(r, 1, 0)->get("extrapolated", false).asBool());
  // Even extrapolated, the size stays within 1 % on a straight, even gel.
  EXPECT_LT(worst(small.errors(r, {1})), 0.01);
}

// Seven lanes of a dilution series, the target in channel 0 and the control in channel 1.
TEST(Report, FindsTheLinearRangeOfDilutionSeries) {
  const std::vector<double> loads = {0.0625, 0.125, 0.25, 0.5, 1, 2, 4};
  const synth::ResponseModel control{1.0e6, 0.0};
  // The target loses 10 % of the proportional signal at load 2/9, 20 % at 0.5, a third at 1.
  const synth::ResponseModel target{1.5e6, 2.0};
  // 310 = 40 × 7 + 30, room for seven lanes.
  synth::CapturePlan plan = gelPlan(310, 160, 7);
  TempDir dir;
  synth::Truth truth;
  // Each channel is rendered as a separate one-channel capture, and its ch0.tif is copied under
  // that channel's name. The geometry is identical and only the volumes differ, so the band boxes
  // match.
  for (int ch = 0; ch < 2; ++ch) {
    for (int l = 0; l < 7; ++l) {
      synth::BandPlan b;
      b.row = 60;
      b.sigma = 3;
      b.volume = (ch == 0 ? target : control).volume(loads[l]);
      plan.frames[0].lanes[l].bands = {b};
    }
    TempDir part;
    truth = synth::writeCapture(plan, part.path());
    std::filesystem::copy_file(part.file("ch0.tif"), dir.file("ch" + std::to_string(ch) + ".tif"));
  }
  truth.channels = 2;  // the same band boxes in both channels
  Json::Value request;
  // Each lane is paired with its load. The target is band 0 in the default channel, and the
  // control is band 0 in channel 1.
  Json::Value& range = request["linearRange"];
  for (int l = 0; l < 7; ++l) {
    range["lanes"][l]["lane"] = l;
    range["lanes"][l]["load"] = loads[l];
  }
  range["target"]["band"] = 0;
  range["control"]["band"] = 0;
  range["control"]["channel"] = 1;
  // Two channels in "universal" mode.
  const Json::Value r = report(dir.path(), synth::truthFrameJson(truth, 0), jsonText(request), 2, "universal");
  const Json::Value& lr = r["linearRanges"][0];
  for (const Json::Value& p : lr["control"]["points"]) EXPECT_EQ(p["position"].asString(), "inside");
  EXPECT_NEAR(lr["control"]["fit"]["r2"].asDouble(), 1.0, 1e-4);
  // intercept / slope is where the line crosses zero signal, measured in load units. A
  // proportional control crosses within 0.01 of zero load.
  EXPECT_NEAR(lr["control"]["fit"]["intercept"].asDouble() / lr["control"]["fit"]["slope"].asDouble(), 0.0, 0.01);
  // The target bends: the loads up to 0.25 are inside, those where it has lost a fifth or
  // more of the proportional signal are above the range.
  const Json::Value& tp = lr["target"]["points"];
  for (int l = 0; l < 3; ++l) EXPECT_EQ(tp[l]["position"].asString(), "inside") << l;
  for (int l = 3; l < 7; ++l) EXPECT_EQ(tp[l]["position"].asString(), "above") << l;
  // 0.25 is the third load, the last one still inside the range.
  EXPECT_DOUBLE_EQ(lr["target"]["maxLoad"].asDouble(), 0.25);
  EXPECT_FALSE(lr["ratio"]["proportional"].asBool());
  // The target/control ratio falls as the load grows, by more than 0.1 per doubling of the load.
  EXPECT_LT(lr["ratio"]["changePerDoubling"].asDouble(), -0.1);
}

TEST(Report, ComparesReplicateGroups) {
  // Control lanes 0-2 and treated lanes 3-5 with 2.5 times the protein, each lane off by a
  // known factor.
  const double factors[] = {1.0, 1.1, 0.9, 2.5 * 1.05, 2.5 * 0.95, 2.5};
  // 270 = 40 × 6 + 30, room for six lanes.
  synth::CapturePlan plan = gelPlan(270, 140, 6);
  for (int l = 0; l < 6; ++l) {
    synth::BandPlan b;
    b.row = 50;
    b.sigma = 3;
    b.volume = 400000 * factors[l];
    plan.frames[0].lanes[l].bands = {b};
  }
  TempDir dir;
  const synth::Truth truth = synth::writeCapture(plan, dir.path());
  const Json::Value r = report(dir.path(), synth::truthFrameJson(truth, 0), R"({"replicates": {
      "groups": [{"name": "control", "lanes": [0, 1, 2]}, {"name": "treated", "lanes": [3, 4, 5]}],
      "reference": "control"}})");
  const Json::Value& rep = r["replicates"];
  // Without norm factors on the lanes, the plain background-corrected volume is compared.
  EXPECT_EQ(rep["measure"].asString(), "local_bg_volume");
  EXPECT_FALSE(rep["normalised"].asBool());
  const Json::Value& groups = rep["rows"][0]["groups"];
  EXPECT_NEAR(groups[1]["foldChange"].asDouble(), 2.5, 0.01);
  // These numbers need the n − 1 standard deviation. For 1.0, 1.1 and 0.9, the squared deviations
  // sum to 0.02, and 0.02 / 2 gives a deviation of 0.1 on a mean of 1, which is 10 %. Dividing by
  // n instead would give 8.2 %.
  EXPECT_NEAR(groups[0]["cvPercent"].asDouble(), 10.0, 0.2);  // factors 1.0, 1.1, 0.9
  // The treated values 2.625, 2.375 and 2.5 have a deviation of 0.125 on a mean of 2.5, which is 5
  // %. Their mean over the control mean of 1.0 is the fold change of 2.5.
  EXPECT_NEAR(groups[1]["cvPercent"].asDouble(), 5.0, 0.2);   // 1.05, 0.95, 1.0
  EXPECT_EQ(groups[0]["n"].asUInt(), 3u);
}

TEST(Report, UsesNormalisedVolumesWhenEveryLaneHasAFactor) {
  synth::CapturePlan plan = gelPlan(110, 120, 2);
  for (int l = 0; l < 2; ++l) {
    synth::BandPlan b;
    b.row = 50;
    // The volumes are 300000 in lane 0 and 600000 in lane 1.
    b.volume = 300000 * (l + 1);
    plan.frames[0].lanes[l].bands = {b};
  }
  TempDir dir;
  Json::Value frame = parseJson(synth::truthFrameJson(synth::writeCapture(plan, dir.path()), 0));
  // Lane 1 loaded twice as much: its factor 2 undoes its doubled signal.
  frame["analysisFrame"]["roiList"][0]["lane"]["norm_factor"] = 1.0;
  frame["analysisFrame"]["roiList"][1]["lane"]["norm_factor"] = 2.0;
  const Json::Value r = report(dir.path(), jsonText(frame), R"({"replicates": {
      "groups": [{"name": "a", "lanes": [0]}, {"name": "b", "lanes": [1]}]}})");
  EXPECT_EQ(r["replicates"]["measure"].asString(), "local_bg_volume_norm");
  // Once every lane has a factor, the measure switches to the _norm volume. 600000 / 2 against
  // 300000 / 1 gives a fold change of 1.0.
  EXPECT_NEAR(r["replicates"]["rows"][0]["groups"][1]["foldChange"].asDouble(), 1.0, 0.005);
  EXPECT_DOUBLE_EQ(r["bands"][1]["normFactor"].asDouble(), 2.0);
}

TEST(Report, DrawsLaneProfilesWithTheirBackgroundAndBands) {
  synth::CapturePlan plan = gelPlan(110, 200, 2);
  synth::BandPlan b;
  b.row = 80;
  b.sigma = 3;
  b.volume = 20000 * std::sqrt(2 * M_PI) * 3 * 21;
  plan.frames[0].lanes[0].bands = {b};
  TempDir dir;
  const synth::Truth truth = synth::writeCapture(plan, dir.path());
  // Profiles are asked for in the request; one profile comes back per lane.
  const Json::Value r = report(dir.path(), synth::truthFrameJson(truth, 0), R"({"profiles": true})");
  ASSERT_EQ(r["profiles"].size(), 2u);
  const Json::Value& p = r["profiles"][0];
  EXPECT_EQ(p["firstRow"].asInt(), truth.frames[0].y1);
  // A profile covers every frame row from y1 to y2, one value per row, with a background value per
  // row alongside.
  EXPECT_EQ(static_cast<int>(p["values"].size()), truth.frames[0].y2 - truth.frames[0].y1 + 1);
  EXPECT_EQ(p["background"].size(), p["values"].size());
  // No ladder was requested, so no sizes are attached to the profile.
  EXPECT_TRUE(p["sizes"].empty());
  const int first = p["firstRow"].asInt();
  // The index is row 30 minus firstRow. Row 30 lies well clear of the band, so the value is the
  // flat 2000.
  EXPECT_DOUBLE_EQ(p["values"][20 - first + 10].asDouble(), 2000.0) << "off the band: the background";
  // On the band's centre row the band is 20000 above the background where the lane is at
  // full weight; the strip (columns -9 .. +10 of the centre) sees 19 such columns and one
  // edge column at weight 0.75.
  const int centre = static_cast<int>(std::lround(truth.frames[0].lanes[0].bands[0].centreRow));
  // 2000 + 20000 × 19.75 / 20 = 21750, allowing 1 for rounding.
  EXPECT_NEAR(p["values"][centre - first].asDouble(), 2000.0 + 20000.0 * 19.75 / 20.0, 1.0);
  // The rolling-ball background runs under the band at the background's 8-bit reduction,
  // 2000 / 256 rounded to 8, back in 16-bit units.
  EXPECT_DOUBLE_EQ(p["background"][centre - first].asDouble(), 2048.0);
  ASSERT_EQ(p["bands"].size(), 1u);
  EXPECT_EQ(p["bands"][0]["y1"].asInt(), truth.frames[0].lanes[0].bands[0].y1);
  // Lane 1 was given no band.
  EXPECT_TRUE(r["profiles"][1]["bands"].empty());
  // The empty lane is warned about.
  bool warned = false;
  // Warnings carry the lane number and a message; the empty lane must be among them.
  for (const Json::Value& w : r["warnings"]) warned = warned || (w["lane"].asUInt() == 1 && w["message"].asString() == "the lane holds no band");
  EXPECT_TRUE(warned);
}

TEST(Report, LeavesTheCaptureAndTheDescribedAnswersAsTheyWere) {
  synth::CapturePlan plan = synth::cleanGel(200, 160, 3, 2, 5);
  // Noise keeps the measures from being trivial. Each band must still show an SNR above 10.
  plan.noiseSigma = 40;
  TempDir dir;
  const std::string frame = synth::truthFrameJson(synth::writeCapture(plan, dir.path()), 0);
  const std::string paras = synth::imageParasJson(1);
  const std::vector<unsigned char> before = test::readBytes(dir.file("ch0.tif"));
  StdoutCapture quiet;
  // The band analysis runs before and after the report and must give identical text, and the
  // capture file must keep its bytes.
  const std::string first = takeAnswer(getBandLaneAnalysis(dir.path().c_str(), frame.c_str(), "uv", nullptr, paras.c_str()));
  const std::string answer = takeAnswer(getReport(dir.path().c_str(), frame.c_str(), "uv", "{}", paras.c_str()));
  const std::string second = takeAnswer(getBandLaneAnalysis(dir.path().c_str(), frame.c_str(), "uv", nullptr, paras.c_str()));
  quiet.finish();
  EXPECT_EQ(first, second);
  EXPECT_EQ(test::readBytes(dir.file("ch0.tif")), before);
  // The report reads the measures the band analysis answers.
  const Json::Value measured = parseJson(first)["frameLanesBands"][0]["lanes"];
  const Json::Value r = parseJson(answer)["report"];
  // Six bands, each matched to the measures of the same lane and band index in the analysis
  // answer.
  ASSERT_EQ(r["bands"].size(), 6u);
  for (const Json::Value& b : r["bands"]) {
    const Json::Value& m = measured[b["lane"].asUInt()]["bands"][b["band"].asUInt()];
    // Exact equality: the report carries the analysis measures unchanged.
    EXPECT_EQ(b["volume"].asDouble(), m["volume"].asDouble());
    EXPECT_EQ(b["local_bg_volume"].asDouble(), m["local_bg_volume"].asDouble());
    EXPECT_EQ(b["uid"].asString(), m["uid"].asString());
    EXPECT_GT(b["snr"].asDouble(), 10.0);
  }
  // The answer of an analysis is taken as it stands.
  StdoutCapture quiet2;
  // The analysis answer itself is passed as the frames, and the report must be identical to the
  // one built from the frame.
  const std::string again = takeAnswer(getReport(dir.path().c_str(), first.c_str(), "uv", "{}", paras.c_str()));
  quiet2.finish();
  EXPECT_EQ(again, answer);
}

// Input that cannot be read (an unknown mode, bad JSON) answers "<null>". Readable input the
// report cannot use answers "error". Either way, the log must give the reason.
TEST(Report, RefusesAndFailsWithTheReason) {
  // The two lanes hold no bands, which the second ladder case relies on.
  synth::CapturePlan plan = gelPlan(110, 120, 2);
  TempDir dir;
  const std::string frame = synth::truthFrameJson(synth::writeCapture(plan, dir.path()), 0);
  const std::string paras = synth::imageParasJson(1);
  struct Case {
    const char* mode;
    std::string frames;
    const char* request;
    const char* answer;
    const char* logged;
  } cases[] = {
      {"nonsense", frame, "{}", "<null>", "Failed to recognise image mode: nonsense"},
      {"uv", "{", "{}", "<null>", "Failed to parse analysis Frame"},
      {"uv", frame, "{\"ladder\": ", "<null>", "Failed to parse report request"},
      {"uv", "{\"regions\": []}", "{}", "error", "frames: expected an analysis answer"},
      {"uv", frame, R"({"ladder": {"lanes": [5], "sizes": [2, 1]}})", "error",
       "ladder: lane 5 of frame 0 does not exist (the frame has 2 lanes)"},
      {"uv", frame, R"({"ladder": {"lanes": [0], "sizes": [2, 1]}})", "error",
       "ladder lane 0 of frame 0 has 0 bands in channel 0 for 2 sizes"},
      {"uv", frame, R"({"replicates": {"groups": [{"name": "a", "lanes": [0]}], "reference": "b"}})", "error",
       "no group is named \"b\""},
  };
  for (const Case& c : cases) {
    StdoutCapture log;
    const std::string answer =
        takeAnswer(getReport(dir.path().c_str(), c.frames.c_str(), c.mode, c.request, paras.c_str()));
    const std::string text = log.finish();
    EXPECT_EQ(answer, c.answer) << c.logged;
    // On failure, the first 2000 characters of the log are shown.
    EXPECT_NE(text.find(c.logged), std::string::npos) << text.substr(0, 2000);
  }
}

// errors is taken by value, so sorting leaves the caller's list as it was. errors[n / 2] is the
// median of an odd count and the upper middle value of an even one. The summary is printed, not
// asserted.
void summarise(const std::string& what, std::vector<double> errors, const Json::Value& ladder) {
  std::sort(errors.begin(), errors.end());
  double mean = 0;
  for (double e : errors) mean += e;
  mean /= errors.size();
  std::printf("real ladder gel, %s: size error over %zu bands: mean %.1f %%, median %.1f %%, "
              "max %.1f %%; ladder rms residual %.1f %%, leave-one-out rms %.1f %%\n",
              what.c_str(), errors.size(), 100 * mean, 100 * errors[errors.size() / 2],
              100 * errors.back(), ladder["rmsPercent"].asDouble(),
              ladder["crossValidatedRmsPercent"].asDouble());
}

// The real ladder gel: lane 0 (hand-drawn band boxes) is the ladder, 1 kb Plus sizes; the other
// three lanes carry the same ladder and are read as samples at the peaks of their profiles.
TEST(Report, ReadsTheRealLadderGel) {
  const std::string dir = test::dataDir() + "/gels/dna-ladder-uv";
  // Each row is x1, y1, x2, y2 and width of one lane, in the order the loop below assigns them.
  const int lanes[4][5] = {{388, 170, 389, 605, 94}, {617, 170, 613, 605, 93},
                           {844, 170, 838, 605, 94}, {1074, 170, 1067, 605, 94}};
  // Nineteen hand-drawn ladder boxes, each given as first and last row, top to bottom. They pair
  // in order with the 19 sizes below.
  const int boxes[19][2] = {{183, 189}, {195, 201}, {210, 217}, {223, 229}, {238, 247},
                            {263, 276}, {307, 321}, {343, 357}, {375, 387}, {398, 412},
                            {415, 424}, {429, 434}, {447, 455}, {462, 471}, {475, 493},
                            {503, 516}, {527, 541}, {558, 571}, {581, 600}};
  Json::Value frame;
  Json::Value& f = frame["analysisFrame"];
  f["x1"] = 259;
  f["y1"] = 0;
  f["x2"] = 1338;
  f["y2"] = 1023;
  for (int l = 0; l < 4; ++l) {
    Json::Value& lane = f["roiList"][l]["lane"];
    for (int k = 0; k < 5; ++k) lane[std::vector<const char*>{"x1", "y1", "x2", "y2", "width"}[k]] = lanes[l][k];
    // Every lane starts with an empty array, so the lanes that get no boxes still hold a "bands"
    // array.
    f["roiList"][l]["bands"] = Json::Value(Json::arrayValue);
  }
  for (const auto& b : boxes) {
    Json::Value band;
    band["x1"] = 342;
    band["x2"] = 435;
    band["y1"] = b[0];
    band["y2"] = b[1];
    band["channel"] = 0;
    f["roiList"][0]["bands"].append(band);
  }
  // Sample boxes: the ladder box moved to the profile's peak within 6 rows of it.
  const Json::Value profiles = report(dir, jsonText(frame), R"({"profiles": true})");
  for (int l = 1; l < 4; ++l) {
    const Json::Value& p = profiles["profiles"][l];
    const int first = p["firstRow"].asInt();
    for (const auto& b : boxes) {
      // For the box {183, 189} the centre is 186 and rows 180 to 192 are searched. The strict >
      // keeps the first row of a tie.
      const int centre = (b[0] + b[1]) / 2;
      int peak = centre;
      for (int y = centre - 6; y <= centre + 6; ++y)
        if (p["values"][y - first].asDouble() > p["values"][peak - first].asDouble()) peak = y;
      Json::Value band;
      // Sample boxes are centred on the lane's middle column, for example (617 + 613) / 2 = 615 ±
      // 46 for lane 1. They keep the ladder box's height, shifted by the peak's offset.
      const int half = lanes[l][4] / 2;
      band["x1"] = (lanes[l][0] + lanes[l][2]) / 2 - half;
      band["x2"] = (lanes[l][0] + lanes[l][2]) / 2 + half;
      band["y1"] = b[0] + (peak - centre);
      band["y2"] = b[1] + (peak - centre);
      band["channel"] = 0;
      f["roiList"][l]["bands"].append(band);
    }
  }
  for (const char* fit : {"log-linear", "quadratic", "cubic-spline", "point-to-point"}) {
    const Json::Value r = report(dir, jsonText(frame),
                                 std::string(R"({"ladder": {"lanes": [0], "preset": "neb-1kb-plus", "fit": ")") + fit + "\"}}");
    std::vector<double> errors;
    const std::vector<double>& sizes = {10000, 8000, 6000, 5000, 4000, 3000, 2000, 1500, 1200, 1000,
                                        900, 800, 700, 600, 500, 400, 300, 200, 100};
    for (unsigned l = 1; l < 4; ++l) {
      // Sizes must fall strictly from the top band to the bottom one. The start of 1e9 lets the
      // first band pass.
      double previous = 1e9;
      for (unsigned k = 0; k < 19; ++k) {
        const Json::Value* b = bandOf(r, l, k);
        ASSERT_TRUE(b);
        const double size = (*b)["size"].asDouble();
        EXPECT_LT(size, previous) << "sizes fall down the lane";
        previous = size;
        errors.push_back(std::fabs(size / sizes[k] - 1.0));
      }
    }
    summarise(std::string(fit) + ", ladder lane 0, samples lanes 1-3", errors,
              r["ladders"][0]);
    // Lanes 0 and 3 as ladders, lanes 1 and 2 read between them.
    const Json::Value two = report(dir, jsonText(frame),
                                   std::string(R"({"ladder": {"lanes": [0, 3], "preset": "neb-1kb-plus", "fit": ")") + fit + "\"}}");
    errors.clear();
    for (unsigned l = 1; l < 3; ++l)
      for (unsigned k = 0; k < 19; ++k)
        errors.push_back(std::fabs(bandOf(two, l, k)->get("size", 0).asDouble() / sizes[k] - 1.0));
    summarise(std::string(fit) + ", ladder lanes 0 and 3, samples lanes 1-2", errors,
              two["ladders"][0]);
  }
}

}  // namespace
}  // namespace viraduve
