/*
 * Turns the image parameters' "detector" member into an engine choice. A root that is not an
 * object keeps the classic engine, and only the exact texts "classic" and "robust" pass.
 */
#include "api/detector_choice.h"

#include "api/call_frame.h"
#include "common/log.h"

namespace viraduve {
namespace api {

DetectorChoice detectorChoice(const Json::Value& root) {
  if (!root.isObject() || !root.isMember("detector")) return DetectorChoice::Classic;
  const Json::Value& value = root["detector"];
  if (value.isString() && value.asString() == "classic") return DetectorChoice::Classic;
  if (value.isString() && value.asString() == "robust") {
    logLine("detector: robust");
    return DetectorChoice::Robust;
  }
  // The refused value is written without indentation, so a list or object is quoted on a single
  // log line.
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string text = Json::writeString(writer, value);
  logLine("Unknown detector: ", text, " (expected \"classic\" or \"robust\"); request refused");
  recordReason("the image parameters' \"detector\" is " + text +
               "; expected \"classic\" or \"robust\"");
  return DetectorChoice::Refused;
}

}  // namespace api
}  // namespace viraduve
