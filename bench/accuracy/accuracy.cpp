// The accuracy benchmark: runs both detection engines through getAutoAnalysisFrameDetection and
// getCustomAnalysisFrame (with the true frames) on every capture of the set and compares what
// they find with the truth:
//   frames match when their intersection over union is at least 0.8;
//   lanes match when the found centre line, at the true lane's middle row, lies within half the
//   true lane's width of the true centre;
//   bands match, inside matched lanes, when their centres lie within half the true band's
//   height.
// Matching is one to one, nearest first. Optional truth (faint lanes or bands) is neither
// required for recall nor counted against precision.
//
//   viraduve_accuracy [--gels DIR] [--work DIR] [--markdown] [--large] [--only TEXT]
//                     [--pictures DIR]
// --pictures writes, for each real gel, the automatic analysis of both engines side by side
// (classic left, robust right): frames yellow, lanes blue, bands red, true lanes green.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <json/json.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cases.h"
#include "viraduve/viraduve.h"

namespace {

using accuracy::Case;

// Collects what one engine returned for a capture. Frames, lanes and bands are in picture
// coordinates as the answer gives them. On the custom route the frames are cleared again, so only
// lanes and bands remain.
struct Found {
  std::vector<accuracy::TrueFrame> frames;
  // One found lane as a straight centre line from (x1, y1) to (x2, y2). Its bands keep only those
  // of the case's band channel. Each band is kept twice, as a centre row and as a box whose second
  // corner is exclusive.
  struct Lane {
    double x1, y1, x2, y2;
    std::vector<double> bandCentres;  // of the evaluated channel
    std::vector<cv::Rect> bandBoxes;
  };
  std::vector<Lane> lanes;
  // Set when the call returned nothing, returned "error" or returned text that does not parse; the
  // lists then hold whatever was read before.
  bool failed = false;
  double seconds = 0.0;
};

// Counts for one kind of object. ignored counts found objects that matched optional truth; they
// are taken out of the precision denominator and are not counted as misses.
struct Score {
  int truePositive = 0, required = 0, found = 0, ignored = 0;
  // With no required truth, recall is 1.0 rather than a division by zero.
  double recall() const { return required ? static_cast<double>(truePositive) / required : 1.0; }
  double precision() const {
    // Example: 10 found, 1 matched to optional truth and 8 true positives give 8 / 9 = 0.89. If
    // nothing countable was found, precision is 1.0.
    const int counted = found - ignored;
    return counted > 0 ? static_cast<double>(truePositive) / counted : 1.0;
  }
};

// hasBands becomes true once any true lane of the case carries band truth; without it the band
// score is shown as "-" and left out of targets and means.
struct Result {
  Score frames, lanes, bands;
  bool hasBands = false;
  bool failed = false;
  double seconds = 0.0;
};

// The library writes its log to standard output; the table goes to a copy of it taken before
// the log is sent to /dev/null.
FILE* table = stdout;

// Must run before the first library call whose log should be hidden. The duplicate of descriptor 1
// keeps reaching the real output, and descriptor 1 itself is pointed at /dev/null.
void silenceLog() {
  const int saved = dup(STDOUT_FILENO);
  table = fdopen(saved, "w");
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
}

std::string imageParas(int channels, const std::string& detector) {
  std::string s = "{\"ImageParas\": [";
  for (int c = 0; c < channels; ++c) {
    s += c ? ", " : "";
    s += "{\"img_angle\": 0.0, \"img_gamma\": 1.0, \"img_invert\": false, \"img_max\": 65535, "
         "\"img_min\": 0, \"img_flip_h\": false, \"img_flip_v\": false, "
         "\"backgroundInverted\": false, \"channelAppMode\": \"chemi\"}";
  }
  s += "]";
  if (!detector.empty()) s += ", \"detector\": \"" + detector + "\"";
  return s + "}";
}

// Sends the true frame as four corners. The third and fourth corners are the remaining two corners
// of the same axis-aligned rectangle, built from x2/y1 and x1/y2.
std::string frameDocument(const accuracy::TrueFrame& f) {
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"analysisFrame\": {\"x1\": %d, \"y1\": %d, \"x2\": %d, \"y2\": %d, \"x3\": %d, "
                "\"y3\": %d, \"x4\": %d, \"y4\": %d, \"sensitivity\": [], \"uid\": \"f\", "
                "\"roiList\": []}}",
                f.x1, f.y1, f.x2, f.y2, f.x2, f.y1, f.x1, f.y2);
  return text;
}

