// Lane profiles on the rolling-ball lane background's own terms: the same strip of columns
// around the centre line at each row, and the same ball rolled under the 8-bit profile, so
// that the background drawn is the one getRollingBallOnAnalysedData subtracts (scaled back to
// 16-bit units). The profile itself is the unrounded 16-bit mean.
#include "report/profiles.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pipeline/CloudAnalysis.h"
#include "report/band_selection.h"

namespace viraduve {
namespace report {

namespace {

// The part of the lane inside the picture's rows, its ends moved along its centre line (rows
// outside the picture hold nothing to draw).
Lane2D withinRows(const Lane2D& lane, int rows) {
  if (lane.y1 >= 0 && lane.y2 < rows) return lane;
  Lane2D inside = lane;
  inside.y1 = std::max(lane.y1, 0);
  inside.y2 = std::min(lane.y2, rows - 1);
  inside.x1 = static_cast<int32_t>(std::lround(laneCentreAt(lane, inside.y1)));
  inside.x2 = static_cast<int32_t>(std::lround(laneCentreAt(lane, inside.y2)));
  return inside;
}

}  // namespace

LaneProfile laneProfile(const cv::Mat& analysed16, const cv::Mat& reduced8, const Lane2D& whole,
                        const LaneRef& ref, uint32_t channel, uint32_t radius) {
  const Lane2D lane = withinRows(whole, analysed16.rows);
  LaneProfile p;
  p.lane = ref;
  p.channel = channel;
  p.radius = radius;
  p.firstRow = lane.y1;
  p.values = CloudAnalysis::laneStripMeans(analysed16, lane);
  const int ballRadius =
      static_cast<int>(std::min<uint32_t>(radius, std::numeric_limits<int>::max() / 4));
  const std::vector<double> background =
      CloudAnalysis::rollBall(CloudAnalysis::computeLaneProfile(reduced8, lane), ballRadius);
  p.background.assign(p.values.size(), std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < background.size() && i < p.background.size(); ++i)
    p.background[i] = background[i] * 256.0;
  for (std::size_t k : bandsOfChannel(lane, channel)) {
    ProfileBand b;
    b.band = k;
    b.y1 = lane.bands[k].y1;
    b.y2 = lane.bands[k].y2;
    p.bands.push_back(b);
  }
  return p;
}

}  // namespace report
}  // namespace viraduve
