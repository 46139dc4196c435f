// Replicate groups: mean, sample standard deviation, coefficient of variation and the fold
// change of each group's mean against the reference group's mean.
#include "report/replicates.h"

#include <cmath>

#include "report/statistics.h"

namespace viraduve {
namespace report {

void summariseGroups(std::vector<GroupStats>& groups, const std::string& reference) {
  std::optional<double> referenceMean;
  for (GroupStats& g : groups) {
    if (g.values.empty()) continue;
    g.mean = mean(g.values);
    g.sd = sampleSd(g.values);
    if (g.sd && *g.mean != 0.0) g.cvPercent = 100.0 * *g.sd / *g.mean;
    if (g.group == reference) referenceMean = g.mean;
  }
  if (!referenceMean || *referenceMean == 0.0) return;
  for (GroupStats& g : groups) {
    if (!g.mean) continue;
    g.foldChange = *g.mean / *referenceMean;
    if (*g.foldChange > 0.0) g.log2FoldChange = std::log2(*g.foldChange);
  }
}

}  // namespace report
}  // namespace viraduve
