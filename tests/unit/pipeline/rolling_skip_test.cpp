// The analysis driver leaves out the top-hat: every measure but the rolling ones is what the
// measuring step gives with the top-hat, and the rolling measures are 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/ImageProcessing.h"
#include "synth.h"
#include "test_support.h"

namespace viraduve {
namespace {

using ImageProcessing::LanesPerFrame;

// Turns the synthetic truth into one Lane2D per truth lane. Each lane takes its frame's rows and
// its own centres and width, so both analyses start from identical geometry.
LanesPerFrame truthLanes(const synth::Truth& truth, int channels) {
  LanesPerFrame frames;
  for (const synth::TruthFrame& f : truth.frames) {
    std::vector<Lane2D> lanes;
    for (const synth::TruthLane& l : f.lanes) {
      Lane2D lane;
      // The truth centres are truncated toward zero by the cast (12.7 becomes 12). Both runs get
      // the same lanes, so the truncation cannot make them differ.
      lane.x1 = static_cast<int>(l.centreTop);
      lane.x2 = static_cast<int>(l.centreBottom);
      lane.y1 = f.y1;
      lane.y2 = f.y2;
      lane.width = l.width;
      // The bands are stored by channel: all truth boxes for channel 0, then the same boxes again
      // for channel 1, so every channel is measured on every band.
      for (int c = 0; c < channels; ++c) {
        for (const synth::TruthBand& b : l.bands) {
          Band2D band;
          band.channel = static_cast<uint32_t>(c);
          band.x1 = b.x1;
          band.y1 = b.y1;
          band.x2 = b.x2;
          band.y2 = b.y2;
          lane.bands.push_back(band);
        }
      }
      lanes.push_back(lane);
    }
    frames.push_back(lanes);
  }
  return frames;
}

// Every measure of the analysis except the rolling ones.
double Band2D::*const kMeasured[] = {
    &Band2D::volume,          &Band2D::area,           &Band2D::density,
    &Band2D::median_intensity, &Band2D::local_bg_volume, &Band2D::local_bg_density,
    &Band2D::global_bg_volume, &Band2D::global_bg_density, &Band2D::purity_band,
    &Band2D::purity_lane,     &Band2D::rf};

// Copies the double's bytes into an integer so that equality compares bit patterns. NaN never
// equals NaN as a double, but equal NaN bits compare equal, and 0.0 is told apart from -0.0.
uint64_t bits(double v) {
  uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// One scenario: the mode decides which channels are inverted, and channels sets how many channel
// images are written and measured.
struct Case {
  const char* name;
  ImageMode mode;
  int channels;
};

// The reference run is measureLoadedChannels with its last argument true. The driver's output must
// match it on every field in kMeasured and must leave the rolling fields at 0.
TEST(AnalysisWithoutTopHat, SameMeasuresAndNoRollingOnes) {
  const Case cases[] = {{"uv, one channel", ImageMode_UV, 1},
                        {"chemi, channel 0 inverted", ImageMode_Chemi, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    synth::CapturePlan plan = synth::cleanGel(300, 260, 4, 3, 7);
    // Channels and noise are set after cleanGel builds the plan, so the capture written below uses
    // them.
    plan.channels = k.channels;
    plan.noiseSigma = 150.0;
    const synth::Truth truth = synth::writeCapture(plan, dir.path());
    // One default ImageParam per channel, shared by both runs so that only the top-hat differs.
    const std::vector<ImageParam> params(static_cast<std::size_t>(k.channels));

    // Each run writes its measures into its own fresh lanes built from the same truth.
    LanesPerFrame withTopHat = truthLanes(truth, k.channels);
    {
      // Each run opens its own Capture, and StdoutCapture silences printed output while it is in
      // scope.
      Capture capture(dir.path());
      test::StdoutCapture quiet;
      ImageProcessing::measureLoadedChannels(loadChannelsForAnalysis(capture, params, k.mode),
                                             withTopHat, true);
    }
    LanesPerFrame analysed = truthLanes(truth, k.channels);
    {
      Capture capture(dir.path());
      test::StdoutCapture quiet;
      ImageProcessing::runBandLandeAnalysis(capture, analysed, params, k.mode);
    }

    // Frame, lane and band counts are asserted equal before indexing, so a shape mismatch stops
    // the case instead of reading past the end.
    ASSERT_EQ(analysed.size(), withTopHat.size());
    bool someRolling = false;
    for (std::size_t f = 0; f < analysed.size(); ++f) {
      ASSERT_EQ(analysed[f].size(), withTopHat[f].size());
      for (std::size_t l = 0; l < analysed[f].size(); ++l) {
        const std::vector<Band2D>& got = analysed[f][l].bands;
        const std::vector<Band2D>& want = withTopHat[f][l].bands;
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t b = 0; b < got.size(); ++b) {
          // Walks the member pointers in kMeasured, so one loop compares every non-rolling field.
          for (double Band2D::*field : kMeasured) {
            // Bit for bit: a lane without local background gives the same NaN purity.
            EXPECT_EQ(bits(got[b].*field), bits(want[b].*field));
          }
          EXPECT_EQ(got[b].rolling_bg_volume, 0.0);
          EXPECT_EQ(got[b].rolling_bg_density, 0.0);
          // Records whether any reference band had a positive rolling volume, which the check
          // after the loops needs.
          if (want[b].rolling_bg_volume > 0.0) someRolling = true;
        }
      }
    }
    // The top-hat had something to measure: the comparison covers a real difference.
    EXPECT_TRUE(someRolling);
  }
}

}  // namespace
}  // namespace viraduve
