// Rolling-ball lane background: a one-dimensional ball rolled under each lane's profile, and
// the bands measured against the background it leaves.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "detector/measure.h"
#include "viraduve/Image.h"
#include "viraduve/records.h"

namespace viraduve {
namespace CloudAnalysis {

// Measures the channel's bands of one frame: the rolling measures from the decoded image with
// each lane's rolled background subtracted, the others from the decoded image itself, the
// global background from gbRoi; purities from the rolling measures.
void analyseLanesWithRollingBall(const Image& image, std::vector<Lane2D>& lanes, uint32_t channel,
                                 const ROI& gbRoi, uint32_t radius);
// The same for a channel picture read as 65535 minus its values when inverted (without that
// inverted copy being made).
void analyseLanesWithRollingBall(const ChannelPicture& picture, std::vector<Lane2D>& lanes,
                                 uint32_t channel, const ROI& gbRoi, uint32_t radius);
// One value per row y1..y2 of the 8-bit image E: the lane's mean across its width.
std::vector<double> computeLaneProfile(const cv::Mat& E, const Lane2D& lane);
// The same means unrounded, of an 8-bit or 16-bit image: the sum over the lane's strip at
// each row (columns outside the image count nothing) over the strip's nominal width.
std::vector<double> laneStripMeans(const cv::Mat& image, const Lane2D& lane);
// The background under profile; ends at the last contact point.
std::vector<double> rollBall(const std::vector<double>& profile, int radius);
// Subtracts background inside the lane's strip of the 8-bit image R.
void subtractLaneBackground(cv::Mat& R, const Lane2D& lane, const std::vector<double>& background);

}  // namespace CloudAnalysis
}  // namespace viraduve
