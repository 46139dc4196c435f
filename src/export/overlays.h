// Drawing of the analysis overlays on an exported picture (8UC3, blue-green-red, already
// scaled to output pixels): frames, lanes, bands, regions and molecular-weight markers.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "export/drawing.h"
#include "export/export_documents.h"
#include "viraduve/records.h"

namespace viraduve {
namespace Export {

// (trunc(5 sx) + text width, trunc(5 sy) + text height) of a frame name; logs the values.
cv::Point frameNumberOffset(const std::string& name, ScalePair scale, double fontScale,
                            int thickness);

// Frames with their names, lanes with their numbers and kinds, bands with their labels.
void drawLaneBands(cv::Mat& picture, const std::vector<CloudFrame>& frames,
                   const std::vector<std::vector<CloudLane>>& lanesPerFrame,
                   const std::vector<TpnExportFrame>& normalisation, ScalePair scale,
                   double fontScale, int fontThickness, int shapeThickness);

// The regions of the picture's channel; thickness serves the label and the outline.
void drawRegions(cv::Mat& picture, const std::vector<CloudRegion>& regions, int channel,
                 double fontScale, int thickness);

// 45 below scaleX 0.56, 30 strictly between 0.56 and 1.1, 11 otherwise.
int markerLabelSize(double scaleX);
// |w| as an integer when it has no fraction, else with at most three decimals.
std::string markerWeightText(float weight);
void drawMarkers(cv::Mat& picture, const std::vector<MarkerWeightMap>& markers, ScalePair scale,
                 int labelSize, double fontScale, int fontThickness, int shapeThickness);

}  // namespace Export
}  // namespace viraduve
