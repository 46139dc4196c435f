// The rolling-ball driver: the request's radius per channel, over every frame's lanes.
#pragma once

#include <cstdint>
#include <vector>

#include "image/capture.h"
#include "pipeline/rolling_ball.h"
#include "viraduve/records.h"

namespace viraduve {

// Every channel of the capture as the measuring drivers read it, with the steps and log lines
// of loadChannelsForAnalysis (each channel loaded in turn, "invert ch <i>for band lane
// detection " for those the analysis inverts), but without the copies: each points at the
// capture's own picture (valid while the capture lives), inverted when the rule says so.
std::vector<ChannelPicture> channelPicturesForAnalysis(Capture& capture,
                                                       const std::vector<ImageParam>& params,
                                                       ImageMode mode);

namespace CloudAnalysis {

struct RollingBallSetting {
  uint32_t channel = 0;
  uint32_t radius = 0;
};

void runRollingBallAnalysis(Capture& capture,
                            std::vector<std::vector<Lane2D>>& framesLanes,
                            const std::vector<ImageParam>& imageParams, ImageMode imgMode,
                            const ROI& gbRoi, const std::vector<RollingBallSetting>& rollingBall);

}  // namespace CloudAnalysis
}  // namespace viraduve
