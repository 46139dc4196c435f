/*
 * Turns command-line document options into JSON text checked with JsonCpp, checks capture folders
 * and their channel files, and builds default request documents for a capture. channelFiles is the
 * shared listing: defaultImageParas, allChannelsOverlay and the size lookups all take their
 * channel count or "first channel" from its sorted order. Mode strings are matched against one
 * table, kModes, which drives both the unknown-mode hint and the nothing-found hint. Every problem
 * surfaces as a UsageError, before any library call.
 */
#include "documents.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <json/json.h>
#include <opencv2/imgcodecs.hpp>

namespace viraduve {
namespace cli {

namespace fs = std::filesystem;

namespace {

// Reads up to the end of the stream, byte for byte, so binary content and embedded newlines come
// through unchanged.
std::string readAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first of JsonCpp's formatted errors ("* Line 1, Column 2\n  Missing '}' ...") on one line.
std::string firstError(const std::string& text) {
  std::istringstream in(text);
  std::string where, what;
  std::getline(in, where);
  std::getline(in, what);
  if (where.rfind("* ", 0) == 0) where.erase(0, 2);
  const auto start = what.find_first_not_of(' ');
  what = start == std::string::npos ? "" : what.substr(start);
  return what.empty() ? where : where + ": " + what;
}

// Lowers only 'A'..'Z', so the result does not depend on the locale, and bytes outside ASCII pass
// through untouched.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

bool isInlineDocument(const std::string& value) {
  // A value made only of blanks finds no start, so it is not inline and is treated as a file path.
  const auto start = value.find_first_not_of(" \t\r\n");
  return start != std::string::npos && (value[start] == '{' || value[start] == '[');
}

}  // namespace

std::string readDocument(const std::string& option, const std::string& value) {
  // The inline test runs first, so a file whose path begins with '{' or '[' can never be read by
  // name.
  if (isInlineDocument(value)) return value;
  if (value == "-") return readAll(std::cin);
  requireReadableFile(value);
  std::ifstream in(value, std::ios::binary);
  std::string text = readAll(in);
  // Only bad() counts as failure, because reading to the end of the file always sets eof and fail.
  if (in.bad()) throw UsageError("cannot read " + option + " file " + value);
  return text;
}

std::string checkDocument(const std::string& option, const std::string& value,
                          const std::string& text) {
  // A label for the error message, so the user can tell which of the three sources held the faulty
  // text.
  const std::string origin =
      isInlineDocument(value) ? "inline" : value == "-" ? "standard input" : value;
  // The library's own reader and features, so the check accepts what the library accepts.
  Json::Reader reader;
  Json::Value root;
  // The parsed value is thrown away. The caller gets the original text, with its formatting and
  // comments, untouched.
  if (!reader.parse(text, root, true))
    throw UsageError("invalid JSON in " + option + " (" + origin + "): " +
                     firstError(reader.getFormattedErrorMessages()));
  return text;
}

std::string loadDocument(const std::string& option, const std::string& value) {
  return checkDocument(option, value, readDocument(option, value));
}

void requireFolder(const std::string& dir) {
  std::error_code ec;
  // An empty path is rejected explicitly. Filesystem errors go into ec, so an unreachable path
  // reads as "not found" instead of throwing.
  if (dir.empty() || !fs::exists(dir, ec)) throw UsageError("capture folder not found: " + dir);
  if (!fs::is_directory(dir, ec)) throw UsageError("not a folder: " + dir);
}

void requireReadableFile(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw UsageError("file not found: " + path);
  if (!fs::is_regular_file(path, ec)) throw UsageError("not a file: " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("cannot read file: " + path);
}

std::vector<std::string> channelFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // An unreadable or missing folder ends the loop quietly and gives an empty list.
  // requireChannelFiles turns that into an error.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The match is case-sensitive and needs the exact extension ".tif", so "CH0.TIF" and
    // "ch0.tiff" are not channel files.
    if (name.rfind("ch", 0) == 0 && it->path().extension() == ".tif") names.push_back(name);
  }
  // Byte-wise order puts "ch10.tif" before "ch2.tif". Channel indices everywhere in this file
  // follow this order.
  std::sort(names.begin(), names.end());
  return names;
}