// Appends to found rather than replacing, so the custom route can gather the answers of several
// frames into one Found.
void readAnswer(const char* answer, int channel, Found& found) {
  if (!answer || std::strcmp(answer, "error") == 0) {
    found.failed = true;
    return;
  }
  Json::Value root;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::string text(answer);
  std::unique_ptr<Json::CharReader> r(reader.newCharReader());
  if (!r->parse(text.data(), text.data() + text.size(), &root, &errors)) {
    found.failed = true;
    return;
  }
  for (const Json::Value& frame : root["frameLanesBands"]) {
    const Json::Value& roi = frame["roi"];
    // Each entry of frameLanesBands adds one frame from its roi, and its lanes follow.
    found.frames.push_back({roi["x1"].asInt(), roi["y1"].asInt(), roi["x2"].asInt(), roi["y2"].asInt()});
    for (const Json::Value& entry : frame["lanes"]) {
      const Json::Value& l = entry["lane"];
      Found::Lane lane{l["x1"].asDouble(), l["y1"].asDouble(), l["x2"].asDouble(), l["y2"].asDouble(), {}};
      // Bands of other channels are skipped, so a two-channel capture is scored only on the
      // channel the truth describes.
      for (const Json::Value& b : entry["bands"])
        if (b["channel"].asInt() == channel) {
          // Example: y1 = 100 and y2 = 110 give the centre row 105.
          lane.bandCentres.push_back(0.5 * (b["y1"].asDouble() + b["y2"].asDouble()));
          // cv::Rect built from two points leaves out the second one, so 1 is added to make the
          // answer's inclusive corners drawable.
          lane.bandBoxes.push_back(cv::Rect(cv::Point(b["x1"].asInt(), b["y1"].asInt()),
                                            cv::Point(b["x2"].asInt() + 1, b["y2"].asInt() + 1)));
        }
      found.lanes.push_back(lane);
    }
  }
}

// Runs one engine on one capture and times it. The time covers the library calls and the parsing
// of their answers.
Found run(const Case& c, const std::string& detector, bool auto_) {
  Found found;
  const std::string paras = imageParas(c.channels, detector);
  const auto start = std::chrono::steady_clock::now();
  // The auto route makes a single call that must find frames, lanes and bands. The custom route
  // makes one call per true frame.
  if (auto_) {
    char* answer = getAutoAnalysisFrameDetection(c.dir.c_str(), c.mode.c_str(), nullptr, paras.c_str());
    readAnswer(answer, c.bandChannel, found);
    releaseResult(answer);
  } else {
    for (const accuracy::TrueFrame& f : c.frames) {
      const std::string doc = frameDocument(f);
      char* answer = getCustomAnalysisFrame(c.dir.c_str(), doc.c_str(), c.mode.c_str(), nullptr, paras.c_str());
      readAnswer(answer, c.bandChannel, found);
      releaseResult(answer);
    }
    // The frames were supplied, not found, so none are kept. score() does not rate frames on this
    // route.
    found.frames.clear();
  }
  found.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return found;
}

