// The "detector" member of the image parameters, through the exported functions as a host calls
// them: absent or "classic" changes nothing (same answers, same log), "robust" runs the robust
// engine and quantifies its bands, anything else is refused before the capture is touched, and
// bad captures give answers without lanes rather than crashes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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

// The image parameters for n channels with the given "detector" member (none when null).
std::string paras(int channels, const Json::Value& detector, bool flip = false) {
  // A detector that is a Json null is left out entirely. A string such as "robust" converts
  // implicitly to a Json value.
  Json::Value root = parseJson(synth::imageParasJson(channels));
  if (!detector.isNull()) root["detector"] = detector;
  // The flip goes on the first channel's parameters and makes the request one that would rewrite
  // the capture if it ran.
  if (flip) root["ImageParas"][0]["img_flip_h"] = true;
  return jsonText(root);
}

// The log without the processor-time lines, which differ from run to run.
std::string steadyLog(const std::string& log) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("Time taken", 0) != 0) out += line + "\n";
  return out;
}

struct Call {
  std::string answer;
  std::string log;
};

Call autoCall(const std::string& dir, const char* mode, const std::string& p) {
  StdoutCapture out;
  Call c;
  // The fourth argument is passed as nullptr in every call in these tests.
  c.answer = takeAnswer(getAutoAnalysisFrameDetection(dir.c_str(), mode, nullptr, p.c_str()));
  c.log = out.finish();
  return c;
}

Call customCall(const std::string& dir, const std::string& frame, const char* mode, const std::string& p) {
  StdoutCapture out;
  Call c;
  c.answer = takeAnswer(getCustomAnalysisFrame(dir.c_str(), frame.c_str(), mode, nullptr, p.c_str()));
  c.log = out.finish();
  return c;
}

// A frame document of the whole picture, without lanes.
std::string frameDocument(int x1, int y1, int x2, int y2) {
  std::ostringstream os;
  // The corners run x1,y1 top left, x3,y3 top right, x2,y2 bottom right and x4,y4 bottom left.
  // roiList is empty, so the lanes are left to the detector.
  os << "{\"analysisFrame\": {\"x1\": " << x1 << ", \"y1\": " << y1 << ", \"x2\": " << x2
     << ", \"y2\": " << y2 << ", \"x3\": " << x2 << ", \"y3\": " << y1 << ", \"x4\": " << x1
     << ", \"y4\": " << y2 << ", \"sensitivity\": [], \"uid\": \"f\", \"roiList\": []}}";
  return os.str();
}

struct Capture {
  const char* name;
  const char* mode;
  int channels;
  // Writes the capture into the directory it is given.
  std::function<void(const std::string&)> write;
};