void requireChannelFiles(const std::string& dir) {
  const std::vector<std::string> files = channelFiles(dir);
  if (files.empty()) throw UsageError("no channel file ch0.tif in " + dir);
  for (const std::string& name : files) {
    const std::string path = (fs::path(dir) / name).string();
    requireReadableFile(path);
    // OpenCV is asked whether any decoder accepts the file, so a renamed non-image fails here
    // instead of inside the library.
    if (!cv::haveImageReader(path)) throw UsageError("channel file " + path + " is not a picture");
  }
}

namespace {

struct ModeRole {
  const char* word;
  const char* meaning;
  bool darkOnLight;  // single-channel modes: dark bands on a light background
};

// In the order the library matches them.
const ModeRole kModes[] = {
    {"vis", "one channel, dark bands on a light background (stained gel, membrane under white light)", true},
    {"protein", "one channel, bright bands on a dark background (fluorescent total-protein stain)", false},
    {"chemi", "two or more channels: ch0 the membrane under white light, the others "
              "chemiluminescence (bright on dark)", false},
    {"uv", "one channel, bright bands on a dark background (DNA gel under UV light)", false},
    {"dna", "one channel, dark bands on a light background", true},
    {"fluo", "two or more channels: ch0 under white light, the others fluorescence (bright on dark)", false},
    {"universal", "each channel's role from its image parameters (channelAppMode)", false},
};

// This is a substring search in table order. "Chemi_UV" lowers to "chemi_uv" and matches "chemi"
// before "uv". "protein-dna" matches "protein".
const ModeRole* modeRole(const std::string& mode) {
  const std::string m = lowerAscii(mode);
  for (const ModeRole& r : kModes)
    if (contains(m, r.word)) return &r;
  return nullptr;
}

}  // namespace

void requireKnownMode(const std::string& mode) {
  if (modeRole(mode) != nullptr) return;
  std::string hint = "unknown mode \"" + mode + "\"; the mode must name one of:";
  for (const ModeRole& r : kModes) hint += std::string("\n  ") + r.word + ": " + r.meaning;
  throw UsageError(hint);
}

std::string nothingFoundHint(const std::string& mode, const std::string& dir) {
  std::string hint;
  const ModeRole* role = modeRole(mode);
  // Only the four single-channel modes get a polarity suggestion. chemi, fluo, universal and
  // unknown modes add none.
  if (role != nullptr && (std::string(role->word) == "vis" || std::string(role->word) == "dna" ||
                          std::string(role->word) == "uv" || std::string(role->word) == "protein")) {
    hint = "mode \"" + mode + "\" looks for " +
           (role->darkOnLight ? "dark bands on a light background; for bright bands on a dark "
                                "background use uv or protein"
                              : "bright bands on a dark background; for dark bands on a light "
                                "background use vis or dna");
  }
  const std::vector<std::string> files = channelFiles(dir);
  if (!files.empty()) {
    const cv::Mat first = cv::imread((fs::path(dir) / files.front()).string(), cv::IMREAD_ANYDEPTH);
    // Pictures narrower or shorter than 32 pixels get a size note. If the first file cannot be
    // decoded, nothing is added.
    if (!first.empty() && (first.cols < 32 || first.rows < 32)) {
      hint += (hint.empty() ? "" : "; ") + std::string("the picture is only ") +
              std::to_string(first.cols) + " x " + std::to_string(first.rows) + " pixels";
    }
  }
  return hint;
}

