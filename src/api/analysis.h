// The frames of one request on their way through a call: the working records the drivers
// measure and change (rois, lanes2d) and the exchange records the answer is built from
// (cloudFrames, cloudLanes). Entry i of each list belongs to frame i; a request that sends
// only frames (no lanes) leaves the lane lists to the detection that fills them.
#pragma once

#include <vector>

#include "viraduve/records.h"

namespace viraduve {
namespace api {

struct Analysis {
  std::vector<ROI> rois;
  std::vector<std::vector<Lane2D>> lanes2d;
  std::vector<CloudFrame> cloudFrames;
  std::vector<std::vector<CloudLane>> cloudLanes;
};

}  // namespace api
}  // namespace viraduve
