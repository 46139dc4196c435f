// Rotation of a picture on a square canvas of its diagonal, cropped back to the rotated extent:
// the geometry that the channel rotation and the frame detection's de-rotation share.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace viraduve {

// Side of the square canvas on which a rows x cols picture turns without losing a corner: its
// diagonal, truncated toward zero (the squares are summed in 64 bits).
double rotationCanvasSide(int rows, int cols);

// Centres src on a side x side canvas filled with canvasFill, rotates it by angleDegrees
// (counter-clockwise about the canvas centre, bicubic, uncovered pixels borderFill) and crops
// to the box spanned by the rotated picture's corners (each truncated toward zero). side is
// rotationCanvasSide of src. Returns a new matrix, so src may be the destination's data.
cv::Mat rotateOnCanvas(const cv::Mat& src, int side, float angleDegrees,
                       const cv::Scalar& canvasFill, const cv::Scalar& borderFill);

}  // namespace viraduve
