// Frames documents in every shape a user holds one: the answer of an analysis
// ({"frameLanesBands": [...]}), one {"analysisFrame": {...}}, a bare frame object, or a list of
// any of these. Each becomes the frame objects the library's requests carry.
#pragma once

#include <string>
#include <vector>

#include <json/json.h>

namespace viraduve {
namespace cli {

// The frame objects of a frames document (NaN and Infinity tokens accepted). Throws
// UsageError naming the option and the shapes it takes for anything else.
std::vector<Json::Value> framesOf(const std::string& option, const std::string& text);

// True when text is already one {"analysisFrame": {...}} the library reads as it is.
bool isSingleFrameRequest(const std::string& text);

// {"analysisFrame": frame} as compact JSON (NaN measures become null, which reads as 0).
std::string frameRequest(const Json::Value& frame);
// [{"analysisFrame": ...}, ...]; forExport completes the corners x3..y4 of frames that have
// none (automatic analysis answers them as 0), so the export draws a rectangle.
std::string frameListRequest(const std::vector<Json::Value>& frames, bool forExport);

// {"region_list": [...]} from that document, a regions answer {"cloud_region_list": [...]}
// (keys renamed back to the request's) or a list of regions; UsageError for other shapes.
std::string regionsRequest(const std::string& option, const std::string& text);

// One frames answer from the answers of several calls, in call order.
std::string mergeFrameAnswers(const std::vector<std::string>& answers);

}  // namespace cli
}  // namespace viraduve
