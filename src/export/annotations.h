// The user's annotations on an exported picture: texts, shapes, arrows and lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "export/export_documents.h"

namespace viraduve {
namespace Export {

// The annotation types that are drawn (any case): text, shape, arrow and line.
bool drawnAnnotationType(const std::string& type);
// Whether annotations of annotationChannel belong on the picture of pictureChannel (-1 for the
// merged picture).
bool annotationOnPicture(uint32_t annotationChannel, int pictureChannel);

// Narrows fontScale so that the widest text line fits the annotation's box.
void textAnnotationSizeForBox(const Annotation& annotation, double& fontScale, int thickness);
// The annotations whose channel is the picture's channel (-1 for the merged picture).
void drawAnnotations(cv::Mat& picture, const std::vector<ChannelAnnotations>& annotations,
                     int channel, double scaleY, int shapeThickness);

}  // namespace Export
}  // namespace viraduve