std::vector<Capture> captures() {
  return {
      {"clean gel", "uv", 1, [](const std::string& d) { synth::writeCapture(synth::cleanGel(300, 240, 4, 3, 3), d); }},
      {"two channels, universal", "universal", 2,
       [](const std::string& d) {
         synth::CapturePlan p = synth::cleanGel(320, 240, 4, 3, 4);
         p.channels = 2;
         // The two channels are scaled differently and carry heavier noise.
         p.channelScale = {0.5, 1.0};
         p.noiseSigma = 300.0;
         synth::writeCapture(p, d);
       }},
      {"dark on bright, vis", "vis", 1,
       [](const std::string& d) {
         synth::CapturePlan p = synth::cleanGel(300, 240, 5, 2, 5);
         p.darkOnBright = true;
         p.tiltDegrees = 2.0;
         synth::writeCapture(p, d);
       }},
      {"real ladder gel, half size", "uv", 1,
       [](const std::string& d) {
         // The real gel is halved with area averaging. The directory is created here because no
         // synth writer does it.
         const cv::Mat gel = cv::imread(test::dataDir() + "/gels/dna-ladder-uv/ch0.tif", cv::IMREAD_UNCHANGED);
         cv::Mat half;
         cv::resize(gel, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
         std::filesystem::create_directories(d);
         test::writeImage(d + "/ch0.tif", half);
       }},
  };
}

TEST(DetectorSelection, AbsentAndClassicGiveTheSameAnswersAndLog) {
  for (const Capture& c : captures()) {
    TempDir dir;
    c.write(dir.path());
    const Call absent = autoCall(dir.path(), c.mode, paras(c.channels, Json::Value()));
    // "classic" reaches the detector member as a string and must behave exactly as if the member
    // were absent.
    const Call classic = autoCall(dir.path(), c.mode, paras(c.channels, "classic"));
    EXPECT_NE(absent.answer, "error") << c.name;
    EXPECT_EQ(absent.answer, classic.answer) << c.name;
    EXPECT_EQ(steadyLog(absent.log), steadyLog(classic.log)) << c.name;
    // The default path says nothing about a detector, yet logs the classic detection run.
    EXPECT_EQ(absent.log.find("detector"), std::string::npos) << c.name;
    EXPECT_NE(absent.log.find("runBandLandeDetection over"), std::string::npos) << c.name;

    const cv::Mat ch0 = cv::imread(dir.file("ch0.tif"), cv::IMREAD_UNCHANGED);
    // The custom frame spans the whole written picture, whatever size the writer gave it.
    const std::string frame = frameDocument(0, 0, ch0.cols - 1, ch0.rows - 1);
    const Call absentCustom = customCall(dir.path(), frame, c.mode, paras(c.channels, Json::Value()));
    const Call classicCustom = customCall(dir.path(), frame, c.mode, paras(c.channels, "classic"));
    EXPECT_EQ(absentCustom.answer, classicCustom.answer) << c.name;
    EXPECT_EQ(steadyLog(absentCustom.log), steadyLog(classicCustom.log)) << c.name;
  }
}

TEST(DetectorSelection, UnknownDetectorIsRefusedBeforeTheCaptureIsTouched) {
  TempDir dir;
  synth::writeCapture(synth::cleanGel(200, 160, 3, 2, 6), dir.path());
  const std::vector<unsigned char> before = test::readBytes(dir.file("ch0.tif"));
  const std::string frame = frameDocument(0, 0, 199, 159);
  Json::Value object(Json::objectValue);
  object["name"] = "robust";
  // None of these is the exact string "robust": wrong word, wrong case, empty, number, explicit
  // null, object. An explicit null is refused even though an absent member is accepted.
  for (const Json::Value& value : {Json::Value("fast"), Json::Value("Robust"), Json::Value(""),
                                   Json::Value(5), Json::Value(Json::nullValue), object}) {
    // A flipped channel would be rewritten if the request went on.
    const std::string p = [&] {
      Json::Value root = parseJson(paras(1, Json::Value(), true));
      root["detector"] = value;
      return jsonText(root);
    }();
    const Call a = autoCall(dir.path(), "uv", p);
    const Call b = customCall(dir.path(), frame, "uv", p);
    EXPECT_EQ(a.answer, "<null>") << jsonText(value);
    EXPECT_EQ(b.answer, "<null>") << jsonText(value);
    EXPECT_NE(a.log.find("Unknown detector: "), std::string::npos) << a.log;
    // Each function logs in its own words, and both leave an error message naming "detector".
    EXPECT_NE(b.log.find("request refused"), std::string::npos) << b.log;
    EXPECT_NE(std::string(getLastErrorMessage()).find("\"detector\""), std::string::npos)
        << getLastErrorMessage();
  }
  // The flipped channel was never rewritten, so the file keeps its bytes.
  EXPECT_EQ(test::readBytes(dir.file("ch0.tif")), before);
}

int laneCount(const Json::Value& answer) {
  int n = 0;
  // Lanes are summed over every frame in the answer.
  for (const Json::Value& f : answer["frameLanesBands"]) n += static_cast<int>(f["lanes"].size());
  return n;
}

TEST(RobustDetector, FindsTheTrueLanesAndQuantifiesTheirBands) {
  TempDir dir;
  synth::CapturePlan plan = synth::cleanGel(600, 400, 5, 3, 8);
  plan.noiseSigma = 400.0;
  plan.smile = 8.0;
  plan.tiltDegrees = 2.0;
  const synth::Truth truth = synth::writeCapture(plan, dir.path());
  const synth::TruthFrame& tf = truth.frames[0];

  const Call a = autoCall(dir.path(), "uv", paras(1, "robust"));
  // The robust path logs its own entry and never the classic detection run.
  EXPECT_NE(a.log.find("In RobustDetection::runAutoDetection()."), std::string::npos);
  EXPECT_EQ(a.log.find("runBandLandeDetection over"), std::string::npos);
  const Json::Value autoAnswer = parseJson(a.answer);
  // The custom call is given the truth frame's rectangle with no lanes in it.
  const Call c = customCall(dir.path(), frameDocument(tf.x1, tf.y1, tf.x2, tf.y2), "uv", paras(1, "robust"));
  const Json::Value customAnswer = parseJson(c.answer);

  for (const Json::Value* answer : {&autoAnswer, &customAnswer}) {
    ASSERT_EQ(answer->get("frameLanesBands", Json::Value()).size(), 1u);
    const Json::Value& lanes = (*answer)["frameLanesBands"][0]["lanes"];
    // Lanes must come back in the same order and number as the truth lanes.
    ASSERT_EQ(lanes.size(), tf.lanes.size());
    for (Json::ArrayIndex i = 0; i < lanes.size(); ++i) {
      const Json::Value& lane = lanes[i]["lane"];
      const double middle = 0.5 * (lane["x1"].asDouble() + lane["x2"].asDouble());
      const synth::TruthLane& t = tf.lanes[i];
      // For a tilted lane the truth centre is the mean of its top and bottom centres. The lane's
      // middle must lie within half a lane width of it.
      EXPECT_NEAR(middle, 0.5 * (t.centreTop + t.centreBottom), 0.5 * t.width);
      const Json::Value& bands = lanes[i]["bands"];
      ASSERT_EQ(bands.size(), t.bands.size());
      for (Json::ArrayIndex k = 0; k < bands.size(); ++k) {
        EXPECT_GT(bands[k]["volume"].asDouble(), 0.0);
        EXPECT_GT(bands[k]["local_bg_volume"].asDouble(), 0.0);
        const double centre = 0.5 * (bands[k]["y1"].asDouble() + bands[k]["y2"].asDouble());
        // A band's centre must lie within half the height of its truth box.
        EXPECT_NEAR(centre, t.bands[k].centreRow, 0.5 * (t.bands[k].y2 - t.bands[k].y1));
      }
    }
  }
}

// Captures with nothing to find: an answer without lanes (or the usual "error" for a file
// that cannot be read), never a crash.
TEST(RobustDetector, BadCapturesAnswerWithoutLanes) {
  cv::Mat noise(240, 320, CV_16U);
  // Noise with a mean of 20000 and a spread of 4000, with nothing to find in it.
  cv::randn(noise, 20000, 4000);
  const struct {
    const char* name;
    cv::Mat picture;  // empty: a file of zero bytes
  } cases[] = {
      {"empty file", cv::Mat()},
      {"1 x 1", cv::Mat(1, 1, CV_16U, cv::Scalar(1234))},
      {"constant", cv::Mat(240, 320, CV_16U, cv::Scalar(30000))},
      {"all saturated", cv::Mat(240, 320, CV_16U, cv::Scalar(65535))},
      {"8-bit constant", cv::Mat(240, 320, CV_8U, cv::Scalar(40))},
      {"noise only", noise},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.picture.empty()) {
      // A zero-byte ch0.tif, which cannot be read as a picture.
      std::ofstream(dir.file("ch0.tif")).close();
    } else {
      test::writeImage(dir.file("ch0.tif"), c.picture);
    }
    // A floor of 1 keeps the empty case's frame at 0..0 instead of −1.
    const int cols = std::max(1, c.picture.cols), rows = std::max(1, c.picture.rows);
    const Call a = autoCall(dir.path(), "uv", paras(1, "robust"));
    const Call b = customCall(dir.path(), frameDocument(0, 0, cols - 1, rows - 1), "uv", paras(1, "robust"));
    for (const Call* call : {&a, &b}) {
      // No bad capture is refused. An unreadable file answers "error", and every other capture
      // gives an answer with no lanes.
      ASSERT_NE(call->answer, "<null>") << c.name;
      if (c.picture.empty()) {
        EXPECT_EQ(call->answer, "error") << c.name;
        continue;
      }
      EXPECT_EQ(laneCount(parseJson(call->answer)), 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace viraduve
