// The robust engine's drivers. Channels are loaded, checked and inverted exactly as for the
// classic detection (same errors), so both engines see the same pictures; the engine then
// finds lanes once per frame in the composed picture and bands in each channel.
#include "pipeline/robust_detection.h"

#include <algorithm>
#include <ctime>

#include "common/checked.h"
#include "common/log.h"
#include "image/polarity.h"
#include "pipeline/lane_merge.h"
#include "robust/robust_engine.h"
#include "viraduve/Exception.h"
#include "viraduve/Image.h"

namespace viraduve {
namespace RobustDetection {

namespace {

// Source label passed to each Exception raised in this file.
const char kFile[] = "DaduZerovoVur\\ImageProcessing";

// images holds one detection-polarity picture per channel in channel order; composed is built from
// all of them once loading ends.
struct Channels {
  std::vector<Image> images;  // polarity-corrected, signal bright
  Image composed;             // the lane-detection picture
};

// Requires one parameter set per channel and equal sizes. Each channel is inverted in place when
// the detection rule says so, before its size is compared with channel 0, and the composed picture
// is built only after every channel passed.
Channels loadChannels(const char* function, Capture& capture,
                      const std::vector<ImageParam>& params, ImageMode mode) {
  const std::size_t count = capture.channelCount();
  logLine("Num of raw images = ", count);
  if (count != params.size()) {
    throw Exception(-4, "ERROR! Number of image files is not equal to number of image parameter set",
                    function, kFile, 313);
  }
  Channels c;
  c.images.reserve(count);
  std::vector<int> defaults;
  setRawImageDefaultBackground(mode, params, defaults, false);
  for (std::size_t i = 0; i < count; ++i) {
    c.images.push_back(capture.channel(i));
    Image& image = c.images.back();
    if (invertForDetection(mode, defaults, params, i)) {
      invertChannelImage(image, image, 65535);
      logLine("invert ch ", i, " to get white signal for band lane detection ");
    }
    if (image.cols() != c.images[0].cols() || image.rows() != c.images[0].rows()) {
      throw Exception(-4, "ERROR! Size of images are different!", function, kFile, 353);
    }
  }
  computeImageForLaneDetection(c.images, mode, c.composed);
  return c;
}

// The engine works on the frame clipped to the composed picture; a given x1 of -5 becomes 0. Lanes
// are found once, and each channel fills bands into its own copy of that lane list. Results are
// then clamped to the frame as given, not the clipped one, and merged so that lane boxes come from
// channel 0.
std::vector<Lane2D> detectInFrame(const Channels& c, const ROI& given) {
  ROI frame = given;
  frame.x1 = std::max(frame.x1, 0);
  frame.y1 = std::max(frame.y1, 0);
  frame.x2 = std::min(frame.x2, c.composed.cols() - 1);
  frame.y2 = std::min(frame.y2, c.composed.rows() - 1);
  std::vector<Lane2D> lanes = robust::detectLanes(c.composed.mat(), frame, 0);
  logLine("Robust lanes found: ", lanes.size());
  std::vector<std::vector<Lane2D>> perChannel;
  for (std::size_t ch = 0; ch < c.images.size(); ++ch) {
    std::vector<Lane2D> channelLanes = lanes;
    robust::detectBands(c.images[ch].mat(), frame, channelLanes, static_cast<uint32_t>(ch));
    ImageProcessing::clampLanesInto(channelLanes, given);
    perChannel.push_back(std::move(channelLanes));
  }
  // With no channels, the lanes are returned as detectLanes gave them.
  if (perChannel.empty()) return lanes;
  return ImageProcessing::mergeChannelLanes(perChannel);
}

}  // namespace

// rois is replaced by the frames found in channel 0's polarity-corrected picture, while
// lanesPerFrame is appended to, one lane list per frame in frame order. A capture with no channels
// makes images.at(0) throw std::out_of_range.
void runAutoDetection(Capture& capture, std::vector<ROI>& rois,
                      LanesPerFrame& lanesPerFrame, const std::vector<ImageParam>& params,
                      ImageMode mode) {
  const std::clock_t start = std::clock();
  logLine("In RobustDetection::runAutoDetection().");
  logLine("image_dir: ", capture.dir());
  const Channels c = loadChannels("RobustDetection::runAutoDetection", capture, params, mode);
  rois = robust::detectFrames(c.images.at(0).mat());
  for (const ROI& roi : rois) printROI(roi);
  for (const ROI& roi : rois) lanesPerFrame.push_back(detectInFrame(c, roi));
  logLine("Out RobustDetection::runAutoDetection().");
  logLine("Time taken: ", secondsSince(start));
}

void runBandLaneDetection(Capture& capture, LanesPerFrame& lanesPerFrame,
                          const std::vector<ROI>& rois, const std::vector<ImageParam>& params,
                          ImageMode mode) {
  const std::clock_t start = std::clock();
  logLine("In RobustDetection::runBandLaneDetection().");
  logLine("image_dir: ", capture.dir());
  // With no frames the call returns before any channel is loaded, so channel-count and size errors
  // are not raised, and no time is logged.
  if (rois.empty()) {
    logLine("Out RobustDetection::runBandLaneDetection().");
    return;
  }
  const Channels c = loadChannels("RobustDetection::runBandLaneDetection", capture, params, mode);
  // lanesPerFrame is appended to, not cleared, one entry per given frame in order.
  for (const ROI& roi : rois) lanesPerFrame.push_back(detectInFrame(c, roi));
  logLine("Out RobustDetection::runBandLaneDetection().");
  logLine("Time taken: ", secondsSince(start));
}

}  // namespace RobustDetection
}  // namespace viraduve
