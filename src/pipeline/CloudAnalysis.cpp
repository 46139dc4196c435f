// The rolling-ball driver: every channel of the capture, with the radius the request sets for
// it, over the lanes of every frame (the algorithm itself is in rolling_ball.cpp).
#include "pipeline/CloudAnalysis.h"

#include "common/log.h"
#include "detector/measure.h"
#include "image/polarity.h"

namespace viraduve {
namespace CloudAnalysis {

void runRollingBallAnalysis(Capture& capture,
                            std::vector<std::vector<Lane2D>>& framesLanes,
                            const std::vector<ImageParam>& imageParams, ImageMode imgMode,
                            const ROI& gbRoi, const std::vector<RollingBallSetting>& rollingBall) {
  logLine("In CloudAnalysis::runRollingBallAnalysis().");
  const std::vector<ChannelPicture> pictures =
      channelPicturesForAnalysis(capture, imageParams, imgMode);

  // The channel's display parameters (range, gamma) only shape what is shown; the analysis
  // reads the oriented channel image itself, so no adjustment is applied here.
  for (std::size_t c = 0; c < pictures.size(); ++c) {
    uint32_t radius = kRollingBallRadius;
    for (const RollingBallSetting& s : rollingBall) {
      if (s.channel == c) radius = s.radius;
    }
    for (std::vector<Lane2D>& lanes : framesLanes) {
      analyseLanesWithRollingBall(pictures[c], lanes, static_cast<uint32_t>(c), gbRoi, radius);
    }
  }
  logLine("Out CloudAnalysis::runRollingBallAnalysis().");
}

}  // namespace CloudAnalysis
}  // namespace viraduve
