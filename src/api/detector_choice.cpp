#include "api/detector_choice.h"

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
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  logLine("Unknown detector: ", Json::writeString(writer, value),
          " (expected \"classic\" or \"robust\"); request refused");
  return DetectorChoice::Refused;
}

}  // namespace api
}  // namespace viraduve
