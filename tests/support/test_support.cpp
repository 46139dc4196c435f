/*
 * Implements the shared test helpers: temporary folders and 16-bit TIFF channels on disk,
 * redirection of standard output, record builders, JSON read and write helpers, and thin calls
 * into the detector and the C API's release function. StdoutCapture and QuietStdout swap file
 * descriptor 1 itself, so text from C stdio and from std::cout both land in the capture file or in
 * /dev/null. Each flushes both streams before and after the swap so that no buffered text crosses
 * to the wrong target. TempDir and StdoutCapture remove their files when they end.
 */
#include "test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "detector/BandLaneDetectionImpl.h"
#include "viraduve/viraduve.h"
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace viraduve {
namespace test {

// Random names are drawn until create_directory reports that it made a new folder; a name already
// taken returns false and the loop draws again.
TempDir::TempDir() {
  namespace fs = std::filesystem;
  std::random_device rd;
  for (;;) {
    std::ostringstream name;
    name << "viraduve-test-" << std::hex << rd() << rd();
    fs::path p = fs::temp_directory_path() / name.str();
    if (fs::create_directory(p)) {
      path_ = p.string();
      break;
    }
  }
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void writeImage(const std::string& path, const cv::Mat& image) {
  // ASSERT_TRUE inside a void helper only returns from this helper; the calling test keeps running
  // after the recorded failure.
  ASSERT_TRUE(cv::imwrite(path, image)) << path;
}

std::vector<cv::Mat> writeRandomChannels(const TempDir& dir, int count, int rows, int cols,
                                         uint64_t seed) {
  std::vector<cv::Mat> pictures;
  for (int c = 0; c < count; ++c) {
    cv::Mat m(rows, cols, CV_16U);
    // Channel c is seeded with seed + c, so the channels differ but a run repeats exactly. The
    // upper bound of the uniform range is exclusive, so values cover 0..65535.
    cv::RNG(seed + static_cast<uint64_t>(c)).fill(m, cv::RNG::UNIFORM, 0, 65536);
    writeImage(dir.file("ch" + std::to_string(c) + ".tif"), m);
    pictures.push_back(m);
  }
  return pictures;
}

std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<unsigned char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file leaves the stream failed and the iterator range empty, so an empty vector comes
  // back.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::string dataDir() { return VIRADUVE_TEST_DATA_DIR; }

StdoutCapture::StdoutCapture() {
  std::cout.flush();
  std::fflush(stdout);
  // mkstemp fills in the X's and opens a unique file. Its descriptor is copied onto standard
  // output and then closed, because descriptor 1 now keeps the file open.
  char name[] = "/tmp/viraduve-stdout-XXXXXX";
  const int fd = mkstemp(name);
  file_ = name;
  // The original standard output is kept in savedFd_ so that finish can restore it.
  savedFd_ = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  close(fd);
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
  // done_ makes finish run once: the destructor calls it again and gets the stored text back
  // without touching descriptors.
  if (done_) return text_;
  done_ = true;
  // Flushing before the restore sends buffered text into the file rather than to the real output.
  std::cout.flush();
  std::fflush(stdout);
  dup2(savedFd_, STDOUT_FILENO);
  close(savedFd_);
  std::ifstream in(file_, std::ios::binary);
  text_.assign(std::istreambuf_iterator<char>(in), {});
  std::remove(file_.c_str());
  return text_;
}

Image imageOf(const cv::Mat& m) {
  Image image;
  image.setMat(m);
  return image;
}

NormTotals normTotals(const cv::Mat& m, const std::vector<VerticalRange>& ranges,
                      std::vector<std::vector<Lane2D>> lanes, int radius, double ratio) {
  NormTotals t;
  // computeAllNormFactor fills the four vectors by reference. lanes is taken by value, so nothing
  // the call does to it reaches the caller.
  BandLaneDetectionImpl().computeAllNormFactor(imageOf(m), ranges, lanes, radius, ratio, t.factor,
                                               t.volume, t.background, t.adjusted);
  return t;
}

Exception thrownBy(const std::function<void()>& call, const std::string& what) {
  try {
    call();
  } catch (const Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no exception: " << what;
  // The code-0 Exception lets the test go on after the failure is recorded.
  return Exception(0, "", "", "", 0);
}

Band2D bandAt(uint32_t channel, int x1, int y1, int x2, int y2) {
  Band2D b;
  b.channel = channel, b.x1 = x1, b.y1 = y1, b.x2 = x2, b.y2 = y2;
  return b;
}

Lane2D laneAt(int x1, int y1, int x2, int y2, int width) {
  Lane2D l;
  l.x1 = x1, l.y1 = y1, l.x2 = x2, l.y2 = y2, l.width = width;
  return l;
}

Region2D rectAt(uint32_t channel, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2) {
  Region2D r;
  r.channel = channel, r.x1 = x1, r.y1 = y1, r.x2 = x2, r.y2 = y2;
  return r;
}

Region2D circleAt(uint32_t channel, uint32_t x, uint32_t y, uint32_t radius) {
  Region2D r;
  r.channel = channel, r.circle_b = true, r.x = x, r.y = y, r.circle_radius = radius;
  return r;
}

double laneCentreAt(const Lane2D& lane, double y) {
  // A lane without height would divide by zero, so x1 is returned. Otherwise the centre is
  // interpolated: x1 10, x2 20, y1 0, y2 100 gives 15 at row 50.
  if (lane.y2 == lane.y1) return lane.x1;
  return lane.x1 + (lane.x2 - lane.x1) * (y - lane.y1) / static_cast<double>(lane.y2 - lane.y1);
}

Lane2D truthLane(const synth::TruthFrame& frame, const synth::TruthLane& t) {
  Lane2D lane;
  // lround rounds halves away from zero, so a centre of 12.5 becomes column 13.
  lane.x1 = static_cast<int>(std::lround(t.centreTop));
  lane.x2 = static_cast<int>(std::lround(t.centreBottom));
  lane.y1 = frame.y1;
  lane.y2 = frame.y2;
  lane.width = t.width;
  lane.update_flag = true;
  return lane;
}

float literalLaneSum(const cv::Mat& A, const Lane2D& lane) {
  cv::Mat M = cv::Mat::zeros(A.size(), CV_8U);
  // The int cast truncates: a lane at x 10 with width 5 runs from column 7 (from 7.5) to column 12
  // (from 12.5).
  const cv::Point corners[4] = {{static_cast<int>(lane.x1 - lane.width * 0.5), lane.y1},
                                {static_cast<int>(lane.x1 + lane.width * 0.5), lane.y1},
                                {static_cast<int>(lane.x2 + lane.width * 0.5), lane.y2},
                                {static_cast<int>(lane.x2 - lane.width * 0.5), lane.y2}};
  cv::fillConvexPoly(M, corners, 4, cv::Scalar(255.0), 8, 0);
  cv::Mat AM;
  // A masked copy into an empty matrix allocates it zero-filled, so the sum counts only pixels
  // under the polygon; only the first channel's sum is returned.
  A.copyTo(AM, M);
  return static_cast<float>(cv::sum(AM)[0]);
}

Json::Value parseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  // allowSpecialFloats lets documents holding NaN or Infinity parse.
  builder["allowSpecialFloats"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors))
      << errors << "\n" << text.substr(0, 400);
  return root;
}

std::string jsonText(const Json::Value& v) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, v);
}

QuietStdout::QuietStdout() {
  std::cout.flush();
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
}

QuietStdout::~QuietStdout() {
  std::cout.flush();
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
}

std::string takeAnswer(char* answer) {
  // A null answer maps to a marker text so tests can compare it, and releaseResult is only called
  // on a real answer.
  if (answer == nullptr) return "<null>";
  std::string text(answer);
  releaseResult(answer);
  return text;
}

}  // namespace test
}  // namespace viraduve
