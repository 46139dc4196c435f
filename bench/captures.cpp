// The shared captures and requests of the entry-point benchmarks.
#include "captures.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <json/json.h>
#include <opencv2/imgcodecs.hpp>

#include "synth.h"
#include "viraduve/viraduve.h"

namespace bench {

namespace {

// An empty indentation makes jsoncpp write the whole document on one line.
std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

Json::Value parse(const std::string& text) {
  Json::Value root;
  Json::Reader().parse(text, root);
  return root;
}

// 20 rectangles and 20 circles spread over the frame, sized with the capture.
std::string regionsFor(const viraduve::synth::TruthFrame& f, int side) {
  Json::Value list(Json::arrayValue);
  // r is the region size: side 1024 gives 16 px, which is a 32 px square or a circle of radius 16.
  const int w = f.x2 - f.x1, h = f.y2 - f.y1, r = side / 64;
  for (int i = 0; i < 40; ++i) {
    // The 40 positions form 8 columns at w*(1..8)/9 and 5 rows at h*(1..5)/6 inside the frame; i %
    // 8 picks the column and i / 8 the row.
    const int x = f.x1 + w * (i % 8 + 1) / 9, y = f.y1 + h * (i / 8 + 1) / 6;
    Json::Value region(Json::objectValue);
    region["uid"] = "r" + std::to_string(i);
    region["channel"] = 0;
    region["bg_corrected"] = true;
    // Odd i are circles given by a centre and radius; even i are squares given by corners.
    region["circle_b"] = i % 2 == 1;
    if (i % 2) {
      region["x"] = x;
      region["y"] = y;
      region["circle_radius"] = r;
    } else {
      region["x1"] = x - r;
      region["y1"] = y - r;
      region["x2"] = x + r;
      region["y2"] = y + r;
    }
    list.append(region);
  }
  Json::Value root(Json::objectValue);
  root["region_list"] = list;
  return compact(root);
}

// Every lane normalised on the last channel, over the frame's full height.
std::string tpnFor(const Json::Value& frame, int channel) {
  Json::Value entry(Json::objectValue);
  for (const char* k : {"x1", "y1", "x2", "y2"}) entry["analysisFrameRoi"][k] = frame[k];
  entry["uid"] = frame["uid"];
  entry["channel"] = channel;
  entry["normalizeLanes"] = Json::Value(Json::arrayValue);
  for (const Json::Value& roi : frame["roiList"]) {
    const Json::Value& lane = roi["lane"];
    Json::Value n(Json::objectValue);
    // Only y1 of the top and y2 of the bottom are set, so every lane's normalisation volume spans
    // the frame's full height.
    n["laneVolTop"]["y1"] = frame["y1"];
    n["laneVolBottom"]["y2"] = frame["y2"];
    n["uid"] = lane["uid"];
    for (const char* k : {"x1", "y1", "x2", "y2"}) n["laneRoi"][k] = lane[k];
    entry["normalizeLanes"].append(n);
  }
  Json::Value root(Json::objectValue);
  root["frameList"].append(entry);
  return compact(root);
}

}  // namespace

Requests writeCapture(const std::string& dir, int side, int channels, int lanes,
                      int bandsPerLane) {
  viraduve::synth::CapturePlan plan =
      viraduve::synth::cleanGel(side, side, lanes, bandsPerLane, 3);
  plan.channels = channels;
  plan.noiseSigma = 200.0;
  const viraduve::synth::Truth truth = viraduve::synth::writeCapture(plan, dir);
  // With two channels, ch0.tif from writeCapture is overwritten by a single-channel dark-on-bright
  // rendering of the same plan, which is the white-light picture.
  if (channels == 2) {
    viraduve::synth::CapturePlan whiteLight = plan;
    whiteLight.channels = 1;
    whiteLight.darkOnBright = true;
    std::vector<cv::Mat> pictures;
    viraduve::synth::render(whiteLight, pictures);
    cv::imwrite(dir + "/ch0.tif", pictures.at(0));
  }

  Requests r;
  r.dir = dir;
  r.mode = channels == 2 ? "chemi" : "uv";
  Json::Value paras = parse(viraduve::synth::imageParasJson(channels));
  // Every channel gets the same app mode as the request.
  for (Json::Value& p : paras["ImageParas"]) p["channelAppMode"] = r.mode;
  r.paras = compact(paras);
  Json::Value frame = parse(viraduve::synth::truthFrameJson(truth, 0));
  r.frame = compact(frame);
  Json::Value list(Json::arrayValue);
  list.append(frame);
  r.frameList = compact(list);
  // Only this copy of the frame is marked, so r.frame and r.frameList keep the lanes unmarked.
  for (Json::Value& roi : frame["analysisFrame"]["roiList"]) roi["lane"]["update_flag"] = true;
  r.updateFrame = compact(frame);
  r.regions = regionsFor(truth.frames.at(0), side);
  // The total-protein document normalises on the last channel: channel 0 with one channel, channel
  // 1 with two.
  r.tpn = tpnFor(frame["analysisFrame"], channels - 1);
  char attributes[256];
  // 254 dpi is 100 px per cm, so side / 100 cm reproduces the capture size: side 1024 gives
  // 10.2450 cm, that is 1024.5 px.
  std::snprintf(attributes, sizeof attributes,
                "{\"exportAttribute\": {\"exportLayers\": true, \"format\": 1, "
                "\"channelSelection\": 2, \"dpi\": 254, \"height\": %.4f, \"width\": %.4f}}",
                (side + 0.5) / 100.0, (side + 0.5) / 100.0);
  r.exportAttributes = attributes;
  // One overlay entry per channel.
  r.overlayList = channels == 2 ? "{\"overlayList\": [0, 1]}" : "{\"overlayList\": [0]}";
  return r;
}

// Each document is stored as a JSON string value, not as nested JSON, so loadRequests gets back
// the exact text; dir is not stored because the reader supplies it.
void saveRequests(const Requests& r) {
  Json::Value root(Json::objectValue);
  root["mode"] = r.mode;
  root["paras"] = r.paras;
  root["frame"] = r.frame;
  root["updateFrame"] = r.updateFrame;
  root["frameList"] = r.frameList;
  root["regions"] = r.regions;
  root["tpn"] = r.tpn;
  root["exportAttributes"] = r.exportAttributes;
  root["overlayList"] = r.overlayList;
  std::FILE* file = std::fopen((r.dir + "/requests.json").c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write the requests");
  const std::string text = compact(root);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

Requests loadRequests(const std::string& dir) {
  std::FILE* file = std::fopen((dir + "/requests.json").c_str(), "rb");
  if (!file) throw std::runtime_error("no requests");
  std::string text;
  char buffer[65536];
  // Reads in 64 KiB chunks until fread returns 0, at end of file or on a read error.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  const Json::Value root = parse(text);
  Requests r;
  r.dir = dir;
  // jsoncpp's asString gives an empty string for a missing key.
  r.mode = root["mode"].asString();
  r.paras = root["paras"].asString();
  r.frame = root["frame"].asString();
  r.updateFrame = root["updateFrame"].asString();
  r.frameList = root["frameList"].asString();
  r.regions = root["regions"].asString();
  r.tpn = root["tpn"].asString();
  r.exportAttributes = root["exportAttributes"].asString();
  r.overlayList = root["overlayList"].asString();
  return r;
}

namespace {

// The entry points the benchmarks call: those linked in, or with VIRADUVE_BENCH_LIBRARY set,
// those of that shared library (another build, timed by the same program under the same load).
struct Api {
  // By default each pointer is the linked function, and decltype keeps a pointer resolved from the
  // library at the same signature.
  decltype(&getAutoAnalysisFrameDetection) autoAnalysis = &getAutoAnalysisFrameDetection;
  decltype(&getBandLaneAnalysis) bandLane = &getBandLaneAnalysis;
  decltype(&getCustomAnalysisFrame) custom = &getCustomAnalysisFrame;
  decltype(&getUpdateBandDetection) update = &getUpdateBandDetection;
  decltype(&getRollingBallOnAnalysedData) rollingBall = &getRollingBallOnAnalysedData;
  decltype(&getRegionAnalysis) regions = &getRegionAnalysis;
  decltype(&getTPNAnalysisData) tpn = &getTPNAnalysisData;
  decltype(&convertAndExportImage) exportImage = &convertAndExportImage;
  decltype(&vitToTiff) toTiff = &vitToTiff;
  decltype(&releaseResult) release = &releaseResult;
};

// Exits the process with status 2 when the library lacks the symbol, so no benchmark runs with a
// mix of linked and loaded entry points.
template <typename F>
void resolve(void* library, const char* name, F& target) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "VIRADUVE_BENCH_LIBRARY: no %s\n", name);
    std::exit(2);
  }
  target = reinterpret_cast<F>(symbol);
}

const Api& api() {
  // The static is initialised once, on the first call, so the variable is read once and a later
  // change to it has no effect.
  static const Api loaded = [] {
    Api a;
    const char* path = std::getenv("VIRADUVE_BENCH_LIBRARY");
    if (path == nullptr || *path == '\0') return a;
    // RTLD_NOW resolves every undefined symbol at load, so a library that cannot be bound fails
    // here rather than partway through a timed call.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "VIRADUVE_BENCH_LIBRARY: %s\n", dlerror());
      std::exit(2);
    }
    resolve(library, "getAutoAnalysisFrameDetection", a.autoAnalysis);
    resolve(library, "getBandLaneAnalysis", a.bandLane);
    resolve(library, "getCustomAnalysisFrame", a.custom);
    resolve(library, "getUpdateBandDetection", a.update);
    resolve(library, "getRollingBallOnAnalysedData", a.rollingBall);
    resolve(library, "getRegionAnalysis", a.regions);
    resolve(library, "getTPNAnalysisData", a.tpn);
    resolve(library, "convertAndExportImage", a.exportImage);
    resolve(library, "vitToTiff", a.toTiff);
    resolve(library, "releaseResult", a.release);
    return a;
  }();
  return loaded;
}

