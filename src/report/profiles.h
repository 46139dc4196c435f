// Lane profiles: the mean across a lane at each of its rows, and the rolling-ball background
// under it.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "viraduve/records.h"
#include "viraduve/report.h"

namespace viraduve {
namespace report {

// reduced8 is analysed16 / 256 as 8 bits (what the rolling-ball measures roll the ball on).
// The band list is the lane's bands of the channel, top to bottom; sizes are left empty. A
// lane reaching beyond the picture's rows is profiled over the rows inside it.
LaneProfile laneProfile(const cv::Mat& analysed16, const cv::Mat& reduced8, const Lane2D& lane,
                        const LaneRef& ref, uint32_t channel, uint32_t radius);

}  // namespace report
}  // namespace viraduve
