// What the decoders read from each request document, key by key, with the conversion each key
// goes through. A failed call uses it to say which key held the value a decoder refused: the
// decoders themselves stay plain field-by-field reads.
#pragma once

#include <string>

#include <json/json.h>

namespace viraduve {
namespace api {

struct RefusedValue {
  bool found = false;
  std::string path;   // "ImageParas[0].binning", "analysisFrame.roiList[2].bands[0].x1"; empty: the root
  std::string value;  // the refused value as compact JSON, cut to a readable length
};

// The first value in root that the decoders of `function` refuse for `document` (as the call
// frame names the documents: "image parameters", "analysis frame", ...) with the error text
// `what`, reading in the decoders' order. Not found when no value of the document is refused
// with that text, or the document is unknown. Json::Value's own conversions decide, so the
// texts match exactly.
RefusedValue findRefusedValue(const std::string& function, const std::string& document,
                              const Json::Value& root, const std::string& what);

}  // namespace api
}  // namespace viraduve