std::string defaultImageParas(const std::string& dir, const std::string& mode) {
  // The first matching word decides, as the library classifies modes.
  const std::string m = lowerAscii(mode);
  // This mirrors the table order: "vis" is checked before everything, and "dna" wins only when
  // none of protein, chemi or uv appears earlier in the table. For example, "uv_dna" gives a dark
  // (black) background.
  const bool brightBackground =
      contains(m, "vis") ||
      (contains(m, "dna") && !contains(m, "protein") && !contains(m, "chemi") && !contains(m, "uv"));
  Json::Value paras(Json::arrayValue);
  const std::size_t n = channelFiles(dir).size();
  // One element per channel file, in channelFiles order, so element i describes channel index i.
  for (std::size_t i = 0; i < n; ++i) {
    Json::Value p(Json::objectValue);
    p["img_angle"] = 0.0;
    p["img_gamma"] = 1.0;
    p["brightness"] = 0;
    p["img_invert"] = false;
    p["img_max"] = 65535;
    p["img_min"] = 0;
    // Grey rendering in the export: white on a dark background, black on a bright one.
    const int grey = brightBackground ? 0 : 255;
    p["r"] = grey;
    p["g"] = grey;
    p["b"] = grey;
    p["img_flip_h"] = false;
    p["img_flip_v"] = false;
    p["saturation"] = false;
    p["backgroundInverted"] = false;
    p["auto_contrast"] = false;
    p["channelAppMode"] = mode;
    p["digitalZoom"] = 1.0;
    p["opticalZoom"] = 1.0;
    p["binning"] = 3;
    p["backgroundDetection"] = brightBackground ? "white" : "black";
    paras.append(p);
  }
  Json::Value root(Json::objectValue);
  root["ImageParas"] = paras;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, root);
}

namespace {

// The size of a classic TIFF's first picture from its header (ImageWidth and ImageLength of
// the first directory), without decoding it; false when the file is anything else.
bool tiffHeaderSize(const std::string& path, cv::Size& size) {
  // Reads only the 8-byte header and the first directory's entries, never the picture data.
  std::ifstream in(path, std::ios::binary);
  unsigned char head[8];
  if (!in.read(reinterpret_cast<char*>(head), 8)) return false;
  // "II" means little-endian and "MM" big-endian. Any other start means the file is not a classic
  // TIFF.
  const bool little = head[0] == 'I' && head[1] == 'I';
  if (!little && !(head[0] == 'M' && head[1] == 'M')) return false;
  const auto number = [little](const unsigned char* p, int bytes) {
    uint32_t v = 0;
    // Assembles a little- or big-endian integer. For example, little-endian bytes 2A 00 give 0x2A
    // = 42.
    for (int i = 0; i < bytes; ++i) v |= uint32_t{p[little ? i : bytes - 1 - i]} << (8 * i);
    return v;
  };
  // 42 is the classic TIFF marker. Any other value returns false, so firstChannelSize decodes the
  // picture instead.
  if (number(head + 2, 2) != 42) return false;
  // A seek past the end makes the following read fail, which returns false.
  in.seekg(number(head + 4, 4));
  unsigned char countBytes[2];
  if (!in.read(reinterpret_cast<char*>(countBytes), 2)) return false;
  const uint32_t entries = number(countBytes, 2);
  long width = -1, height = -1;
  for (uint32_t i = 0; i < entries; ++i) {
    unsigned char e[12];
    if (!in.read(reinterpret_cast<char*>(e), 12)) return false;
    const uint32_t tag = number(e, 2), type = number(e + 2, 2), count = number(e + 4, 4);
    // Only single-valued width and height entries are taken. A later duplicate entry overwrites an
    // earlier one.
    if ((tag != 256 && tag != 257) || count != 1) continue;
    // SHORT or LONG, held in the entry's first bytes.
    long value = -1;
    // The value field is left-justified, so a SHORT sits in its first two bytes in either byte
    // order. Any other type leaves -1, which fails the range check below.
    if (type == 3) value = number(e + 8, 2);
    if (type == 4) value = number(e + 8, 4);
    (tag == 256 ? width : height) = value;
  }
  // A missing, zero or over-large dimension returns false and falls back to full decoding.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  size = cv::Size(static_cast<int>(width), static_cast<int>(height));
  return true;
}

// The size of a capture's first channel: from its header when it is a TIFF, decoded
// otherwise.
cv::Size firstChannelSize(const std::string& dir) {
  const std::vector<std::string> files = channelFiles(dir);
  if (files.empty()) throw UsageError("no channel files (ch0.tif, ...) in " + dir);
  const std::string first = (fs::path(dir) / files.front()).string();
  cv::Size size;
  // The header path avoids decoding a possibly large 16-bit picture just to learn its size.
  if (tiffHeaderSize(first, size)) return size;
  const cv::Mat image = cv::imread(first, cv::IMREAD_UNCHANGED);
  if (image.empty()) throw UsageError("cannot read image " + first);
  return image.size();
}

}  // namespace

