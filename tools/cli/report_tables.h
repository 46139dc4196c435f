// Tables of a report answer ({"report": {...}}) for people: one row per band with its
// saturation, signal-to-noise ratio and ladder size, lanes and bands numbered as the exported
// picture numbers them (from 1; bands per channel within their lane), followed by the report's
// warnings; the same rows as CSV; and the lane profiles as tidy CSV (one row per image row).
#pragma once

#include <string>

namespace viraduve {
namespace cli {

// Throw std::runtime_error when the text is not a report answer.
std::string summariseReport(const std::string& json);
std::string csvOfReport(const std::string& json);
std::string profilesCsvOfReport(const std::string& json);
// "no bands found" when the report holds no band, else empty.
std::string reportFoundNothing(const std::string& json);

}  // namespace cli
}  // namespace viraduve
