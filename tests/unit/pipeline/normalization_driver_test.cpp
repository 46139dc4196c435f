// The total-protein driver: the division of the band measures, the settings from "tpn.cfg"
// and the channel it hands to the detector.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "detector/BandLaneDetectionImpl.h"
#include "detector/measure.h"
#include "pipeline/ImageProcessing.h"
#include "pipeline/tpn_config.h"
#include "test_support.h"
#include "viraduve/Exception.h"

namespace viraduve {
namespace {

using test::laneAt;
using test::NormTotals;
// Short name for the reference totals that the driver results are compared with.
constexpr auto measure = test::normTotals;

// The ten raw measures are 10, 20, ..., 100. One frame holds three lanes with one factor each.
// Lane 0's factor 0.5 doubles every measure, for example 10 / 0.5 = 20. Lane 2's factor 2.0 halves
// its volume, 10 / 2 = 5. The empty middle lane uses factor 3.0 on no bands.
TEST(ApplyNormalization, DividesEveryMeasureAndRefusesBadFactorsFirst) {
  Band2D b;
  double* raw[] = {&b.volume, &b.density, &b.local_bg_volume, &b.local_bg_density,
                   &b.global_bg_volume, &b.global_bg_density, &b.rolling_bg_volume,
                   &b.rolling_bg_density, &b.lane_bg_volume, &b.lane_bg_density};
  for (int i = 0; i < 10; ++i) *raw[i] = (i + 1) * 10;
  Lane2D lane, empty;
  lane.bands = {b};
  ImageProcessing::LanesPerFrame frames{{lane, empty, lane}};
  ImageProcessing::applyNormalization(frames, {{0.5, 3.0, 2.0}});
  const Band2D& n = frames[0][0].bands[0];
  const double norm[] = {n.volume_norm, n.density_norm, n.local_bg_volume_norm,
                         n.local_bg_density_norm, n.global_bg_volume_norm,
                         n.global_bg_density_norm, n.rolling_bg_volume_norm,
                         n.rolling_bg_density_norm, n.lane_bg_volume_norm, n.lane_bg_density_norm};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(norm[i], (i + 1) * 20.0) << i;
  EXPECT_EQ(frames[0][2].bands[0].volume_norm, 5.0);

  // Each bad case throws code -7. In the third case the first frame's factor 2.0 is valid, yet
  // volume_norm stays at its default of 0, so every factor is checked before any band changes.
  struct Case {
    ImageProcessing::LanesPerFrame frames;
    std::vector<std::vector<double>> factors;
  } bad[] = {{{{lane}}, {{1.0}, {1.0}}},           // frame counts differ
             {{{lane}, {lane}}, {{1.0}, {0.0}}},   // a factor of 0 in the second frame
             {{{lane}, {lane}}, {{2.0}, {-1.0}}}};
  for (Case& c : bad) {
    EXPECT_EQ(test::thrownBy([&] { ImageProcessing::applyNormalization(c.frames, c.factors); }).code, -7);
    EXPECT_EQ(c.frames[0][0].bands[0].volume_norm, 0.0);  // nothing changed
  }
  // Two lanes with one factor is not refused with code -7. Reading the missing factor throws
  // std::out_of_range.
  ImageProcessing::LanesPerFrame longer{{lane, lane}};
  EXPECT_THROW(ImageProcessing::applyNormalization(longer, {{1.0}}), std::out_of_range);
}

// 2704 / (3 * 184) pixels per mm: binning 3 at optical zoom 1.
constexpr double kResolution = 2704.0 / 552.0;

// The resolution output is 2704 / 552, about 4.899 pixels per mm. Binning 0 is refused with an
// exception.
TEST(TpnSettings, DefaultsAndConfigurationLines) {
  double resolution = 0, shortMm = 0;
  // 4 mm is 19.6 pixels, rounded to 20; a quarter of a 60-pixel short side is 15.
  EXPECT_EQ(defaultTpnSettings(60, 100, 1.0, 3, resolution, shortMm).rbRadius, 15);
  EXPECT_EQ(defaultTpnSettings(1000, 800, 1.0, 3, resolution, shortMm).rbRadius, 20);
  EXPECT_DOUBLE_EQ(resolution, kResolution);
  EXPECT_THROW(defaultTpnSettings(1000, 800, 1.0, 0, resolution, shortMm), Exception);

  // The short side in mm, 60 / 4.899, is the limit the rolling ball cases are checked against.
  const double shortSide = 60 / kResolution;  // 12.25 mm
  const struct {
    const char* line;
    int radius;
    double ratio;
  } cases[] = {
      {"band lane width (in %) = 25", 15, 0.25},
      {"band lane width (in %)=100", 15, 1.0},
      {"# band lane width (in %) is = 50 percent", 15, 0.5},
      {"band lane width (in %) = 24", 15, 0.9},
      {"band lane width (in %) = 101", 15, 0.9},
      {"= 50 band lane width (in %)", 15, 0.9},
      {"Band Lane Width (in %) = 50", 15, 0.9},
      {"rolling ball size (in mm) = 3.5", 17, 0.9},  // 17.1 pixels
      {"rolling ball size (in mm) = 12", 59, 0.9},   // no quarter-side cap
      {"rolling ball size (in mm) = 0", 15, 0.9},
      {"rolling ball size (in mm) = 12.3", 15, 0.9},
  };
  // Each line starts from radius 15 and ratio 0.9. A line that is not taken leaves both as they
  // were. Widths are taken from 25 to 100 percent, and text after the number is ignored. The key
  // must come before "=" and match in case. 3.5 mm is 17.1 pixels and rounds to 17. 12 mm is 58.8
  // pixels and rounds to 59. 12.3 mm, longer than the 12.25 mm short side, leaves 15, as does 0.
  for (const auto& c : cases) {
    TpnSettings s{15, 0.9};
    applyTpnConfigLine(c.line, shortSide, kResolution, s);
    EXPECT_EQ(s.rbRadius, c.radius) << c.line;
    EXPECT_EQ(s.widthRatio, c.ratio) << c.line;
  }
  // Later lines overwrite earlier ones, so 60 replaces 40, while 200 is not taken. A "\r\n" ending
  // still parses, and 2 mm gives radius 10.
  std::istringstream file("band lane width (in %) = 40\r\nrolling ball size (in mm) = 2\n"
                          "band lane width (in %) = 60\nband lane width (in %) = 200\n");
  TpnSettings s{15, 0.9};
  readTpnConfig(file, shortSide, kResolution, s);
  EXPECT_EQ(s.widthRatio, 0.6);
  EXPECT_EQ(s.rbRadius, 10);
}

// Stripes 25 columns wide: kept by the opening of radius 10, removed by that of radius 15.
cv::Mat stripes() {
  // A 60x100 picture with two stripes at different heights, 4000 and 1000, so each lane has its
  // own volume.
  cv::Mat m = cv::Mat::zeros(60, 100, CV_16UC1);
  m.colRange(10, 35).setTo(4000);
  m.colRange(60, 85).setTo(1000);
  return m;
}

// ch0.tif holds the inverted stripes, and Vis mode inverts it back, so the driver's totals compare
// with measures on stripes(). The driver reads tpn.cfg from the current directory, so each run
// switches into a temporary folder and back.
TEST(TpnDriver, SettingsComeFromTheCurrentFolderAndTheChannelIsOriented) {
  test::TempDir capture;
  test::writeImage(capture.file("ch0.tif"), cv::Scalar(65535) - stripes());  // bright background
  const std::vector<std::vector<Lane2D>> lanes = {
      {laneAt(22, 0, 22, 59, 20), laneAt(72, 0, 72, 59, 20)}};
  auto driver = [&](const char* config) {
    test::TempDir folder;
    if (config != nullptr) std::ofstream(folder.file("tpn.cfg")) << config;
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    NormTotals t;
    auto l = lanes;
    Capture channels(capture.path());
    ImageProcessing::computeAllNormFactor(channels, ImageMode_Vis, std::vector<ImageParam>(1),
                                          0, {{5, 54}}, l, t.factor, t.volume, t.background,
                                          t.adjusted, 1.0, 1.0, 3);
    std::filesystem::current_path(saved);
    return t;
  };
  // The assertion shows the two settings give different totals, so the comparisons below can tell
  // which settings the driver used.
  const NormTotals defaults = measure(stripes(), {{5, 54}}, lanes, 15, 0.9);
  ASSERT_FALSE(defaults == measure(stripes(), {{5, 54}}, lanes, 10, 0.5));
  // No file and an empty file both leave the defaults, radius 15 and ratio 0.9.
  EXPECT_TRUE(driver(nullptr) == defaults);
  EXPECT_TRUE(driver("") == defaults);
  // 2 mm is 9.8 pixels, rounded to 10.
  EXPECT_TRUE(driver("band lane width (in %) = 50\nrolling ball size (in mm) = 2\n") ==
              measure(stripes(), {{5, 54}}, lanes, 10, 0.5));
}

// Released, the channel gives the same factors and the capture lets go of it: its next take
// reads the file as it is then; kept, the capture still holds the picture it measured.
TEST(TpnDriver, AReleasedChannelMeasuresAlikeAndIsDecodedAgain) {
  // After the driver, ch0.tif is rewritten as plain stripes. A released channel reads that new
  // file. A kept one still holds the picture as loaded, not its inverted copy, even in Vis mode.
  for (ImageMode mode : {ImageMode_Vis, ImageMode_UV}) {  // inverted and as it is
    NormTotals totals[2];
    for (int release = 0; release < 2; ++release) {
      test::TempDir capture;
      test::writeImage(capture.file("ch0.tif"), cv::Scalar(65535) - stripes());
      auto lanes = std::vector<std::vector<Lane2D>>{
          {laneAt(22, 0, 22, 59, 20), laneAt(72, 0, 72, 59, 20)}};
      Capture channels(capture.path());
      NormTotals& t = totals[release];
      ImageProcessing::computeAllNormFactor(
          channels, mode, std::vector<ImageParam>(1), 0, {{5, 54}}, lanes, t.factor, t.volume,
          t.background, t.adjusted, 1.0, 1.0, 3,
          release ? ImageProcessing::ChannelAfterUse::Release
                  : ImageProcessing::ChannelAfterUse::Keep);
      test::writeImage(capture.file("ch0.tif"), stripes());
      const cv::Mat expected = release ? stripes() : cv::Mat(cv::Scalar(65535) - stripes());
      EXPECT_EQ(cv::norm(channels.channel(0).mat(), expected, cv::NORM_INF), 0.0) << release;
    }
    // Release changes only what the capture holds afterwards, not the factors and totals measured.
    EXPECT_TRUE(totals[0] == totals[1]) << mode;
    EXPECT_FALSE(totals[0].factor.empty());
  }
}

}  // namespace
}  // namespace viraduve
