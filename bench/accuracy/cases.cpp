// The accuracy benchmark's captures. The synthetic set runs from clean gels to the hard cases
// the robust engine is meant for: faint and missing lanes, uneven spacing, narrow and very
// wide lanes, tilt, smile, doublets, dust, bubbles, faint slab edges, stacked and side-by-side
// slabs, dark-on-bright and 8-bit captures. Everything is generated from fixed seeds.
#include "cases.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include <json/json.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "synth.h"

namespace accuracy {

namespace {

using viraduve::synth::BandPlan;
using viraduve::synth::CapturePlan;
using viraduve::synth::FramePlan;
using viraduve::synth::LanePlan;
using viraduve::synth::Truth;

// Used for the Gaussian band volume, sqrt(2 pi) sigma per unit peak.
constexpr double kPi = 3.14159265358979323846;

// Flattens the truth's frames into one list of lanes, so a lane's index runs on across frames and
// bands point at it by that index.
Case fromTruth(const std::string& name, const std::string& dir, const std::string& mode,
               const Truth& truth, int bandChannel) {
  Case c;
  c.name = name;
  c.dir = dir;
  c.mode = mode;
  c.channels = truth.channels;
  c.bandChannel = bandChannel;
  for (std::size_t f = 0; f < truth.frames.size(); ++f) {
    const auto& tf = truth.frames[f];
    c.frames.push_back({tf.x1, tf.y1, tf.x2, tf.y2});
    for (const auto& tl : tf.lanes) {
      TrueLane lane;
      lane.frame = static_cast<int>(f);
      // Each synthetic lane runs the full frame height, from the frame's top row to its bottom
      // row, drifting from centreTop to centreBottom.
      lane.x1 = tl.centreTop;
      lane.y1 = tf.y1;
      lane.x2 = tl.centreBottom;
      lane.y2 = tf.y2;
      lane.width = tl.width;
      // Every synthetic lane has band truth, and none of its lanes or bands is optional.
      lane.hasBands = true;
      const int index = static_cast<int>(c.lanes.size());
      c.lanes.push_back(lane);
      for (const auto& tb : tl.bands) {
        TrueBand band;
        band.lane = index;
        band.centre = tb.centreRow;
        // Uses y2 - y1 without adding 1, unlike the real truth below.
        band.halfHeight = 0.5 * (tb.y2 - tb.y1);
        c.bands.push_back(band);
      }
    }
  }
  return c;
}

// Evenly spaced lanes (60 % of the spacing wide) with evenly spaced bands of 20000 to 40000
// above the background, in a frame of the given size.
std::vector<LanePlan> lanesFor(int frameWidth, int frameHeight, int lanes, int bands, uint32_t seed) {
  // The lanes use this own generator, seeded by the caller, so the peaks repeat from run to run.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> peak(20000.0, 40000.0);
  const double spacing = static_cast<double>(frameWidth) / lanes;
  // The width is forced odd. Example: 800 columns and 8 lanes give spacing 100 and 60, lowered to
  // 59; 900 and 7 give 77.14, kept as 77.
  int width = static_cast<int>(spacing * 0.6);
  if (width % 2 == 0) --width;
  // The band sigma scales with the frame height but is at least 1.5; for a frame 520 rows high it
  // is about 4.06.
  const double sigma = std::max(1.5, 4.0 * frameHeight / 512.0);
  std::vector<LanePlan> out;
  for (int l = 0; l < lanes; ++l) {
    LanePlan lane;
    // The centres lie in the middle of each equal slot, between 0 and frameWidth.
    lane.centre = std::floor(spacing * (l + 0.5));
    lane.width = width;
    for (int b = 0; b < bands; ++b) {
      BandPlan band;
      // The rows are centred in equal slots over the middle 80 % of the height. Example: 4 bands
      // in 520 rows put the first at 520 x 0.2 = 104.
      band.row = std::round(frameHeight * (0.1 + 0.8 * (b + 0.5) / bands));
      band.sigma = sigma;
      // This volume is a Gaussian of the drawn peak height and sigma along the rows, spread over
      // every column of the lane.
      band.volume = std::round(peak(rng) * std::sqrt(2.0 * kPi) * sigma * width);
      lane.bands.push_back(band);
    }
    out.push_back(lane);
  }
  return out;
}

void setWidth(LanePlan& lane, int width) {
  // Scales the volumes by the width ratio before the width is replaced, so each column keeps its
  // brightness. Example: going from 59 to 121 columns multiplies each volume by 121 / 59.
  for (BandPlan& b : lane.bands) b.volume *= static_cast<double>(width) / lane.width;
  lane.width = width;
}

void scaleVolumes(LanePlan& lane, double factor) {
  for (BandPlan& b : lane.bands) b.volume *= factor;
}

struct Builder {
  std::string root;
  std::vector<Case> cases;

