// Every exported entry point on synthetic captures of 1, 4 and 16 megapixels with one and
// two channels: median wall time and peak resident memory per case.
//
// Each case runs in its own forked child, so its peak memory (ru_maxrss of the child) is
// that case's alone; the captures are written by children too, so the parent never holds an
// image (nor starts OpenCV's worker threads, which a fork would not carry over).
// VIRADUVE_BENCH_MAX_MP=4 leaves out the larger captures.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/imgcodecs.hpp>

#include "bench.h"
#include "captures.h"
#include "synth.h"
#include "viraduve/viraduve.h"

namespace {

using bench::Outcome;
using bench::Requests;
using bench::entryPoints;
using bench::inChild;
using bench::maxMegapixels;

namespace fs = std::filesystem;

struct Size {
  int megapixels;
  int side;
  int runs;  // timed calls, the first one included: a host's call comes cold too
};

// Repetitions shrink with the size so that the whole table takes a few minutes.
const Size kSizes[] = {{1, 1024, 5}, {4, 2048, 3}, {16, 4096, 1}};
const int kLanes = 12;
const int kBandsPerLane = 8;

}  // namespace

VIRADUVE_BENCH(entryPointsBySize) {
  // What a child costs before it does anything: the parent's pages and the libraries.
  const Outcome idle = inChild([] { return Outcome(); });
  bench::report("sizes: idle child", 0.0,
                "peak RSS " + std::to_string(static_cast<int>(std::lround(idle.peakMiB))) + " MiB");

  // results[entry point][column] = outcome; columns are "1 MP 1 ch", "1 MP 2 ch", ...
  std::vector<std::string> columns;
  std::vector<int> columnRuns;
  std::map<std::string, std::vector<Outcome>> results;
  for (const Size& size : kSizes) {
    if (size.megapixels > maxMegapixels()) continue;
    for (int channels = 1; channels <= 2; ++channels) {
      char name[] = "/tmp/viraduve-bench-sizes-XXXXXX";
      if (!mkdtemp(name)) return;
      const std::string dir = name;
      const std::string column =
          std::to_string(size.megapixels) + " MP " + std::to_string(channels) + " ch";
      columns.push_back(column);
      columnRuns.push_back(size.runs);
      const Outcome written = inChild([&] {
        bench::saveRequests(bench::writeCapture(dir, size.side, channels, kLanes, kBandsPerLane));
        return Outcome();
      });
      if (!written.ran) {
        bench::report("sizes: cannot write the capture " + column, 0.0);
        return;
      }
      for (const auto& [entry, call] : entryPoints()) {
        const Outcome outcome = inChild([&, call = call] {
          const Requests requests = bench::loadRequests(dir);
          Outcome o;
          std::vector<double> times;
          for (int i = 0; i < size.runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (!call(requests)) ++o.failures;
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                                .count());
          }
          std::sort(times.begin(), times.end());
          o.seconds = times[times.size() / 2];
          return o;
        });
        results[entry].push_back(outcome);
        char note[160];
        std::snprintf(note, sizeof note, "cpu %7.3f s/call, peak RSS %5.0f MiB, %d run%s%s",
                      outcome.cpuSeconds / size.runs, outcome.peakMiB, size.runs,
                      size.runs == 1 ? "" : "s",
                      !outcome.ran ? ", DID NOT FINISH" : outcome.failures ? ", FAILED" : "");
        bench::report("sizes: " + entry + " " + column, outcome.seconds, note);
      }
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }

  // The matrix: wall seconds (median) / processor seconds per call / peak MiB.
  std::fprintf(stderr, "\n%-30s", "wall s / cpu s / peak MiB");
  for (const std::string& c : columns) std::fprintf(stderr, " %24s", c.c_str());
  std::fprintf(stderr, "\n");
  for (const auto& [entry, call] : entryPoints()) {
    (void)call;
    std::fprintf(stderr, "%-30s", entry.c_str());
    for (std::size_t i = 0; i < results[entry].size(); ++i) {
      const Outcome& o = results[entry][i];
      char cell[48];
      if (!o.ran || o.failures)
        std::snprintf(cell, sizeof cell, "failed");
      else
        std::snprintf(cell, sizeof cell, "%.3f / %.3f / %.0f", o.seconds,
                      o.cpuSeconds / columnRuns[i], o.peakMiB);
      std::fprintf(stderr, " %24s", cell);
    }
    std::fprintf(stderr, "\n");
  }
}
