// Total-protein normalisation drivers: load and orient the normalisation channel, settle the
// strip width and rolling-ball radius (defaults from the capture geometry, overridable by the
// optional "tpn.cfg" of the current directory), measure, and divide the band measures.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "common/checked.h"
#include "common/log.h"
#include "detector/BandLaneDetectionImpl.h"
#include "pipeline/ImageProcessing.h"
#include "pipeline/tpn_config.h"
#include "viraduve/Exception.h"

namespace viraduve {

namespace {

// Source label passed to each Exception raised in this file.
const char kFile[] = "DaduZerovoVur\\ImageProcessing";

// Values joined by single spaces, with none leading or trailing. {1.5, 2} gives "1.5 2", and an
// empty vector gives an empty string.
std::string joined(const std::vector<double>& values) {
  std::ostringstream os;
  for (std::size_t i = 0; i < values.size(); ++i) os << (i ? " " : "") << values[i];
  return os.str();
}

}  // namespace

namespace ImageProcessing {

void computeAllNormFactor(Capture& capture, ImageMode imgMode,
                          std::vector<ImageParam> imageParams, int normalizationChannelIndex,
                          const std::vector<VerticalRange>& verticalRanges,
                          LanesPerFrame& allBandlanes,
                          std::vector<std::vector<double>>& allNormFactor,
                          std::vector<std::vector<double>>& allLaneVolume,
                          std::vector<std::vector<double>>& allLaneBackgroundVolume,
                          std::vector<std::vector<double>>& allLaneAdjustedVolume,
                          double digitalZoom, double opticalZoom, uint32_t binning,
                          ChannelAfterUse afterUse) {
  const std::clock_t start = std::clock();
  logLine("In computeAllNormFactor().");
  logLine("Input: ");
  logLine("imageDir: ", capture.dir());
  logLine("imgMode: ", imageModeName(imgMode));
  for (const VerticalRange& range : verticalRanges) {
    logLine("Vertical Range: y1 = ", range[0], ", y2 = ", range[1]);
  }
  logLine("normalizationChannelIndex: ", normalizationChannelIndex);
  // The outputs are emptied first so results never pile up across calls; the detector refills all
  // four.
  allNormFactor.clear();
  allLaneVolume.clear();
  allLaneBackgroundVolume.clear();
  allLaneAdjustedVolume.clear();

  const std::size_t count = capture.channelCount();
  logLine("normalizationChannelIndex = ", normalizationChannelIndex);
  // The signed index is checked against the channel count before any channel image is touched.
  const std::size_t channel = checkedIndex(normalizationChannelIndex, count);
  // A channel left as it is is read in the capture, not copied. Handed over (Release), it is
  // freed with the last reference to it, before the background is computed.
  Image handed;
  if (afterUse == ChannelAfterUse::Release) handed = capture.handOver(channel);
  const Image& loaded = afterUse == ChannelAfterUse::Release ? handed : capture.channel(channel);

  std::vector<int> defaultBackgrounds;
  // The per-mode default backgrounds feed invertForAnalysis, which decides whether this channel is
  // read as 65535 minus its values.
  setRawImageDefaultBackground(imgMode, imageParams, defaultBackgrounds, false);
  Image inverted;
  const bool invert = invertForAnalysis(imgMode, defaultBackgrounds, imageParams, channel);
  if (invert) invertChannelImage(loaded, inverted, 65535);
  const Image& image = invert ? inverted : loaded;

  BandLaneDetectionImpl detector;

  // Largest first-lane width over all frames, where an empty frame counts as 0; it is only logged.
  // First widths 40, 55 and an empty frame give 55.
  int maxLaneWidth = 0;
  for (const std::vector<Lane2D>& lanes : allBandlanes) {
    maxLaneWidth = std::max(maxLaneWidth, lanes.empty() ? 0 : lanes.front().width);
  }
  logLine("maxLaneWidth = ", maxLaneWidth);

  double resolution = 0.0;
  double shortSideMm = 0.0;
  // Fills resolution and shortSideMm as well. With binning 2 and optical zoom 1, resolution = 2704
  // / 368 ≈ 7.35 px/mm. An 1000x800 image then has a short side of 800 px ≈ 108.9 mm, and rbRadius
  // = min(800 / 4, int(29.4 + 0.5)) = 29. A binning of 0 throws here.
  TpnSettings settings =
      defaultTpnSettings(image.rows(), image.cols(), opticalZoom, binning, resolution, shortSideMm);
  logLine("rbRadius = ", settings.rbRadius);

  std::ifstream config("tpn.cfg");
  // The file is read only when it opens and is not empty; otherwise the defaults stand. Its lines
  // may set the width ratio (25 to 100 %) and the radius (above 0 mm and below the short side),
  // converted to pixels with the resolution above.
  if (config && config.peek() != std::ifstream::traits_type::eof()) {
    logLine("Zoom value is ", digitalZoom, ", optical zoom is ", opticalZoom, ", binning is ",
            binning, ", resolution is ", resolution, " pixels/mm");
    readTpnConfig(config, shortSideMm, resolution, settings);
  }
  config.close();

  // image is not read past this point: the detector holds the only reference it needs.
  cv::Mat picture = image.mat();
  // handed and inverted are emptied only after picture is taken. In the Release case without
  // inversion, image refers to handed, so emptying it earlier would pass an empty picture to the
  // detector.
  handed = Image();
  inverted = Image();
  detector.computeAllNormFactor(std::move(picture), verticalRanges, allBandlanes,
                                settings.rbRadius, settings.widthRatio, allNormFactor,
                                allLaneVolume, allLaneBackgroundVolume, allLaneAdjustedVolume);

  logLine("allNormFactor.size() = ", allNormFactor.size());
  logLine("allLaneVolume.size() = ", allLaneVolume.size());
  logLine("allLaneBackgroundVolume.size() = ", allLaneBackgroundVolume.size());
  logLine("allLaneAdjustedVolume.size() = ", allLaneAdjustedVolume.size());
  // Frames are walked by the factor count; the volume lists are reached through at, so they must
  // have at least as many frames.
  for (std::size_t f = 0; f < allNormFactor.size(); ++f) {
    logLine("Frame :", f);
    logLine("normFactor: ", joined(allNormFactor[f]));
    logLine("volume: ", joined(at(allLaneVolume, f)));
    logLine("adjustedVolume: ", joined(at(allLaneAdjustedVolume, f)));
  }
  logLine("Out computeAllNormFactor().");
  logLine("Time taken: ", secondsSince(start));
}

// All factors are checked before any band is touched, then each band's ten raw measures are
// divided by its lane's factor into the matching *_norm fields. The raw values stay as they are.
void applyNormalization(LanesPerFrame& allBandlanes,
                        const std::vector<std::vector<double>>& allNormFactor) {
  const std::clock_t start = std::clock();
  logLine("In applyNormalization().");
  logLine("allBandlanes.size() = ", allBandlanes.size());
  logLine("allNormFactor.size() = ", allNormFactor.size());
  const char* function = "ImageProcessing::applyNormalization";
  // Frames pair with factor lists by index, so the counts must match or nothing is changed.
  if (allBandlanes.size() != allNormFactor.size()) {
    throw Exception(-7, "num of frames mismatch.", function, kFile, 0);
  }
  // An empty factor list only warns. A zero or negative factor anywhere throws before the division
  // loop, so no band is divided by zero or flipped in sign.
  for (const std::vector<double>& factors : allNormFactor) {
    if (factors.empty()) {
      logLine("Warning: empty frame");
    } else if (*std::min_element(factors.begin(), factors.end()) <= 0) {
      throw Exception(-7, "norm factors should be greater than 0", function, kFile, 0);
    }
  }

  for (std::size_t f = 0; f < allBandlanes.size(); ++f) {
    logLine("Normalizing frame ", f);
    std::vector<Lane2D>& lanes = allBandlanes[f];
    if (lanes.empty()) logLine("Warning: frame ", f, " is an empty frame");
    for (std::size_t j = 0; j < lanes.size(); ++j) {
      // Lanes take factors by index within their frame; factors beyond the lane count are unused.
      const double factor = at(allNormFactor[f], j);
      logLine("lane_", j, ", factor = ", factor);
      if (lanes[j].bands.empty()) {
        logLine("Warning: lane ", j, " is an empty lane and skipped normalization.");
        continue;
      }
      // A band with volume 1200 in a lane with factor 1.5 gets volume_norm 800.
      for (Band2D& b : lanes[j].bands) {
        b.volume_norm = b.volume / factor;
        b.density_norm = b.density / factor;
        b.local_bg_volume_norm = b.local_bg_volume / factor;
        b.local_bg_density_norm = b.local_bg_density / factor;
        b.global_bg_volume_norm = b.global_bg_volume / factor;
        b.global_bg_density_norm = b.global_bg_density / factor;
        b.rolling_bg_volume_norm = b.rolling_bg_volume / factor;
        b.rolling_bg_density_norm = b.rolling_bg_density / factor;
        b.lane_bg_volume_norm = b.lane_bg_volume / factor;
        b.lane_bg_density_norm = b.lane_bg_density / factor;
      }
    }
  }
  logLine("Out applyNormalization().");
  logLine("Time taken: ", secondsSince(start));
}

}  // namespace ImageProcessing
}  // namespace viraduve
