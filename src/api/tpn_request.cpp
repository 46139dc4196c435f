// The total-protein request paired with the analysis frames: which lanes each request frame
// measures, and how the measured values return to the answer's lanes.
#include "api/tpn_request.h"

#include "common/checked.h"
#include "model/conversion.h"

namespace viraduve {
namespace api {

namespace {

// The signed coordinates are cast to uint32_t before comparing, so a negative value matches its
// wrapped form: -1 matches 4294967295.
bool sameRect(const TpnRect& r, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return r.x1 == static_cast<uint32_t>(x1) && r.y1 == static_cast<uint32_t>(y1) &&
         r.x2 == static_cast<uint32_t>(x2) && r.y2 == static_cast<uint32_t>(y2);
}

// Only the four corner coordinates are compared; lane width and other fields play no part in the
// match.
bool sameLane(const CloudLane& c, const Lane2D& l) {
  return c.x1 == static_cast<uint32_t>(l.x1) && c.y1 == static_cast<uint32_t>(l.y1) &&
         c.x2 == static_cast<uint32_t>(l.x2) && c.y2 == static_cast<uint32_t>(l.y2);
}

}  // namespace

std::vector<std::vector<Lane2D>> buildWorkingFrames(const std::vector<ROI>& rois,
                                                    const std::vector<std::vector<Lane2D>>& lanes2d,
                                                    const std::vector<TpnFrame>& requestFrames) {
  // Sized to the request frames, not the ROIs, so each request frame gets a list even when nothing
  // matches it.
  std::vector<std::vector<Lane2D>> working(requestFrames.size());
  for (std::size_t a = 0; a < rois.size(); ++a) {
    const ROI& roi = rois[a];
    for (std::size_t f = 0; f < requestFrames.size(); ++f) {
      const TpnFrame& request = requestFrames[f];
      // One ROI may match several request frames, and a request frame matching several ROIs
      // collects their lanes in ROI order.
      if (!sameRect(request.analysisFrameRoi, roi.x1, roi.y1, roi.x2, roi.y2)) continue;
      for (const Lane2D& lane : at(lanes2d, a)) {
        for (const TpnLane& named : request.normalizeLanes) {
          // No break here: a lane named twice in normalizeLanes is appended twice.
          if (sameRect(named.laneRoi, lane.x1, lane.y1, lane.x2, lane.y2)) {
            working[f].push_back(lane);
          }
        }
      }
    }
  }
  return working;
}

void mergeTpnResults(const std::vector<TpnFrameResult>& results,
                     std::vector<std::vector<CloudLane>>& cloudLanes) {
  for (const TpnFrameResult& result : results) {
    for (std::size_t j = 0; j < result.lanes.size(); ++j) {
      const Lane2D& lane = result.lanes[j];
      // Every matching cloud lane in every frame is updated, not only the first match, and a later
      // result overwrites an earlier one.
      for (std::vector<CloudLane>& frameLanes : cloudLanes) {
        for (CloudLane& cloud : frameLanes) {
          if (!sameLane(cloud, lane)) continue;
          cloud.norm_factor = at(result.normFactor, j);
          cloud.lane_volume = at(result.laneVolume, j);
          cloud.lane_background_volume = at(result.laneBackgroundVolume, j);
          cloud.lane_adjusted_volume = at(result.laneAdjustedVolume, j);
          // The band list takes the measured lane's length and keeps old records by position. With
          // 3 old bands and 2 measured, the result is 2 merged bands; with 4 measured, band 3
          // starts from a default CloudBand.
          std::vector<CloudBand> bands(lane.bands.size());
          for (std::size_t k = 0; k < bands.size(); ++k) {
            if (k < cloud.bands.size()) bands[k] = cloud.bands[k];
            mergeBand(lane.bands[k], bands[k]);
          }
          cloud.bands = std::move(bands);
        }
      }
    }
  }
}

}  // namespace api
}  // namespace viraduve
