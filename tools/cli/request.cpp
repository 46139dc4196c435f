/*
 * Builds what the analysis subcommands share: Request::imageParas checks the mode and capture
 * folder, then yields the image parameters document, written back with the --detector value when
 * one is given. addRequestArguments and addDetectorOption bind CLI11 options to Request fields, so
 * those fields hold values only after parsing. The other helpers prepare --frame documents,
 * recognise frame lists the library reads as they are, remove flips and rotation from parameters,
 * and fall back when an option was not given. Every JSON rewrite reparses the text and writes it
 * back on one line.
 */
#include "request.h"

#include <json/json.h>

#include "documents.h"
#include "frames.h"

namespace viraduve {
namespace cli {

std::string Request::imageParas() {
  // The checks run before any document is loaded, so a wrong mode or folder is reported ahead of
  // problems in --paras.
  requireKnownMode(mode);
  requireFolder(dir);
  requireChannelFiles(dir);
  // The hint captures this, so the Request must outlive any call of output.hint.
  output.hint = [this] { return nothingFoundHint(mode, dir); };
  const std::string document =
      paras.empty() ? defaultImageParas(dir, mode) : loadDocument("--paras", paras);
  // Without --detector the document is returned as loaded, neither parsed nor rewritten.
  if (detector.empty()) return document;
  Json::Value root;
  // A document that does not parse goes as it is: the library refuses it with the reason.
  if (!Json::Reader().parse(document, root, true) || !root.isObject()) return document;
  // Replaces any "detector" the document already holds.
  root["detector"] = detector;
  Json::StreamWriterBuilder builder;
  // Empty indentation writes the JSON on a single line.
  builder["indentation"] = "";
  return Json::writeString(builder, root);
}

void addDetectorOption(CLI::App* cmd, Request& r) {
  // IsMember makes CLI11 reject any other value while parsing.
  cmd->add_option("--detector", r.detector, "detection engine: classic (the default) or robust")
      ->check(CLI::IsMember({"classic", "robust"}));
}

void addRequestArguments(CLI::App* cmd, Request& r, bool withOutput) {
  cmd->add_option("folder", r.dir, "capture folder holding ch0.tif, ch1.tif, ...")->required();
  cmd->add_option("mode", r.mode, "imaging mode: chemi, fluo, vis, uv, protein, universal, ...")
      ->required();
  cmd->add_option("--paras", r.paras,
                  "image parameters {\"ImageParas\": [...]} (file, - or inline JSON); "
                  "default: neutral parameters for every channel file");
  cmd->add_option("--log", r.output.logFile, "write the library's log to FILE");
  // excludes makes giving both -v and --log a usage error.
  cmd->add_flag("-v,--verbose", r.output.verbose, "write the library's log to standard error")
      ->excludes("--log");
  if (withOutput) {
    cmd->add_option("-o,--output", r.output.outFile, "write the answer to FILE");
    cmd->add_flag("--summary", r.output.summary,
                  "print a table (numbered as the exported picture, columns in docs/cli.md) "
                  "instead of JSON");
    cmd->add_option("--csv", r.output.csvFile, "also write the table as CSV to FILE");
  }
}

const char kFramesHelp[] =
    "frames: an analysis answer {\"frameLanesBands\": [...]}, {\"analysisFrame\": {...}}, a frame "
    "object or a list of these (file, - or inline JSON)";

std::vector<std::string> singleFrameRequests(const std::string& value) {
  const std::string text = readDocument("--frame", value);
  // A document that is already a single-frame request is returned unchanged; otherwise each frame
  // is rewrapped, and a document holding no frame is a usage error.
  if (isSingleFrameRequest(text)) return {text};
  std::vector<std::string> requests;
  for (const Json::Value& f : framesOf("--frame", text)) requests.push_back(frameRequest(f));
  if (requests.empty()) throw UsageError("--frame holds no frame");
  return requests;
}

bool isFrameListRequest(const std::string& text) {
  Json::Reader reader;
  Json::Value root;
  // Unparsable text or a non-array gives false; an empty array gives true, since no element fails
  // the check.
  if (!reader.parse(text, root, true) || !root.isArray()) return false;
  for (const Json::Value& e : root)
    if (!e.isObject() || !e["analysisFrame"].isObject()) return false;
  return true;
}

std::string withoutGeometry(const std::string& paras) {
  Json::Value root;
  // Text that does not parse, or has no "ImageParas" array, is returned unchanged.
  if (!Json::Reader().parse(paras, root, true) || !root["ImageParas"].isArray()) return paras;
  for (Json::Value& p : root["ImageParas"]) {
    // Entries that are not objects are left untouched; every object gets angle 0 and both flips
    // false.
    if (!p.isObject()) continue;
    p["img_angle"] = 0.0;
    p["img_flip_h"] = false;
    p["img_flip_v"] = false;
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, root);
}

std::string documentOr(const std::string& option, const std::string& value,
                       const std::string& fallback) {
  // An empty value counts as the option not having been given.
  return value.empty() ? fallback : loadDocument(option, value);
}

}  // namespace cli
}  // namespace viraduve
