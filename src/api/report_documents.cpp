// The report's JSON: the frames document in its three shapes, the report request (checked
// strictly: a misspelt member would otherwise drop a whole section without a word) and the
// answer, written with RapidJSON's pretty writer as strict JSON (a value that is not a finite
// number is written as null).
#include "api/report_documents.h"

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "api/request_decoding.h"
#include "common/log.h"
#include "viraduve/Exception.h"

namespace viraduve {
namespace api {

namespace {

using report::BandSelector;
using report::LaneRef;

// Throws code -4 with this function name, so the failure reason reads "getReport: report request:
// ... (error -4 in viraduve::api::getReport)".
[[noreturn]] void refuseDocument(const std::string& message) {
  throw Exception(-4, message, "viraduve::api::getReport", "report", 0);
}

// ---- Frames ----

void requireObject(const Json::Value& v, const std::string& what) {
  // Each message starts with "frames: " so the reason names the frames document.
  if (!v.isObject()) refuseDocument("frames: " + what + " must be an object");
}

// Every frame is decoded into one Analysis, in document order.
Analysis decodeFrameObjects(const std::vector<Json::Value>& frames) {
  Analysis d;
  for (const Json::Value& f : frames) decodeFrame(f, d);
  return d;
}

}  // namespace

bool parseReportDocument(const std::string& text, Json::Value& root, const char* failureLine,
                         std::string& errors) {
  // Accepts NaN and Infinity in the text; later number checks refuse them where a finite value is
  // needed.
  Json::CharReaderBuilder builder;
  builder["allowSpecialFloats"] = true;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // Cleared first so a document that parses leaves no old messages behind.
  errors.clear();
  if (reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return true;
  // On failure the line is logged and the reader's messages go to standard output, and errors
  // keeps them for the caller.
  logLine(failureLine);
  std::cout << errors << std::flush;
  return false;
}

// The shapes are checked in order, so an object that holds both "frameLanesBands" and
// "analysisFrame" is read as an analysis answer.
Analysis decodeAnyFrames(const Json::Value& root) {
  const char* shapes =
      "frames: expected an analysis answer {\"frameLanesBands\": [...]}, one frame "
      "{\"analysisFrame\": {...}} or a list [{\"analysisFrame\": {...}}, ...]";
  std::vector<Json::Value> frames;
  if (root.isObject() && root.isMember("frameLanesBands")) {
    const Json::Value& list = root["frameLanesBands"];
    if (!list.isArray()) refuseDocument("frames: \"frameLanesBands\" must be a list");
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      const std::string where = "frameLanesBands[" + std::to_string(i) + "]";
      requireObject(list[i], where);
      requireObject(list[i]["roi"], where + ".roi");
      const Json::Value& lanes = list[i]["lanes"];
      // A missing lane list is allowed and gives a frame without lanes; only a present value that
      // is not a list is refused.
      if (!lanes.isNull() && !lanes.isArray()) refuseDocument("frames: " + where + ".lanes must be a list");
      // An answer's frame is a request frame whose lane list is called "lanes".
      Json::Value frame = list[i]["roi"];
      // The frame is a copy, so the document is left unchanged; any "roiList" already in the roi
      // is replaced by the answer's lanes.
      frame["roiList"] = lanes;
      frames.push_back(frame);
    }
  } else if (root.isObject() && root.isMember("analysisFrame")) {
    requireObject(root["analysisFrame"], "\"analysisFrame\"");
    frames.push_back(root["analysisFrame"]);
  } else if (root.isArray()) {
    // An empty list adds no frames and is refused below as holding no frame.
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
      const std::string where = "element " + std::to_string(i);
      requireObject(root[i], where);
      requireObject(root[i]["analysisFrame"], where + ".analysisFrame");
      frames.push_back(root[i]["analysisFrame"]);
    }
  } else {
    refuseDocument(shapes);
  }
  // An empty "frameLanesBands" list ends here too.
  if (frames.empty()) refuseDocument("frames: the document holds no frame");
  return decodeFrameObjects(frames);
}

// ---- Request ----

namespace {

// A JSON value paired with its path from "request", used to read the report request strictly and
// to name the exact place of any refusal; it holds a reference, so the value must outlive it.
class Member {
 public:
  Member(const Json::Value& value, std::string path) : value_(value), path_(std::move(path)) {}

