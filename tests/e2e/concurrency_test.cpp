// Calls on different captures from several threads at once must answer exactly what the same
// calls answer one after the other: no call may see another's parser, images or results.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "synth.h"
#include "test_support.h"
#include "viraduve/viraduve.h"

namespace viraduve {
namespace {

using test::QuietStdout;
using test::jsonText;
using test::takeAnswer;

using test::TempDir;

// Builds one Workload per thread and runs each workload's calls once in order to record the
// expected answers. It then starts kThreads threads that each make kCallsPerThread calls on their
// own capture, and compares every answer with the serial answer of the same kind. The serial pass
// ends before any thread starts. Each thread writes only its own row of a preallocated result
// table, so after the joins every answer can be compared.
constexpr int kThreads = 8;
// 25 is not a multiple of the 8 call kinds, so one kind per thread runs four times: thread i makes
// kind i % 8 at calls 0, 8, 16 and 24, and every other kind three times.
constexpr int kCallsPerThread = 25;

// One capture per thread, each of its own seed and lane count, with a request of every kind.
struct Workload {
  // Holds the capture files; every call of this workload reads from its path.
  TempDir dir;
  std::string frame, paras, regions, bg, tpn;
  // The lambdas capture this through [=], so they read this object's members when they run; the
  // Workload must stay at one address, which is why the test keeps each one behind a unique_ptr.
  std::vector<std::function<std::string()>> calls;

  explicit Workload(int index) {
    // Sizes and seeds differ by index: index 5 passes 180, 110, 4, 2 and 105 to cleanGel.
    const synth::Truth truth =
        synth::writeCapture(synth::cleanGel(140 + 8 * index, 110, 2 + index % 3, 2, 100 + index), dir.path());
    frame = synth::truthFrameJson(truth, 0);
    paras = synth::imageParasJson(1);
    Json::Value doc;
    std::istringstream(frame) >> doc;
    const Json::Value& f = doc["analysisFrame"];
    // The TPN request is built from the truth frame: one frameList entry with the frame's
    // rectangle as analysisFrameRoi, and one normalizeLanes entry per roiList lane whose laneRoi
    // copies the lane and whose volume brackets reach the frame's top and bottom rows.
    Json::Value t;
    Json::Value& entry = t["frameList"][0];
    for (const char* k : {"x1", "x2", "y1", "y2"}) entry["analysisFrameRoi"][k] = f[k];
    entry["channel"] = 0;
    for (Json::ArrayIndex j = 0; j < f["roiList"].size(); ++j) {
      Json::Value named;
      named["laneVolTop"]["y1"] = f["y1"];
      named["laneVolBottom"]["y2"] = f["y2"];
      for (const char* k : {"x1", "x2", "y1", "y2"}) named["laneRoi"][k] = f["roiList"][j]["lane"][k];
      entry["normalizeLanes"].append(named);
    }
    tpn = jsonText(t);
    regions = R"({"region_list": [{"circle_b": false, "channel": 0, "x1": 20, "y1": 20, "x2": 50, "y2": 40},)"
              R"( {"circle_b": true, "channel": 0, "x": 70, "y": 60, "circle_radius": 9}]})";
    bg = R"({"bgRegion": {"circle_b": true, "x": 10, "y": 100, "circle_radius": 6}})";

    const char* d = dir.path().c_str();
    calls = {
        [=] { return takeAnswer(getAutoAnalysisFrameDetection(d, "uv", nullptr, paras.c_str())); },
        [=] { return takeAnswer(getBandLaneAnalysis(d, frame.c_str(), "uv", nullptr, paras.c_str())); },
        [=] { return takeAnswer(getCustomAnalysisFrame(d, frame.c_str(), "uv", nullptr, paras.c_str())); },
        [=] { return takeAnswer(getUpdateBandDetection(d, frame.c_str(), "uv", nullptr, paras.c_str())); },
        [=] { return takeAnswer(getRollingBallOnAnalysedData(d, frame.c_str(), "uv", nullptr, paras.c_str())); },
        [=] {
          return takeAnswer(getRegionAnalysis(d, regions.c_str(), "uv", nullptr, paras.c_str(), bg.c_str()));
        },
        [=] { return takeAnswer(getTPNAnalysisData(d, frame.c_str(), "protein", tpn.c_str(), paras.c_str())); },
        // A refused request on the same parser path.
        [=] { return takeAnswer(getBandLaneAnalysis(d, "{", "uv", nullptr, paras.c_str())); },
    };
  }
};

TEST(Concurrency, ThreadsOnTheirOwnCapturesAnswerAsASerialRunDoes) {
  std::vector<std::unique_ptr<Workload>> work;
  for (int i = 0; i < kThreads; ++i) work.push_back(std::make_unique<Workload>(i));

  std::vector<std::vector<std::string>> expected(kThreads);
  // got is sized up front so threads only assign into existing strings and no vector grows while
  // they run.
  std::vector<std::vector<std::string>> got(kThreads, std::vector<std::string>(kCallsPerThread));
  {
    QuietStdout quiet;
    for (int i = 0; i < kThreads; ++i) {
      for (const auto& call : work[i]->calls) expected[i].push_back(call());
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // i is copied into each thread; work, expected and got are shared by reference, and each
      // thread touches only index i.
      threads.emplace_back([&, i] {
        const std::size_t kinds = work[i]->calls.size();
        // Each thread starts at another kind of call, so that different kinds overlap.
        for (int n = 0; n < kCallsPerThread; ++n) got[i][n] = work[i]->calls[(i + n) % kinds]();
      });
    }
    for (std::thread& t : threads) t.join();
  }

  for (int i = 0; i < kThreads; ++i) {
    for (const std::string& answer : expected[i]) {
      // A serial answer equal to "error" stops the test, since thread answers matching it would
      // show nothing.
      ASSERT_NE(answer, "error") << "capture " << i << ": the serial run failed";
    }
    const std::size_t kinds = work[i]->calls.size();
    for (int n = 0; n < kCallsPerThread; ++n) {
      // Recomputes the kind each thread used: thread 2, call 10 made kind (2 + 10) % 8 = 4, the
      // rolling-ball request.
      const std::size_t kind = (i + n) % kinds;
      EXPECT_EQ(got[i][n], expected[i][kind]) << "thread " << i << ", call " << n << " (kind " << kind << ")";
    }
  }
}

}  // namespace
}  // namespace viraduve