std::string defaultExportAttributes(const std::string& dir, bool layers, bool annotations,
                                    bool markers, unsigned channelSelection) {
  // Worked example: a 1000 × 800 picture gives width (1000 + 0.5) / 100 = 10.005 cm and height
  // 8.005 cm.
  const cv::Size image = firstChannelSize(dir);
  // At 254 dpi a centimetre holds 100 pixels; half a pixel more keeps single-precision
  // rounding from losing a column.
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"exportAttribute\": {\"exportLayers\": %s, \"format\": 1, "
                "\"channelSelection\": %u, \"dpi\": 254, \"height\": %.4f, \"width\": %.4f, "
                "\"exportAnnotation\": %s, \"exportMarkers\": %s}}",
                layers ? "true" : "false", channelSelection, (image.height + 0.5) / 100.0,
                (image.width + 0.5) / 100.0, annotations ? "true" : "false",
                markers ? "true" : "false");
  return text;
}

std::string completeExportAttributes(const std::string& dir, const std::string& given,
                                     bool layers, bool annotations, bool markers) {
  Json::Value root;
  // The text was already checked by loadDocument. Whatever the parse yields, the shape test below
  // decides.
  Json::Reader().parse(given, root, true);
  if (!root.isObject() || !(root["exportAttribute"].isObject() || root["exportAttribute"].isNull()))
    throw UsageError("--attributes takes {\"exportAttribute\": {...}}");
  // A missing "exportAttribute" reads as null and starts from an empty object, so every key gets
  // filled.
  Json::Value attribute = root["exportAttribute"].isObject() ? root["exportAttribute"] : Json::Value(Json::objectValue);
  // Only absent keys are filled. Given keys keep their values, whatever their type.
  const auto fill = [&](const char* key, const Json::Value& value) {
    if (!attribute.isMember(key)) attribute[key] = value;
  };
  fill("exportLayers", layers);
  fill("format", 1);
  fill("channelSelection", 2);
  fill("exportAnnotation", annotations);
  fill("exportMarkers", markers);
  fill("dpi", 254);
  // Size is derived only when both width and height are missing and dpi is a positive number.
  // Giving just one of them leaves the other absent. Worked example: dpi 300 and 1000 pixels give
  // 1000.5 × 2.54 / 300 ≈ 8.4709 cm.
  if (!attribute.isMember("width") && !attribute.isMember("height") && attribute["dpi"].isNumeric() &&
      attribute["dpi"].asDouble() > 0) {
    const cv::Size image = firstChannelSize(dir);
    const double dpi = attribute["dpi"].asDouble();
    // Half a pixel more keeps single-precision rounding from losing a column.
    attribute["width"] = (image.width + 0.5) * 2.54 / dpi;
    attribute["height"] = (image.height + 0.5) * 2.54 / dpi;
  }
  Json::Value out(Json::objectValue);
  out["exportAttribute"] = attribute;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, out);
}

std::string allChannelsOverlay(const std::string& dir) {
  std::string list = "{\"overlayList\": [";
  const std::size_t n = channelFiles(dir).size();
  // Three channel files give {"overlayList": [0, 1, 2]}. A folder without channel files gives an
  // empty list.
  for (std::size_t i = 0; i < n; ++i) list += (i ? ", " : "") + std::to_string(i);
  return list + "]}";
}

}  // namespace cli
}  // namespace viraduve
