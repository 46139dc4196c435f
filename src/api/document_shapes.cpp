// The request documents as the decoders read them. Each shape lists the keys of an object in
// the order a decoder reads them, with the conversion it applies (asInt, asUInt, ...); lists are
// read by index, and a few keys are read only when a flag of the same object says so (circle or
// rectangle). Walking a document along its shape performs the same Json::Value operations as
// the decoder, so the first refusal is the decoder's, now with its place in the document.
#include "api/document_shapes.h"

#include <cstddef>
#include <string>
#include <vector>

namespace viraduve {
namespace api {

namespace {

// How a walk reads one value. The scalar kinds name the jsoncpp conversion the decoder applies;
// the others say how to step into a container.
enum class Read { Int, UInt, Double, Float, Bool, Text, Object, List, FirstElement, ListOrObject };

// Declared first because a Member points at the Shape of its value.
struct Shape;

// One key of an object shape, paired with the shape its value is walked along.
struct Member {
  const char* key;
  const Shape* shape;
  // Read only when the boolean member `when` of the same object reads as `whenValue`.
  const char* when = nullptr;
  // kCircle uses true and kRectangle false on the same "circle_b" flag, so exactly one of the two
  // groups is walked for each region or background.
  bool whenValue = true;
};

// A node of a document's shape. Shapes refer to one another by pointer, and each points only at
// namespace-scope shapes defined above it, which live for the whole program.
struct Shape {
  Read read;
  std::vector<Member> members;     // Object
  const Shape* element = nullptr;  // List, FirstElement; the list form of ListOrObject
  const Shape* single = nullptr;   // the object form of ListOrObject
};

// Builders for four of the forms; ListOrObject is spelled out where it is used.
Shape scalar(Read read) { return Shape{read, {}, nullptr, nullptr}; }
Shape object(std::vector<Member> members) { return Shape{Read::Object, std::move(members), nullptr, nullptr}; }
Shape listOf(const Shape& element) { return Shape{Read::List, {}, &element, nullptr}; }
Shape firstOf(const Shape& element) { return Shape{Read::FirstElement, {}, &element, nullptr}; }

// The scalar shapes, shared by every member that converts the same way.
const Shape kInt = scalar(Read::Int);
const Shape kUInt = scalar(Read::UInt);
const Shape kDouble = scalar(Read::Double);
const Shape kFloat = scalar(Read::Float);
const Shape kBool = scalar(Read::Bool);
const Shape kText = scalar(Read::Text);

// Image parameters.
const Shape kImageParam = object({
    {"img_angle", &kDouble}, {"img_gamma", &kFloat}, {"brightness", &kInt},
    {"img_invert", &kBool}, {"img_max", &kInt}, {"img_min", &kInt}, {"r", &kInt}, {"g", &kInt},
    {"b", &kInt}, {"img_flip_h", &kBool}, {"img_flip_v", &kBool}, {"saturation", &kBool},
    {"backgroundInverted", &kBool}, {"auto_contrast", &kBool}, {"channelAppMode", &kText},
    {"digitalZoom", &kDouble}, {"opticalZoom", &kDouble}, {"binning", &kInt},
    {"backgroundDetection", &kText}});
const Shape kImageParamList = listOf(kImageParam);
// The image-parameters document: its ImageParas list, with each entry walked along kImageParam.
const Shape kImageParas = object({{"ImageParas", &kImageParamList}});

// Analysis frames.
const Shape kSensitivity = object({{"channel", &kUInt}, {"value", &kUInt}});
const Shape kSensitivityList = listOf(kSensitivity);
// The members every analysis frame starts with. concat copies them, so each frame variant below
// can add its lists after them in decoder order.
const std::vector<Member> kFrameFields = {
    {"x1", &kUInt}, {"y1", &kUInt}, {"x2", &kUInt}, {"y2", &kUInt}, {"x3", &kUInt},
    {"y3", &kUInt}, {"x4", &kUInt}, {"y4", &kUInt}, {"sensitivity", &kSensitivityList},
    {"uid", &kText}};
const Shape kBand = object({
    {"x1", &kUInt}, {"y1", &kUInt}, {"x2", &kUInt}, {"y2", &kUInt}, {"channel", &kUInt},
    {"band_s_x", &kDouble}, {"band_s_y", &kDouble}, {"band_s_x_raw", &kDouble},
    {"area", &kDouble}, {"volume", &kDouble}, {"density", &kDouble},
    {"median_intensity", &kDouble}, {"rf", &kDouble}, {"purity_band", &kDouble},
    {"purity_lane", &kDouble}, {"local_bg_volume", &kDouble}, {"local_bg_density", &kDouble},
    {"global_bg_volume", &kDouble}, {"global_bg_density", &kDouble},
    {"rolling_bg_volume", &kDouble}, {"rolling_bg_density", &kDouble}, {"uid", &kText}});
const Shape kBandList = listOf(kBand);
const Shape kLane = object({
    {"x1", &kUInt}, {"y1", &kUInt}, {"x2", &kUInt}, {"y2", &kUInt}, {"width", &kUInt},
    {"update_flag", &kBool}, {"annotateText", &kText}, {"norm_factor", &kDouble},
    {"lane_volume", &kDouble}, {"lane_background_volume", &kDouble},
    {"lane_adjusted_volume", &kDouble}, {"uid", &kText}});
// A roiList entry pairs a lane with its own band list.
const Shape kLaneEntry = object({{"lane", &kLane}, {"bands", &kBandList}});
const Shape kLaneEntryList = listOf(kLaneEntry);
const Shape kRollingBall = object({{"channel", &kUInt}, {"radius", &kUInt}});
const Shape kRollingBallList = listOf(kRollingBall);

// Takes a by value, so the shared member lists are copied and never extended in place.
std::vector<Member> concat(std::vector<Member> a, const std::vector<Member>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Three frame variants: bare frame fields, with roiList, and with roiList followed by rollingBall.
// shapeOf picks one by the calling function.
const Shape kFrameOnly = object(kFrameFields);
const Shape kFrame = object(concat(kFrameFields, {{"roiList", &kLaneEntryList}}));
const Shape kRollingFrame =
    object(concat(kFrameFields, {{"roiList", &kLaneEntryList}, {"rollingBall", &kRollingBallList}}));
const Shape kFrameDocument = object({{"analysisFrame", &kFrame}});
const Shape kFrameOnlyDocument = object({{"analysisFrame", &kFrameOnly}});
const Shape kRollingFrameDocument = object({{"analysisFrame", &kRollingFrame}});
const Shape kFrameList = listOf(kFrameDocument);
// A total-protein frame document may be one frame object or a list of them; the walk chooses by
// whether the value is an array.
const Shape kFrameListOrOne{Read::ListOrObject, {}, &kFrameList, &kFrameDocument};

// Regions and the background region.
const std::vector<Member> kCircle = {
    {"x", &kUInt, "circle_b", true}, {"y", &kUInt, "circle_b", true},
    {"circle_radius", &kUInt, "circle_b", true}};
const std::vector<Member> kRectangle = {
    {"x1", &kUInt, "circle_b", false}, {"y1", &kUInt, "circle_b", false},
    {"x2", &kUInt, "circle_b", false}, {"y2", &kUInt, "circle_b", false}};
// A region reads its flag, names and colour first, then whichever of circle or rectangle the flag
// selects, and bg_corrected last.
const Shape kRegion = object(concat(
    concat({{"circle_b", &kBool}, {"channel", &kUInt}, {"uid", &kText}, {"regionName", &kText},
            {"regionRefName", &kText}, {"bg_color", &kText}},
           concat(kCircle, kRectangle)),
    {{"bg_corrected", &kBool}}));
const Shape kRegionList = listOf(kRegion);
const Shape kRegions = object({{"region_list", &kRegionList}});
// The background region reads rectangle members before circle ones, unlike a region. The order
// decides which refusal is met first, so it follows the decoder.
const Shape kBackground = object(concat({{"circle_b", &kBool}}, concat(kRectangle, kCircle)));
const Shape kBackgroundRegion = object({{"bgRegion", &kBackground}});

// Total-protein request.
const Shape kRect = object({{"x1", &kUInt}, {"x2", &kUInt}, {"y1", &kUInt}, {"y2", &kUInt}});
const Shape kTop = object({{"y1", &kUInt}});
const Shape kBottom = object({{"y2", &kUInt}});
const Shape kVerticalRange = object({{"laneVolTop", &kTop}, {"laneVolBottom", &kBottom}});
const Shape kFirstVerticalRange = firstOf(kVerticalRange);
const Shape kNormalizeLane = object({{"uid", &kText}, {"laneRoi", &kRect}});
const Shape kNormalizeLaneList = listOf(kNormalizeLane);
// normalizeLanes is walked twice: first its [0] entry for laneVolTop.y1 and laneVolBottom.y2, then
// every entry for uid and laneRoi. A refusal path can therefore read
// frameList[1].normalizeLanes[0].laneVolTop.y1.
const Shape kTpnFrame = object({{"analysisFrameRoi", &kRect},
                                {"uid", &kText},
                                {"channel", &kUInt},
                                {"normalizeLanes", &kFirstVerticalRange},
                                {"normalizeLanes", &kNormalizeLaneList}});
const Shape kTpnFrameList = listOf(kTpnFrame);
const Shape kTpnRequest = object({{"frameList", &kTpnFrameList}});

// Export documents.
const Shape kExportAttribute = object({
    {"exportLayers", &kBool}, {"format", &kUInt}, {"channelSelection", &kUInt},
    {"dpi", &kUInt}, {"height", &kFloat}, {"width", &kFloat}, {"exportAnnotation", &kBool},
    {"exportMarkers", &kBool}});
const Shape kExportAttributes = object({{"exportAttribute", &kExportAttribute}});
const Shape kAnnotationBox = object({{"x1", &kInt}, {"y1", &kInt}, {"x2", &kInt}, {"y2", &kInt}});
const Shape kTextList = listOf(kText);
const Shape kAnnotation = object({
    {"roi", &kAnnotationBox}, {"angle", &kFloat}, {"type", &kText}, {"textColor", &kText},
    {"exportTextSize", &kInt}, {"fillColor", &kText}, {"text", &kTextList}});
const Shape kAnnotationList = listOf(kAnnotation);
const Shape kChannelAnnotations = object({{"channel", &kUInt}, {"Annotation", &kAnnotationList}});
const Shape kChannelAnnotationsList = listOf(kChannelAnnotations);
const Shape kAnnotations = object({{"annotationAttribute", &kChannelAnnotationsList}});
const Shape kUIntList = listOf(kUInt);
const Shape kOverlayList = object({{"overlayList", &kUIntList}});
const Shape kTpnExportLane =
    object({{"laneVolTop", &kRect}, {"uid", &kText}, {"laneVolBottom", &kRect}});
const Shape kTpnExportLaneList = listOf(kTpnExportLane);
const Shape kTpnExportFrame = object({{"uid", &kText},
                                      {"channel", &kUInt},
                                      {"referanceLane", &kTpnExportLane},
                                      {"normalizeLanes", &kTpnExportLaneList},
                                      {"excludedLanes", &kTpnExportLaneList}});
const Shape kTpnExportFrames = listOf(kTpnExportFrame);
const Shape kMarkerBand = object({{"bandId", &kText}, {"mwMarkerWt", &kFloat}});
const Shape kMarkerBandList = listOf(kMarkerBand);
const Shape kMarkerLane = object({{"mwMarkerBand", &kMarkerBandList}});
const Shape kMarkerLaneList = listOf(kMarkerLane);
const Shape kMarkerFrame = object({{"frameId", &kText}, {"mwMarkerLane", &kMarkerLaneList}});
const Shape kMarkerFrameList = listOf(kMarkerFrame);
const Shape kMarkers = object({{"mwMarkerFrame", &kMarkerFrameList}});

// Picks a shape by the document's name; for the analysis-frame documents the function name also
// decides. An unknown name gives null, and then no place is reported.
const Shape* shapeOf(const std::string& function, const std::string& document) {
  if (document == "image parameters") return &kImageParas;
  if (document == "analysis frame" || document == "analysis frames") {
    if (function == "getCustomAnalysisFrame") return &kFrameOnlyDocument;
    if (function == "getRollingBallOnAnalysedData") return &kRollingFrameDocument;
    if (function == "getTPNAnalysisData") return &kFrameListOrOne;
    if (function == "convertAndExportImage") return &kFrameList;
    return &kFrameDocument;
  }
  if (document == "regions") return &kRegions;
  if (document == "background region") return &kBackgroundRegion;
  if (document == "total-protein request") return &kTpnRequest;
  if (document == "export attributes") return &kExportAttributes;
  if (document == "annotations") return &kAnnotations;
  if (document == "overlay list") return &kOverlayList;
  if (document == "text list") return &kTextList;
  if (document == "total-protein frames") return &kTpnExportFrames;
  if (document == "marker weights") return &kMarkers;
  return nullptr;
}

// Follows shape through v, converting every value as its decoder does; the first refusal
// propagates with `refused` pointing at the value (or at the container a lookup refused).
void walk(const Json::Value& v, const Shape& shape, std::string& path, const Json::Value*& refused) {
  // Until a child is entered, a refusal belongs to v itself: either its conversion or a key or
  // index lookup on it.
  refused = &v;
  switch (shape.read) {
    case Read::Int: v.asInt(); return;
    case Read::UInt: v.asUInt(); return;
    case Read::Double: v.asDouble(); return;
    case Read::Float: v.asFloat(); return;
    case Read::Bool: v.asBool(); return;
    case Read::Text: v.asString(); return;
    case Read::Object:
      for (const Member& m : shape.members) {
        // The flag is read before the path grows, so a flag that fails to convert is reported at
        // the object. A skipped member adds nothing to the path.
        if (m.when != nullptr && v[m.when].asBool() != m.whenValue) continue;
        const Json::Value& child = v[m.key];
        // The path is extended for the child and cut back to mark afterwards, so sibling keys
        // never accumulate. Walking x1 and then y1 under roiList[0].lane gives roiList[0].lane.x1,
        // then roiList[0].lane.y1.
        const std::size_t mark = path.size();
        if (!path.empty()) path += '.';
        path += m.key;
        walk(child, *m.shape, path, refused);
        path.resize(mark);
        // Once a child is done, refused points back at this object, so a failing lookup of the
        // next key is not blamed on the previous child.
        refused = &v;
      }
      return;
    case Read::List:
      // size() is zero for a null value, so an absent list is walked as empty.
      for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        const Json::Value& child = v[i];
        const std::size_t mark = path.size();
        path += "[" + std::to_string(i) + "]";
        walk(child, *shape.element, path, refused);
        path.resize(mark);
        refused = &v;
      }
      return;
    case Read::FirstElement: {
      // Index 0 is looked up even on an empty or absent list, and the walk then follows the
      // element shape into whatever that lookup returns.
      const Json::Value& child = v[Json::ArrayIndex(0)];
      const std::size_t mark = path.size();
      path += "[0]";
      walk(child, *shape.element, path, refused);
      path.resize(mark);
      return;
    }
    case Read::ListOrObject:
      // No path step is added: the list or the single object is walked at the same place.
      walk(v, v.isArray() ? *shape.element : *shape.single, path, refused);
      return;
  }
}

// One-line JSON of the refused value, kept to 60 characters. A 75-character text becomes its first
// 57 characters plus "...", which is exactly 60.
std::string compactValue(const Json::Value& v) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, v);
  constexpr std::size_t kLimit = 60;
  if (text.size() > kLimit) text = text.substr(0, kLimit - 3) + "...";
  return text;
}

}  // namespace

// Re-walks root along the document's shape and reports the path and value of the first refusal. It
// does so only when that refusal's message equals what; otherwise, or for an unknown document, the
// result is empty.
RefusedValue findRefusedValue(const std::string& function, const std::string& document,
                              const Json::Value& root, const std::string& what) {
  const Shape* shape = shapeOf(function, document);
  if (shape == nullptr) return {};
  std::string path;
  const Json::Value* refused = &root;
  // Only Json::Exception is caught, and a walk that finishes without one also ends empty.
  try {
    walk(root, *shape, path, refused);
  } catch (const Json::Exception& e) {
    // A different message means the place found is not taken as the decoder's refusal, so nothing
    // is named.
    if (what == e.what()) return {true, path, compactValue(*refused)};
  }
  return {};
}

}  // namespace api
}  // namespace viraduve
