// The rolling-ball driver: the request's radius per channel, over every frame's lanes.
#pragma once

#include <cstdint>
#include <vector>

#include "image/capture.h"
#include "pipeline/rolling_ball.h"
#include "viraduve/records.h"

namespace viraduve {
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
