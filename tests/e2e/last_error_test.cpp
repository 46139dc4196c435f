// getLastErrorMessage: the reason of a failed or refused call names the entry point and the
// document and key, the file, or the error; the answer and the log of the call stay exactly
// what they were before the reason existed.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <json/json.h>

#include "synth.h"
#include "test_support.h"
#include "viraduve/viraduve.h"

namespace viraduve {
namespace {

using test::StdoutCapture;
using test::TempDir;

// What one case compares: the answer reduced to a label, everything the call printed to stdout,
// and the thread's reason as read straight after the call.
struct Outcome {
  std::string answer;  // "<null>", "error", "<json>" or "status N"
  std::string log;
  std::string reason;
};

// Reads the reason first, before releaseResult and before the capture ends, so nothing run after
// the entry point can change it. The answer becomes a label: a null pointer gives "<null>", the
// exact text "error" gives "error", and any other text gives "<json>". Cases therefore never
// depend on the content of a successful answer. releaseResult is called with whatever came back,
// null included.
Outcome takeText(char* answer, StdoutCapture& out) {
  Outcome o;
  o.reason = getLastErrorMessage();
  o.answer = answer == nullptr ? "<null>" : std::string(answer) == "error" ? "error" : "<json>";
  releaseResult(answer);
  o.log = out.finish();
  return o;
}

// The same as takeText, for entry points that return an int status; there is no buffer to release.
Outcome takeStatus(int status, StdoutCapture& out) {
  Outcome o;
  o.reason = getLastErrorMessage();
  o.answer = "status " + std::to_string(status);
  o.log = out.finish();
  return o;
}

// The size check comes first because the subtraction is unsigned; without it, a tail longer than
// the text would wrap around. Example: text "abc", tail "bc" compares from position 1 for 2
// characters and matches. An empty tail always matches.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A temporary folder holding one synthetic 200 by 160 capture. truth is what was written there,
// and paras holds image parameters for one channel. paras is set by its member initialiser before
// the constructor body writes the capture.
struct Gel {
  TempDir dir;
  synth::Truth truth;
  std::string paras = synth::imageParasJson(1);
  Gel() { truth = synth::writeCapture(synth::cleanGel(200, 160, 2, 2, 3), dir.path()); }
  const char* path() const { return dir.path().c_str(); }
  // The true frame with one value replaced.
  std::string frameWith(const std::function<void(Json::Value&)>& edit) const {
    // Parses frame 0 of the truth and lets edit change the object under "analysisFrame". Because
    // truth itself stays untouched, every call starts again from the true frame.
    Json::Value v = test::parseJson(synth::truthFrameJson(truth, 0));
    edit(v["analysisFrame"]);
    return test::jsonText(v);
  }
};

// The overlay list names channel 0 only, the single channel the Gel holds.
const char kExportDocs[] = "{\"overlayList\": [0]}";

// Every argument but the export attributes is fixed, with empty frame and region lists. The export
// case therefore fails on the attributes alone.
int exportWith(const Gel& gel, const char* attributes) {
  return convertAndExportImage(gel.path(), "[]", "{\"region_list\": []}", "uv", nullptr, attributes,
                               gel.paras.c_str(), kExportDocs, "{\"annotationAttribute\": []}", 0,
                               "[]", "{\"mwMarkerFrame\": []}", "[]", "Darwin");
}

// Each case feeds one bad input to one entry point. It expects the old answer label, the exact
// reason text, and a log that ends, or consists, exactly as it did before reasons were added.
TEST(LastError, NamesTheReasonAndLeavesAnswerAndLogAsTheyWere) {
  Gel gel;
  TempDir empty;
  TempDir broken;
  // The file exists but holds text, so it is found and then fails to decode. The other folder,
  // empty, has no ch0.tif at all.
  std::ofstream(broken.file("ch0.tif")) << "not a picture";
  const std::string dir = gel.dir.path();
  // x1 of band 0 in lane 1 becomes -1. The expected reason spells out that path and the value.
  const std::string badBand =
      gel.frameWith([](Json::Value& f) { f["roiList"][1]["bands"][0]["x1"] = -1; });
  // The lane object is replaced by an empty array, where the reader expects an object.
  const std::string laneArray = gel.frameWith([](Json::Value& f) { f["roiList"][0]["lane"] = Json::Value(Json::arrayValue); });
  // x2 = 500 lies past the right edge of the 200-wide capture.
  const std::string outside = "{\"region_list\": [{\"circle_b\": false, \"channel\": 0, \"x1\": 0, "
                              "\"y1\": 0, \"x2\": 500, \"y2\": 10}]}";
  // img_max is a string where an integer is read.
  const std::string abcParas = "{\"ImageParas\": [{\"img_max\": \"abc\"}]}";
  const std::string frame = synth::truthFrameJson(gel.truth, 0);
  // Shared by both unknown-mode cases. Each one prefixes it with its own entry point's name.
  const std::string modeRefusal =
      "mode \"Unknown\" is not recognised: it must name one of chemi, fluo, vis, uv, dna, "
      "protein or universal";

  // wholeLog is true where the log must equal logTail exactly; otherwise only its end is compared.
  // This keeps cases independent of the longer output that comes earlier.
  struct Case {
    const char* name;
    std::function<Outcome(StdoutCapture&)> call;
    std::string answer;
    std::string reason;
    std::string logTail;  // the end of the log, as the call wrote it before reasons existed
    bool wholeLog;        // logTail is the whole log
  };
  const Case cases[] = {
      {"unknown mode",
       [&](StdoutCapture& o) { return takeText(getAutoAnalysisFrameDetection(gel.path(), "Unknown", "", gel.paras.c_str()), o); },
       "<null>", "getAutoAnalysisFrameDetection: " + modeRefusal,
       "in getAutoAnalysisFrameDetection:: url = " + dir + "\n", true},
      {"frame that does not parse",
       [&](StdoutCapture& o) { return takeText(getUpdateBandDetection(gel.path(), "{", "uv", nullptr, gel.paras.c_str()), o); },
       "<null>",
       "getUpdateBandDetection: analysis frame: not valid JSON: Line 1, Column 2: Missing '}' or "
       "object member name",
       "in getUpdateBandDetection:: url = " + dir +
           "\nFailed to parse analysis Frame\n* Line 1, Column 2\n  Missing '}' or object member name\n",
       true},
      {"empty image parameters",
       [&](StdoutCapture& o) { return takeText(getCustomAnalysisFrame(gel.path(), frame.c_str(), "uv", nullptr, ""), o); },
       "<null>", "getCustomAnalysisFrame: image parameters: empty text (a JSON document is needed)",
       "Failed to parse image params\n* Line 1, Column 1\n  Syntax error: value, object or array expected.\n",
       false},
      {"image parameter of the wrong type",
       [&](StdoutCapture& o) { return takeText(getBandLaneAnalysis(gel.path(), frame.c_str(), "uv", nullptr, abcParas.c_str()), o); },
       "error",
       "getBandLaneAnalysis: image parameters: ImageParas[0].img_max: Value is not convertible to "
       "Int. (the value is \"abc\")",
       "Value is not convertible to Int.\nERROR in __FUNCTION__ = getBandLaneAnalysis\n", false},
      {"negative band coordinate",
       [&](StdoutCapture& o) { return takeText(getRollingBallOnAnalysedData(gel.path(), badBand.c_str(), "uv", nullptr, gel.paras.c_str()), o); },
       "error",
       "getRollingBallOnAnalysedData: analysis frame: analysisFrame.roiList[1].bands[0].x1: "
       "LargestInt out of UInt range (the value is -1)",
       "LargestInt out of UInt range\nERROR in __FUNCTION__ = getRollingBallOnAnalysedData\n", false},
      {"array where an object belongs",
       [&](StdoutCapture& o) { return takeText(getBandLaneAnalysis(gel.path(), laneArray.c_str(), "uv", nullptr, gel.paras.c_str()), o); },
       "error",
       "getBandLaneAnalysis: analysis frame: analysisFrame.roiList[0].lane: in "
       "Json::Value::find(begin, end): requires objectValue or nullValue (the value is [])",
       "ERROR in __FUNCTION__ = getBandLaneAnalysis\n", false},
      {"folder without channel files",
       [&](StdoutCapture& o) { return takeText(getAutoAnalysisFrameDetection(empty.path().c_str(), "uv", "", gel.paras.c_str()), o); },
       "error", "getAutoAnalysisFrameDetection: no channel file ch0.tif in " + empty.path(),
       "dadodazeda Error: ERROR! Image File Not Sucessfully Loaded (code: -3) in the function "
       "viraduve::Image::_load of file DaduZerovoVur\\Image at line 203\n"
       "ERROR in __FUNCTION__ = getAutoAnalysisFrameDetection\n",
       false},
      {"channel file that is no picture",
       [&](StdoutCapture& o) { return takeText(getBandLaneAnalysis(broken.path().c_str(), frame.c_str(), "uv", nullptr, gel.paras.c_str()), o); },
       "error", "getBandLaneAnalysis: channel file " + broken.file("ch0.tif") + " cannot be read as a picture",
       "ERROR in __FUNCTION__ = getBandLaneAnalysis\n", false},
      {"mode that needs two channels",
       [&](StdoutCapture& o) { return takeText(getAutoAnalysisFrameDetection(gel.path(), "chemi", "", gel.paras.c_str()), o); },
       "error",
       "getAutoAnalysisFrameDetection: ERROR in setRawImageDefaultBackground! This mode needs at "
       "least 2 channels (error -4 in setRawImageDefaultBackground)",
       "ERROR in __FUNCTION__ = getAutoAnalysisFrameDetection\n", false},
      {"total-protein request that does not parse",
       [&](StdoutCapture& o) { return takeText(getTPNAnalysisData(gel.path(), frame.c_str(), "uv", "{x", gel.paras.c_str()), o); },
       "error",
       "getTPNAnalysisData: total-protein request: not valid JSON: Line 1, Column 2: Missing '}' "
       "or object member name",
       "std::exception\nERROR in __FUNCTION__ = getTPNAnalysisData\n", false},
      {"total-protein call with an unknown mode",
       [&](StdoutCapture& o) { return takeText(getTPNAnalysisData(gel.path(), frame.c_str(), "Unknown", "{}", gel.paras.c_str()), o); },
       "error", "getTPNAnalysisData: " + modeRefusal,
       "std::exception\nERROR in __FUNCTION__ = getTPNAnalysisData\n", true},
      {"region outside the picture",
       [&](StdoutCapture& o) { return takeText(getRegionAnalysis(gel.path(), outside.c_str(), "uv", nullptr, gel.paras.c_str(), nullptr), o); },
       "error",
       "getRegionAnalysis: a band box, region or background rectangle reaches outside the picture "
       "(OpenCV error in Mat: 0 <= roi.x && 0 <= roi.width && roi.x + roi.width <= m.cols && 0 <= "
       "roi.y && 0 <= roi.height && roi.y + roi.height <= m.rows)",
       "ERROR in __FUNCTION__ = getRegionAnalysis\n", false},
      {"export without a print size",
       [&](StdoutCapture& o) { return takeStatus(exportWith(gel, "{\"exportAttribute\": {\"format\": 2}}"), o); },
       "status -1",
       "convertAndExportImage: export attributes: the print size is empty (dpi 0, width 0 cm, "
       "height 0 cm); exportAttribute needs dpi, width and height above 0 (OpenCV error in "
       "resize: inv_scale_x > 0)",
       "error: (-215:Assertion failed) inv_scale_x > 0 in function 'resize'\n\n"
       "ERROR in __FUNCTION__ = convertAndExportImage\n",
       false},
      {"conversion of a missing file",
       [&](StdoutCapture& o) { return takeStatus(vitToTiff((dir + "/none.png").c_str(), (dir + "/x.tif").c_str()), o); },
       "status -1", "vitToTiff: cannot read " + dir + "/none.png as a picture", "", true},
  };
  // Each case gets its own StdoutCapture so logs never mix, and SCOPED_TRACE names the case in any
  // failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StdoutCapture out;
    const Outcome o = c.call(out);
    EXPECT_EQ(o.answer, c.answer);
    EXPECT_EQ(o.reason, c.reason);
    if (c.wholeLog) {
      EXPECT_EQ(o.log, c.logTail);
    } else {
      // On a mismatch it prints at most the last 600 characters. The conditional keeps the start
      // position from wrapping: a 1000-character log prints from position 400, a 300-character log
      // from 0.
      EXPECT_TRUE(endsWith(o.log, c.logTail)) << o.log.substr(o.log.size() > 600 ? o.log.size() - 600 : 0);
    }
  }
}

TEST(LastError, IsEmptyAfterACallThatAnswersAndKeptPerThread) {
  Gel gel;
  const std::string frame = synth::truthFrameJson(gel.truth, 0);
  StdoutCapture out;
  // Leaves a non-empty reason on the main thread, the unknown-mode refusal.
  releaseResult(getAutoAnalysisFrameDetection(gel.path(), "Unknown", "", gel.paras.c_str()));
  EXPECT_NE(std::string(getLastErrorMessage()), "");

  // Another thread's failure does not touch this thread's reason, and the reverse.
  std::string otherReason;
  // A second thread fails in a different way, with the frame "[". Its reason is read inside that
  // thread, before join.
  std::thread other([&] {
    releaseResult(getBandLaneAnalysis(gel.path(), "[", "uv", nullptr, gel.paras.c_str()));
    otherReason = getLastErrorMessage();
  });
  other.join();
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(otherReason.rfind("getBandLaneAnalysis: analysis frame: not valid JSON", 0), 0u) << otherReason;
  // The main thread still holds its own refusal after the other thread failed.
  EXPECT_EQ(std::string(getLastErrorMessage()).rfind("getAutoAnalysisFrameDetection: mode", 0), 0u);

  // A call that succeeds must leave the reason empty, which is checked at the end. The log is
  // finished before the assertions so it can be printed if the answer is "error".
  char* answer = getBandLaneAnalysis(gel.path(), frame.c_str(), "uv", nullptr, gel.paras.c_str());
  const std::string log = out.finish();
  ASSERT_NE(answer, nullptr);
  EXPECT_STRNE(answer, "error") << log;
  releaseResult(answer);
  EXPECT_STREQ(getLastErrorMessage(), "");
}

}  // namespace
}  // namespace viraduve
