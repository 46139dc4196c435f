// The analysis channels without copies: the same pictures and log lines as the copying
// form, the channels left as they are pointing at the capture's own pictures.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "image/polarity.h"
#include "test_support.h"

namespace viraduve {
namespace {

TEST(ChannelsForAnalysis, SameAsTheCopiesWithoutCopying) {
  const struct {
    const char* mode;
    ImageMode value;
    int channels;
    std::vector<bool> inverted;
  } cases[] = {
      {"uv", ImageMode_UV, 1, {false}},
      {"vis", ImageMode_Vis, 1, {true}},
      {"chemi", ImageMode_Chemi, 3, {true, false, false}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    test::TempDir dir;
    for (int c = 0; c < k.channels; ++c) {
      cv::Mat m(12, 17, CV_16U);
      cv::randu(m, 0, 65536);
      test::writeImage(dir.file("ch" + std::to_string(c) + ".tif"), m);
    }
    const std::vector<ImageParam> params(static_cast<std::size_t>(k.channels));

    Capture copied(dir.path());
    test::StdoutCapture copyLog;
    const std::vector<Image> copies = loadChannelsForAnalysis(copied, params, k.value);
    const std::string wantLog = copyLog.finish();

    Capture shared(dir.path());
    std::deque<Image> inverted;
    test::StdoutCapture shareLog;
    const std::vector<const Image*> pictures =
        channelsForAnalysis(shared, params, k.value, inverted);
    // Both captures read the same folder: the log lines name the same paths.
    EXPECT_EQ(shareLog.finish(), wantLog);

    ASSERT_EQ(pictures.size(), copies.size());
    for (std::size_t c = 0; c < pictures.size(); ++c) {
      SCOPED_TRACE(c);
      const cv::Mat& got = pictures[c]->mat();
      EXPECT_EQ(cv::countNonZero(got != copies[c].mat()), 0);
      EXPECT_EQ(pictures[c]->exposureTime(), copies[c].exposureTime());
      // Left as it is: the capture's own picture; inverted: a picture of its own.
      EXPECT_EQ(pictures[c] == &shared.channel(c), !k.inverted[c]);
    }
  }
}

}  // namespace
}  // namespace viraduve