// Frames are inclusive, hence the +1 terms. Example: (0,0)-(9,9) against (5,0)-(14,9) gives 5 x 10
// = 50 shared pixels out of 100 + 100 - 50 = 150, so the IoU is 0.33.
double iou(const accuracy::TrueFrame& a, const accuracy::TrueFrame& b) {
  const double ix = std::min(a.x2, b.x2) - std::max(a.x1, b.x1) + 1;
  const double iy = std::min(a.y2, b.y2) - std::max(a.y1, b.y1) + 1;
  if (ix <= 0 || iy <= 0) return 0.0;
  const double inter = ix * iy;
  const double areaA = (a.x2 - a.x1 + 1.0) * (a.y2 - a.y1 + 1.0);
  const double areaB = (b.x2 - b.x1 + 1.0) * (b.y2 - b.y1 + 1.0);
  return inter / (areaA + areaB - inter);
}

// One-to-one matching, nearest pairs first. cost(i, j) < 0 means no match.
template <typename Cost>
std::vector<int> matchPairs(int trueCount, int foundCount, Cost cost) {
  // Every acceptable (truth, found) pair is listed and sorted by cost. Pairs are then taken
  // greedily, skipping any whose truth or found object is already used.
  struct Pair { double cost; int t, f; };
  std::vector<Pair> pairs;
  for (int t = 0; t < trueCount; ++t)
    for (int f = 0; f < foundCount; ++f) {
      const double c = cost(t, f);
      if (c >= 0.0) pairs.push_back({c, t, f});
    }
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.cost < b.cost; });
  std::vector<int> ofTrue(trueCount, -1);
  std::vector<char> used(foundCount, 0);
  for (const Pair& p : pairs) {
    if (ofTrue[p.t] >= 0 || used[p.f]) continue;
    ofTrue[p.t] = p.f;
    used[p.f] = 1;
  }
  // Gives the index of the matched found object for each true object, or -1 when it has no match.
  return ofTrue;
}

Result score(const Case& c, const Found& found, bool auto_) {
  Result r;
  r.failed = found.failed;
  r.seconds = found.seconds;
  // Frames are scored only on the auto route. On the custom route r.frames stays all zero.
  if (auto_) {
    const auto m = matchPairs(static_cast<int>(c.frames.size()), static_cast<int>(found.frames.size()),
                              [&](int t, int f) {
                                const double v = iou(c.frames[t], found.frames[f]);
                                // The cost is 1 - IoU, so the largest overlap is taken first.
                                // Example: IoU 0.9 gives cost 0.1, and IoU 0.79 gives no pair at
                                // all.
                                return v >= 0.8 ? 1.0 - v : -1.0;
                              });
    r.frames.required = static_cast<int>(c.frames.size());
    r.frames.found = static_cast<int>(found.frames.size());
    for (int f : m) r.frames.truePositive += f >= 0;
  }
  // Lanes, over the whole picture: a found lane must reach the true lane's middle row.
  const auto laneOf = matchPairs(
      static_cast<int>(c.lanes.size()), static_cast<int>(found.lanes.size()), [&](int t, int f) {
        // Lanes of all frames are matched together, so a lane found in the wrong frame can still
        // match.
        const accuracy::TrueLane& tl = c.lanes[t];
        const Found::Lane& fl = found.lanes[f];
        const double y = 0.5 * (tl.y1 + tl.y2);
        // One row of slack above and below the found lane's ends is allowed.
        if (y < fl.y1 - 1 || y > fl.y2 + 1) return -1.0;
        // Interpolates the found centre at the true middle row. Example: a found lane from (200,
        // 90) to (220, 490), at the true middle row 300, gives x = 200 + 20 x 210 / 400 = 210.5.
        const double fx = fl.y2 == fl.y1 ? fl.x1 : fl.x1 + (fl.x2 - fl.x1) * (y - fl.y1) / (fl.y2 - fl.y1);
        const double d = std::fabs(fx - tl.centreAt(y));
        // Example: if the true centre is 205 and the width 20, then d = 5.5 is within 10, so the
        // pair is kept with cost 5.5.
        return d <= 0.5 * tl.width ? d : -1.0;
      });
  // Every found lane counts here, including ones that match optional truth; those are removed from
  // precision through ignored.
  r.lanes.found = static_cast<int>(found.lanes.size());
  for (std::size_t t = 0; t < c.lanes.size(); ++t) {
    if (c.lanes[t].optional) {
      if (laneOf[t] >= 0) ++r.lanes.ignored;
      continue;
    }
    ++r.lanes.required;
    if (laneOf[t] >= 0) ++r.lanes.truePositive;
  }
  // Bands, inside each lane the truth gives bands for.
  for (std::size_t t = 0; t < c.lanes.size(); ++t) {
    if (!c.lanes[t].hasBands) continue;
    r.hasBands = true;
    std::vector<const accuracy::TrueBand*> truth;
    for (const accuracy::TrueBand& b : c.bands)
      if (b.lane == static_cast<int>(t)) truth.push_back(&b);
    const std::vector<double> none;
    // If the true lane has no matched found lane, the empty list makes each of its required bands
    // a miss.
    const std::vector<double>& centres = laneOf[t] >= 0 ? found.lanes[laneOf[t]].bandCentres : none;
    const auto bandOf = matchPairs(static_cast<int>(truth.size()), static_cast<int>(centres.size()),
                                   [&](int i, int f) {
                                     const double d = std::fabs(centres[f] - truth[i]->centre);
                                     return d <= truth[i]->halfHeight ? d : -1.0;
                                   });
    // Only bands of found lanes that matched a true lane with band truth are counted as found.
    r.bands.found += static_cast<int>(centres.size());
    for (std::size_t i = 0; i < truth.size(); ++i) {
      if (truth[i]->optional) {
        if (bandOf[i] >= 0) ++r.bands.ignored;
        continue;
      }
      ++r.bands.required;
      if (bandOf[i] >= 0) ++r.bands.truePositive;
    }
  }
  return r;
}

