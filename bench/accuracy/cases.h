// The captures the accuracy benchmark measures: synthetic ones written with their truth, and
// the real gels with their hand truth (also resampled, to see that the answer does not depend
// on the resolution).
#pragma once

#include <string>
#include <vector>

namespace accuracy {

struct TrueFrame {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // inclusive
};

struct TrueLane {
  int frame = 0;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // centre line, top to bottom
  double width = 0;
  bool optional = false;
  bool hasBands = false;  // the truth lists this lane's bands
  double centreAt(double y) const {
    return y2 == y1 ? x1 : x1 + (x2 - x1) * (y - y1) / (y2 - y1);
  }
};

struct TrueBand {
  int lane = 0;
  double centre = 0;
  double halfHeight = 0;
  bool optional = false;
};

struct Case {
  std::string name;
  std::string dir;   // capture folder (ch0.tif, ...)
  std::string mode;  // imaging mode text
  int channels = 1;
  int bandChannel = 0;  // the channel whose bands the truth describes
  std::vector<TrueFrame> frames;
  std::vector<TrueLane> lanes;
  std::vector<TrueBand> bands;
};

// Writes the synthetic captures under root and returns them with their truth.
std::vector<Case> syntheticCases(const std::string& root);

// The real gels of gelsDir (each folder with ch0.tif and truth.json), as they are and
// resampled by each factor of scales (written under root).
std::vector<Case> realCases(const std::string& gelsDir, const std::string& root,
                            const std::vector<double>& scales);

}  // namespace accuracy
