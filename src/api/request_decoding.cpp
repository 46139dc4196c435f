// Request JSON into exchange and working records. Every key goes through JsonCpp's own
// conversions on const values: a missing key reads as null (0, false, ""), a refused
// conversion or a key lookup in a non-object throws the JSON library's error.
#include "api/request_decoding.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "common/log.h"
#include "model/conversion.h"

namespace viraduve {
namespace api {

namespace {

using Json::ArrayIndex;

// The reciprocal gamma of the inverted display, rounded half away from zero to two decimals.
// Worked in double, the width the record stores: 0.8 (read as float) gives 1.25, 3.0 gives 0.33.
double invertedGamma(double gamma) { return std::round(1.0 / gamma * 100.0) / 100.0; }

// Gamma is read as a float and then widened, so the stored value carries float rounding before
// invertedGamma rounds it to two decimals. Background inversion is stored as 1 or 0 from a JSON
// boolean.
CloudImageParam decodeImageParam(const Json::Value& e) {
  CloudImageParam p;
  p.img_angle = e["img_angle"].asDouble();
  p.img_gamma = static_cast<double>(e["img_gamma"].asFloat());
  p.brightness = e["brightness"].asInt();
  p.img_invert = e["img_invert"].asBool();
  p.img_max = e["img_max"].asInt();
  p.img_min = e["img_min"].asInt();
  p.r = e["r"].asInt();
  p.g = e["g"].asInt();
  p.b = e["b"].asInt();
  p.img_flip_h = e["img_flip_h"].asBool();
  p.img_flip_v = e["img_flip_v"].asBool();
  p.saturation = e["saturation"].asBool();
  p.backgroundInverted = e["backgroundInverted"].asBool() ? 1 : 0;
  p.auto_contrast = e["auto_contrast"].asBool();
  p.channelAppMode = toChannelType(e["channelAppMode"].asString());
  p.digitalZoom = e["digitalZoom"].asDouble();
  p.opticalZoom = e["opticalZoom"].asDouble();
  p.binning = e["binning"].asInt();
  p.backgroundDetection = e["backgroundDetection"].asString();
  // An inverted channel mirrors its display window in the 0 to 65535 range and swaps the two ends,
  // so min stays below max. For example, min 100 and max 60000 become min 5535 and max 65435. Both
  // old values are saved first because both fields are overwritten.
  if (p.img_invert) {
    const int32_t oldMin = p.img_min;
    const int32_t oldMax = p.img_max;
    p.img_max = 65535 - oldMin;
    p.img_min = 65535 - oldMax;
    // For example, gamma 0.8 becomes 1.25 and gamma 3.0 becomes 0.33.
    p.img_gamma = invertedGamma(p.img_gamma);
  }
  return p;
}

// Identifiers are kept only when the request names one.
void keepIfNotEmpty(const Json::Value& v, std::string& target) {
  std::string text = v.asString();
  if (!text.empty()) target = std::move(text);
}

// The frame's four corner points are read as unsigned values. When uid is missing or empty, the
// frame keeps the default uid that CloudFrame holds.
CloudFrame decodeFrameFields(const Json::Value& frame) {
  CloudFrame f;
  f.x1 = frame["x1"].asUInt();
  f.y1 = frame["y1"].asUInt();
  f.x2 = frame["x2"].asUInt();
  f.y2 = frame["y2"].asUInt();
  f.x3 = frame["x3"].asUInt();
  f.y3 = frame["y3"].asUInt();
  f.x4 = frame["x4"].asUInt();
  f.y4 = frame["y4"].asUInt();
  const Json::Value& sensitivity = frame["sensitivity"];
  // A missing sensitivity key reads as null, whose size is 0, so the list stays empty. Entries are
  // kept in document order.
  for (ArrayIndex i = 0; i < sensitivity.size(); ++i) {
    const Json::Value& s = sensitivity[i];
    SensitivityEntry entry;
    entry.channel = s["channel"].asUInt();
    entry.value = s["value"].asUInt();
    f.sensitivity.push_back(entry);
  }
  keepIfNotEmpty(frame["uid"], f.uid);
  return f;
}

// Every measure is read as a double. A missing key gives 0.
CloudBand decodeBand(const Json::Value& b) {
  CloudBand band;
  band.x1 = b["x1"].asUInt();
  band.y1 = b["y1"].asUInt();
  band.x2 = b["x2"].asUInt();
  band.y2 = b["y2"].asUInt();
  band.channel = b["channel"].asUInt();
  band.band_s_x = b["band_s_x"].asDouble();
  band.band_s_y = b["band_s_y"].asDouble();
  band.band_s_x_raw = b["band_s_x_raw"].asDouble();
  band.area = b["area"].asDouble();
  band.volume = b["volume"].asDouble();
  band.density = b["density"].asDouble();
  band.median_intensity = b["median_intensity"].asDouble();
  band.rf = b["rf"].asDouble();
  band.purity_band = b["purity_band"].asDouble();
  band.purity_lane = b["purity_lane"].asDouble();
  band.local_bg_volume = b["local_bg_volume"].asDouble();
  band.local_bg_density = b["local_bg_density"].asDouble();
  band.global_bg_volume = b["global_bg_volume"].asDouble();
  band.global_bg_density = b["global_bg_density"].asDouble();
  band.rolling_bg_volume = b["rolling_bg_volume"].asDouble();
  band.rolling_bg_density = b["rolling_bg_density"].asDouble();
  keepIfNotEmpty(b["uid"], band.uid);
  return band;
}

// The lane's own fields sit under "lane", while its bands sit beside them under "bands". The bands
// are kept in document order.
CloudLane decodeLane(const Json::Value& entry) {
  CloudLane lane;
  const Json::Value& l = entry["lane"];
  lane.x1 = l["x1"].asUInt();
  lane.y1 = l["y1"].asUInt();
  lane.x2 = l["x2"].asUInt();
  lane.y2 = l["y2"].asUInt();
  lane.width = l["width"].asUInt();
  lane.update_flag = l["update_flag"].asBool();
  lane.annotateText = l["annotateText"].asString();
  lane.norm_factor = l["norm_factor"].asDouble();
  lane.lane_volume = l["lane_volume"].asDouble();
  lane.lane_background_volume = l["lane_background_volume"].asDouble();
  lane.lane_adjusted_volume = l["lane_adjusted_volume"].asDouble();
  keepIfNotEmpty(l["uid"], lane.uid);
  const Json::Value& bands = entry["bands"];
  logLine("Band size : ", bands.size());
  for (ArrayIndex k = 0; k < bands.size(); ++k) lane.bands.push_back(decodeBand(bands[k]));
  return lane;
}

}  // namespace

// New records are appended. Only the records added by this call, from index first onward, are
// converted, so earlier records are not converted a second time. For example, with 2 records
// already present and 3 in paras, indexes 2 to 4 are converted and params gains 3 entries.
void decodeImageParas(const Json::Value& paras, std::vector<CloudImageParam>& cloudParams,
                      std::vector<ImageParam>& params) {
  const std::size_t first = cloudParams.size();
  for (ArrayIndex i = 0; i < paras.size(); ++i) cloudParams.push_back(decodeImageParam(paras[i]));
  for (std::size_t i = first; i < cloudParams.size(); ++i) {
    params.push_back(toImageParam(cloudParams[i]));
  }
}

// The four lists in analysis grow together, so index i in rois, lanes2d, cloudFrames and
// cloudLanes names the same frame. Each Lane2D is built from its CloudLane as soon as that lane is
// decoded.
void decodeFrame(const Json::Value& frame, Analysis& analysis) {
  CloudFrame cloudFrame = decodeFrameFields(frame);
  const ROI roi = toROI(cloudFrame);
  const Json::Value& roiList = frame["roiList"];
  logLine("laneSize : ", roiList.size());
  std::vector<CloudLane> frameLanes;
  std::vector<Lane2D> frameLanes2d;
  for (ArrayIndex j = 0; j < roiList.size(); ++j) {
    frameLanes.push_back(decodeLane(roiList[j]));
    frameLanes2d.push_back(toLane2D(frameLanes.back()));
  }
  analysis.rois.push_back(roi);
  analysis.lanes2d.push_back(std::move(frameLanes2d));
  analysis.cloudFrames.push_back(std::move(cloudFrame));
  analysis.cloudLanes.push_back(std::move(frameLanes));
}

// Only rois and cloudFrames grow here. lanes2d and cloudLanes are left unchanged.
void decodeFrameOnly(const Json::Value& frame, Analysis& analysis) {
  CloudFrame cloudFrame = decodeFrameFields(frame);
  analysis.rois.push_back(toROI(cloudFrame));
  analysis.cloudFrames.push_back(std::move(cloudFrame));
}

void decodeFrameList(const Json::Value& array, Analysis& analysis) {
  logLine("analysisFrame List Size: ", array.size());
  // An element without analysisFrame gives a null frame. That frame is still added, with every
  // coordinate 0 and no lanes.
  for (ArrayIndex i = 0; i < array.size(); ++i) decodeFrame(array[i]["analysisFrame"], analysis);
}

// Circle regions read a centre and a radius, and other regions read two corners. The fields of the
// shape not chosen keep their CloudRegion defaults. After the loop, all of cloudRegions is
// converted and appended to regions2d, including any entries it held before the call.
void decodeRegions(const Json::Value& regionArray, std::vector<Region2D>& regions2d,
                   std::vector<CloudRegion>& cloudRegions) {
  for (ArrayIndex i = 0; i < regionArray.size(); ++i) {
    const Json::Value& e = regionArray[i];
    CloudRegion r;
    r.circle_b = e["circle_b"].asBool();
    r.channel = e["channel"].asUInt();
    keepIfNotEmpty(e["uid"], r.uid);
    keepIfNotEmpty(e["regionName"], r.name);
    keepIfNotEmpty(e["regionRefName"], r.refName);
    r.bgColor = e["bg_color"].asString();
    if (r.circle_b) {
      r.x = e["x"].asUInt();
      r.y = e["y"].asUInt();
      r.circle_radius = e["circle_radius"].asUInt();
    } else {
      r.x1 = e["x1"].asUInt();
      r.y1 = e["y1"].asUInt();
      r.x2 = e["x2"].asUInt();
      r.y2 = e["y2"].asUInt();
    }
    r.backgroundCorrected = e["bg_corrected"].asBool();
    cloudRegions.push_back(std::move(r));
  }
  for (const Region2D& r : toRegion2DList(cloudRegions)) regions2d.push_back(r);
}

namespace {

// x1 of the first frame whose uid names frameId; 0 when no frame does.
int32_t markerFrameX(const std::string& frameId, const std::vector<CloudFrame>& cloudFrames) {
  for (const CloudFrame& f : cloudFrames) {
    // The uid comparison ignores case.
    if (equalsNoCase(f.uid, frameId)) return static_cast<int32_t>(f.x1);
  }
  return 0;
}

// Middle row of the first band whose uid names bandId (frames, lanes, bands in order);
// 0 when no band does. Worked in signed arithmetic so that a box given bottom-up still
// yields its middle instead of a wrapped unsigned difference.
int32_t markerBandY(const std::string& bandId,
                    const std::vector<std::vector<CloudLane>>& cloudLanes) {
  for (const std::vector<CloudLane>& lanes : cloudLanes) {
    for (const CloudLane& lane : lanes) {
      for (const CloudBand& band : lane.bands) {
        if (!equalsNoCase(band.uid, bandId)) continue;
        const int64_t y1 = band.y1;
        const int64_t y2 = band.y2;
        // Division truncates toward zero. For example, y1 40 and y2 10 give 40 + (-30)/2 = 25, and
        // y1 10 and y2 15 give 12.
        return static_cast<int32_t>(y1 + (y2 - y1) / 2);
      }
    }
  }
  return 0;
}

}  // namespace

// Each marker frame yields one map. Each marker band adds the point (frame x1, band middle row)
// under its weight, so bands sharing a weight are listed together. An unmatched frame or band id
// gives 0 for that coordinate. Band ids are searched across the lanes of every frame, not only the
// marker's own frame.
std::vector<MarkerWeightMap> decodeMarkerWeights(
    const Json::Value& array, const std::vector<CloudFrame>& cloudFrames,
    const std::vector<std::vector<CloudLane>>& cloudLanes) {
  std::vector<MarkerWeightMap> maps;
  for (ArrayIndex i = 0; i < array.size(); ++i) {
    const Json::Value& markerFrame = array[i];
    const int32_t frameX = markerFrameX(markerFrame["frameId"].asString(), cloudFrames);
    MarkerWeightMap map;
    const Json::Value& markerLanes = markerFrame["mwMarkerLane"];
    for (ArrayIndex j = 0; j < markerLanes.size(); ++j) {
      const Json::Value& markerBands = markerLanes[j]["mwMarkerBand"];
      for (ArrayIndex k = 0; k < markerBands.size(); ++k) {
        const Json::Value& markerBand = markerBands[k];
        const int32_t bandY = markerBandY(markerBand["bandId"].asString(), cloudLanes);
        const float weight = markerBand["mwMarkerWt"].asFloat();
        map[weight].emplace_back(frameX, bandY);
      }
    }
    maps.push_back(std::move(map));
  }
  return maps;
}

// The vertical range comes from the first lane only: the y1 of laneVolTop and the y2 of
// laneVolBottom. When normalizeLanes is missing or empty, lanes[0u] reads as null and the range is
// 0 to 0.
std::vector<TpnFrame> decodeTpnFrameList(const Json::Value& frameList) {
  std::vector<TpnFrame> frames;
  for (Json::ArrayIndex i = 0; i < frameList.size(); ++i) {
    const Json::Value& f = frameList[i];
    TpnFrame frame;
    frame.analysisFrameRoi = decodeBox<TpnRect>(f["analysisFrameRoi"]);
    frame.uid = f["uid"].asString();
    frame.channel = f["channel"].asUInt();
    const Json::Value& lanes = f["normalizeLanes"];
    frame.verticalRange[0] = lanes[0u]["laneVolTop"]["y1"].asUInt();
    frame.verticalRange[1] = lanes[0u]["laneVolBottom"]["y2"].asUInt();
    for (Json::ArrayIndex j = 0; j < lanes.size(); ++j) {
      TpnLane lane;
      lane.uid = lanes[j]["uid"].asString();
      lane.laneRoi = decodeBox<TpnRect>(lanes[j]["laneRoi"]);
      frame.normalizeLanes.push_back(lane);
    }
    frames.push_back(frame);
  }
  return frames;
}

// One setting is made per list element, in list order. Missing keys give channel 0 and radius 0.
std::vector<CloudAnalysis::RollingBallSetting> decodeRollingBallSettings(const Json::Value& list) {
  std::vector<CloudAnalysis::RollingBallSetting> settings;
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    CloudAnalysis::RollingBallSetting s;
    s.channel = list[i]["channel"].asUInt();
    s.radius = list[i]["radius"].asUInt();
    settings.push_back(s);
  }
  return settings;
}

BackgroundRegion decodeBackgroundRegion(const Json::Value& bg) {
  BackgroundRegion region;
  // A missing or false circle_b gives a rectangle. Each coordinate is read as unsigned and then
  // cast to int32_t.
  if (!bg["circle_b"].asBool()) {
    region.kind = BackgroundRegion::Kind::Rectangle;
    region.rect.x1 = static_cast<int32_t>(bg["x1"].asUInt());
    region.rect.y1 = static_cast<int32_t>(bg["y1"].asUInt());
    region.rect.x2 = static_cast<int32_t>(bg["x2"].asUInt());
    region.rect.y2 = static_cast<int32_t>(bg["y2"].asUInt());
  } else {
    region.kind = BackgroundRegion::Kind::Circle;
    region.circle.x = static_cast<int32_t>(bg["x"].asUInt());
    region.circle.y = static_cast<int32_t>(bg["y"].asUInt());
    region.circle.radius = static_cast<int32_t>(bg["circle_radius"].asUInt());
  }
  return region;
}

}  // namespace api
}  // namespace viraduve
