// Channel polarity: which channels are inverted so that signal is bright on dark, and the
// composed lane-detection image.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "image/capture.h"
#include "viraduve/Image.h"
#include "viraduve/records.h"

namespace viraduve {

// Default background per channel: 1 bright, -1 dark, 0 never inverted.
void setRawImageDefaultBackground(ImageMode mode, const std::vector<ImageParam>& params,
                                  std::vector<int>& defaultBackgrounds, bool visIsBright);

// Composes the 16-bit lane-detection image of the (polarity-corrected) channel images.
void computeImageForLaneDetection(const std::vector<Image>& images, ImageMode mode,
                                  Image& composed);
// The same on pictures held elsewhere (none null).
void computeImageForLaneDetection(const std::vector<const Image*>& images, ImageMode mode,
                                  Image& composed);


// Whether channel i is inverted under the analysis rule (runBandLandeAnalysis,
// updateBandDetection, total-protein, rolling-ball and region drivers).
// defaultBackgrounds and params are indexed with bounds checks.
bool invertForAnalysis(ImageMode mode, const std::vector<int>& defaultBackgrounds,
                       const std::vector<ImageParam>& params, std::size_t channel);
// Whether channel i is inverted under the detection rule (runBandLandeDetection).
bool invertForDetection(ImageMode mode, const std::vector<int>& defaultBackgrounds,
                        const std::vector<ImageParam>& params, std::size_t channel);

// Every channel of the capture, inverted where the analysis rule says so (logging
// "invert ch <i>for band lane detection "). A capture without channel files raises the
// loading error of a missing "ch0.tif".
std::vector<Image> loadChannelsForAnalysis(Capture& capture, const std::vector<ImageParam>& params,
                                           ImageMode mode);
// A channel picture as the analysis reads it: the image itself, or when inverted 65535 minus
// each of its values (a channel the analysis inverts), without that inverted copy being made.
struct ChannelPicture {
  const Image* image = nullptr;
  bool inverted = false;
};

// Every channel of the capture as the measuring drivers read it, with the steps and log lines
// of loadChannelsForAnalysis (each channel loaded in turn, "invert ch <i>for band lane
// detection " for those the analysis inverts), but without any copy: each points at the
// capture's own picture (valid while the capture lives), marked inverted where the rule says so.
std::vector<ChannelPicture> channelPicturesForAnalysis(Capture& capture,
                                                       const std::vector<ImageParam>& params,
                                                       ImageMode mode);
// The same channels (same steps and log lines) without copying those the rule leaves as
// they are: they point at the capture's own pictures (valid while the capture lives), the
// inverted ones at pictures made into `inverted`.
std::vector<const Image*> channelsForAnalysis(Capture& capture,
                                              const std::vector<ImageParam>& params,
                                              ImageMode mode, std::deque<Image>& inverted);

}  // namespace viraduve