  const Json::Value& value() const { return value_; }
  const std::string& path() const { return path_; }
  bool isNull() const { return value_.isNull(); }
  // A missing key gives the library's null value, so a missing member reads as null; paths grow as
  // in "request.ladder[0].frame".
  Member operator[](const char* key) const { return Member(value_[key], path_ + "." + key); }
  Member at(Json::ArrayIndex i) const {
    return Member(value_[i], path_ + "[" + std::to_string(i) + "]");
  }

  [[noreturn]] void refuse(const std::string& what) const {
    refuseDocument("report request: " + path_ + " " + what);
  }

  // A non-object is refused first; then the first unknown member is refused with the known names,
  // as in "unknown member \"fits\" in request.ladder (known: frame, lanes, ...)".
  void onlyKeys(std::initializer_list<const char*> keys) const {
    if (!value_.isObject()) refuse("must be an object");
    for (const std::string& name : value_.getMemberNames()) {
      bool known = false;
      for (const char* k : keys) known = known || name == k;
      if (!known) {
        std::string list;
        for (const char* k : keys) list += std::string(list.empty() ? "" : ", ") + k;
        refuseDocument("report request: unknown member \"" + name + "\" in " + path_ +
                       " (known: " + list + ")");
      }
    }
  }

  double number() const {
    // Any numeric kind is accepted; texts, flags and null are refused.
    if (!value_.isDouble() && !value_.isInt() && !value_.isUInt() && !value_.isInt64() && !value_.isUInt64())
      refuse("must be a number");
    const double v = value_.asDouble();
    // NaN and infinity can arrive because the reader allows them, so they are refused here.
    if (!std::isfinite(v)) refuse("must be a finite number");
    return v;
  }
  // Only a missing or null value takes the fallback; a present value must still be a valid number.
  double number(double fallback) const { return isNull() ? fallback : number(); }

  std::size_t index() const {
    const double v = number();
    // Accepts whole values from 0 to 4294967295: 3 and 3.0 pass, 2.5 and -1 are refused.
    if (v < 0 || v != std::floor(v) || v > 4294967295.0) refuse("must be a whole number from 0");
    return static_cast<std::size_t>(v);
  }
  std::size_t index(std::size_t fallback) const { return isNull() ? fallback : index(); }

  // A missing value gives the fallback, which defaults to an empty text.
  std::string text(const std::string& fallback = "") const {
    if (isNull()) return fallback;
    if (!value_.isString()) refuse("must be a text");
    return value_.asString();
  }

  // A missing value gives the fallback; a present value must be true or false.
  bool flag(bool fallback) const {
    if (isNull()) return fallback;
    if (!value_.isBool()) refuse("must be true or false");
    return value_.asBool();
  }

  // A list, or one element standing for a list of one.
  std::vector<Member> listOrOne() const {
    std::vector<Member> items;
    if (isNull()) return items;
    // Any non-array value, an object included, stands for a list of one with the same path.
    if (!value_.isArray()) {
      items.push_back(*this);
      return items;
    }
    for (Json::ArrayIndex i = 0; i < value_.size(); ++i) items.push_back(at(i));
    return items;
  }
  // Refuses a single value first, so listOrOne below always takes its array branch.
  std::vector<Member> list() const {
    if (isNull()) return {};
    if (!value_.isArray()) refuse("must be a list");
    return listOrOne();
  }
  std::pair<double, double> window() const {
    // The two entries are returned as given: the first as low, the second as high.
    if (!value_.isArray() || value_.size() != 2) refuse("must be a list of two numbers [low, high]");
    return {at(0).number(), at(1).number()};
  }

