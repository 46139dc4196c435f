// Shared steps of the robust engine: the working copy of a picture, robust statistics and
// one-dimensional profiles with their peaks.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace viraduve {
namespace robust {
namespace detail {

// Longest side of the working copy of a whole picture (frames) and of one frame (lanes and
// bands). Pictures that are smaller are used as they are, never enlarged.
constexpr int kFrameWorkingSide = 512;
constexpr int kLaneWorkingSide = 1024;

// Working pixels per picture pixel for a picture of this size (at most 1).
double workingScale(int cols, int rows, int longestSide);

// The picture (any depth, one channel) resampled by scale with area averaging, as 32-bit
// float in 0..1 (8-bit divided by 255, 16-bit by 65535, float kept).
cv::Mat workingCopy(const cv::Mat& picture, double scale);

// The q-quantile (0..1) of the values; reorders them. 0 for no values.
float quantile(std::vector<float>& values, double q);

// Noise standard deviation of a float picture from the median absolute difference of
// horizontal neighbours (structures are rare enough not to move the median).
double noiseSigma(const cv::Mat& picture);

// Gaussian smoothing of a profile, mirrored at both ends.
std::vector<float> smoothProfile(const std::vector<float>& profile, double sigma);

// Noise standard deviation of a profile from its first differences.
double profileNoise(const std::vector<float>& profile);

struct Peak {
  int pos = 0;           // index of the maximum (first index of a flat top)
  float value = 0.0f;
  float prominence = 0.0f;
  int leftValley = 0;    // lowest index between this peak and the next higher one on the left
  int rightValley = 0;   // the same on the right
};

// Every local maximum with its topographic prominence: the height above the higher of the
// two lowest points that separate it from higher ground (or the profile's ends).
std::vector<Peak> findPeaks(const std::vector<float>& profile);

// The half-height crossings of a peak: from the peak outwards, the last indices whose values
// stay above level, within the peak's valleys. When falling is set the values must also keep
// falling (a dip towards a neighbouring peak ends the span); otherwise a flat or dented top is
// crossed whole.
void halfWidthSpan(const std::vector<float>& profile, const Peak& peak, float level, bool falling,
                   int& left, int& right);

}  // namespace detail
}  // namespace robust
}  // namespace viraduve
