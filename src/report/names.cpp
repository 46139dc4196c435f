// The names the answers and requests use for fits and measures.
#include "viraduve/report.h"

namespace viraduve {
namespace report {

// These strings are the fit names of the answers and also appear in the ladder's refusal messages.
const char* ladderFitName(LadderFit fit) {
  switch (fit) {
    case LadderFit::LogLinear: return "log-linear";
    case LadderFit::Quadratic: return "quadratic";
    case LadderFit::CubicSpline: return "cubic-spline";
    case LadderFit::PointToPoint: return "point-to-point";
  }
  // A value outside the listed enumerators gives an empty name.
  return "";
}

const char* measureName(Measure measure, bool normalised) {
  switch (measure) {
    // Each normalised name is the plain name followed by "_norm".
    case Measure::Volume: return normalised ? "volume_norm" : "volume";
    case Measure::LocalBackground: return normalised ? "local_bg_volume_norm" : "local_bg_volume";
    case Measure::GlobalBackground:
      return normalised ? "global_bg_volume_norm" : "global_bg_volume";
  }
  return "";
}

}  // namespace report
}  // namespace viraduve
