// Default backgrounds, the two inversion rules and the lane-detection image.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "image/polarity.h"
#include "test_support.h"
#include "viraduve/Exception.h"

namespace viraduve {
namespace {

using test::imageOf;

// Builds one ImageParam per channel type. backgroundInverted comes from inverted where given and
// is 0 for channels past its end, so paramsOf(types) flags no channel.
std::vector<ImageParam> paramsOf(std::vector<ChannelType> types, std::vector<int> inverted = {}) {
  std::vector<ImageParam> params(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    params[i].channelType = types[i];
    params[i].backgroundInverted = i < inverted.size() ? inverted[i] : 0;
  }
  return params;
}

// Most modes give one entry per channel, but Vis, UV_WHITE, UV and Protein give a single entry
// whatever the channel count. An empty Universal list and ImageMOde_Other give a single 0.
TEST(DefaultBackground, PerMode) {
  const struct {
    ImageMode mode;
    std::vector<ChannelType> types;
    bool visIsBright;
    std::vector<int> expected;
  } cases[] = {
      {ImageMode_Chemi, {ChType_Chemi, ChType_Chemi, ChType_Chemi}, false, {1, -1, -1}},
      {ImageMode_Fluo, {ChType_Fluo, ChType_Fluo}, false, {1, -1}},
      {ImageMode_Vis, {ChType_Vis, ChType_Vis}, false, {1}},
      {ImageMode_UV_WHITE, {ChType_NA}, false, {1}},
      {ImageMode_UV, {ChType_NA, ChType_NA}, false, {-1}},
      {ImageMode_Protein, {ChType_Protein}, false, {-1}},
      {ImageMode_Universal,
       {ChType_Live, ChType_Membrane, ChType_Vis, ChType_Protein, ChType_Chemi, ChType_Fluo},
       false,
       {1, 1, -1, -1, -1, -1}},
      {ImageMode_Universal, {ChType_Vis, ChType_NA}, true, {1, -1}},
      {ImageMode_Universal, {}, false, {0}},
      {ImageMOde_Other, {ChType_Chemi, ChType_Chemi}, false, {0}},
  };
  for (const auto& c : cases) {
    // Filled with 7s first, so any leftover 7 or extra length fails the comparison, proving out is
    // cleared before it is written.
    std::vector<int> out{7, 7, 7, 7, 7, 7, 7, 7};  // cleared first
    setRawImageDefaultBackground(c.mode, paramsOf(c.types), out, c.visIsBright);
    EXPECT_EQ(out, c.expected) << imageModeName(c.mode);
  }
}

// Chemi and Fluo with a single channel throw code -4 instead of filling out.
TEST(DefaultBackground, MultiChannelModesNeedTwoChannels) {
  for (ImageMode mode : {ImageMode_Chemi, ImageMode_Fluo}) {
    std::vector<int> out;
    EXPECT_EQ(test::partsOf(test::thrownBy(
                  [&] { setRawImageDefaultBackground(mode, paramsOf({ChType_Chemi}), out, false); })),
              test::ErrorParts(-4, "ERROR in setRawImageDefaultBackground! This mode needs at least 2 channels",
                               "setRawImageDefaultBackground", "DaduZerovoVur\\ImageProcessing", 148));
  }
}

// In these cases the two rules disagree only in Universal mode. There a flagged Protein or Vis
// channel is inverted for analysis but not detection, an unflagged Protein the other way round,
// and Live, Membrane and Chemi get the same answer from both.
TEST(InversionRules, AnalysisAndDetection) {
  const struct {
    ImageMode mode;
    std::vector<ChannelType> types;
    std::vector<int> inverted;
    std::size_t channel;
    bool analysis;
    bool detection;
  } cases[] = {
      // Chemi: channel 0 is bright, the others dark; the host flag does not count.
      {ImageMode_Chemi, {ChType_Chemi, ChType_Chemi}, {1, 1}, 0, true, true},
      {ImageMode_Chemi, {ChType_Chemi, ChType_Chemi}, {1, 1}, 1, false, false},
      {ImageMode_UV, {ChType_NA}, {1}, 0, false, false},
      {ImageMode_Vis, {ChType_Vis}, {0}, 0, true, true},
      // Universal: a protein stain flagged inverted is inverted for analysis only.
      {ImageMode_Universal, {ChType_Protein}, {1}, 0, true, false},
      {ImageMode_Universal, {ChType_Protein}, {0}, 0, false, true},
      {ImageMode_Universal, {ChType_Vis}, {1}, 0, true, false},
      {ImageMode_Universal, {ChType_Live}, {0}, 0, true, true},
      {ImageMode_Universal, {ChType_Membrane}, {1}, 0, false, false},
      {ImageMode_Universal, {ChType_Chemi}, {1}, 0, true, true},
      {ImageMOde_Other, {ChType_Chemi}, {1}, 0, false, false},
  };
  for (const auto& c : cases) {
    const std::vector<ImageParam> params = paramsOf(c.types, c.inverted);
    std::vector<int> defaults;
    // The defaults come from the real setRawImageDefaultBackground, so each rule sees the
    // background vector its mode produces.
    setRawImageDefaultBackground(c.mode, params, defaults, false);
    EXPECT_EQ(invertForAnalysis(c.mode, defaults, params, c.channel), c.analysis)
        << imageModeName(c.mode) << " " << channelTypeName(c.types[c.channel]);
    EXPECT_EQ(invertForDetection(c.mode, defaults, params, c.channel), c.detection)
        << imageModeName(c.mode) << " " << channelTypeName(c.types[c.channel]);
  }
}

TEST(InversionRules, ChannelBeyondTheDefaultsIsOutOfRange) {
  const std::vector<ImageParam> params = paramsOf({ChType_Vis});
  std::vector<int> defaults;
  setRawImageDefaultBackground(ImageMode_Vis, params, defaults, false);
  // Vis yields one default, so channel 1 lies past it and both rules throw std::out_of_range
  // rather than read beyond the end.
  EXPECT_THROW(invertForAnalysis(ImageMode_Vis, defaults, params, 1), std::out_of_range);
  EXPECT_THROW(invertForDetection(ImageMode_Vis, defaults, params, 1), std::out_of_range);
  // Universal reads the parameters too.
  const std::vector<int> two{1, 1};
  // Here the defaults have room for channel 1 but the one-element params do not.
  EXPECT_THROW(invertForAnalysis(ImageMode_Universal, two, params, 1), std::out_of_range);
}

// Wraps each matrix with imageOf and runs the composition. It checks that the output keeps the
// first channel's width and height.
cv::Mat composed(const std::vector<cv::Mat>& channels, ImageMode mode) {
  std::vector<Image> images;
  for (const cv::Mat& m : channels) images.push_back(imageOf(m));
  Image out;
  computeImageForLaneDetection(images, mode, out);
  EXPECT_EQ(out.cols(), channels[0].cols);
  EXPECT_EQ(out.rows(), channels[0].rows);
  return out.mat();
}

TEST(LaneDetectionImage, SingleChannelIsStretched) {
  // Min 1000 and max 3000 stretch to 0 and 65535, and 1500 sits a quarter of the way. The 16-bit
  // conversion rounds to nearest.
  const cv::Mat in = (cv::Mat_<ushort>(1, 3) << 1000, 3000, 1500);
  const cv::Mat out = composed({in}, ImageMode_Protein);
  EXPECT_EQ(out.at<ushort>(0, 0), 0);
  EXPECT_EQ(out.at<ushort>(0, 1), 65535);
  EXPECT_EQ(out.at<ushort>(0, 2), 16384);  // 65535 * 0.25 = 16383.75
}

TEST(LaneDetectionImage, SignalChannelsCombineAndChannelZeroIsIgnored) {
  // Normalised 0, 1 and 0.5 in both signal channels (min 0, max 65534).
  const cv::Mat signal = (cv::Mat_<ushort>(1, 3) << 0, 65534, 32767);
  cv::Mat noise(1, 3, CV_16U);
  // Channel 0 is random on purpose, so a later comparison against a flat channel 0 of 9 can show
  // it has no effect.
  cv::randu(noise, 0, 65536);
  const cv::Mat out = composed({noise, signal, signal}, ImageMode_Chemi);
  EXPECT_EQ(out.at<ushort>(0, 0), 0);
  EXPECT_EQ(out.at<ushort>(0, 1), 65535);
  EXPECT_EQ(out.at<ushort>(0, 2), 49151);  // 65535 * (1 - 0.5 * 0.5)
  const cv::Mat other = composed({cv::Mat(1, 3, CV_16U, cv::Scalar(9)), signal, signal},
                                 ImageMode_Chemi);
  // The flat-9 first channel gives the same output as the random one.
  EXPECT_EQ(cv::countNonZero(out != other), 0);
}

TEST(LaneDetectionImage, SingleChannelModesRefuseSeveralImages) {
  const cv::Mat m(2, 2, CV_16U, cv::Scalar(1));
  // Each single-channel mode given two images throws code -7.
  for (ImageMode mode : {ImageMode_Vis, ImageMode_UV, ImageMode_Protein, ImageMode_UV_WHITE}) {
    std::vector<Image> images{imageOf(m), imageOf(m)};
    Image out;
    EXPECT_EQ(test::partsOf(test::thrownBy([&] { computeImageForLaneDetection(images, mode, out); })),
              test::ErrorParts(-7, "ERROR! Image mode and channel mismatch!",
                               "computeImageForLaneDetection", "DaduZerovoVur\\ImageProcessing", 83));
  }
}

// The lane-detection image against the whole-image expression it was first written as: the
// per-value table must give the same 16-bit image bit for bit, whatever the size, range and
// channel count (flat channels and pictures too small for the table included).
cv::Mat normalisedReference(const cv::Mat& picture) {
  cv::Mat f;
  // The picture is stretched by its own min and max. A flat picture (m == M) is divided by the
  // full range 0..65535 instead, so 30000 becomes 30000 / 65535 rather than a division by zero.
  picture.convertTo(f, CV_32F);
  double m = 0.0;
  double M = 0.0;
  cv::minMaxLoc(f, &m, &M);
  if (m == M) {
    m = 0.0;
    M = 65535.0;
  }
  cv::Mat n = (f - m) / (M - m);
  return n;
}

// The composition as one expression over whole images.
cv::Mat reference(const std::vector<cv::Mat>& channels) {
  // acc starts at 1, and each signal channel multiplies it by (1 - n) after clamping n to [0, 1].
  // When there are signal channels, channel 0 supplies only the size.
  cv::Mat acc(channels[0].size(), CV_32F, cv::Scalar(1.0));
  cv::Mat result;
  if (channels.size() >= 2) {
    for (std::size_t i = 1; i < channels.size(); ++i) {
      cv::Mat n = normalisedReference(channels[i]);
      n = cv::max(n, 0.0);
      n = cv::min(n, 1.0);
      acc = acc.mul(1.0 - n);
    }
    result = 65535.0 * (1.0 - acc);
  } else {
    result = 65535.0 * normalisedReference(channels[0]);
  }
  cv::Mat out;
  // convertTo rounds and saturates into 16 bits, matching how the output image is stored.
  result.convertTo(out, CV_16U);
  return out;
}

cv::Mat randomChannel(int rows, int cols, int low, int high, uint64 seed) {
  // A fixed seed makes every run produce the same pictures. The high bound is exclusive, so
  // 30000..30001 gives a flat channel.
  cv::RNG rng(seed);
  cv::Mat m(rows, cols, CV_16U);
  rng.fill(m, cv::RNG::UNIFORM, low, high);
  return m;
}

TEST(LaneDetectionImageTable, SameAsTheWholeImageExpression) {
  const struct {
    int rows;
    int cols;
    int low;
    int high;  // exclusive
    int channels;
  } cases[] = {
      {64, 64, 0, 65536, 1},       // the smallest picture the table takes
      {999, 1001, 0, 65536, 1},    // odd sizes: no whole number of vectors per row
      {333, 17, 1000, 1100, 1},    // a narrow range stretched 600-fold
      {517, 803, 30000, 30001, 1}, // flat: scaled by the full range
      {10, 10, 0, 65536, 1},       // too small for the table
      {999, 1001, 0, 65536, 2},    // a signal channel beside the white-light one
      {640, 480, 12345, 12400, 2},
      {400, 300, 7, 8, 2},         // flat signal
      {300, 301, 0, 65536, 3},     // two signal channels combine
  };
  for (const auto& c : cases) {
    std::vector<cv::Mat> channels;
    std::vector<Image> images;
    for (int i = 0; i < c.channels; ++i) {
      // Seed 17 + i gives each channel different but repeatable values.
      channels.push_back(randomChannel(c.rows, c.cols, c.low, c.high, 17 + i));
      images.emplace_back();
      images.back().setMat(channels.back());
    }
    // One channel runs as UV and more as Chemi, the two modes that take those channel counts.
    const ImageMode mode = c.channels == 1 ? ImageMode_UV : ImageMode_Chemi;
    Image out;
    computeImageForLaneDetection(images, mode, out);
    const cv::Mat expected = reference(channels);
    ASSERT_EQ(out.mat().type(), CV_16U);
    ASSERT_EQ(out.mat().size(), expected.size());
    // Every pixel must match exactly. The message names the case that failed.
    EXPECT_EQ(cv::countNonZero(out.mat() != expected), 0)
        << c.rows << " x " << c.cols << ", values " << c.low << ".." << c.high << ", "
        << c.channels << " channels";
  }
}

}  // namespace
}  // namespace viraduve
