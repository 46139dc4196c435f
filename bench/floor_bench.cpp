// Every exported entry point against its floor: the OpenCV work on the same capture that no
// implementation of the call can avoid, timed in the same process and run.
//
//   measuring calls (band lane, rolling ball, region, total-protein): decode each channel
//     the call reads once and take the 61 x 61 top-hat of its single-precision image;
//   detecting calls (custom frame, band update): the same, plus per channel one 8-bit
//     decode, one 5 x 5 Gaussian blur and the two Sobel passes of the detection image;
//   automatic analysis: the detecting floor plus an Otsu threshold and a 3 x 3 opening;
//   export: decode plus one PNG encode per channel; and, beside it, the colour floor: the
//     same with the 8-bit three-channel encode of the kind of picture the export writes;
//   vitToTiff: decode plus one TIFF encode.
//
// Per case (1, 4 and 16 MP; 1 and 2 channels; 10 lanes of 10 bands) and call one forked
// child runs the floor and the call alternately (5 times at 1 MP, 3 at 4 MP, once at
// 16 MP, the first run cold) and reports the median wall and processor times of both and the
// resident memory each added at its peak. Printed per case: wall ratio and processor-time
// ratio call / floor and peak bytes per pixel of one channel; the closing table gives the
// processor times. VIRADUVE_BENCH_MAX_MP=4 leaves out the 16 MP captures;
// VIRADUVE_BENCH_CALLS (entry point names separated by commas) times only those calls.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench.h"
#include "captures.h"