 private:
  const Json::Value& value_;
  std::string path_;
};

// A lane named by its position in the section's frame, or {"frame": f, "lane": j, ...}.
LaneRef laneRef(const Member& m, std::size_t frame) {
  // An object names its own frame, defaulting to the section's frame, and must give "lane"; a
  // plain number is a lane of the section's frame, so 3 in frame 1 gives frame 1, lane 3.
  if (m.value().isObject()) return LaneRef{m["frame"].index(frame), m["lane"].index()};
  return LaneRef{frame, m.index()};
}

report::Measure measureOf(const Member& m) {
  // A missing measure reads as "local_bg_volume".
  const std::string name = m.text("local_bg_volume");
  if (name == "local_bg_volume") return report::Measure::LocalBackground;
  if (name == "global_bg_volume") return report::Measure::GlobalBackground;
  if (name == "volume") return report::Measure::Volume;
  // refuse never returns, so no value is needed after it.
  m.refuse("must be \"local_bg_volume\", \"global_bg_volume\" or \"volume\"");
}

report::LadderFit fitOf(const Member& m) {
  // A missing fit reads as "log-linear"; the text is compared with the name of each of the four
  // fits.
  const std::string name = m.text("log-linear");
  for (report::LadderFit f : {report::LadderFit::LogLinear, report::LadderFit::Quadratic,
                              report::LadderFit::CubicSpline, report::LadderFit::PointToPoint}) {
    if (name == report::ladderFitName(f)) return f;
  }
  m.refuse("must be \"log-linear\", \"quadratic\", \"cubic-spline\" or \"point-to-point\"");
}

std::string windowName(const char* kind, const std::pair<double, double>& w) {
  std::ostringstream os;
  // Default stream formatting gives "rows 10-20" for [10, 20] and "sizes 12.5-50" for [12.5, 50].
  os << kind << ' ' << w.first << '-' << w.second;
  return os.str();
}

// Exactly one of "band", "rows" or "sizes" must be given; the name is the member "name" when
// present, else defaultName when not empty, else the generated one, so {"band": 2} gives "band 2".
BandSelector selectorOf(const Member& m, const std::string& defaultName) {
  m.onlyKeys({"name", "channel", "band", "rows", "sizes"});
  BandSelector s;
  // A missing channel is channel 0.
  s.channel = static_cast<uint32_t>(m["channel"].index(0));
  int given = 0;
  if (!m["band"].isNull()) {
    s.kind = BandSelector::Kind::Position;
    s.index = m["band"].index();
    s.name = "band " + std::to_string(s.index);
    ++given;
  }
  for (const char* key : {"rows", "sizes"}) {
    if (m[key].isNull()) continue;
    const std::pair<double, double> w = m[key].window();
    // The key decides the kind; the window is kept as low and high.
    s.kind = std::string(key) == "rows" ? BandSelector::Kind::Rows : BandSelector::Kind::Sizes;
    s.low = w.first;
    s.high = w.second;
    s.name = windowName(key, w);
    ++given;
  }
  // Giving none, or two of them (for example "band" together with "rows"), is refused.
  if (given != 1) m.refuse("must name exactly one of \"band\", \"rows\" or \"sizes\"");
  if (!defaultName.empty()) s.name = defaultName;
  s.name = m["name"].text(s.name);
  return s;
}

report::LadderRequest ladderOf(const Member& m) {
  // The ladder lanes are required and default to frame 0; sizes come either from a named preset or
  // from an explicit list, never both.
  m.onlyKeys({"frame", "lanes", "preset", "sizes", "unit", "channel", "fit"});
  report::LadderRequest r;
  const std::size_t frame = m["frame"].index(0);
  for (const Member& lane : m["lanes"].list()) {
    report::LadderLane l;
    // Only an object lane can list its own band positions; a plain number uses none.
    if (lane.value().isObject()) {
      lane.onlyKeys({"frame", "lane", "bands"});
      for (const Member& b : lane["bands"].list()) l.bands.push_back(b.index());
    }
    l.lane = laneRef(lane, frame);
    r.lanes.push_back(l);
  }
  if (r.lanes.empty()) m["lanes"].refuse("must list at least one ladder lane");
  r.channel = static_cast<uint32_t>(m["channel"].index(0));
  r.fit = fitOf(m["fit"]);
  const std::string preset = m["preset"].text();
  // An empty preset text counts as no preset.
  if (!preset.empty() && !m["sizes"].isNull()) m.refuse("takes \"preset\" or \"sizes\", not both");
  if (!preset.empty()) {
    const report::LadderPreset* p = report::findLadderPreset(preset);
    if (p == nullptr) {
      std::string names;
      for (const report::LadderPreset& known : report::ladderPresets())
        names += std::string(names.empty() ? "" : ", ") + known.name;
      // The refusal lists every known preset name.
      m["preset"].refuse("names no preset (known: " + names + ")");
    }
    // A preset supplies its name, sizes and unit; "unit" below can still override that unit.
    r.preset = p->name;
    r.sizes = p->sizes;
    r.unit = p->unit;
  } else {
    for (const Member& s : m["sizes"].list()) r.sizes.push_back(s.number());
    // An empty or missing sizes list with no preset is refused.
    if (r.sizes.empty()) m.refuse("needs \"preset\" or \"sizes\"");
  }
  r.unit = m["unit"].text(r.unit);
  return r;
}

report::LinearRangeRequest linearRangeOf(const Member& m) {
  // Every lane must be an object with a numeric "load", and a "target" band is required; "control"
  // is optional.
  m.onlyKeys({"frame", "lanes", "target", "control", "measure", "tolerance"});
  report::LinearRangeRequest r;
  const std::size_t frame = m["frame"].index(0);
  for (const Member& lane : m["lanes"].list()) {
    lane.onlyKeys({"frame", "lane", "load"});
    r.points.push_back(report::DilutionPoint{laneRef(lane, frame), lane["load"].number()});
  }
  if (m["target"].isNull()) m.refuse("needs a \"target\" band");
  r.target = selectorOf(m["target"], "");
  // A selector without its own name is called "target", replacing a generated name such as "band
  // 2".
  if (m["target"]["name"].isNull()) r.target.name = "target";
  if (!m["control"].isNull()) {
    r.control = selectorOf(m["control"], "");
    if (m["control"]["name"].isNull()) r.control->name = "control";
  }
  r.measure = measureOf(m["measure"]);
  // A missing tolerance keeps the request type's default.
  r.tolerance = m["tolerance"].number(r.tolerance);
  return r;
}

report::ReplicatesRequest replicatesOf(const Member& m) {
  // Groups need non-empty names; "reference" defaults to an empty text and "normalised" to true.
  m.onlyKeys({"frame", "groups", "reference", "rows", "measure", "normalised"});
  report::ReplicatesRequest r;
  const std::size_t frame = m["frame"].index(0);
  for (const Member& g : m["groups"].list()) {
    g.onlyKeys({"name", "lanes"});
    report::ReplicateGroup group;
    group.name = g["name"].text();
    if (group.name.empty()) g["name"].refuse("must be a non-empty text");
    for (const Member& lane : g["lanes"].list()) group.lanes.push_back(laneRef(lane, frame));
    r.groups.push_back(group);
  }
  r.reference = m["reference"].text();
  for (const Member& row : m["rows"].list()) r.rows.push_back(selectorOf(row, ""));
  r.measure = measureOf(m["measure"]);
  r.normalised = m["normalised"].flag(true);
  return r;
}

report::ProfilesRequest profilesOf(const Member& m) {
  report::ProfilesRequest r;
  // true asks for profiles with the default settings; false never reaches here.
  if (m.value().isBool()) return r;
  m.onlyKeys({"channels", "radius"});
  for (const Member& c : m["channels"].list()) r.channels.push_back(static_cast<uint32_t>(c.index()));
  const std::size_t radius = m["radius"].index(r.radius);
  // The radius defaults to the request type's value and must be at least 1; index() already caps
  // it at 4294967295, so the cast keeps it.
  if (radius < 1) m["radius"].refuse("must be at least 1");
  r.radius = static_cast<uint32_t>(radius);
  return r;
}

}  // namespace

report::ReportRequest decodeReportRequest(const Json::Value& root) {
  const Member m(root, "request");
  // A null document asks for the default report with no optional sections.
  if (root.isNull()) return report::ReportRequest();
  m.onlyKeys({"saturationThreshold", "saturationLevel", "ladder", "linearRange", "replicates",
              "profiles"});
  report::ReportRequest r;
  r.saturationThreshold = m["saturationThreshold"].number(r.saturationThreshold);
  if (!m["saturationLevel"].isNull()) {
    // The level is capped at 1 << 20, so 2000000 becomes 1048576.
    r.saturationLevel = static_cast<int32_t>(std::min<std::size_t>(m["saturationLevel"].index(), 1u << 20));
  }
  // A ladder or linear range may be one object or a list of them; a missing one adds none.
  for (const Member& l : m["ladder"].listOrOne()) r.ladders.push_back(ladderOf(l));
  for (const Member& l : m["linearRange"].listOrOne()) r.linearRanges.push_back(linearRangeOf(l));
  if (!m["replicates"].isNull()) r.replicates = replicatesOf(m["replicates"]);
  const Member profiles = m["profiles"];
  // Missing or false leaves profiles off; true or an object turns them on.
  if (!profiles.isNull() && !(profiles.value().isBool() && !profiles.value().asBool())) {
    r.profiles = profilesOf(profiles);
  }
  return r;
}

// ---- Answer ----

namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// A thin layer over the pretty writer; key() returns the Out so a value call can follow it, as in
// key("n").count(3).
class Out {
 public:
  explicit Out(Writer& w) : w_(w) {}

