// The band and region tables. A table is a list of columns, each with its name, unit, the
// value it reads from a row and whether the call computed it; adding a column is one entry.
#include "summary.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include <json/json.h>

namespace viraduve {
namespace cli {

namespace {

// Shown where a column was not computed for a row, or its value is neither a string nor a number.
const char kNotComputed[] = "\u2014";  // an em dash


// One row of a table: a band (or an empty lane or frame, band and lane left null), or a region.
struct Row {
  // Frame and lane count from 1; lane 0 marks the row of a frame that has no lanes, and a region
  // row keeps its region number in frame.
  int frame = 0, lane = 0;
  std::string band;  // the picture's band number; empty: the lane has no bands
  // Both pointers point into the parsed answer, so the Json root must stay alive while rows are
  // rendered; table keeps it alive as a local until rendering ends.
  const Json::Value* laneValue = nullptr;
  const Json::Value* item = nullptr;  // the band or region; null for an empty lane or frame
};

// In the terminal Volume prints like Integer, with %.0f; in CSV every format gives %.17g.
enum class Format { Integer, Fixed3, Volume };

struct Column {
  const char* name;
  const char* unit;  // for the CSV header; "" when the value has none
  bool terminal;     // also in the terminal table
  // value is only called when computed returns true, so value lambdas may dereference item.
  std::function<bool(const Row&)> computed;
  std::function<Json::Value(const Row&)> value;
  Format format = Format::Volume;
};

std::string formatNumber(double v, Format f, bool csv) {
  // NaN and infinities are written as the bare tokens parseAnswer accepts, the same in the
  // terminal and in CSV.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  if (csv)
    std::snprintf(buf, sizeof buf, "%.17g", v);
  else if (f == Format::Integer)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else if (f == Format::Fixed3)
    std::snprintf(buf, sizeof buf, "%.3f", v);
  else
    std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

std::string cell(const Column& c, const Row& r, bool csv) {
  // computed is tested first because the value lambdas dereference r.item, which is null for empty
  // lanes and frames.
  if (!c.computed(r)) return csv ? "" : kNotComputed;
  const Json::Value v = c.value(r);
  // Strings pass as they are: band numbers, region shapes and names.
  if (v.isString()) return v.asString();
  if (v.isNumeric()) return formatNumber(v.asDouble(), c.format, csv);
  return csv ? "" : kNotComputed;
}

// True only for rows holding a band or region, so empty lane and frame rows show the dash.
bool always(const Row& r) { return r.item != nullptr; }

std::function<Json::Value(const Row&)> band(const char* key) {
  // Captures the key pointer; every caller passes a string literal, which lives for the whole
  // program.
  return [key](const Row& r) { return (*r.item)[key]; };
}

// Normalised values exist for lanes that total-protein normalisation measured (factor > 0).
bool normalised(const Row& r) {
  // A missing norm_factor reads as 0 and so counts as not normalised.
  return r.item != nullptr && r.laneValue != nullptr && (*r.laneValue)["norm_factor"].asDouble() > 0.0;
}

std::vector<Column> bandColumns(const Computed& computed) {
  // Copies computed into the lambda, so the columns do not depend on the caller's object.
  const auto rolling = [computed](const Row& r) { return r.item != nullptr && computed.rollingBall; };
  const auto index = [](const Row& r, int which) -> Json::Value {
    // Frame and lane are numbers; the band comes back as a string and so is printed as it is.
    return which == 0 ? Json::Value(r.frame) : which == 1 ? Json::Value(r.lane) : Json::Value(r.band);
  };
  std::vector<Column> c = {
      {"frame", "", true, [](const Row&) { return true; }, [=](const Row& r) { return index(r, 0); }, Format::Integer},
      {"lane", "", true, [](const Row& r) { return r.lane > 0; }, [=](const Row& r) { return index(r, 1); }, Format::Integer},
      {"band", "", true, [](const Row& r) { return r.item != nullptr && !r.band.empty(); }, [=](const Row& r) { return index(r, 2); }, Format::Integer},
      {"channel", "", true, always, band("channel"), Format::Integer},
      {"x1", "px", false, always, band("x1"), Format::Integer},
      {"y1", "px", false, always, band("y1"), Format::Integer},
      {"x2", "px", false, always, band("x2"), Format::Integer},
      {"y2", "px", false, always, band("y2"), Format::Integer},
      {"rf", "", true, always, band("rf"), Format::Fixed3},
      {"area", "px", true, always, band("area"), Format::Integer},
      {"volume", "counts", true, always, band("volume")},
      {"density", "counts/px", false, always, band("density")},
      {"median", "counts", false, always, band("median_intensity")},
      {"volume_local_bg", "counts", true, always, band("local_bg_volume")},
      {"density_local_bg", "counts/px", false, always, band("local_bg_density")},
      {"volume_global_bg", "counts", true, always, band("global_bg_volume")},
      {"density_global_bg", "counts/px", false, always, band("global_bg_density")},
      {"volume_rolling_bg", "counts", true, rolling, band("rolling_bg_volume")},
      {"density_rolling_bg", "counts/px", false, rolling, band("rolling_bg_density")},
      {"purity_band", "", false, always, band("purity_band"), Format::Fixed3},
      {"purity_lane", "", false, always, band("purity_lane"), Format::Fixed3},
      {"norm_factor", "", true, normalised, [](const Row& r) { return (*r.laneValue)["norm_factor"]; }, Format::Fixed3},
      {"volume_norm", "counts", false, normalised, band("volume_norm")},
      {"volume_local_bg_norm", "counts", true, normalised, band("local_bg_volume_norm")},
      {"volume_global_bg_norm", "counts", false, normalised, band("global_bg_volume_norm")},
      {"volume_rolling_bg_norm", "counts", false,
       [=](const Row& r) { return normalised(r) && rolling(r); }, band("rolling_bg_volume_norm")},
  };
  return c;
}

// Rows in the picture's numbering: frames and lanes from 1, bands from 1 per channel within
// their lane, counting only the bands the picture labels (band_s_x not negative).
std::vector<Row> bandRows(const Json::Value& frames) {
  std::vector<Row> rows;
  for (Json::ArrayIndex f = 0; f < frames.size(); ++f) {
    const Json::Value& lanes = frames[f]["lanes"];
    // A frame without lanes still gets one row, so no frame vanishes from the table.
    if (lanes.size() == 0) rows.push_back({static_cast<int>(f + 1), 0, "", nullptr, nullptr});
    for (Json::ArrayIndex l = 0; l < lanes.size(); ++l) {
      const Json::Value& lane = lanes[l];
      const Json::Value& bands = lane["bands"];
      const Row laneRow{static_cast<int>(f + 1), static_cast<int>(l + 1), "", &lane["lane"], nullptr};
      if (bands.size() == 0) rows.push_back(laneRow);
      // Counters are per lane and keyed by channel, so numbering restarts in each lane and each
      // channel.
      std::map<unsigned, int> numbers;
      for (const Json::Value& b : bands) {
        Row r = laneRow;
        r.item = &b;
        // An unlabelled band keeps its row with an empty band number: channels 0, 0, 1 with the
        // second band's band_s_x negative give numbers 1, none, 1.
        r.band = b["band_s_x"].asDouble() >= 0.0 ? std::to_string(++numbers[b["channel"].asUInt()]) : "";
        rows.push_back(r);
      }
    }
  }
  return rows;
}

std::vector<Column> regionColumns() {
  // Regions are numbered from 1 through the frame field of their rows.
  const auto number = [](const Row& r) { return Json::Value(r.frame); };
  return {
      {"region", "", true, [](const Row&) { return true; }, number, Format::Integer},
      {"channel", "", true, always, band("channel"), Format::Integer},
      {"shape", "", true, always,
       [](const Row& r) { return Json::Value((*r.item)["circle_b"].asBool() ? "circle" : "rectangle"); }},
      {"name", "", true, always, band("name")},
      {"area", "px", true, always, band("area"), Format::Integer},
      {"volume", "counts", true, always, band("volume")},
      {"density", "counts/px", false, always, band("density")},
      {"median", "counts", false, always, band("median_intensity")},
      {"volume_local_bg", "counts", true, always, band("local_bg_volume")},
      {"volume_global_bg", "counts", true, always, band("global_bg_volume")},
      {"volume_rolling_bg", "counts", true, always, band("rolling_bg_volume")},
      {"purity", "", false, always, band("purity"), Format::Fixed3},
  };
}

std::string csvField(const std::string& s) {
  // Fields holding a comma, quote or newline are quoted with inner quotes doubled: a"b becomes
  // "a""b".
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Display width of a UTF-8 text (the em dash is one column).
std::size_t width(const std::string& s) {
  std::size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte, so each character counts once; the
  // three-byte em dash has width 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string render(const std::vector<Column>& columns, const std::vector<Row>& rows, bool csv) {
  std::vector<const Column*> shown;
  for (const Column& c : columns)
    if (csv || c.terminal) shown.push_back(&c);
  std::vector<std::vector<std::string>> cells(rows.size() + 1);
  for (const Column* c : shown) {
    std::string head = c->name;
    // Units appear only in CSV headers, as in "volume (counts)".
    if (csv && *c->unit) head += std::string(" (") + c->unit + ")";
    cells[0].push_back(head);
  }
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (const Column* c : shown) cells[i + 1].push_back(cell(*c, rows[i], csv));
  return layoutTable(cells, csv);
}

}  // namespace

Json::Value parseAnswer(const std::string& json) {
  // Answers may hold the bare tokens NaN and Infinity.
  Json::CharReaderBuilder builder;
  // Lets the parser accept the bare NaN and Infinity tokens that formatNumber writes.
  builder["allowSpecialFloats"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors))
    throw std::runtime_error("the answer is not JSON: " + errors);
  return root;
}

std::string layoutTable(const std::vector<std::vector<std::string>>& cells, bool csv) {
  std::string out;
  if (csv) {
    for (const auto& line : cells) {
      for (std::size_t k = 0; k < line.size(); ++k) out += (k ? "," : "") + csvField(line[k]);
      out += "\n";
    }
    return out;
  }
  // Column count comes from the first line, the header.
  std::vector<std::size_t> widths(cells.empty() ? 0 : cells[0].size(), 0);
  for (const auto& line : cells)
    for (std::size_t k = 0; k < line.size(); ++k) widths[k] = std::max(widths[k], width(line[k]));
  for (const auto& line : cells) {
    std::string text;
    for (std::size_t k = 0; k < line.size(); ++k) {
      // Two spaces separate columns; each cell is padded on the left, so columns are
      // right-aligned.
      if (k) text += "  ";
      text += std::string(widths[k] - width(line[k]), ' ') + line[k];
    }
    out += text + "\n";
  }
  return out;
}

namespace {

std::string table(const std::string& json, const Computed& computed, bool csv) {
  const Json::Value root = parseAnswer(json);
  // The frames key is tested first, so an answer holding both frames and regions gives the band
  // table.
  if (root.isObject() && root.isMember("frameLanesBands")) {
    const std::vector<Row> rows = bandRows(root["frameLanesBands"]);
    Computed effective = computed;
    // With rollingBallIfPresent, any band with a non-zero rolling_bg_volume turns on the
    // rolling-ball columns for every row of the table.
    for (const Row& r : rows)
      if (computed.rollingBallIfPresent && r.item != nullptr && (*r.item)["rolling_bg_volume"].asDouble() != 0.0)
        effective.rollingBall = true;
    return render(bandColumns(effective), rows, csv);
  }
  if (root.isObject() && root.isMember("cloud_region_list")) {
    const Json::Value& regions = root["cloud_region_list"];
    std::vector<Row> rows;
    for (Json::ArrayIndex i = 0; i < regions.size(); ++i)
      rows.push_back({static_cast<int>(i + 1), 0, "", nullptr, &regions[i]});
    return render(regionColumns(), rows, csv);
  }
  // An answer that is not an object, or has neither key, cannot be tabulated.
  throw std::runtime_error("the answer holds neither frames nor regions");
}

}  // namespace

std::string summariseAnswer(const std::string& json, const Computed& computed) {
  return table(json, computed, false);
}

std::string csvOfAnswer(const std::string& json, const Computed& computed) {
  return table(json, computed, true);
}

}  // namespace cli
}  // namespace viraduve
