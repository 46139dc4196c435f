// The report's documents: the frames in any of the shapes the analyses answer or take, the
// report request, and the report answer.
#pragma once

#include <string>
#include <vector>

#include <json/json.h>

#include "api/analysis.h"
#include "viraduve/records.h"
#include "viraduve/report.h"

namespace viraduve {
namespace api {

// The frames of a parsed document: {"frameLanesBands": [...]} (an analysis answer),
// {"analysisFrame": {...}} (one frame) or [{"analysisFrame": {...}}, ...]. Anything else is
// refused with the reason (viraduve::Exception -4).
Analysis decodeAnyFrames(const Json::Value& root);

// Parses one of the report's documents, accepting comments and the NaN and Infinity tokens
// that analysis answers may hold; on failure logs failureLine and the reader's messages,
// which errors receives, and returns false.
bool parseReportDocument(const std::string& text, Json::Value& root, const char* failureLine,
                         std::string& errors);

// The report request; refuses unknown members and values of the wrong kind with the reason.
report::ReportRequest decodeReportRequest(const Json::Value& root);

// {"report": {...}}; cloudLanes supply the lanes' and bands' uid.
std::string encodeReport(const report::Report& report,
                         const std::vector<std::vector<CloudLane>>& cloudLanes);

}  // namespace api
}  // namespace viraduve
