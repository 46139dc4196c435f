// Per-channel work on several threads: the same answers, log and files as on one thread, and
// a failing channel reported as a sequential run reports it.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/log.h"
#include "pipeline/channel_threads.h"
#include "synth.h"
#include "test_support.h"
#include "viraduve/viraduve.h"

namespace viraduve {
namespace {

using ImageProcessing::forEachChannel;
using ImageProcessing::setChannelThreads;

// Restores the process's thread rule when a test ends.
struct ThreadsFor {
  explicit ThreadsFor(int n) { setChannelThreads(n); }
  ~ThreadsFor() { setChannelThreads(0); }
};

// The log without its "Time taken" lines, the only ones that may differ between runs.
std::string withoutTimes(const std::string& log) {
  std::istringstream in(log);
  std::string line, kept;
  while (std::getline(in, line))
    if (line.rfind("Time taken", 0) != 0) kept += line + "\n";
  return kept;
}

TEST(ForEachChannel, LogsInChannelOrderAndStopsAtTheFirstFailure) {
  const struct {
    int threads;
    int failing;  // -1: none
  } cases[] = {{1, -1}, {2, -1}, {3, -1}, {8, -1}, {1, 2}, {2, 2}, {3, 0}, {4, 4}};
  for (const auto& k : cases) {
    SCOPED_TRACE("threads " + std::to_string(k.threads) + ", failing " + std::to_string(k.failing));
    ThreadsFor threads(k.threads);
    std::vector<int> done(5, 0);
    std::string expected;
    for (int c = 0; c < 5 && (k.failing < 0 || c <= k.failing); ++c)
      expected += "channel " + std::to_string(c) + " begins\n" +
                  (c == k.failing ? "" : "channel " + std::to_string(c) + " ends\n");
    std::string error;
    test::StdoutCapture capture;
    try {
      forEachChannel(5, [&](std::size_t c) {
        logLine("channel ", c, " begins");
        if (static_cast<int>(c) == k.failing) throw std::runtime_error("channel " + std::to_string(c));
        done[c] = 1;
        logLine("channel ", c, " ends");
      });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(capture.finish(), expected);
    EXPECT_EQ(error, k.failing < 0 ? "" : "channel " + std::to_string(k.failing));
    for (int c = 0; c < 5; ++c) {
      if (k.failing < 0 || c < k.failing) EXPECT_EQ(done[c], 1) << c;
    }
  }
}

// What one call gives: its answer and its log.
struct CallRun {
  std::string answer;
  std::string log;
};

TEST(ChannelThreads, DetectingCallsAnswerAndLogAsOnOneThread) {
  test::TempDir dir;
  synth::CapturePlan plan = synth::cleanGel(420, 360, 5, 4, 11);
  plan.channels = 3;
  plan.noiseSigma = 120.0;
  plan.channelScale = {0.3, 1.0, 0.6};
  const synth::Truth truth = synth::writeCapture(plan, dir.path());
  const std::string frame = synth::truthFrameJson(truth, 0);
  std::string updateFrame = frame;
  for (std::size_t at = updateFrame.find("\"update_flag\": false"); at != std::string::npos;
       at = updateFrame.find("\"update_flag\": false", at))
    updateFrame.replace(at, 20, "\"update_flag\": true");
  ASSERT_NE(updateFrame, frame);
  const std::string paras = synth::imageParasJson(3);
  const std::vector<unsigned char> ch1 = test::readBytes(dir.file("ch1.tif"));

  const struct {
    const char* name;
    std::function<char*()> call;
  } calls[] = {
      {"auto", [&] { return getAutoAnalysisFrameDetection(dir.path().c_str(), "fluo", nullptr, paras.c_str()); }},
      {"custom", [&] { return getCustomAnalysisFrame(dir.path().c_str(), frame.c_str(), "fluo", nullptr, paras.c_str()); }},
      {"update", [&] { return getUpdateBandDetection(dir.path().c_str(), updateFrame.c_str(), "fluo", nullptr, paras.c_str()); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.name);
    CallRun runs[2];
    for (int t = 0; t < 2; ++t) {
      ThreadsFor threads(t + 1);
      test::StdoutCapture capture;
      runs[t].answer = test::takeAnswer(call.call());
      runs[t].log = capture.finish();
    }
    EXPECT_NE(runs[0].answer.find("\"frameLanesBands\""), std::string::npos) << runs[0].answer.substr(0, 300);
    EXPECT_EQ(runs[1].answer, runs[0].answer);
    EXPECT_EQ(withoutTimes(runs[1].log), withoutTimes(runs[0].log));
    // The per-channel steps ran and logged for every channel.
    EXPECT_NE(runs[0].log.find("channel_2"), std::string::npos);
  }
  // Nothing asked for a change of the capture.
  EXPECT_EQ(test::readBytes(dir.file("ch1.tif")), ch1);
}

}  // namespace
}  // namespace viraduve
