// Shared steps of the robust engine: working copies, robust statistics, profiles and peaks.
#include "robust/working.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace viraduve {
namespace robust {
namespace detail {

// E.g. a 2048 x 1536 picture with longestSide 512 gives 0.25; a picture within the limit, or one
// with no pixels, gets 1, so it is never enlarged.
double workingScale(int cols, int rows, int longestSide) {
  const int side = std::max(cols, rows);
  if (side <= longestSide || side <= 0) return 1.0;
  return static_cast<double>(longestSide) / side;
}

cv::Mat workingCopy(const cv::Mat& picture, double scale) {
  cv::Mat resized;
  if (scale < 1.0) {
    // Sides are rounded and kept at least 1, e.g. 3 x 1000 at 0.25 becomes 1 x 250.
    const int cols = std::max(1, static_cast<int>(std::lround(picture.cols * scale)));
    const int rows = std::max(1, static_cast<int>(std::lround(picture.rows * scale)));
    cv::resize(picture, resized, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
  } else {
    resized = picture;
  }
  double unit = 1.0;
  if (resized.depth() == CV_8U) unit = 1.0 / 255.0;
  if (resized.depth() == CV_16U) unit = 1.0 / 65535.0;
  cv::Mat out;
  resized.convertTo(out, CV_32F, unit);
  // NaN or infinite input reads as no signal.
  cv::patchNaNs(out, 0.0);
  // A float picture outside 0..1 is clamped, e.g. a pixel of 1.3 reads as 1 and one of -0.2 as 0.
  out = cv::min(cv::max(out, 0.0), 1.0);
  return out;
}

float quantile(std::vector<float>& values, double q) {
  if (values.empty()) return 0.0f;
  // k is floor(q * n) capped at n - 1: q 0.5 picks index 2 both of 5 values (the median) and of 4
  // values (the upper middle).
  const std::size_t k = std::min(values.size() - 1,
                                 static_cast<std::size_t>(q * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// Expects one-channel CV_32F, as workingCopy gives; with fewer than two columns there are no
// differences and the result is 0.
double noiseSigma(const cv::Mat& picture) {
  std::vector<float> diffs;
  diffs.reserve(static_cast<std::size_t>(picture.total()));
  for (int y = 0; y < picture.rows; ++y) {
    const float* p = picture.ptr<float>(y);
    for (int x = 0; x + 1 < picture.cols; ++x) diffs.push_back(std::fabs(p[x + 1] - p[x]));
  }
  // The difference of two noisy pixels has sigma * sqrt(2); MAD to sigma is 1.4826.
  return 1.4826 * quantile(diffs, 0.5) / std::sqrt(2.0);
}

std::vector<float> smoothProfile(const std::vector<float>& profile, double sigma) {
  if (profile.empty() || sigma <= 0.0) return profile;
  cv::Mat in(1, static_cast<int>(profile.size()), CV_32F, const_cast<float*>(profile.data()));
  cv::Mat out;
  // About three sigma on each side, e.g. sigma 1.5 gives 2 * 5 + 1 = 11 taps; a 4-long profile
  // caps that at 7, and a 1-long profile is returned unsmoothed.
  int k = static_cast<int>(std::ceil(sigma * 3.0)) * 2 + 1;
  // The reflected border must fit in the profile.
  k = std::min(k, 2 * static_cast<int>(profile.size()) - 1);
  if (k < 3) return profile;
  cv::GaussianBlur(in, out, cv::Size(k, 1), sigma, 0.0, cv::BORDER_REFLECT);
  return std::vector<float>(out.begin<float>(), out.end<float>());
}

double profileNoise(const std::vector<float>& profile) {
  std::vector<float> diffs;
  for (std::size_t i = 1; i < profile.size(); ++i)
    diffs.push_back(std::fabs(profile[i] - profile[i - 1]));
  return 1.4826 * quantile(diffs, 0.5) / std::sqrt(2.0);
}

std::vector<Peak> findPeaks(const std::vector<float>& p) {
  std::vector<Peak> peaks;
  const int n = static_cast<int>(p.size());
  int i = 1;
  while (i < n - 1) {
    // Only a rise can start a peak, so the profile's ends and plateaus touching an end never
    // count.
    if (p[i] > p[i - 1]) {
      // Walk over a flat top; it is a maximum when the values fall after it.
      int j = i;
      while (j + 1 < n && p[j + 1] == p[i]) ++j;
      if (j + 1 < n && p[j + 1] < p[i]) {
        Peak peak;
        // pos is the middle of a flat top, e.g. a top over indices 4..7 gives 5.
        peak.pos = (i + j) / 2;
        peak.value = p[i];
        float leftMin = p[i];
        int leftAt = i;
        for (int k = i - 1; k >= 0 && p[k] <= p[i]; --k) {
          if (p[k] < leftMin) {
            leftMin = p[k];
            leftAt = k;
          }
        }
        float rightMin = p[i];
        int rightAt = j;
        for (int k = j + 1; k < n && p[k] <= p[i]; ++k) {
          if (p[k] < rightMin) {
            rightMin = p[k];
            rightAt = k;
          }
        }
        // For 1, 4, 2, 6, 0 the 4 has valleys at indices 0 and 2, the 6 stopping the right walk,
        // so its prominence is 4 - max(1, 2) = 2.
        peak.prominence = p[i] - std::max(leftMin, rightMin);
        peak.leftValley = leftAt;
        peak.rightValley = rightAt;
        peaks.push_back(peak);
      }
      i = j + 1;
    } else {
      ++i;
    }
  }
  return peaks;
}

// E.g. 0, 2, 5, 9, 6, 3, 0 with the peak at 3, valleys 0 and 6 and level 4.5 gives left 2 and
// right 4; neither walk passes a valley.
void halfWidthSpan(const std::vector<float>& p, const Peak& peak, float level, bool falling,
                   int& left, int& right) {
  left = peak.pos;
  while (left > peak.leftValley && p[left - 1] > level && (!falling || p[left - 1] <= p[left]))
    --left;
  right = peak.pos;
  while (right < peak.rightValley && p[right + 1] > level &&
         (!falling || p[right + 1] <= p[right]))
    ++right;
}

}  // namespace detail
}  // namespace robust
}  // namespace viraduve