// True when the answer is non-null and not exactly "error"; the answer is always released through
// the same API that produced it.
bool textAnswer(char* answer) {
  const bool ok = answer && std::strcmp(answer, "error") != 0;
  api().release(answer);
  return ok;
}

}  // namespace

// Built once; the order of this list is the order in which the benchmarks run and print the calls.
const std::vector<std::pair<std::string, Call>>& entryPoints() {
  static const std::vector<std::pair<std::string, Call>> calls = {
      {"getAutoAnalysisFrameDetection",
       [](const Requests& r) {
         return textAnswer(api().autoAnalysis(r.dir.c_str(), r.mode.c_str(), "",
                                                         r.paras.c_str()));
       }},
      {"getBandLaneAnalysis",
       [](const Requests& r) {
         return textAnswer(api().bandLane(r.dir.c_str(), r.frame.c_str(), r.mode.c_str(),
                                               nullptr, r.paras.c_str()));
       }},
      {"getCustomAnalysisFrame",
       [](const Requests& r) {
         return textAnswer(api().custom(r.dir.c_str(), r.frame.c_str(),
                                                  r.mode.c_str(), nullptr, r.paras.c_str()));
       }},
      {"getUpdateBandDetection",
       [](const Requests& r) {
         return textAnswer(api().update(r.dir.c_str(), r.updateFrame.c_str(),
                                                  r.mode.c_str(), nullptr, r.paras.c_str()));
       }},
      {"getRollingBallOnAnalysedData",
       [](const Requests& r) {
         return textAnswer(api().rollingBall(r.dir.c_str(), r.frame.c_str(),
                                                        r.mode.c_str(), nullptr,
                                                        r.paras.c_str()));
       }},
      {"getRegionAnalysis",
       [](const Requests& r) {
         return textAnswer(api().regions(r.dir.c_str(), r.regions.c_str(), r.mode.c_str(),
                                             nullptr, r.paras.c_str(), nullptr));
       }},
      {"getTPNAnalysisData",
       [](const Requests& r) {
         return textAnswer(api().tpn(r.dir.c_str(), r.frameList.c_str(),
                                              r.mode.c_str(), r.tpn.c_str(), r.paras.c_str()));
       }},
      {"convertAndExportImage",
       [](const Requests& r) {
         // Export reports success as status 0, unlike vitToTiff below.
         return api().exportImage(r.dir.c_str(), r.frameList.c_str(), r.regions.c_str(),
                                      r.mode.c_str(), nullptr, r.exportAttributes.c_str(),
                                      r.paras.c_str(), r.overlayList.c_str(),
                                      "{\"annotationAttribute\": []}", 0, "[]",
                                      "{\"mwMarkerFrame\": []}", "[]", "Darwin") == 0;
       }},
      {"vitToTiff",
       [](const Requests& r) {
         // Converts ch0.tif into converted.tif in the capture directory; success is a return value
         // of 1.
         return api().toTiff((r.dir + "/ch0.tif").c_str(), (r.dir + "/converted.tif").c_str()) == 1;
       }},
  };
  return calls;
}


