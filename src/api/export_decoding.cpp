// Decoding of the export-only request documents.
#include "api/export_decoding.h"

#include "api/request_decoding.h"
#include "common/log.h"

namespace viraduve {
namespace api {

using namespace Export;

namespace {

// Each key is read from the lane object in turn; a missing key reads as a null value, whose
// conversions give an empty uid.
TpnExportLane decodeTpnLane(const Json::Value& lane) {
  TpnExportLane l;
  l.laneVolTop = decodeBox<LaneVolumeBox>(lane["laneVolTop"]);
  l.uid = lane["uid"].asString();
  l.laneVolBottom = decodeBox<LaneVolumeBox>(lane["laneVolBottom"]);
  return l;
}

// A null or missing lanes value has size 0, so it decodes to an empty list.
std::vector<TpnExportLane> decodeTpnLanes(const Json::Value& lanes) {
  std::vector<TpnExportLane> out;
  for (Json::ArrayIndex i = 0; i < lanes.size(); ++i) out.push_back(decodeTpnLane(lanes[i]));
  return out;
}

// The corners come from the nested "roi" object, the rest from the annotation itself.
Annotation decodeAnnotation(const Json::Value& v) {
  Annotation a;
  const Json::Value& roi = v["roi"];
  a.x1 = roi["x1"].asInt();
  a.y1 = roi["y1"].asInt();
  a.x2 = roi["x2"].asInt();
  a.y2 = roi["y2"].asInt();
  // The angle is scaled by -57.29578, so its sign flips: 0.5 becomes about -28.65.
  a.angle = v["angle"].asFloat() * -57.29578f;
  a.type = v["type"].asString();
  a.textColor = v["textColor"].asString();
  a.exportTextSize = v["exportTextSize"].asInt();
  a.fillColor = v["fillColor"].asString();
  const Json::Value& text = v["text"];
  // Each element of "text" becomes one line; a missing "text" leaves the list empty.
  for (Json::ArrayIndex i = 0; i < text.size(); ++i) a.text.push_back(text[i].asString());
  return a;
}

}  // namespace

// get() returns the default only for a missing key; a key that is present but of the wrong kind
// still raises the JSON library's error.
ExportAttributes decodeExportAttributes(const Json::Value& attribute) {
  ExportAttributes e;
  e.exportLayers = attribute.get("exportLayers", false).asBool();
  e.format = attribute.get("format", 0u).asUInt();
  e.channelSelection = attribute.get("channelSelection", 0u).asUInt();
  e.dpi = attribute.get("dpi", 0u).asUInt();
  e.height = attribute.get("height", 0.0f).asFloat();
  e.width = attribute.get("width", 0.0f).asFloat();
  e.exportAnnotation = attribute.get("exportAnnotation", false).asBool();
  e.exportMarkers = attribute.get("exportMarkers", false).asBool();
  return e;
}

// One ChannelAnnotations per array element, each holding its "channel" and the decoded entries of
// its "Annotation" list.
std::vector<ChannelAnnotations> decodeAnnotations(const Json::Value& array) {
  std::vector<ChannelAnnotations> out;
  for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
    const Json::Value& entry = array[i];
    ChannelAnnotations c;
    c.channel = entry["channel"].asUInt();
    const Json::Value& list = entry["Annotation"];
    for (Json::ArrayIndex j = 0; j < list.size(); ++j) c.annotations.push_back(decodeAnnotation(list[j]));
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<uint32_t> decodeOverlayList(const Json::Value& array) {
  std::vector<uint32_t> out;
  for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
    out.push_back(array[i].asUInt());
    // The value is logged after it has been converted, so a refused element is never logged.
    logLine("overlayList[", i, "]: ", out.back());
  }
  return out;
}

std::vector<std::string> decodeTextList(const Json::Value& array) {
  std::vector<std::string> out;
  for (Json::ArrayIndex i = 0; i < array.size(); ++i) out.push_back(array[i].asString());
  return out;
}

// Each frame names its reference lane once and lists its normalised and excluded lanes, all
// decoded by the same lane reader.
std::vector<TpnExportFrame> decodeTpnExportFrames(const Json::Value& array) {
  std::vector<TpnExportFrame> out;
  for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
    const Json::Value& v = array[i];
    TpnExportFrame f;
    f.uid = v["uid"].asString();
    f.channel = v["channel"].asUInt();
    f.referanceLane = decodeTpnLane(v["referanceLane"]);
    f.normalizeLanes = decodeTpnLanes(v["normalizeLanes"]);
    f.excludedLanes = decodeTpnLanes(v["excludedLanes"]);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace api
}  // namespace viraduve
