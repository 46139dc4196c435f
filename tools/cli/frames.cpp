/*
 * Turns the frames and regions documents a user passes on the command line into the request texts
 * the library reads, and merges the library's frames answers. framesOf parses leniently, then
 * appendFrames recognises each shape (an answer with frameLanesBands, a wrapped analysisFrame, one
 * answer element or a bare frame) and flattens it into a vector of frame objects. frameRequest and
 * frameListRequest wrap those frames again as requests. Parse and shape failures become UsageError
 * texts that quote the option name.
 */
#include "frames.h"

#include <memory>

#include "documents.h"

namespace viraduve {
namespace cli {

namespace {

const char kShapes[] =
    "an analysis answer {\"frameLanesBands\": [...]}, {\"analysisFrame\": {...}}, a frame object "
    "(with \"x1\" ... \"y2\" and \"roiList\") or a list of these";

// Accepts NaN and Infinity tokens and comments, which strict JSON rejects; errors receives the
// reader's message text.
bool parseLenient(const std::string& text, Json::Value& root, std::string& errors) {
  Json::CharReaderBuilder builder;
  builder["allowSpecialFloats"] = true;
  builder["allowComments"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

// An object counts as a frame when it has a roiList, or when it has both corner keys x1 and y2;
// any other object is not a frame.
bool isBareFrame(const Json::Value& v) {
  return v.isObject() && (v.isMember("roiList") || (v.isMember("x1") && v.isMember("y2")));
}

// Joins the member names with ", " for error messages, e.g. {"a":1,"b":2} gives "keys a, b" and {}
// gives "no keys".
std::string keysOf(const Json::Value& v) {
  std::string keys;
  for (const std::string& k : v.getMemberNames()) keys += (keys.empty() ? "" : ", ") + k;
  return keys.empty() ? "no keys" : "keys " + keys;
}

// One answer element {"roi": frame, "lanes": [...]} as a frame object.
Json::Value frameOfAnswer(const Json::Value& entry) {
  // The roi object is copied and the element's lanes become its roiList, so {"roi": {"x1": 0},
  // "lanes": [L]} yields {"x1": 0, "roiList": [L]}.
  Json::Value frame = entry["roi"];
  frame["roiList"] = entry["lanes"];
  return frame;
}

// Appends the frames of v (not a list) to out; false when v has no frame shape.
bool appendFrames(const Json::Value& v, std::vector<Json::Value>& out) {
  // The tests run in order, so an object holding both frameLanesBands and analysisFrame is read
  // only as an answer; one bad entry in frameLanesBands rejects the whole value, although earlier
  // entries are already appended.
  if (!v.isObject()) return false;
  if (v.isMember("frameLanesBands")) {
    if (!v["frameLanesBands"].isArray()) return false;
    for (const Json::Value& entry : v["frameLanesBands"]) {
      if (!entry.isObject() || !entry["roi"].isObject()) return false;
      out.push_back(frameOfAnswer(entry));
    }
    return true;
  }
  if (v.isMember("analysisFrame")) {
    if (!v["analysisFrame"].isObject()) return false;
    out.push_back(v["analysisFrame"]);
    return true;
  }
  // A bare answer element is tested before isBareFrame so that its lanes land in roiList.
  if (v.isMember("roi") && v.isMember("lanes") && v["roi"].isObject()) {
    out.push_back(frameOfAnswer(v));
    return true;
  }
  if (isBareFrame(v)) {
    out.push_back(v);
    return true;
  }
  return false;
}

std::string compact(const Json::Value& v) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, v);
}

}  // namespace

std::vector<Json::Value> framesOf(const std::string& option, const std::string& text) {
  Json::Value root;
  std::string errors;
  if (!parseLenient(text, root, errors))
    throw UsageError("invalid JSON in " + option + ": " + errors.substr(0, errors.find('\n')));
  std::vector<Json::Value> frames;
  bool shaped = true;
  if (root.isArray()) {
    // Once an element fails, shaped stays false and && skips the remaining elements; an empty list
    // is accepted and yields no frames.
    for (const Json::Value& element : root) shaped = shaped && appendFrames(element, frames);
  } else {
    shaped = appendFrames(root, frames);
  }
  if (!shaped) {
    const std::string got = root.isObject() ? "an object with " + keysOf(root)
                            : root.isArray() ? "a list whose elements are not frames"
                                             : "a JSON value that is no object or list";
    throw UsageError(option + " takes " + kShapes + "; got " + got);
  }
  return frames;
}

bool isSingleFrameRequest(const std::string& text) {
  Json::Reader reader;
  Json::Value root;
  // Uses the older Json::Reader with comments allowed; true only for an object whose analysisFrame
  // member is itself an object.
  return reader.parse(text, root, true) && root.isObject() && root["analysisFrame"].isObject();
}

std::string frameRequest(const Json::Value& frame) {
  Json::Value doc(Json::objectValue);
  doc["analysisFrame"] = frame;
  return compact(doc);
}

std::string frameListRequest(const std::vector<Json::Value>& frames, bool forExport) {
  Json::Value list(Json::arrayValue);
  // frame is taken by value, so completing the corners leaves the caller's frames unchanged.
  for (Json::Value frame : frames) {
    // asDouble of a missing member is 0 in jsoncpp, so a frame without x3..y4 counts as open, just
    // like one answered with zeros.
    const bool openCorners = frame["x3"].asDouble() == 0 && frame["y3"].asDouble() == 0 &&
                             frame["x4"].asDouble() == 0 && frame["y4"].asDouble() == 0;
    if (forExport && openCorners) {
      // Corner 3 becomes (x2, y1) and corner 4 becomes (x1, y2); for x1=10, y1=20, x2=110, y2=220
      // that gives (110, 20) and (10, 220).
      frame["x3"] = frame["x2"];
      frame["y3"] = frame["y1"];
      frame["x4"] = frame["x1"];
      frame["y4"] = frame["y2"];
    }
    Json::Value item(Json::objectValue);
    item["analysisFrame"] = frame;
    list.append(item);
  }
  return compact(list);
}

std::string regionsRequest(const std::string& option, const std::string& text) {
  Json::Value root;
  std::string errors;
  if (!parseLenient(text, root, errors))
    throw UsageError("invalid JSON in " + option + ": " + errors.substr(0, errors.find('\n')));
  const Json::Value& doc0 = root;
  // A document already in request shape is passed on as the original text, comments and formatting
  // included, without being written again.
  if (doc0.isObject() && doc0["region_list"].isArray()) return text;
  Json::Value list(Json::arrayValue);
  if (doc0.isObject() && doc0["cloud_region_list"].isArray()) {
    // Each pair maps an answer key to the request key; a region that lacks a key is left without
    // it.
    const char* renamed[][2] = {{"name", "regionName"}, {"refName", "regionRefName"},
                                {"backgroundCorrected", "bg_corrected"}, {"bgColor", "bg_color"}};
    for (Json::Value region : doc0["cloud_region_list"]) {
      for (const auto& r : renamed) {
        if (!region.isMember(r[0])) continue;
        region[r[1]] = region[r[0]];
        region.removeMember(r[0]);
      }
      list.append(region);
    }
  } else if (root.isArray()) {
    // A list is taken as the regions without checking its elements.
    list = root;
  } else {
    throw UsageError(option + " takes {\"region_list\": [...]}, a regions answer "
                     "{\"cloud_region_list\": [...]} or a list of regions; got " +
                     (root.isObject() ? "an object with " + keysOf(root) : std::string("another value")));
  }
  Json::Value doc(Json::objectValue);
  doc["region_list"] = list;
  return compact(doc);
}

std::string mergeFrameAnswers(const std::vector<std::string>& answers) {
  // A single answer is returned as the library wrote it, so answers of any shape, regions
  // included, pass through; only with several answers is each one parsed and merged.
  if (answers.size() == 1) return answers.front();
  Json::Value merged(Json::arrayValue);
  for (const std::string& text : answers) {
    Json::Value root;
    std::string errors;
    if (!parseLenient(text, root, errors)) throw std::runtime_error("the library's answer is not JSON");
    // Entries are appended in call order; an answer without frameLanesBands adds nothing, since
    // iterating a null value yields no elements.
    for (const Json::Value& entry : root["frameLanesBands"]) merged.append(entry);
  }
  Json::Value root(Json::objectValue);
  root["frameLanesBands"] = merged;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "    ";
  // useSpecialFloats writes NaN and Infinity back as tokens that the lenient reader accepts.
  builder["useSpecialFloats"] = true;
  return Json::writeString(builder, root);
}

}  // namespace cli
}  // namespace viraduve