  Out& key(const char* k) {
    w_.Key(k);
    return *this;
  }
  void number(double v) {
    // RapidJSON's writer does not write NaN or infinity by default, so such values become null and
    // the answer stays strict JSON.
    if (std::isfinite(v)) {
      w_.Double(v);
    } else {
      w_.Null();
    }
  }
  // An empty optional is written as null.
  void number(const std::optional<double>& v) {
    if (v) {
      number(*v);
    } else {
      w_.Null();
    }
  }
  void count(std::size_t v) { w_.Uint64(v); }
  void count(const std::optional<std::size_t>& v) {
    if (v) {
      count(*v);
    } else {
      w_.Null();
    }
  }
  void integer(int64_t v) { w_.Int64(v); }
  void flag(bool v) { w_.Bool(v); }
  // The length is passed, so a text holding a zero character is written whole.
  void text(const std::string& v) { w_.String(v.c_str(), static_cast<rapidjson::SizeType>(v.size())); }
  void null() { w_.Null(); }
  void beginObject() { w_.StartObject(); }
  void endObject() { w_.EndObject(); }
  void beginList() { w_.StartArray(); }
  void endList() { w_.EndArray(); }
  void numbers(const std::vector<double>& values) {
    beginList();
    for (double v : values) number(v);
    endList();
  }
  // Writes two members into the object the caller has opened and closes.
  void laneRef(const LaneRef& l) {
    key("frame").count(l.frame);
    key("lane").count(l.lane);
  }