namespace {

namespace fs = std::filesystem;

struct Size {
  int megapixels;
  int side;
  int runs;
};

const Size kSizes[] = {{1, 1024, 5}, {4, 2048, 3}, {16, 4096, 1}};
const int kLanes = 10;
const int kBandsPerLane = 10;
const int kRollingRadius = 30;

enum class Floor { Measure, MeasureStain, Detect, AutoDetect, Export, ExportColour, Convert };

Floor floorOf(const std::string& call) {
  static const std::map<std::string, Floor> floors = {
      {"getAutoAnalysisFrameDetection", Floor::AutoDetect},
      {"getBandLaneAnalysis", Floor::Measure},
      {"getCustomAnalysisFrame", Floor::Detect},
      {"getUpdateBandDetection", Floor::Detect},
      {"getRollingBallOnAnalysedData", Floor::Measure},
      {"getRegionAnalysis", Floor::Measure},
      {"getTPNAnalysisData", Floor::MeasureStain},
      {"convertAndExportImage", Floor::Export},
      {"vitToTiff", Floor::Convert},
  };
  return floors.at(call);
}

std::vector<std::string> channelFiles(const std::string& dir) {
  std::vector<std::string> files;
  for (int i = 0; fs::exists(dir + "/ch" + std::to_string(i) + ".tif"); ++i)
    files.push_back(dir + "/ch" + std::to_string(i) + ".tif");
  return files;
}

// The unavoidable work of one call; returns a checksum so that nothing is optimised away.
double runFloor(Floor floor, const std::string& dir) {
  std::vector<std::string> files = channelFiles(dir);
  if (floor == Floor::MeasureStain || floor == Floor::Convert) files = {files.back()};
  if (floor == Floor::Convert) files = {dir + "/ch0.tif"};
  double check = 0.0;
  const cv::Mat element = cv::getStructuringElement(
      cv::MORPH_RECT, cv::Size(2 * kRollingRadius + 1, 2 * kRollingRadius + 1));
  for (const std::string& file : files) {
    const cv::Mat raw = cv::imread(file, cv::IMREAD_ANYDEPTH);
    check += raw.at<uint16_t>(0, 0);
    if (floor == Floor::Convert) {
      std::vector<uchar> tiff;
      cv::imencode(".tif", raw, tiff);
      check += static_cast<double>(tiff.size());
      continue;
    }
    if (floor == Floor::Export || floor == Floor::ExportColour) {
      std::vector<uchar> png;
      cv::Mat grey;
      raw.convertTo(grey, CV_8U, 1.0 / 257.0);
      if (floor == Floor::ExportColour) cv::cvtColor(grey, grey, cv::COLOR_GRAY2BGR);
      cv::imencode(".png", grey, png);
      check += static_cast<double>(png.size());
      continue;
    }
    cv::Mat f;
    raw.convertTo(f, CV_32F);
    cv::Mat top;
    cv::morphologyEx(f, top, cv::MORPH_TOPHAT, element, cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    check += top.at<float>(0, 0);
    if (floor == Floor::Measure || floor == Floor::MeasureStain) continue;
    const cv::Mat grey8 = cv::imread(file, cv::IMREAD_GRAYSCALE);
    cv::Mat g;
    grey8.convertTo(g, CV_32F, 1.0 / 255.0);
    cv::Mat smoothed, gx, gy;
    cv::GaussianBlur(g, smoothed, cv::Size(5, 5), 5.0);
    cv::Sobel(smoothed, gx, CV_32F, 1, 0, 3);
    cv::Sobel(smoothed, gy, CV_32F, 0, 1, 3);
    check += gx.at<float>(1, 1) + gy.at<float>(1, 1);
    if (floor == Floor::AutoDetect && file == files.front()) {
      cv::Mat binary;
      cv::threshold(grey8, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
      cv::morphologyEx(binary, binary, cv::MORPH_OPEN, cv::Mat::ones(3, 3, CV_8U));
      check += binary.at<uchar>(0, 0);
    }
  }
  return check;
}

double statusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) * 1024.0;
  return 0.0;
}

double cpuNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Step {
  double wall = 0.0;
  double cpu = 0.0;
  double peakBytes = 0.0;  // resident memory added at the peak
};

// Times fn; freed memory goes back to the system and the high-water mark is reset first, so
// that the peak is what fn itself added.
template <typename Fn>
Step measured(Fn fn) {
  malloc_trim(0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const double before = statusBytes("VmRSS");
  const double cpu = cpuNow();
  const auto start = std::chrono::steady_clock::now();
  fn();
  Step s;
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.cpu = cpuNow() - cpu;
  s.peakBytes = statusBytes("VmHWM") - before;
  return s;
}

// The calls VIRADUVE_BENCH_CALLS names (all when it is unset or empty).
bool selected(const std::string& entry) {
  const char* list = std::getenv("VIRADUVE_BENCH_CALLS");
  if (list == nullptr || *list == '\0') return true;
  const std::string names = std::string(",") + list + ",";
  return names.find("," + entry + ",") != std::string::npos;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

VIRADUVE_BENCH(floorRatios) {
  std::vector<std::string> columns;
  std::map<std::string, std::vector<bench::Outcome>> results;
  std::vector<double> pixels;
  for (const Size& size : kSizes) {
    if (size.megapixels > bench::maxMegapixels()) continue;
    for (int channels = 1; channels <= 2; ++channels) {
      char name[] = "/tmp/viraduve-bench-floor-XXXXXX";
      if (!mkdtemp(name)) return;
      const std::string dir = name;
      const std::string column =
          std::to_string(size.megapixels) + " MP " + std::to_string(channels) + " ch";
      const bench::Outcome written = bench::inChild([&] {
        bench::saveRequests(bench::writeCapture(dir, size.side, channels, kLanes, kBandsPerLane));
        return bench::Outcome();
      });
      if (!written.ran) {
        bench::report("floor: cannot write the capture " + column, 0.0);
        return;
      }
      columns.push_back(column);
      pixels.push_back(static_cast<double>(size.side) * size.side);
      for (const auto& [entry, call] : bench::entryPoints()) {
        if (!selected(entry)) continue;
        const Floor floor = floorOf(entry);
        const bench::Outcome o = bench::inChild([&, call = call] {
          const bench::Requests requests = bench::loadRequests(dir);
          bench::Outcome out;
          std::vector<double> callWall, callCpu, floorWall, floorCpu, colourCpu;
          double check = 0.0;
          for (int i = 0; i < size.runs; ++i) {
            if (floor == Floor::Export) {
              colourCpu.push_back(
                  measured([&] { check += runFloor(Floor::ExportColour, dir); }).cpu);
            }
            const Step f = measured([&] { check += runFloor(floor, dir); });
            const Step c = measured([&] {
              if (!call(requests)) ++out.failures;
            });
            floorWall.push_back(f.wall);
            floorCpu.push_back(f.cpu);
            callWall.push_back(c.wall);
            callCpu.push_back(c.cpu);
            out.floorPeakBytes = std::max(out.floorPeakBytes, f.peakBytes);
            out.peakBytes = std::max(out.peakBytes, c.peakBytes);
          }
          out.seconds = median(callWall);
          out.floorSeconds = median(floorWall);
          out.callCpuSeconds = median(callCpu);
          out.floorCpuSeconds = median(floorCpu);
          out.colourFloorCpuSeconds = median(colourCpu);
          if (check == -1.0) out.failures += 1000;
          return out;
        });
        results[entry].push_back(o);
        const double px = pixels.back();
        char note[200];
        std::snprintf(note, sizeof note,
                      "floor %.3f s, ratio %.2f (cpu %.2f), peak %.1f B/px (floor %.1f)%s",
                      o.floorSeconds, o.floorSeconds > 0 ? o.seconds / o.floorSeconds : 0.0,
                      o.floorCpuSeconds > 0 ? o.callCpuSeconds / o.floorCpuSeconds : 0.0, o.peakBytes / px,
                      o.floorPeakBytes / px,
                      !o.ran ? ", DID NOT FINISH" : o.failures ? ", FAILED" : "");
        bench::report("floor: " + entry + " " + column, o.seconds, note);
      }
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }

  // The table: processor seconds of the call and of the floor (user + system of every
  // thread, which a busy machine inflates far less than the wall time), their ratio, and
  // the call's peak bytes per pixel of one channel.
  std::fprintf(stderr, "\n%-30s", "call cpu s / floor cpu s = ratio, B/px");
  for (const std::string& c : columns) std::fprintf(stderr, " %30s", c.c_str());
  std::fprintf(stderr, "\n");
  const auto row = [&](const std::string& label, const std::vector<bench::Outcome>& outcomes,
                       bool colourFloor) {
    std::fprintf(stderr, "%-30s", label.c_str());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const bench::Outcome& o = outcomes[i];
      const double floorCpu = colourFloor ? o.colourFloorCpuSeconds : o.floorCpuSeconds;
      char cell[64];
      if (!o.ran || o.failures || floorCpu <= 0)
        std::snprintf(cell, sizeof cell, "failed");
      else
        std::snprintf(cell, sizeof cell, "%.3f / %.3f = %.2fx, %.1f", o.callCpuSeconds,
                      floorCpu, o.callCpuSeconds / floorCpu, o.peakBytes / pixels[i]);
      std::fprintf(stderr, " %30s", cell);
    }
    std::fprintf(stderr, "\n");
  };
  for (const auto& [entry, call] : bench::entryPoints()) {
    (void)call;
    if (!selected(entry)) continue;
    row(entry, results[entry], false);
    if (floorOf(entry) == Floor::Export) row("  against the colour floor", results[entry], true);
  }
}
