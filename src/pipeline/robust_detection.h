// The drivers of the robust detection engine: they load the channels of a capture, apply the
// detection polarity of the imaging mode, and run the engine per frame and channel, answering
// in the same lane lists as the classic drivers.
#pragma once

#include <string>
#include <vector>

#include "viraduve/records.h"

namespace viraduve {
namespace RobustDetection {

using LanesPerFrame = std::vector<std::vector<Lane2D>>;

// Frames, lanes and bands of a capture: frames from channel 0 (inverted as the detection rule
// says), lanes in the composed lane-detection picture, bands in every channel. rois and
// lanesPerFrame receive one entry per frame.
void runAutoDetection(const std::string& imageDir, std::vector<ROI>& rois,
                      LanesPerFrame& lanesPerFrame, const std::vector<ImageParam>& params,
                      ImageMode mode);

// Lanes and bands in the given frames; appends one lane list per frame.
void runBandLaneDetection(const std::string& imageDir, LanesPerFrame& lanesPerFrame,
                          const std::vector<ROI>& rois, const std::vector<ImageParam>& params,
                          ImageMode mode);

}  // namespace RobustDetection
}  // namespace viraduve
