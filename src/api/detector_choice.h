// Which detection engine a request asks for: the optional top-level "detector" member of the
// image-parameters document.
#pragma once

#include <json/json.h>

namespace viraduve {
namespace api {

enum class DetectorChoice { Classic, Robust, Refused };

// Absent or "classic": the classic engine; "robust": the robust engine. Any other value (or a
// value that is not a text) is refused, with a log line naming it.
DetectorChoice detectorChoice(const Json::Value& imageParamsRoot);

}  // namespace api
}  // namespace viraduve
