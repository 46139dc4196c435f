// How the detection drivers combine the per-channel results of one frame.
#include "pipeline/lane_merge.h"

#include <algorithm>

#include "common/checked.h"

namespace viraduve {
namespace ImageProcessing {

namespace {

// Shrinks the box to its overlap with frame by raising each low corner and lowering each high
// corner. A box lying wholly outside frame comes out with x1 > x2 or y1 > y2, and nothing here
// reorders them.
void clampInto(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2, const ROI& frame) {
  x1 = std::max(x1, frame.x1);
  y1 = std::max(y1, frame.y1);
  x2 = std::min(x2, frame.x2);
  y2 = std::min(y2, frame.y2);
}

}  // namespace

// Channel 0's lanes are the base, and lane j of each later channel adds its bands to merged lane j
// in channel order. Lane boxes therefore come only from channel 0, and extra lanes of later
// channels are ignored. For example, two channels with 3 lanes each give 3 lanes, each holding
// both channels' bands.
std::vector<Lane2D> mergeChannelLanes(const std::vector<std::vector<Lane2D>>& perChannel) {
  std::vector<Lane2D> merged = at(perChannel, 0);
  for (std::size_t c = 1; c < perChannel.size(); ++c) {
    for (std::size_t j = 0; j < merged.size(); ++j) {
      const std::vector<Band2D>& bands = at(perChannel[c], j).bands;
      merged[j].bands.insert(merged[j].bands.end(), bands.begin(), bands.end());
    }
  }
  return merged;
}

// Clips each lane's box and every band box inside it to frame.
void clampLanesInto(std::vector<Lane2D>& lanes, const ROI& frame) {
  for (Lane2D& lane : lanes) {
    clampInto(lane.x1, lane.y1, lane.x2, lane.y2, frame);
    for (Band2D& band : lane.bands) clampInto(band.x1, band.y1, band.x2, band.y2, frame);
  }
}

}  // namespace ImageProcessing
}  // namespace viraduve