  // Forces saturate on every plan before writing. The previous contents of the case folder are
  // removed first, so a rerun does not mix old files with new ones.
  void add(const std::string& name, CapturePlan plan, const std::string& mode = "uv",
           int bandChannel = 0) {
    plan.saturate = true;
    const std::string dir = root + "/" + name;
    std::filesystem::remove_all(dir);
    const Truth truth = viraduve::synth::writeCapture(plan, dir);
    cases.push_back(fromTruth(name, dir, mode, truth, bandChannel));
  }
};

}  // namespace

std::vector<Case> syntheticCases(const std::string& root) {
  using viraduve::synth::cleanGel;
  Builder b{root, {}};

  // Each case has its own seed, so its noise and peaks differ from the others but repeat between
  // runs.
  b.add("clean-6-lanes", cleanGel(800, 600, 6, 5, 1));
  b.add("clean-12-lanes", cleanGel(1400, 900, 12, 7, 2));
  {
    CapturePlan p = cleanGel(1000, 700, 8, 5, 3);
    p.noiseSigma = 2000.0;
    b.add("noise-2000", p);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 8, 5, 4);
    p.noiseSigma = 5000.0;
    b.add("noise-5000", p);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 8, 5, 5);
    // Lanes 1 and 5 are made 12 % and 20 % as bright as the rest.
    scaleVolumes(p.frames[0].lanes[1], 0.12);
    scaleVolumes(p.frames[0].lanes[5], 0.2);
    p.noiseSigma = 300.0;
    b.add("faint-lanes", p);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 8, 5, 6);
    p.darkOnBright = true;
    p.noiseSigma = 800.0;
    // This case runs in vis mode instead of the default uv.
    b.add("dark-on-bright-vis", p, "vis");
  }
  {
    CapturePlan p = cleanGel(1000, 700, 8, 5, 7);
    // The bands are dimmed to 30 % before the 8-bit conversion, keeping them within the narrower
    // range.
    for (LanePlan& l : p.frames[0].lanes) scaleVolumes(l, 0.3);
    p.eightBit = true;
    p.noiseSigma = 400.0;
    b.add("eight-bit-import", p);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 8, 5, 8);
    p.tiltDegrees = 3.0;
    b.add("tilt-3", p);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 8, 5, 9);
    p.tiltDegrees = -5.0;
    p.noiseSigma = 500.0;
    b.add("tilt-minus-5", p);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 8, 5, 10);
    p.smile = 25.0;
    b.add("smile-25px", p);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 8, 5, 11);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> jitter(-0.22, 0.22);
    const double spacing = p.frames[0].rect.width / 8.0;
    // Each centre moves by up to 22 % of the nominal spacing either way and is rounded to a whole
    // column.
    for (LanePlan& l : p.frames[0].lanes) l.centre = std::round(l.centre + jitter(rng) * spacing);
    b.add("uneven-spacing", p);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 9, 5, 12);
    // Erasing index 4 leaves a gap where the fifth lane stood, while the other lanes keep their
    // places.
    p.frames[0].lanes.erase(p.frames[0].lanes.begin() + 4);
    b.add("missing-lane", p);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 5, 5, 13);
    // Every width here is odd, like the widths lanesFor produces.
    for (LanePlan& l : p.frames[0].lanes) setWidth(l, 121);
    b.add("wide-lanes-120px", p);
  }
  {
    CapturePlan p = cleanGel(1000, 600, 24, 4, 14);
    for (LanePlan& l : p.frames[0].lanes) setWidth(l, 15);
    b.add("narrow-lanes-15px", p);
  }
  {
    CapturePlan p = cleanGel(1300, 800, 2, 5, 15);
    for (LanePlan& l : p.frames[0].lanes) setWidth(l, 401);
    b.add("wide-lanes-400px", p);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 8, 4, 16);
    for (LanePlan& l : p.frames[0].lanes) {
      std::vector<BandPlan> bands;
      for (const BandPlan& band : l.bands) {
        bands.push_back(band);
        BandPlan partner = band;
        // Each band gets a partner 3.5 sigma below it, with 70 % of its volume.
        partner.row = band.row + 3.5 * band.sigma;
        partner.volume = 0.7 * band.volume;
        bands.push_back(partner);
      }
      l.bands = bands;
    }
    b.add("doublets", p);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 8, 5, 17);
    p.dust = 300;
    p.noiseSigma = 500.0;
    b.add("dust-300", p);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 8, 5, 18);
    p.bubbles = 15;
    p.noiseSigma = 500.0;
    b.add("bubbles-15", p);
  }
  {
    CapturePlan p;
    p.width = 1200;
    p.height = 900;
    p.seed = 19;
    p.background = 2000.0;
    p.noiseSigma = 150.0;
    FramePlan f;
    // A single frame is drawn with its own level over a background of 2000.
    f.rect = cv::Rect(150, 60, 900, 780);
    f.level = 771.0;  // three grey levels of an 8-bit picture
    f.lanes = lanesFor(f.rect.width, f.rect.height, 7, 5, 19);
    p.frames.push_back(f);
    b.add("faint-slab-edges", p);
  }
  {
    CapturePlan p;
    p.width = 900;
    p.height = 1200;
    p.seed = 20;
    p.background = 1500.0;
    p.noiseSigma = 300.0;
    // Two frames share the columns 50 to 849, at rows 40 and 620. Each is 520 rows high, leaving
    // 60 rows between them.
    for (int k = 0; k < 2; ++k) {
      FramePlan f;
      f.rect = cv::Rect(50, 40 + 580 * k, 800, 520);
      f.level = 3000.0;
      f.lanes = lanesFor(f.rect.width, f.rect.height, 8, 4, 20 + k);
      p.frames.push_back(f);
    }
    b.add("stacked-slabs", p);
  }
  {
    CapturePlan p;
    p.width = 1400;
    p.height = 700;
    p.seed = 21;
    p.background = 1500.0;
    p.noiseSigma = 300.0;
    // Two frames share the rows 50 to 649, at columns 40 and 740. Each is 620 columns wide,
    // leaving 80 columns between them.
    for (int k = 0; k < 2; ++k) {
      FramePlan f;
      f.rect = cv::Rect(40 + 700 * k, 50, 620, 600);
      f.level = 3000.0;
      f.lanes = lanesFor(f.rect.width, f.rect.height, 6, 5, 22 + k);
      p.frames.push_back(f);
    }
    b.add("side-by-side-slabs", p);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 8, 5, 22);
    p.channels = 2;
    // Channel 0 is drawn at 30 % and channel 1 at full strength. Passing band channel 1 makes the
    // scoring read channel 1's bands.
    p.channelScale = {0.3, 1.0};
    p.noiseSigma = 500.0;
    b.add("two-channels-universal", p, "universal", 1);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 8, 5, 23);
    for (LanePlan& l : p.frames[0].lanes) scaleVolumes(l, 0.25);
    p.slope = 15.0;
    p.noiseSigma = 1500.0;
    b.add("sloped-low-contrast", p);
  }
  {
    CapturePlan p = cleanGel(1000, 700, 8, 5, 24);
    std::mt19937 rng(24);
    std::uniform_real_distribution<double> jitter(-0.15, 0.15);
    const double spacing = p.frames[0].rect.width / 8.0;
    // Milder jitter of up to 15 % is combined with one faint lane, tilt, smile, heavy noise, dust
    // and bubbles.
    for (LanePlan& l : p.frames[0].lanes) l.centre = std::round(l.centre + jitter(rng) * spacing);
    scaleVolumes(p.frames[0].lanes[2], 0.2);
    p.tiltDegrees = 2.0;
    p.smile = 15.0;
    p.noiseSigma = 1500.0;
    p.dust = 60;
    p.bubbles = 6;
    b.add("hard-combined", p);
  }
  b.add("large-4mp", cleanGel(2400, 1800, 10, 6, 25));
  return b.cases;
}

