/*
 * Turns a report answer into text: reportOf parses the answer and takes its "report" object, and
 * bandTable builds a header and one row per band, in a short terminal form or a full CSV form,
 * before layoutTable lays them out. bandNumbers renumbers bands per frame, lane and channel, and
 * the terminal table and its warning lines share that numbering. Missing values show as an em dash
 * in the terminal and as empty fields in CSV. profilesCsvOfReport expands each lane profile into
 * one CSV row per entry of its "values" array.
 */
#include "report_tables.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <json/json.h>

#include "summary.h"

namespace viraduve {
namespace cli {

namespace {

// Terminal text for a missing value; CSV cells use an empty field instead.
const char kNone[] = "\u2014";  // an em dash: no value

// parseAnswer already throws on text that is not JSON; this adds the case of valid JSON without a
// "report" object.
Json::Value reportOf(const std::string& json) {
  const Json::Value root = parseAnswer(json);
  if (!root.isObject() || !root["report"].isObject())
    throw std::runtime_error("the answer holds no report");
  return root["report"];
}

// A number as text: %.17g in CSV, the given format in the terminal table; null is no value.
std::string number(const Json::Value& v, const char* format, bool csv) {
  // Anything that is not a number, null included, counts as no value.
  if (!v.isNumeric()) return csv ? "" : kNone;
  const double d = v.asDouble();
  char buf[64];
  // CSV ignores the given format: %.17g keeps every digit of the double, so 0.1 is written as
  // 0.10000000000000001.
  std::snprintf(buf, sizeof buf, csv ? "%.17g" : format, d);
  return buf;
}

std::string flag(const Json::Value& v, bool csv) {
  // A missing or non-bool value is no value; true and false become "yes" and "no".
  if (!v.isBool()) return csv ? "" : kNone;
  return v.asBool() ? "yes" : "no";
}

// A position from 0 in the answer as the picture's number from 1 (empty for null).
std::string fromOne(const Json::Value& v, bool csv) {
  // Only integral values are shifted: 0 becomes "1", 2 becomes "3"; null or fractional values give
  // no value.
  if (!v.isIntegral()) return csv ? "" : kNone;
  return std::to_string(v.asInt64() + 1);
}

// The picture's band numbers: from 1 per channel within the lane, in the lane's list order.
std::map<std::pair<std::string, Json::Int64>, int> bandNumbers(const Json::Value& report) {
  // Keyed by "frame/lane" text and the band's index in the answer; the value is the band's number
  // within its channel.
  std::map<std::pair<std::string, Json::Int64>, int> numbers;
  std::map<std::string, int> counters;  // per frame, lane and channel
  for (const Json::Value& b : report["bands"]) {
    // asString turns the integral frame and lane into decimal text, so frame 0, lane 2 gives the
    // key "0/2".
    const std::string lane = b["frame"].asString() + "/" + b["lane"].asString();
    // The counter key adds the channel, so counting restarts per channel: bands of channels 0, 1,
    // 0 in one lane get numbers 1, 1, 2. A repeated (lane, band) pair keeps the number of its last
    // occurrence.
    numbers[{lane, b["band"].asInt64()}] = ++counters[lane + "/" + b["channel"].asString()];
  }
  return numbers;
}

std::string sizeUnit(const Json::Value& report) {
  // The first ladder with a non-empty unit decides the unit; with none the header reads just
  // "size".
  for (const Json::Value& l : report["ladders"])
    if (!l["unit"].asString().empty()) return l["unit"].asString();
  return "";
}

std::string bandTable(const std::string& json, bool csv) {
  const Json::Value report = reportOf(json);
  const auto numbers = bandNumbers(report);
  const std::string unit = sizeUnit(report);
  const std::string sizeHead = unit.empty() ? "size" : "size (" + unit + ")";
  std::vector<std::vector<std::string>> cells;
  if (csv)
    cells.push_back({"frame", "lane", "band", "channel", "x1 (px)", "y1 (px)", "x2 (px)", "y2 (px)",
                     "area (px)", "volume (counts)", "volume_local_bg (counts)",
                     "volume_global_bg (counts)", "norm_factor", "saturated_fraction", "saturated",
                     "background_mean (counts)", "background_sd (counts)", "snr", sizeHead,
                     "extrapolated"});
  else
    cells.push_back({"frame", "lane", "band", "channel", "area", "volume_local_bg", "saturated %",
                     "saturated", "snr", sizeHead, "extrapolated"});
  for (const Json::Value& b : report["bands"]) {
    const std::string lane = b["frame"].asString() + "/" + b["lane"].asString();
    // at cannot miss, since bandNumbers built its keys from this same bands list.
    const std::string band = std::to_string(numbers.at({lane, b["band"].asInt64()}));
    // The extrapolated flag is shown only for bands that have a size; unsized bands get a blank
    // (CSV) or a dash.
    const bool sized = b["size"].isNumeric();
    // The terminal shows a percentage: a fraction of 0.0123 becomes 1.23 and prints as "1.2" with
    // %.1f.
    const Json::Value percent =
        b["saturatedFraction"].isNumeric() ? Json::Value(100.0 * b["saturatedFraction"].asDouble())
                                           : Json::Value();
    if (csv)
      cells.push_back({fromOne(b["frame"], csv), fromOne(b["lane"], csv), band,
                       number(b["channel"], "%.0f", csv), number(b["x1"], "%.0f", csv),
                       number(b["y1"], "%.0f", csv), number(b["x2"], "%.0f", csv),
                       number(b["y2"], "%.0f", csv), number(b["area"], "%.0f", csv),
                       number(b["volume"], "%.0f", csv), number(b["local_bg_volume"], "%.0f", csv),
                       number(b["global_bg_volume"], "%.0f", csv),
                       number(b["normFactor"], "%.3f", csv),
                       number(b["saturatedFraction"], "%.3f", csv), flag(b["saturated"], csv),
                       number(b["backgroundMean"], "%.1f", csv),
                       number(b["backgroundSd"], "%.1f", csv), number(b["snr"], "%.1f", csv),
                       number(b["size"], "%.0f", csv),
                       sized ? flag(b["extrapolated"], csv) : ""});
    else
      cells.push_back({fromOne(b["frame"], csv), fromOne(b["lane"], csv), band,
                       number(b["channel"], "%.0f", csv), number(b["area"], "%.0f", csv),
                       number(b["local_bg_volume"], "%.0f", csv), number(percent, "%.1f", csv),
                       flag(b["saturated"], csv), number(b["snr"], "%.1f", csv),
                       number(b["size"], "%.0f", csv),
                       sized ? flag(b["extrapolated"], csv) : kNone});
  }
  // CSV output ends here; the warnings appear only in the terminal text.
  std::string out = layoutTable(cells, csv);
  if (csv) return out;
  // The warnings below the table, in the same numbering.
  for (const Json::Value& w : report["warnings"]) {
    // Passing true gives empty text rather than the dash when the warning has no frame position.
    std::string where = "frame " + fromOne(w["frame"], true);
    if (w["lane"].isIntegral()) where += " lane " + fromOne(w["lane"], true);
    // A band is named only when the warning also has a lane and the band appears in the table's
    // numbering; otherwise the band part is left out.
    if (w["band"].isIntegral() && w["lane"].isIntegral()) {
      const std::string lane = w["frame"].asString() + "/" + w["lane"].asString();
      const auto n = numbers.find({lane, w["band"].asInt64()});
      if (n != numbers.end()) where += " band " + std::to_string(n->second);
    }
    // The channel is printed as the answer holds it, not shifted to count from 1.
    if (w["channel"].isIntegral()) where += " channel " + w["channel"].asString();
    out += "warning: " + where + ": " + w["message"].asString() + "\n";
  }
  return out;
}

}  // namespace

std::string summariseReport(const std::string& json) { return bandTable(json, false); }

std::string csvOfReport(const std::string& json) { return bandTable(json, true); }

// Always CSV: one row per entry of each profile's values; positions are shifted to count from 1,
// channels are not.
std::string profilesCsvOfReport(const std::string& json) {
  const Json::Value report = reportOf(json);
  const std::string unit = sizeUnit(report);
  std::vector<std::vector<std::string>> cells;
  cells.push_back({"frame", "lane", "channel", "row (px)", "value (counts)", "background (counts)",
                   unit.empty() ? "size" : "size (" + unit + ")"});
  for (const Json::Value& p : report["profiles"]) {
    const Json::Value& values = p["values"];
    const Json::Value& background = p["background"];
    const Json::Value& sizes = p["sizes"];
    // Rows are image rows, not shifted: with firstRow 40 the third value is on row 42.
    const Json::Int64 first = p["firstRow"].asInt64();
    for (Json::ArrayIndex i = 0; i < values.size(); ++i)
      cells.push_back({fromOne(p["frame"], true), fromOne(p["lane"], true),
                       p["channel"].asString(), std::to_string(first + static_cast<Json::Int64>(i)),
                       number(values[i], "", true),
                       i < background.size() ? number(background[i], "", true) : "",
                       i < sizes.size() ? number(sizes[i], "", true) : ""});
  }
  return layoutTable(cells, true);
}

std::string reportFoundNothing(const std::string& json) {
  // A missing "bands" key also reads as empty, so it too gives "no bands found"; reportOf still
  // throws on text that is not a report answer.
  return reportOf(json)["bands"].empty() ? "no bands found" : "";
}

}  // namespace cli
}  // namespace viraduve
