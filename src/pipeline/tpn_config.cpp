// Strip width and rolling-ball radius of the total-protein measurement: defaults from the
// capture geometry and the optional "tpn.cfg" lines that override them.
#include "pipeline/tpn_config.h"

#include <algorithm>
#include <sstream>

#include "common/log.h"
#include "viraduve/Exception.h"

namespace viraduve {

namespace {

const char kFile[] = "DaduZerovoVur\\ImageProcessing";

// The value after the first "=" that follows key in line, read as formatted input (0 when
// nothing numeric follows). False when the line does not set the key.
template <typename T>
bool keyValue(const std::string& line, const std::string& key, T& value) {
  const std::size_t keyPos = line.find(key);
  if (keyPos == std::string::npos) return false;
  const std::size_t eq = line.find('=', keyPos + key.size());
  if (eq == std::string::npos) return false;
  std::istringstream in(line.substr(eq + 1));
  value = T();
  in >> value;
  return true;
}

}  // namespace

void applyTpnConfigLine(const std::string& line, double shortSideMm, double resolution,
                        TpnSettings& settings) {
  int width = 0;
  if (keyValue(line, "band lane width (in %)", width) && width >= 25 && width <= 100) {
    settings.widthRatio = width / 100.0;
    logLine("----- band lane width is ", width);
  }
  double size = 0.0;
  if (keyValue(line, "rolling ball size (in mm)", size) && size > 0 && size < shortSideMm) {
    settings.rbRadius = static_cast<int>(size * resolution + 0.5);
    logLine("----- rolling ball size (in mm) ", size);
  }
}

void readTpnConfig(std::istream& in, double shortSideMm, double resolution,
                   TpnSettings& settings) {
  std::string line;
  while (std::getline(in, line)) {
    // A file written on another platform may end its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    logLine("----- Received line : ", line);
    applyTpnConfigLine(line, shortSideMm, resolution, settings);
  }
}

TpnSettings defaultTpnSettings(int rows, int cols, double opticalZoom, uint32_t binning,
                               double& resolution, double& shortSideMm) {
  // Without a binning the pixel size is unknown (the resolution would be infinite and the
  // radius an undefined conversion); refuse rather than guess.
  if (binning == 0) {
    throw Exception(-4, "ERROR! binning must be greater than 0",
                    "ImageProcessing::computeAllNormFactor", kFile, 0);
  }
  const int shortSide = std::min(rows, cols);
  resolution = 2704.0 / (binning * 184.0) * opticalZoom;
  shortSideMm = shortSide / resolution;
  TpnSettings settings;
  settings.rbRadius = std::min(shortSide / 4, static_cast<int>(resolution * 4.0 + 0.5));
  settings.widthRatio = 0.9;
  return settings;
}

}  // namespace viraduve