std::vector<Case> realCases(const std::string& gelsDir, const std::string& root,
                            const std::vector<double>& scales) {
  std::vector<Case> out;
  std::vector<std::filesystem::path> gels;
  // Only folders holding a truth.json are used; they are sorted so the table order does not depend
  // on the directory listing.
  for (const auto& entry : std::filesystem::directory_iterator(gelsDir))
    if (std::filesystem::exists(entry.path() / "truth.json")) gels.push_back(entry.path());
  std::sort(gels.begin(), gels.end());
  for (const auto& gel : gels) {
    std::ifstream in(gel / "truth.json");
    Json::Value t;
    Json::CharReaderBuilder reader;
    std::string errors;
    // A truth file that cannot be parsed stops the whole run with an exception rather than
    // skipping that gel.
    if (!Json::parseFromStream(reader, in, &t, &errors))
      throw std::runtime_error("cannot read " + (gel / "truth.json").string() + ": " + errors);
    // Scale 1 is always run first, followed by the requested factors.
    std::vector<double> all{1.0};
    all.insert(all.end(), scales.begin(), scales.end());
    for (double s : all) {
      Case c;
      c.name = gel.filename().string();
      c.mode = t["mode"].asString();
      // At scale 1 the gel's own folder is used and nothing is written.
      if (s == 1.0) {
        c.dir = gel.string();
      } else {
        char suffix[32];
        // The factor is added to the name, for example -x0.5 or -x2, so scaled cases are told
        // apart in the table and get their own folder.
        std::snprintf(suffix, sizeof suffix, "-x%g", s);
        c.name += suffix;
        c.dir = root + "/" + c.name;
        std::filesystem::create_directories(c.dir);
        const cv::Mat picture = cv::imread((gel / "ch0.tif").string(), cv::IMREAD_UNCHANGED);
        cv::Mat resized;
        // Shrinking uses area averaging and enlarging uses linear interpolation. Only ch0.tif is
        // resampled.
        cv::resize(picture, resized, cv::Size(), s, s, s < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
        if (!cv::imwrite(c.dir + "/ch0.tif", resized)) throw std::runtime_error("cannot write " + c.dir);
      }
      // Pixel centres scale about the picture's corner: x' = (x + 0.5) s - 0.5.
      auto at = [s](double v) { return (v + 0.5) * s - 0.5; };
      for (const Json::Value& f : t["frames"]) {
        // Frame corners are rounded to whole pixels after scaling.
        c.frames.push_back({static_cast<int>(std::lround(at(f["x1"].asDouble()))),
                            static_cast<int>(std::lround(at(f["y1"].asDouble()))),
                            static_cast<int>(std::lround(at(f["x2"].asDouble()))),
                            static_cast<int>(std::lround(at(f["y2"].asDouble())))});
      }
      for (const Json::Value& l : t["lanes"]) {
        TrueLane lane;
        lane.frame = l["frame"].asInt();
        lane.x1 = at(l["x1"].asDouble());
        lane.y1 = at(l["y1"].asDouble());
        lane.x2 = at(l["x2"].asDouble());
        lane.y2 = at(l["y2"].asDouble());
        lane.width = l["width"].asDouble() * s;
        lane.optional = l["optional"].asBool();
        c.lanes.push_back(lane);
      }
      // at() throws if band_lanes names a lane that is not in the list.
      for (const Json::Value& index : t["band_lanes"]) c.lanes.at(index.asUInt()).hasBands = true;
      for (const Json::Value& b : t["bands"]) {
        TrueBand band;
        band.lane = b["lane"].asInt();
        band.centre = at(b["yc"].asDouble());
        // Band heights here are inclusive. Example: y1 = 100 and y2 = 109 are 10 rows, giving a
        // half height of 5 before scaling.
        band.halfHeight = 0.5 * (b["y2"].asDouble() - b["y1"].asDouble() + 1.0) * s;
        band.optional = b["optional"].asBool();
        c.bands.push_back(band);
      }
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace accuracy
