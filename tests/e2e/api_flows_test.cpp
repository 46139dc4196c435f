// The four detection and quantification entry points from request to answer, on synthetic
// captures, as a host calls them.
#include <gtest/gtest.h>

#include <string>

#include <json/json.h>
#include <opencv2/imgcodecs.hpp>

#include "synth.h"
#include "test_support.h"
#include "viraduve/viraduve.h"

namespace viraduve {
namespace {

using test::jsonText;
using test::takeAnswer;

using test::StdoutCapture;
using test::TempDir;

// Called outside any output capture, so that failures show.
Json::Value parseAnswer(const std::string& text, const std::string& log) {
  // Each check streams the captured log, so a failing call shows what the library printed.
  EXPECT_NE(text, "<null>") << log;
  EXPECT_NE(text, "error") << log;
  return test::parseJson(text);
}

// Mode "uv" suits the one-channel bright-on-dark captures: no channel is inverted.
struct Gel {
  TempDir dir;
  synth::Truth truth;
  // Each test writes a fresh one-channel capture into its own temporary directory.
  Gel() { truth = synth::writeCapture(synth::cleanGel(240, 200, 3, 2, 7), dir.path()); }
  const char* path() const { return dir.path().c_str(); }
};

TEST(DetectionFlows, BandLaneAnalysisMergesIntoTheRequestAndClearsRollingMeasures) {
  Gel gel;
  Json::Value request = test::parseJson(synth::truthFrameJson(gel.truth, 0));
  // A rolling-ball volume and a lane note are planted in the request: the answer must keep the
  // note and the uids but zero the rolling measures.
  request["analysisFrame"]["roiList"][0]["bands"][0]["rolling_bg_volume"] = 12.5;
  request["analysisFrame"]["roiList"][0]["lane"]["annotateText"] = "first lane";
  const std::string frame = jsonText(request);
  const std::string paras = synth::imageParasJson(1);

  StdoutCapture out;
  const std::string text =
      takeAnswer(getBandLaneAnalysis(gel.path(), frame.c_str(), "uv", nullptr, paras.c_str()));
  const std::string log = out.finish();
  const Json::Value answer = parseAnswer(text, log);
  // The entry point logs the directory it was given on a line of its own.
  EXPECT_NE(log.find("in getBandLaneAnalysis:: url = " + gel.dir.path() + "\n"),
            std::string::npos);

  const Json::Value& frames = answer["frameLanesBands"];
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["roi"]["uid"].asString(), "frame0");
  const Json::Value& lanes = frames[0]["lanes"];
  const Json::Value& requested = request["analysisFrame"]["roiList"];
  // Lanes and bands are merged into the request, so counts and uids match one for one.
  ASSERT_EQ(lanes.size(), requested.size());
  EXPECT_EQ(lanes[0]["lane"]["annotateText"].asString(), "first lane");
  for (Json::ArrayIndex j = 0; j < lanes.size(); ++j) {
    EXPECT_EQ(lanes[j]["lane"]["uid"], requested[j]["lane"]["uid"]);
    ASSERT_EQ(lanes[j]["bands"].size(), requested[j]["bands"].size());
    for (const Json::Value& band : lanes[j]["bands"]) {
      EXPECT_EQ(band["rolling_bg_volume"].asDouble(), 0.0);
      EXPECT_EQ(band["rolling_bg_density"].asDouble(), 0.0);
      // Every band is measured with a positive volume.
      EXPECT_GT(band["volume"].asDouble(), 0.0);
    }
  }
  EXPECT_EQ(lanes[0]["bands"][0]["uid"], requested[0]["bands"][0]["uid"]);
}

TEST(DetectionFlows, FlipsAreWrittenToTheChannelFile) {
  Gel gel;
  const cv::Mat before = cv::imread(gel.dir.file("ch0.tif"), cv::IMREAD_ANYDEPTH);
  Json::Value paras = test::parseJson(synth::imageParasJson(1));
  // Only the horizontal flip is requested.
  paras["ImageParas"][0]["img_flip_h"] = true;
  const std::string frame = synth::truthFrameJson(gel.truth, 0);

  StdoutCapture out;
  const std::string text = takeAnswer(
      getBandLaneAnalysis(gel.path(), frame.c_str(), "uv", nullptr, jsonText(paras).c_str()));
  const std::string log = out.finish();
  parseAnswer(text, log);
  // The drivers receive the parameters with the flip already baked in.
  EXPECT_NE(log.find("img_flip_h: 0\n"), std::string::npos);
  EXPECT_EQ(log.find("img_flip_h: 1\n"), std::string::npos);
  cv::Mat expected;
  // Flip code 1 mirrors around the vertical axis, the horizontal flip that the file must now hold.
  cv::flip(before, expected, 1);
  const cv::Mat after = cv::imread(gel.dir.file("ch0.tif"), cv::IMREAD_ANYDEPTH);
  ASSERT_EQ(after.size(), expected.size());
  // An infinity norm of 0 means every pixel matches.
  EXPECT_EQ(cv::norm(after, expected, cv::NORM_INF), 0.0);
}

TEST(DetectionFlows, AutoAnalysisFindsFramesLanesAndBands) {
  Gel gel;
  const std::string paras = synth::imageParasJson(1);
  StdoutCapture out;
  const std::string text =
      takeAnswer(getAutoAnalysisFrameDetection(gel.path(), "UV", "ignored", paras.c_str()));
  const std::string log = out.finish();
  const Json::Value answer = parseAnswer(text, log);
  // The log lines are matched verbatim, newline included, each found anywhere in the log.
  for (const char* line :
       {"Calling auto analysis\nmode: UV\n", "runAnalysisFrameDetection over\n",
        "runBandLandeDetection over\n", "runBandLandeAnalysis over\n",
        "auto analysis is done by ImageProcessing layer\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  const Json::Value& frames = answer["frameLanesBands"];
  ASSERT_GE(frames.size(), 1u);
  // Frames found automatically carry an empty uid, unlike the request frame's frame0.
  EXPECT_EQ(frames[0]["roi"]["uid"].asString(), "");
  EXPECT_GE(frames[0]["lanes"].size(), 1u);
}

TEST(DetectionFlows, CustomFrameAndBandUpdateAnswerTheRequestFrame) {
  Gel gel;
  const std::string frame = synth::truthFrameJson(gel.truth, 0);
  const std::string paras = synth::imageParasJson(1);
  StdoutCapture out;
  // Both calls run on one capture under one output capture, and both answers must parse.
  const std::string customText = takeAnswer(
      getCustomAnalysisFrame(gel.path(), frame.c_str(), "uv", nullptr, paras.c_str()));
  const std::string updatedText = takeAnswer(
      getUpdateBandDetection(gel.path(), frame.c_str(), "uv", nullptr, paras.c_str()));
  const std::string log = out.finish();
  const Json::Value custom = parseAnswer(customText, log);
  const Json::Value updated = parseAnswer(updatedText, log);
  ASSERT_EQ(custom["frameLanesBands"].size(), 1u);
  EXPECT_EQ(custom["frameLanesBands"][0]["roi"]["uid"].asString(), "frame0");
  EXPECT_GE(custom["frameLanesBands"][0]["lanes"].size(), 1u);
  ASSERT_EQ(updated["frameLanesBands"].size(), 1u);
  // The band update keeps the request's lanes, so the lane count equals the truth's.
  EXPECT_EQ(updated["frameLanesBands"][0]["lanes"].size(), gel.truth.frames[0].lanes.size());
}

}  // namespace
}  // namespace viraduve
