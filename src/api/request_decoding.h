// Decoders from request JSON to exchange and working records.
#pragma once

#include <vector>

#include <json/json.h>

#include "api/analysis.h"
#include "api/tpn_request.h"
#include "pipeline/CloudAnalysis.h"
#include "viraduve/records.h"

namespace viraduve {
namespace api {

// A box of four unsigned values "x1", "x2", "y1", "y2" (read in that order).
template <class Box>
Box decodeBox(const Json::Value& v) {
  Box b;
  b.x1 = v["x1"].asUInt();
  b.x2 = v["x2"].asUInt();
  b.y1 = v["y1"].asUInt();
  b.y2 = v["y2"].asUInt();
  return b;
}

void decodeImageParas(const Json::Value& paras, std::vector<CloudImageParam>& cloudParams,
                      std::vector<ImageParam>& params);
// One frame object (the value of "analysisFrame"), appended to the four lists of analysis.
void decodeFrame(const Json::Value& frame, Analysis& analysis);
// Only the frame fields of a frame object (CloudFrame and its ROI), no lanes.
void decodeFrameOnly(const Json::Value& frame, Analysis& analysis);
// A root array of {"analysisFrame": frame object}.
void decodeFrameList(const Json::Value& array, Analysis& analysis);
void decodeRegions(const Json::Value& regionArray, std::vector<Region2D>& regions2d,
                   std::vector<CloudRegion>& cloudRegions);
std::vector<MarkerWeightMap> decodeMarkerWeights(
    const Json::Value& array, const std::vector<CloudFrame>& cloudFrames,
    const std::vector<std::vector<CloudLane>>& cloudLanes);

// The "frameList" array of the total-protein request.
std::vector<TpnFrame> decodeTpnFrameList(const Json::Value& frameList);

// The "rollingBall" array of a frame object: the radius per channel.
std::vector<CloudAnalysis::RollingBallSetting> decodeRollingBallSettings(const Json::Value& list);

// The global background of a region analysis: the whole image when the host sends no
// background region, else the rectangle or circle of "bgRegion".
struct BackgroundRegion {
  enum class Kind { WholeImage, Rectangle, Circle };
  Kind kind = Kind::WholeImage;
  ROI rect;
  Circle circle;
};
// The value of "bgRegion": a circle when "circle_b" is true, else a rectangle.
BackgroundRegion decodeBackgroundRegion(const Json::Value& bg);

}  // namespace api
}  // namespace viraduve
