// The white margins that make room for labels reaching outside the exported picture.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "export/drawing.h"
#include "export/export_documents.h"
#include "viraduve/records.h"

namespace viraduve {
namespace Export {

// White margins around the picture, in unscaled pixels.
struct Offset {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// Widens offset so that the frame names fit above and left of the frames, keeping the
// aspect ratio of the unscaled picture.
void calculateFrameNameOffset(Offset& offset, const std::vector<CloudFrame>& frames,
                              ScalePair scale, cv::Size unscaled, double fontScale,
                              int thickness);

// Widens offset so that the annotations of the exported channels reaching outside the
// unscaled picture fit, with 2 pixels to spare.
void calculateAnnotationOffset(Offset& offset, const std::vector<ChannelAnnotations>& annotations,
                               const std::vector<int>& pictureChannels, cv::Size unscaled);

// Widens the left margin so that the marker labels fit; scale is the provisional scale for a
// picture without margins.
void calculateMarkerOffset(Offset& offset, const std::vector<MarkerWeightMap>& markers,
                           ScalePair scale, cv::Size unscaled, double fontScale, int thickness);

}  // namespace Export
}  // namespace viraduve
