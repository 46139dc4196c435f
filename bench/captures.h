// Synthetic captures and the documents of every request on them, shared by the benchmarks
// that time the exported entry points, and a forked child to run one measurement in.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The documents of every request on one capture.
struct Requests {
  std::string dir;
  std::string mode;
  std::string paras;
  std::string frame;        // {"analysisFrame": ...} with the true lanes and bands
  std::string updateFrame;  // the same with every lane marked for update
  std::string frameList;    // [{"analysisFrame": ...}]
  std::string regions;
  std::string tpn;
  std::string exportAttributes;
  std::string overlayList;
};

// A clean side x side gel of lanes x bandsPerLane bands; with two channels, channel 0 is the
// white-light picture of a chemiluminescence capture (dark on bright, as mode "chemi"
// expects) and channel 1 the signal.
Requests writeCapture(const std::string& dir, int side, int channels, int lanes,
                      int bandsPerLane);

// The documents travel from the child that wrote the capture to the children that time the
// calls in a file beside the channel files.
void saveRequests(const Requests& r);
Requests loadRequests(const std::string& dir);

// One call of an entry point; false when it answered null, "error" or a failure status.
// The entry points are the linked library's, or with VIRADUVE_BENCH_LIBRARY set, those of that
// shared library (another build timed by the same program).
using Call = std::function<bool(const Requests&)>;
const std::vector<std::pair<std::string, Call>>& entryPoints();

// What a child reports; the fields a benchmark does not use stay zero.
struct Outcome {
  double seconds = 0.0;
  int failures = 0;    // calls that did not answer
  bool ran = false;    // the child finished normally
  double peakMiB = 0.0;
  double cpuSeconds = 0.0;       // user + system time of the whole child
  double floorSeconds = 0.0;     // the floor program's wall time (floor benchmark)
  double floorCpuSeconds = 0.0;  // and its processor time
  double callCpuSeconds = 0.0;   // the processor time of one call (median)
  double peakBytes = 0.0;        // resident memory one call added at its peak
  double floorPeakBytes = 0.0;   // the same for the floor program
  double colourFloorCpuSeconds = 0.0;  // export: the floor with three-channel encodes
};

// Runs job in a forked child that writes one Outcome to a pipe; adds the child's peak RSS
// and processor time, which a busy machine inflates far less than the wall time.
Outcome inChild(const std::function<Outcome()>& job);

// VIRADUVE_BENCH_MAX_MP (default 16): the largest capture, in megapixels.
int maxMegapixels();

}  // namespace bench
