// Decoders of the request documents only the export reads. Keys are read with JsonCpp's own
// conversions, so a value of the wrong kind raises the JSON library's error and ends the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "export/export_documents.h"

namespace viraduve {
namespace api {

// The value of "exportAttribute". Missing keys read as zero / false.
Export::ExportAttributes decodeExportAttributes(const Json::Value& attribute);
// The "annotationAttribute" array.
std::vector<Export::ChannelAnnotations> decodeAnnotations(const Json::Value& array);
// The "overlayList" array; logs every element as "overlayList[i]: value".
std::vector<uint32_t> decodeOverlayList(const Json::Value& array);
// A root array of texts.
std::vector<std::string> decodeTextList(const Json::Value& array);
// A root array of total-protein export frames.
std::vector<Export::TpnExportFrame> decodeTpnExportFrames(const Json::Value& array);

}  // namespace api
}  // namespace viraduve