 private:
  Writer& w_;
};

// An index outside the lanes, or outside a lane's bands, gives an empty uid instead of failing.
std::string uidOf(const std::vector<std::vector<CloudLane>>& cloudLanes, std::size_t f,
                  std::size_t j, const std::optional<std::size_t>& band = std::nullopt) {
  if (f >= cloudLanes.size() || j >= cloudLanes[f].size()) return "";
  const CloudLane& lane = cloudLanes[f][j];
  if (!band) return lane.uid;
  return *band < lane.bands.size() ? lane.bands[*band].uid : "";
}

// A fit that could not be made is written as null.
void writeFit(Out& o, const std::optional<report::LineFit>& fit) {
  if (!fit) {
    o.null();
    return;
  }
  o.beginObject();
  o.key("n").count(fit->n);
  o.key("slope").number(fit->slope);
  o.key("intercept").number(fit->intercept);
  o.key("r2").number(fit->r2);
  o.endObject();
}

void writeSeries(Out& o, const report::Series& s) {
  o.beginObject();
  o.key("name").text(s.name);
  o.key("channel").count(s.channel);
  o.key("fitAll");
  writeFit(o, s.all);
  o.key("fit");
  writeFit(o, s.linear);
  o.key("minLoad").number(s.minLoad);
  o.key("maxLoad").number(s.maxLoad);
  o.key("points").beginList();
  for (const report::SeriesPoint& p : s.points) {
    o.beginObject();
    o.laneRef(p.lane);
    o.key("load").number(p.load);
    o.key("band").count(p.band);
    o.key("value").number(p.value);
    o.key("saturated").flag(p.saturated);
    o.key("position").text(p.position);
    o.key("predicted").number(p.predicted);
    o.key("deviation").number(p.deviation);
    o.endObject();
  }
  o.endList();
  o.endObject();
}

void writeBands(Out& o, const report::Report& r,
                const std::vector<std::vector<CloudLane>>& cloudLanes) {
  o.key("bands").beginList();
  for (const report::BandReport& b : r.bands) {
    o.beginObject();
    o.key("frame").count(b.frame);
    o.key("lane").count(b.lane);
    o.key("band").count(b.band);
    o.key("uid").text(uidOf(cloudLanes, b.frame, b.lane, b.band));
    o.key("channel").count(b.channel);
    o.key("x1").integer(b.x1);
    o.key("y1").integer(b.y1);
    o.key("x2").integer(b.x2);
    o.key("y2").integer(b.y2);
    o.key("area").number(b.area);
    o.key("volume").number(b.volume);
    o.key("local_bg_volume").number(b.local_bg_volume);
    o.key("global_bg_volume").number(b.global_bg_volume);
    // A factor of 0 or below is written as null.
    o.key("normFactor").number(b.normFactor > 0.0 ? std::optional<double>(b.normFactor) : std::nullopt);
    o.key("saturatedFraction").number(b.saturatedFraction);
    o.key("saturated").flag(b.saturated);
    o.key("backgroundMean").number(b.backgroundMean);
    o.key("backgroundSd").number(b.backgroundSd);
    o.key("snr").number(b.snr);
    o.key("size").number(b.size);
    o.key("extrapolated").flag(b.extrapolated);
    o.endObject();
  }
  o.endList();
}

void writeLadders(Out& o, const report::Report& r) {
  o.key("ladders").beginList();
  for (const report::LadderReport& l : r.ladders) {
    o.beginObject();
    o.key("frame").count(l.frame);
    o.key("lanes").beginList();
    for (std::size_t lane : l.lanes) o.count(lane);
    o.endList();
    o.key("channel").count(l.channel);
    o.key("fit").text(report::ladderFitName(l.fit));
    o.key("preset").text(l.preset);
    o.key("unit").text(l.unit);
    o.key("sizes").numbers(l.sizes);
    o.key("rmsPercent").number(l.rmsPercent);
    o.key("crossValidatedRmsPercent").number(l.crossValidatedRmsPercent);
    o.key("points").beginList();
    for (const report::LadderPoint& p : l.points) {
      o.beginObject();
      o.key("lane").count(p.lane);
      o.key("band").count(p.band);
      o.key("row").number(p.row);
      o.key("size").number(p.size);
      o.key("fitted").number(p.fitted);
      o.key("residualPercent").number(p.residualPercent);
      o.key("crossValidatedPercent").number(p.crossValidatedPercent);
      o.endObject();
    }
    o.endList();
    o.endObject();
  }
  o.endList();
}

void writeLinearRanges(Out& o, const report::Report& r) {
  o.key("linearRanges").beginList();
  for (const report::LinearRangeReport& l : r.linearRanges) {
    o.beginObject();
    o.key("measure").text(report::measureName(l.measure));
    o.key("tolerance").number(l.tolerance);
    o.key("target");
    writeSeries(o, l.target);
    o.key("control");
    // A missing control, like a missing ratio below, is written as null.
    if (l.control) {
      writeSeries(o, *l.control);
    } else {
      o.null();
    }
    o.key("ratio");
    if (l.ratio) {
      o.beginObject();
      o.key("median").number(l.ratio->median);
      o.key("cvPercent").number(l.ratio->cvPercent);
      o.key("changePerDoubling").number(l.ratio->changePerDoubling);
      o.key("proportional").flag(l.ratio->proportional);
      o.key("points").beginList();
      for (const report::RatioPoint& p : l.ratio->points) {
        o.beginObject();
        o.laneRef(p.lane);
        o.key("load").number(p.load);
        o.key("ratio").number(p.ratio);
        o.key("deviation").number(p.deviation);
        o.key("insideBoth").flag(p.insideBoth);
        o.endObject();
      }
      o.endList();
      o.endObject();
    } else {
      o.null();
    }
    o.endObject();
  }
  o.endList();
}

void writeReplicates(Out& o, const report::Report& r) {
  o.key("replicates");
  // Without a replicates section the key is written with null.
  if (!r.replicates) {
    o.null();
    return;
  }
  const report::ReplicatesReport& rep = *r.replicates;
  o.beginObject();
  o.key("measure").text(report::measureName(rep.measure, rep.normalised));
  o.key("normalised").flag(rep.normalised);
  o.key("reference").text(rep.reference);
  o.key("rows").beginList();
  for (const report::ReplicateRow& row : rep.rows) {
    o.beginObject();
    o.key("name").text(row.name);
    o.key("channel").count(row.channel);
    o.key("groups").beginList();
    for (const report::GroupStats& g : row.groups) {
      o.beginObject();
      o.key("group").text(g.group);
      // n is the number of values in the group.
      o.key("n").count(g.values.size());
      o.key("lanes").beginList();
      for (const LaneRef& l : g.lanes) {
        o.beginObject();
        o.laneRef(l);
        o.endObject();
      }
      o.endList();
      o.key("values").numbers(g.values);
      o.key("mean").number(g.mean);
      o.key("sd").number(g.sd);
      o.key("cvPercent").number(g.cvPercent);
      o.key("foldChange").number(g.foldChange);
      o.key("log2FoldChange").number(g.log2FoldChange);
      o.endObject();
    }
    o.endList();
    o.endObject();
  }
  o.endList();
  o.endObject();
}

void writeProfiles(Out& o, const report::Report& r,
                   const std::vector<std::vector<CloudLane>>& cloudLanes) {
  o.key("profiles").beginList();
  for (const report::LaneProfile& p : r.profiles) {
    o.beginObject();
    o.laneRef(p.lane);
    // No band index is given, so this is the lane's uid.
    o.key("uid").text(uidOf(cloudLanes, p.lane.frame, p.lane.lane));
    o.key("channel").count(p.channel);
    o.key("radius").count(p.radius);
    o.key("firstRow").integer(p.firstRow);
    o.key("values").numbers(p.values);
    o.key("background").numbers(p.background);
    o.key("sizes").numbers(p.sizes);
    o.key("bands").beginList();
    for (const report::ProfileBand& b : p.bands) {
      o.beginObject();
      o.key("band").count(b.band);
      o.key("y1").integer(b.y1);
      o.key("y2").integer(b.y2);
      o.key("size").number(b.size);
      o.endObject();
    }
    o.endList();
    o.endObject();
  }
  o.endList();
}

}  // namespace