// The targets are: lane recall and precision of at least 0.95; band recall and precision of at
// least 0.90 when band truth exists; and, on the auto route, every true frame found. Extra frames
// do not fail the frame target.
bool meetsTargets(const Result& r, bool auto_) {
  const bool lanes = r.lanes.recall() >= 0.95 && r.lanes.precision() >= 0.95;
  const bool bands = !r.hasBands || (r.bands.recall() >= 0.90 && r.bands.precision() >= 0.90);
  const bool frames = !auto_ || r.frames.truePositive == r.frames.required;
  return !r.failed && lanes && bands && frames;
}

std::string ratio(const Score& s, bool recall) {
  char text[16];
  // The ratio is shown with two decimals; the 16-byte buffer holds it with room to spare.
  std::snprintf(text, sizeof text, "%.2f", recall ? s.recall() : s.precision());
  return text;
}

// One engine's automatic analysis drawn over the capture's first channel.
cv::Mat drawing(const Case& c, const Found& found) {
  // The picture is drawn from channel 0 only, whatever the band channel is.
  const cv::Mat picture = cv::imread(c.dir + "/ch0.tif", cv::IMREAD_UNCHANGED);
  cv::Mat grey;
  // Stretches the capture's own minimum to 0 and its maximum to 255, so 16-bit and 8-bit captures
  // look alike.
  cv::normalize(picture, grey, 0, 255, cv::NORM_MINMAX, CV_8U);
  cv::Mat out;
  cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
  // The stroke grows with the picture, for example 3 pixels at 1800 columns. Frames are drawn
  // twice as thick.
  const int thick = std::max(1, out.cols / 600);
  for (const accuracy::TrueLane& l : c.lanes)
    cv::line(out, cv::Point(static_cast<int>(l.x1), static_cast<int>(l.y1)),
             cv::Point(static_cast<int>(l.x2), static_cast<int>(l.y2)), cv::Scalar(0, 200, 0), thick);
  for (const accuracy::TrueFrame& f : found.frames)
    cv::rectangle(out, cv::Point(f.x1, f.y1), cv::Point(f.x2, f.y2), cv::Scalar(0, 230, 255), 2 * thick);
  for (const Found::Lane& l : found.lanes) {
    cv::line(out, cv::Point(static_cast<int>(l.x1), static_cast<int>(l.y1)),
             cv::Point(static_cast<int>(l.x2), static_cast<int>(l.y2)), cv::Scalar(255, 80, 0), thick);
    for (const cv::Rect& b : l.bandBoxes) cv::rectangle(out, b, cv::Scalar(0, 0, 255), thick);
  }
  return out;
}

