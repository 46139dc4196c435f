// Synthetic gel and blot captures with ground truth, deterministic by seed.
// Used by the tests, the demo and the benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace viraduve {
namespace synth {

struct BandPlan {
  double row = 0.0;        // centre row, relative to the frame's top edge (pixels)
  double sigma = 4.0;      // vertical Gaussian sigma (pixels)
  double volume = 1.0e6;   // integrated intensity above the background (16-bit units)
};

struct LanePlan {
  double centre = 0.0;     // centre column at the lane's top, relative to the frame's left edge
  int width = 30;          // lane (band) width in pixels
  std::vector<BandPlan> bands;
};

struct FramePlan {
  cv::Rect rect;               // frame rectangle in the capture (x, y, width, height)
  double level = 0.0;          // frame (membrane) level above the capture background
  std::vector<LanePlan> lanes;
};

struct CapturePlan {
  int width = 512;
  int height = 512;
  int channels = 1;              // channels are written as ch0.tif, ch1.tif, ...
  std::vector<FramePlan> frames;
  double background = 1000.0;    // capture background level (16-bit units)
  double slope = 0.0;            // background change per row (16-bit units)
  double noiseSigma = 0.0;       // Gaussian noise
  double tiltDegrees = 0.0;      // lane tilt (positive: bottom moves right)
  // Band rows bend down with the square of the distance from the frame's centre column; at
  // the frame's left and right edges they lie `smile` pixels lower than at its centre.
  double smile = 0.0;
  int dust = 0;                  // number of bright specks
  // Air bubbles: round spots darker than the slab with a bright rim, a few band heights
  // across, scattered over the frames (not part of the truth: they are not bands).
  int bubbles = 0;
  bool eightBit = false;         // quantise to 8 bits and scale back by 257 (an 8-bit import)
  bool saturate = false;         // clip at 65535 (bands may be driven into saturation)
  bool darkOnBright = false;     // render inverted: 65535 - value
  // Per channel: scale of the band volumes (1.0 when missing); a channel with scale 0 holds
  // only background.
  std::vector<double> channelScale;
  uint32_t seed = 1;
};

struct TruthBand {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // inclusive box of +-2 sigma around the centre
  double centreRow = 0.0;
  // As requested (the part that falls outside the capture is lost); channel c holds
  // volume * channelScale[c].
  double volume = 0.0;
};

struct TruthLane {
  double centreTop = 0.0;     // centre column at the frame's top row (capture coordinates)
  double centreBottom = 0.0;  // centre column at the frame's bottom row
  int width = 0;
  std::vector<TruthBand> bands;
};

struct TruthFrame {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // inclusive
  std::vector<TruthLane> lanes;
};

struct Truth {
  int width = 0;
  int height = 0;
  int channels = 1;           // channel files rendered
  std::vector<TruthFrame> frames;
};

// Renders the channels (CV_16UC1 each) and returns the truth.
Truth render(const CapturePlan& plan, std::vector<cv::Mat>& channels);
// Renders and writes dir/ch0.tif, dir/ch1.tif, ... (dir is created when missing).
Truth writeCapture(const CapturePlan& plan, const std::string& dir);

// A clean gel: one frame covering most of the image, evenly spaced lanes with well
// separated bands, bright on dark, no tilt, no noise.
CapturePlan cleanGel(int width, int height, int lanes, int bandsPerLane, uint32_t seed);

// The truth as a JSON "analysisFrame" document (frame, lanes, bands) for requests.
std::string truthFrameJson(const Truth& truth, std::size_t frameIndex);
// A default "ImageParas" document for n channels.
std::string imageParasJson(int channels);

}  // namespace synth
}  // namespace viraduve
