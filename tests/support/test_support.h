// Shared helpers for the tests: temporary folders, 16-bit TIFF files, captured output,
// records and JSON documents built in a line.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

#include "synth.h"
#include "viraduve/BandLaneDetection.h"
#include "viraduve/Exception.h"
#include "viraduve/Image.h"
#include "viraduve/records.h"

namespace viraduve {

// Frame rectangles compare and print in expectations.
inline bool operator==(const ROI& a, const ROI& b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}
inline std::ostream& operator<<(std::ostream& os, const ROI& r) {
  return os << "(" << r.x1 << ", " << r.y1 << ", " << r.x2 << ", " << r.y2 << ")";
}

namespace test {

// A fresh folder under the system temporary folder, removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a CV_16UC1 (or any) matrix with cv::imwrite; fails the test when it cannot.
void writeImage(const std::string& path, const cv::Mat& image);
// count random 16-bit channels of rows x cols (seeds seed, seed + 1, ...) written into dir as
// ch0.tif, ch1.tif, ...; returns them.
std::vector<cv::Mat> writeRandomChannels(const TempDir& dir, int count, int rows, int cols,
                                         uint64_t seed);
// The names in a folder, sorted.
std::vector<std::string> folderEntries(const std::string& dir);

// Whether two doubles hold the same bits (NaN where the other has NaN, -0 unlike +0).
inline bool sameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }
// Whether two band or region records (or two sets of box measures) hold the same ten box
// measures, bit for bit.
template <typename Record>
bool sameMeasures(const Record& x, const Record& y) {
  return sameBits(x.area, y.area) && sameBits(x.volume, y.volume) &&
         sameBits(x.density, y.density) && sameBits(x.median_intensity, y.median_intensity) &&
         sameBits(x.local_bg_volume, y.local_bg_volume) &&
         sameBits(x.local_bg_density, y.local_bg_density) &&
         sameBits(x.global_bg_volume, y.global_bg_volume) &&
         sameBits(x.global_bg_density, y.global_bg_density) &&
         sameBits(x.rolling_bg_volume, y.rolling_bg_volume) &&
         sameBits(x.rolling_bg_density, y.rolling_bg_density);
}
// The bytes of a file (empty when missing).
std::vector<unsigned char> readBytes(const std::string& path);
// The real gel captures shipped in tests/data/gels.
std::string dataDir();
// The text of an answer of the C API, released; "<null>" for no answer ("error" as it is).
std::string takeAnswer(char* answer);

// An image holding the matrix; a band box on a channel; a lane from its end points and width;
// a rectangle and a circle region on a channel.
Image imageOf(const cv::Mat& m);
Band2D bandAt(uint32_t channel, int x1, int y1, int x2, int y2);
Lane2D laneAt(int x1, int y1, int x2, int y2, int width);
Region2D rectAt(uint32_t channel, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2);
Region2D circleAt(uint32_t channel, uint32_t x, uint32_t y, uint32_t radius);

// The detector's total-protein measures of lanes for an opening radius and width ratio given
// outright.
struct NormTotals {
  std::vector<std::vector<double>> factor, volume, background, adjusted;
  bool operator==(const NormTotals& o) const {
    return factor == o.factor && volume == o.volume && background == o.background &&
           adjusted == o.adjusted;
  }
};
NormTotals normTotals(const cv::Mat& m, const std::vector<VerticalRange>& ranges,
                      std::vector<std::vector<Lane2D>> lanes, int radius, double ratio);

// The library error a call raises. A call that raises none fails the test (naming `call`) and
// answers code 0.
Exception thrownBy(const std::function<void()>& call, const std::string& what = "");
// A library error as one record: code, message, function, file and line.
using ErrorParts = std::tuple<int, std::string, std::string, std::string, int>;
inline ErrorParts partsOf(const Exception& e) { return {e.code, e.message, e.function, e.file, e.line}; }

// The column of a lane's centre line at a row (x1 for a lane without height).
double laneCentreAt(const Lane2D& lane, double y);
// The lane of a synthetic capture's truth, marked for update.
Lane2D truthLane(const synth::TruthFrame& frame, const synth::TruthLane& t);

// The sum of a float image over a lane's quadrilateral, written out in full: an image-size
// mask filled with the lane's corners and a masked copy.
float literalLaneSum(const cv::Mat& A, const Lane2D& lane);

// A document parsed (special floats allowed; a parse failure fails the test) and written back
// on one line.
Json::Value parseJson(const std::string& text);
std::string jsonText(const Json::Value& v);

// Captures what the code under test writes to standard output (the library's log).
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  // Stops capturing (once) and returns the text.
  std::string finish();

 private:
  int savedFd_ = -1;
  std::string file_;
  bool done_ = false;
  std::string text_;
};

// Runs code with its log captured and returns the log, so that test failures (also written to
// standard output) stay visible: the capture ends before any assertion runs.
template <typename Fn>
std::string logOf(Fn&& fn) {
  StdoutCapture capture;
  std::forward<Fn>(fn)();
  return capture.finish();
}

// Sends standard output to /dev/null while it lives: hundreds of calls would flood the output.
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace test
}  // namespace viraduve