void writePictures(const Case& c, const Found& classic, const Found& robust, const std::string& dir) {
  cv::Mat left = drawing(c, classic), right = drawing(c, robust), both;
  // Both drawings come from the same ch0.tif, so their row counts agree as hconcat needs. The
  // white gap is 1 % of a drawing's width, but at least 4 columns.
  const cv::Mat gap(left.rows, std::max(4, left.cols / 100), CV_8UC3, cv::Scalar(255, 255, 255));
  cv::hconcat(std::vector<cv::Mat>{left, gap, right}, both);
  // The picture is only ever shrunk: a 2000-column pair is scaled by 0.45 down to 900 columns.
  const double scale = std::min(1.0, 900.0 / both.cols);
  cv::resize(both, both, cv::Size(), scale, scale, cv::INTER_AREA);
  std::filesystem::create_directories(dir);
  cv::imwrite(dir + "/" + c.name + ".png", both, {cv::IMWRITE_PNG_COMPRESSION, 9});
}

}  // namespace

int main(int argc, char** argv) {
  std::string gels = VIRADUVE_SOURCE_DIR "/tests/data/gels";
  std::string work;
  std::string only, pictures;
  bool markdown = false, large = false;
  // An option that needs a value but comes last, or any unknown word, ends the run with usage text
  // and exit code 2.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--gels" && i + 1 < argc) gels = argv[++i];
    else if (a == "--work" && i + 1 < argc) work = argv[++i];
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--pictures" && i + 1 < argc) pictures = argv[++i];
    else if (a == "--markdown") markdown = true;
    else if (a == "--large") large = true;
    else {
      std::fprintf(stderr, "usage: %s [--gels DIR] [--work DIR] [--only TEXT] [--markdown] [--large] [--pictures DIR]\n", argv[0]);
      return 2;
    }
  }
  bool removeWork = false;
  // Without --work the captures are written to a fresh folder under /tmp. That folder is removed
  // at the end; a given folder is kept.
  if (work.empty()) {
    char pattern[] = "/tmp/viraduve-accuracy-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    work = pattern;
    removeWork = true;
  }
  std::vector<Case> cases = accuracy::syntheticCases(work + "/synthetic");
  // The real gels are always also run at half and double resolution; --large adds 3x and 5x.
  std::vector<double> scales{0.5, 2.0};
  if (large) {
    scales.push_back(3.0);
    scales.push_back(5.0);  // about 35 megapixels for the ladder gel
  }
  const std::vector<Case> real = accuracy::realCases(gels, work + "/real", scales);
  cases.insert(cases.end(), real.begin(), real.end());

  // Case generation above still logs to the terminal. From here on only the table reaches it.
  silenceLog();
  const char* engines[] = {"classic", "robust"};
  const char* routes[] = {"auto", "custom"};
  // The totals are indexed [engine][route] and hold sums of per-capture ratios, divided by counts
  // in the summary.
  struct Total {
    double laneR = 0, laneP = 0, bandR = 0, bandP = 0;
    int n = 0, withBands = 0, meeting = 0, framesFound = 0, framesTrue = 0;
    double seconds = 0;
  } totals[2][2];

  if (markdown) {
    std::fprintf(table, "| capture | engine | route | frames R/P | lanes R/P | bands R/P | lanes found/true | seconds |\n");
    std::fprintf(table, "|---|---|---|---|---|---|---|---|\n");
  } else {
    std::fprintf(table, "%-28s %-8s %-6s %-11s %-11s %-11s %-10s %s\n", "capture", "engine", "route",
                 "frames R/P", "lanes R/P", "bands R/P", "lanes f/t", "seconds");
  }
  for (const Case& c : cases) {
    // --only keeps the captures whose name contains the text anywhere.
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    Found autoFound[2];
    for (int e = 0; e < 2; ++e) {
      for (int route = 0; route < 2; ++route) {
        const bool auto_ = route == 0;
        // Index 0 passes an empty detector, so the classic engine is used by leaving the key out.
        const Found found = run(c, e == 0 ? "" : engines[e], auto_);
        // The auto answers of both engines are kept for the side-by-side picture drawn after both
        // engines have run.
        if (auto_) autoFound[e] = found;
        const Result r = score(c, found, auto_);
        Total& t = totals[e][route];
        ++t.n;
        t.laneR += r.lanes.recall();
        t.laneP += r.lanes.precision();
        if (r.hasBands) {
          ++t.withBands;
          t.bandR += r.bands.recall();
          t.bandP += r.bands.precision();
        }
        t.framesFound += r.frames.truePositive;
        t.framesTrue += r.frames.required;
        t.meeting += meetsTargets(r, auto_);
        t.seconds += r.seconds;
        const std::string frames = auto_ ? ratio(r.frames, true) + "/" + ratio(r.frames, false) : "given";
        const std::string lanes = ratio(r.lanes, true) + "/" + ratio(r.lanes, false);
        const std::string bands = r.hasBands ? ratio(r.bands, true) + "/" + ratio(r.bands, false) : "-";
        char counts[32];
        // The lanes column shows all found lanes against the required true lanes, so optional
        // lanes can make found exceed true.
        std::snprintf(counts, sizeof counts, "%d/%d", r.lanes.found, r.lanes.required);
        // FAILED takes precedence; a star marks a capture that ran but missed a target.
        const char* mark = r.failed ? " FAILED" : (meetsTargets(r, auto_) ? "" : " *");
        if (markdown) {
          std::fprintf(table, "| %s | %s | %s | %s | %s | %s | %s | %.2f%s |\n", c.name.c_str(), engines[e],
                       routes[route], frames.c_str(), lanes.c_str(), bands.c_str(), counts, r.seconds, mark);
        } else {
          std::fprintf(table, "%-28s %-8s %-6s %-11s %-11s %-11s %-10s %.2f%s\n", c.name.c_str(), engines[e],
                       routes[route], frames.c_str(), lanes.c_str(), bands.c_str(), counts, r.seconds, mark);
        }
        std::fflush(table);
      }
    }
    // A case is counted as real only when its folder lies outside both generated subfolders of the
    // work folder. That leaves the gels read in place at scale 1.
    const bool real = c.dir.find(work + "/synthetic") != 0 && c.dir.find(work + "/real") != 0;
    if (!pictures.empty() && real) writePictures(c, autoFound[0], autoFound[1], pictures);
  }
  std::fprintf(table, "\n");
  for (int e = 0; e < 2; ++e) {
    for (int route = 0; route < 2; ++route) {
      const Total& t = totals[e][route];
      // An engine and route with no captures, for example after an --only that matched nothing,
      // get no summary line.
      if (t.n == 0) continue;
      // Band means are taken only over the captures with band truth and are 0 when there are none.
      // The frame counts add up true positives and required frames over the auto route only.
      std::fprintf(table,
                   "summary %-7s %-6s: captures %d, meeting all targets %d; mean lane recall %.3f, "
                   "precision %.3f; mean band recall %.3f, precision %.3f (%d captures with band "
                   "truth); frames found %d/%d; %.1f s\n",
                   engines[e], routes[route], t.n, t.meeting, t.laneR / t.n, t.laneP / t.n,
                   t.withBands ? t.bandR / t.withBands : 0.0, t.withBands ? t.bandP / t.withBands : 0.0,
                   t.withBands, t.framesFound, t.framesTrue, t.seconds);
    }
  }
  std::fflush(table);
  if (removeWork) std::filesystem::remove_all(work);
  return 0;
}
