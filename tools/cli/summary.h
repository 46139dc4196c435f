// Tables of an analysis answer for people: frames, lanes and bands numbered as the exported
// picture numbers them (from 1, empty lanes kept), each measure named by what it measures and
// against which background, "—" where the call did not compute a value. The same table as
// tidy CSV: one row per band, a header line with units.
#pragma once

#include <string>
#include <vector>

#include <json/json.h>

namespace viraduve {
namespace cli {

// An answer text as JSON (the bare tokens NaN and Infinity allowed); throws
// std::runtime_error naming the parse error.
Json::Value parseAnswer(const std::string& json);

// What the call behind an answer computed beyond the measures every analysis makes.
struct Computed {
  bool rollingBall = false;           // the rolling-ball lane background (rolling-ball)
  bool rollingBallIfPresent = false;  // passed through from the request when not all 0 (tpn)
};

// The terminal table of a frames ("frameLanesBands") or regions ("cloud_region_list") answer.
// Throws std::runtime_error when the answer is neither.
std::string summariseAnswer(const std::string& json, const Computed& computed = {});
// The CSV table: every column, empty fields where the table shows "—".
std::string csvOfAnswer(const std::string& json, const Computed& computed = {});

// Lines of cells (the first line the header) as right-aligned columns, or as CSV with the
// fields quoted where needed.
std::string layoutTable(const std::vector<std::vector<std::string>>& cells, bool csv);

}  // namespace cli
}  // namespace viraduve