// Returns a default Outcome, with ran false and no resource usage, when the pipe or the fork
// fails.
Outcome inChild(const std::function<Outcome()>& job) {
  Outcome outcome;
  int fds[2];
  if (pipe(fds) != 0) return outcome;
  // Flushing before the fork keeps buffered output from being written twice, once by each process.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Outcome result;
    try {
      // A throwing job still sends a record, with ran false.
      result = job();
      result.ran = true;
    } catch (...) {
      result.ran = false;
    }
    // Outcome holds only doubles, an int and a bool, so its raw bytes can cross the pipe between
    // two copies of the same program.
    const ssize_t written = write(fds[1], &result, sizeof result);
    std::fflush(nullptr);
    // _exit skips static destructors and atexit handlers in the child; exit status 1 marks a short
    // write.
    _exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
  }
  // Closing the parent's write end lets read see end of file if the child dies without writing.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return outcome;
  }
  Outcome received;
  const bool got = read(fds[0], &received, sizeof received) == static_cast<ssize_t>(sizeof received);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  // The child's record counts only if it was read in full and the child exited with status 0;
  // otherwise ran stays false.
  if (got && WIFEXITED(status) && WEXITSTATUS(status) == 0) outcome = received;
  // Linux reports ru_maxrss in KiB. Peak memory and CPU time are filled in even when the child
  // failed.
  outcome.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  // Summing the microsecond fields can exceed one second; dividing the sum by 1e6 handles that
  // carry.
  outcome.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return outcome;
}

int maxMegapixels() {
  const char* limit = std::getenv("VIRADUVE_BENCH_MAX_MP");
  // A value atoi cannot read gives 0, which is below every size, so no capture runs; "4" keeps the
  // 1 and 4 MP captures.
  return limit ? std::atoi(limit) : 16;
}


}  // namespace bench
