// viraduve.hpp: a C++ host gets answers as text and every refusal or failure as an exception
// carrying the library's reason.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "synth.h"
#include "test_support.h"
#include "viraduve/viraduve.hpp"

namespace viraduve {
namespace {

using test::StdoutCapture;
using test::TempDir;

// Writes a synthetic gel capture and checks that autoAnalysis and bandLaneAnalysis return JSON
// text. It then runs four failing requests and checks that each one throws RequestRefused or
// AnalysisFailed, as its table row says, with a message that begins with the expected reason. An
// unknown mode and a frame that is not JSON are expected as refusals; a wrongly typed parameter
// and a missing source file are expected as failures.
TEST(CppApi, AnswersAndRaisesWithTheReason) {
  TempDir dir;
  const synth::Truth truth = synth::writeCapture(synth::cleanGel(200, 160, 2, 2, 3), dir.path());
  const std::string paras = synth::imageParasJson(1);
  // Captures what the library prints to stdout while the calls below run.
  StdoutCapture out;
  const std::string answer = autoAnalysis(dir.path(), "uv", paras);
  // rfind(prefix, 0) == 0 is a prefix test: the answer must start with the frameLanesBands key at
  // a four-space indent.
  EXPECT_EQ(answer.rfind("{\n    \"frameLanesBands\"", 0), 0u);
  EXPECT_NE(bandLaneAnalysis(dir.path(), "uv", synth::truthFrameJson(truth, 0), paras).find("local_bg_volume"),
            std::string::npos);

  struct Case {
    const char* name;
    std::function<void()> call;
    // Selects which of the two exception types the case expects.
    bool refused;
    std::string reason;
  };
  const Case cases[] = {
      {"unknown mode", [&] { autoAnalysis(dir.path(), "Unknown", paras); }, true,
       "getAutoAnalysisFrameDetection: mode \"Unknown\" is not recognised"},
      {"frame that does not parse", [&] { updateBandDetection(dir.path(), "uv", "{", paras); }, true,
       "getUpdateBandDetection: analysis frame: not valid JSON"},
      {"wrong type", [&] { autoAnalysis(dir.path(), "uv", "{\"ImageParas\": [{\"img_max\": \"abc\"}]}"); },
       false, "getAutoAnalysisFrameDetection: image parameters: ImageParas[0].img_max"},
      {"missing source", [&] { convertImage(dir.file("none.png"), dir.file("x.tif")); }, false,
       "vitToTiff: cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      // Reached only if the call returned normally; an exception of any other type leaves the loop
      // and gtest reports the test as failed.
      ADD_FAILURE() << "no exception";
    } catch (const RequestRefused& e) {
      EXPECT_TRUE(c.refused);
      // reason only has to be the start of what(), so text the library adds after it does not
      // matter.
      EXPECT_EQ(std::string(e.what()).rfind(c.reason, 0), 0u) << e.what();
    } catch (const AnalysisFailed& e) {
      EXPECT_FALSE(c.refused);
      EXPECT_EQ(std::string(e.what()).rfind(c.reason, 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace viraduve
