// The robust detection engine: frames, lanes and bands found from what the picture shows.
//
// Every length the engine uses is measured in the picture (the slab's size, the lane period and
// width, a band's own height) or is a share of the frame; none is a pixel constant. Each step
// works on a copy resampled to a fixed working size, so the same rules see the same picture at
// every resolution and the cost grows with the pixels only through that one resampling.
//
// Inputs are single-channel pictures (8-bit, 16-bit or float in 0..1) whose signal is bright
// on a darker background; the caller applies the imaging mode's polarity. Results are the
// library's records in the picture's pixel coordinates. The engine reads no files and parses
// no text.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "viraduve/records.h"

namespace viraduve {
namespace robust {

// The gel slabs or membranes in the picture (several may lie side by side or stacked), each
// as an inclusive rectangle. A picture with no slab edge is one frame covering it all; an
// empty picture has no frame.
std::vector<ROI> detectFrames(const cv::Mat& signal);

// The lanes of one frame with their bands, found in `signal` (the picture that combines the
// signal channels). Lanes run from the frame's top row to its bottom row; each lane has at
// least one band, stamped with `channel`. The frame is clamped to the picture first.
std::vector<Lane2D> detectLanes(const cv::Mat& signal, const ROI& frame, uint32_t channel);

// The bands of the given lanes in one channel's picture, stamped with `channel`; the lanes'
// geometry is kept and their band lists are replaced.
void detectBands(const cv::Mat& signal, const ROI& frame, std::vector<Lane2D>& lanes,
                 uint32_t channel);

}  // namespace robust
}  // namespace viraduve
