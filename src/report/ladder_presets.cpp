// Ladder presets: the band sizes of a few common DNA and protein ladders as their makers
// publish them (product information sheets), largest band first. Check them against the
// sheet of the lot in use: makers revise ladders, and prestained protein markers run at
// apparent sizes that depend on the gel and buffer (the values here are the makers' figures
// for their reference gel systems).
#include <algorithm>
#include <cctype>

#include "viraduve/report.h"

namespace viraduve {
namespace report {

const std::vector<LadderPreset>& ladderPresets() {
  static const std::vector<LadderPreset> presets = {
      {"neb-1kb-plus", "1 kb Plus DNA Ladder, 19 bands, 0.1-10 kb (3.0 and 1.0 kb brighter)",
       "bp", "New England Biolabs, product N3200, product information",
       {10000, 8000, 6000, 5000, 4000, 3000, 2000, 1500, 1200, 1000, 900, 800, 700, 600, 500,
        400, 300, 200, 100}},
      {"neb-1kb", "1 kb DNA Ladder, 10 bands, 0.5-10 kb", "bp",
       "New England Biolabs, product N3232, product information",
       {10000, 8000, 6000, 5000, 4000, 3000, 2000, 1500, 1000, 500}},
      {"generuler-1kb", "GeneRuler 1 kb DNA Ladder, 14 bands, 0.25-10 kb", "bp",
       "Thermo Scientific, product SM0311, product information",
       {10000, 8000, 6000, 5000, 4000, 3500, 3000, 2500, 2000, 1500, 1000, 750, 500, 250}},
      {"generuler-100bp-plus", "GeneRuler 100 bp Plus DNA Ladder, 14 bands, 0.1-3 kb", "bp",
       "Thermo Scientific, product SM0321, product information",
       {3000, 2000, 1500, 1200, 1000, 900, 800, 700, 600, 500, 400, 300, 200, 100}},
      {"pageruler-prestained", "PageRuler Prestained Protein Ladder, 10 bands, 10-180 kDa",
       "kDa", "Thermo Scientific, product 26616, product information (Tris-glycine SDS-PAGE)",
       {180, 130, 100, 70, 55, 40, 35, 25, 15, 10}},
      {"pageruler-plus-prestained",
       "PageRuler Plus Prestained Protein Ladder, 9 bands, 10-250 kDa", "kDa",
       "Thermo Scientific, product 26619, product information (Tris-glycine SDS-PAGE)",
       {250, 130, 100, 70, 55, 35, 25, 15, 10}},
      {"precision-plus-protein", "Precision Plus Protein standards, 10 bands, 10-250 kDa", "kDa",
       "Bio-Rad, Precision Plus Protein standards (e.g. 1610374), product information",
       {250, 150, 100, 75, 50, 37, 25, 20, 15, 10}},
  };
  return presets;
}

const LadderPreset* findLadderPreset(const std::string& name) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  const std::string wanted = lower(name);
  for (const LadderPreset& p : ladderPresets())
    if (p.name == wanted) return &p;
  return nullptr;
}

}  // namespace report
}  // namespace viraduve
