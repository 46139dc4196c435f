// Both detection engines on two-channel captures of 1, 4 and 16 megapixels (mode chemi:
// channel 0 the white-light picture, dark on bright; channel 1 the signal): median wall time of
// the automatic analysis and of detection in the true frame, per engine, and the robust
// engine's time per megapixel (flat when its time grows linearly with the pixels).
// VIRADUVE_BENCH_MAX_MP=4 leaves out the 16-megapixel capture.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "bench.h"
#include "synth.h"
#include "viraduve/viraduve.h"

namespace {

std::string paras(const char* detector) {
  std::string s = "{\"ImageParas\": [";
  for (int c = 0; c < 2; ++c) {
    s += c ? ", " : "";
    s += "{\"img_angle\": 0.0, \"img_gamma\": 1.0, \"img_invert\": false, \"img_max\": 65535, "
         "\"img_min\": 0, \"img_flip_h\": false, \"img_flip_v\": false, "
         "\"backgroundInverted\": false, \"channelAppMode\": \"chemi\"}";
  }
  s += "]";
  if (detector) s += std::string(", \"detector\": \"") + detector + "\"";
  return s + "}";
}

}  // namespace

VIRADUVE_BENCH(detectionEnginesBySize) {
  const char* limit = std::getenv("VIRADUVE_BENCH_MAX_MP");
  const int maxMp = limit ? std::atoi(limit) : 16;
  const struct { int mp, side, runs; } sizes[] = {{1, 1024, 3}, {4, 2048, 3}, {16, 4096, 1}};
  for (const auto& size : sizes) {
    if (size.mp > maxMp) continue;
    char pattern[] = "/tmp/viraduve-engines-XXXXXX";
    if (!mkdtemp(pattern)) return;
    const std::string dir = pattern;
    viraduve::synth::CapturePlan plan = viraduve::synth::cleanGel(size.side, size.side, 12, 8, 5);
    plan.channels = 2;
    plan.noiseSigma = 200.0;
    std::vector<cv::Mat> ch;
    const viraduve::synth::Truth truth = viraduve::synth::render(plan, ch);
    ch[0] = 65535 - ch[0];
    for (int c = 0; c < 2; ++c) cv::imwrite(dir + "/ch" + std::to_string(c) + ".tif", ch[c]);
    const viraduve::synth::TruthFrame& f = truth.frames[0];
    char frame[512];
    std::snprintf(frame, sizeof frame,
                  "{\"analysisFrame\": {\"x1\": %d, \"y1\": %d, \"x2\": %d, \"y2\": %d, \"x3\": %d, "
                  "\"y3\": %d, \"x4\": %d, \"y4\": %d, \"sensitivity\": [], \"uid\": \"f\", "
                  "\"roiList\": []}}",
                  f.x1, f.y1, f.x2, f.y2, f.x2, f.y1, f.x1, f.y2);
    for (const char* engine : {"classic", "robust"}) {
      const std::string p = paras(engine);
      const double autoSeconds = bench::medianSeconds(size.runs, [&] {
        releaseResult(getAutoAnalysisFrameDetection(dir.c_str(), "chemi", nullptr, p.c_str()));
      });
      const double customSeconds = bench::medianSeconds(size.runs, [&] {
        releaseResult(getCustomAnalysisFrame(dir.c_str(), frame, "chemi", nullptr, p.c_str()));
      });
      char note[96];
      std::snprintf(note, sizeof note, "%.3f s per megapixel", autoSeconds / size.mp);
      bench::report(std::string("auto ") + engine + " 2 ch " + std::to_string(size.mp) + " MP",
                    autoSeconds, note);
      std::snprintf(note, sizeof note, "%.3f s per megapixel", customSeconds / size.mp);
      bench::report(std::string("custom ") + engine + " 2 ch " + std::to_string(size.mp) + " MP",
                    customSeconds, note);
    }
    std::filesystem::remove_all(dir);
  }
}