// The answer is one object with a single "report" member whose sections come in a fixed order;
// lanes, bands and profiles carry uids looked up in cloudLanes.
std::string encodeReport(const report::Report& r,
                         const std::vector<std::vector<CloudLane>>& cloudLanes) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  Out o(writer);
  o.beginObject();
  o.key("report").beginObject();
  o.key("saturationThreshold").number(r.saturationThreshold);
  o.key("channels").beginList();
  for (const report::ChannelLevel& c : r.channels) {
    o.beginObject();
    o.key("channel").count(c.channel);
    o.key("inverted").flag(c.inverted);
    o.key("saturationLevel").integer(c.saturationLevel);
    o.key("levelFromRequest").flag(c.fromRequest);
    o.key("originalBits").integer(c.originalBits);
    o.key("step").integer(c.step);
    o.endObject();
  }
  o.endList();
  o.key("lanes").beginList();
  for (const report::LaneReport& l : r.lanes) {
    o.beginObject();
    o.key("frame").count(l.frame);
    o.key("lane").count(l.lane);
    o.key("uid").text(uidOf(cloudLanes, l.frame, l.lane));
    o.key("bands").count(l.bands);
    o.key("channelsWithoutBands").beginList();
    for (uint32_t c : l.channelsWithoutBands) o.count(c);
    o.endList();
    o.endObject();
  }
  o.endList();
  writeBands(o, r, cloudLanes);
  o.key("warnings").beginList();
  for (const report::Warning& w : r.warnings) {
    o.beginObject();
    o.key("frame").count(w.frame);
    o.key("lane").count(w.lane);
    o.key("band").count(w.band);
    o.key("channel");
    // A warning without a channel writes null.
    if (w.channel) {
      o.count(*w.channel);
    } else {
      o.null();
    }
    o.key("message").text(w.message);
    o.endObject();
  }
  o.endList();
  writeLadders(o, r);
  writeLinearRanges(o, r);
  writeReplicates(o, r);
  writeProfiles(o, r, cloudLanes);
  o.endObject();
  o.endObject();
  // The size is passed, so the copy holds the buffer's whole text.
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace api
}  // namespace viraduve
