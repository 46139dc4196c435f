// Frames: the gel slabs or membranes in a picture.
//
// A slab differs from the stage it lies on by its level, often by only a few grey levels.
// The stage shows at the picture's border: the border side whose level differs most from the
// picture's middle (and by clearly more than the noise) gives the stage level. Every pixel
// nearer the slab's level than the stage's belongs to a slab; each large connected part is a
// frame, its rectangle taken where the part is substantial so that torn edges and bubbles at
// the rim do not stretch it. Without a stage at the border the whole picture is one frame.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "robust/robust_engine.h"
#include "robust/working.h"

namespace viraduve {
namespace robust {

namespace {

using detail::quantile;

// A part smaller than this share of the picture, or than this share of its width or height,
// is no slab.
constexpr double kMinAreaShare = 0.03;
constexpr double kMinSideShare = 0.10;
// Rows and columns of a part that hold less than this share of its fullest one are its ragged
// rim, not its body.
constexpr double kBodyShare = 0.25;
// The stage must differ from the slab by this many noise sigmas of the smoothed picture.
constexpr double kStageSigmas = 6.0;
// Thickness of the border strips that show the stage, as a share of the picture's side.
constexpr double kBorderShare = 0.015;
// A hole in the slab mask this long (share of the picture's side) divides two slabs.
constexpr double kDivideShare = 0.25;
// Erosion that parts touching slabs, as a share of the picture's longer side.
constexpr double kSeedErosion = 0.03;

ROI wholePicture(const cv::Mat& signal) { return ROI{0, 0, signal.cols - 1, signal.rows - 1}; }

// The span of indices whose count reaches share of the largest count.
void bodySpan(const std::vector<int>& counts, int& first, int& last) {
  const int most = *std::max_element(counts.begin(), counts.end());
  const int needed = std::max(1, static_cast<int>(std::ceil(kBodyShare * most)));
  first = 0;
  while (first + 1 < static_cast<int>(counts.size()) && counts[first] < needed) ++first;
  last = static_cast<int>(counts.size()) - 1;
  while (last > first && counts[last] < needed) --last;
}

// Median of each column (along x) or row of a region of the smoothed picture.
std::vector<float> medianProfile(const cv::Mat& region, bool alongX) {
  std::vector<float> profile;
  std::vector<float> values;
  const int n = alongX ? region.cols : region.rows;
  for (int i = 0; i < n; ++i) {
    values.clear();
    if (alongX) {
      for (int y = 0; y < region.rows; ++y) values.push_back(region.at<float>(y, i));
    } else {
      const float* p = region.ptr<float>(i);
      values.assign(p, p + region.cols);
    }
    profile.push_back(quantile(values, 0.5));
  }
  return profile;
}

// Moves one side of a frame to the slab's edge: the strongest step from slab level down to
// stage level (outwards, sign +1 towards higher indices) between `from` and `to` in the profile
// across that side. A faint edge is a sharp step of a few grey levels, while a slab that only
// darkens towards its rim (uneven lighting) changes slowly; without a clear step in the window
// the side moves to the window's end.
int edgeInWindow(const std::vector<float>& profile, int from, int to, int outwards,
                 float slabMinusStage, int reach) {
  const int n = static_cast<int>(profile.size());
  from = std::clamp(from, 0, n - 1);
  to = std::clamp(to, 0, n - 1);
  std::vector<float> steps, persists;
  std::vector<int> at;
  for (int i = std::min(from, to); i <= std::max(from, to); ++i) {
    double inner = 0.0, outer = 0.0;
    int ni = 0, no = 0;
    for (int d = 1; d <= reach; ++d) {
      const int a = i - outwards * d, b = i + outwards * d;
      if (a >= 0 && a < n) { inner += profile[a]; ++ni; }
      if (b >= 0 && b < n) { outer += profile[b]; ++no; }
    }
    if (ni == 0 || no == 0) continue;
    const float step = static_cast<float>(std::fabs(inner / ni - outer / no));
    // Beyond the step the outer level must hold: a bright or dark line (a row of wells, a
    // scratch) returns to the slab's level behind it.
    double farther = 0.0;
    int nf = 0;
    for (int d = reach + 1; d <= 3 * reach; ++d) {
      const int b = i + outwards * d;
      if (b >= 0 && b < n) { farther += profile[b]; ++nf; }
    }
    const bool holds = nf < reach || std::fabs(farther / nf - outer / no) < 0.5 * step;
    persists.push_back(holds ? 1.0f : 0.0f);
    steps.push_back(step);
    at.push_back(i);
  }
  if (steps.empty()) return to;
  std::vector<float> diffs;
  for (std::size_t i = 1; i < steps.size(); ++i) diffs.push_back(std::fabs(steps[i] - steps[i - 1]));
  const float noise = 1.4826f * quantile(diffs, 0.5);
  // The outermost clear step (a good share of the slab's contrast, well above the noise). The
  // levels on either side are not compared with the slab's: uneven lighting moves them both. Steps are ordered from `from` outwards.
  const bool ascending = to >= from;
  int edge = -1;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const std::size_t i = ascending ? k : steps.size() - 1 - k;
    const bool localMax = (i == 0 || steps[i] >= steps[i - 1]) &&
                          (i + 1 == steps.size() || steps[i] >= steps[i + 1]);
    if (!localMax || persists[i] == 0.0f || steps[i] < 0.25f * std::fabs(slabMinusStage) ||
        steps[i] <= kStageSigmas * noise)
      continue;
    edge = at[i];
  }
  return edge >= 0 ? edge : to;
}

float medianOf(const cv::Mat& region) {
  std::vector<float> values;
  values.reserve(region.total());
  for (int y = 0; y < region.rows; ++y) {
    const float* p = region.ptr<float>(y);
    values.insert(values.end(), p, p + region.cols);
  }
  return quantile(values, 0.5);
}

// The stage and slab levels: the slab's from the middle of the picture, the stage's from the
// border side that differs most from it (by more than the noise allows). False when no side
// does: the picture is all slab.
bool stageAndSlab(const cv::Mat& smooth, float& stage, float& slab) {
  const int tx = std::max(1, static_cast<int>(std::lround(kBorderShare * smooth.cols)));
  const int ty = std::max(1, static_cast<int>(std::lround(kBorderShare * smooth.rows)));
  slab = medianOf(smooth(cv::Rect(smooth.cols / 4, smooth.rows / 4, std::max(1, smooth.cols / 2),
                                  std::max(1, smooth.rows / 2))));
  const float sides[] = {medianOf(smooth(cv::Rect(0, 0, tx, smooth.rows))),
                         medianOf(smooth(cv::Rect(smooth.cols - tx, 0, tx, smooth.rows))),
                         medianOf(smooth(cv::Rect(0, 0, smooth.cols, ty))),
                         medianOf(smooth(cv::Rect(0, smooth.rows - ty, smooth.cols, ty)))};
  stage = slab;
  for (float s : sides)
    if (std::fabs(s - slab) > std::fabs(stage - slab)) stage = s;
  return std::fabs(stage - slab) > kStageSigmas * detail::noiseSigma(smooth);
}

// Fills the holes of a mask: parts of the background that do not reach the picture's border
// (the bands and bubbles inside a slab). A hole that stretches across most of the picture is
// the gap between two slabs and stays.
void fillHoles(cv::Mat& mask) {
  cv::Mat background = mask == 0;
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(background, labels, stats, centroids, 4, CV_32S);
  std::vector<unsigned char> outer(count, 0);
  for (int i = 0; i < count; ++i) {
    const int* s = stats.ptr<int>(i);
    if (s[cv::CC_STAT_WIDTH] >= kDivideShare * mask.cols ||
        s[cv::CC_STAT_HEIGHT] >= kDivideShare * mask.rows)
      outer[i] = 1;
  }
  for (int x = 0; x < labels.cols; ++x) {
    outer[labels.at<int>(0, x)] = 1;
    outer[labels.at<int>(labels.rows - 1, x)] = 1;
  }
  for (int y = 0; y < labels.rows; ++y) {
    outer[labels.at<int>(y, 0)] = 1;
    outer[labels.at<int>(y, labels.cols - 1)] = 1;
  }
  for (int y = 0; y < mask.rows; ++y) {
    const int* l = labels.ptr<int>(y);
    unsigned char* m = mask.ptr<unsigned char>(y);
    for (int x = 0; x < mask.cols; ++x)
      if (!m[x] && !outer[l[x]]) m[x] = 255;
  }
}

// The body of one slab: the mask pixels grown back from a seed, trimmed of ragged rows and
// columns. False when it is too small to be a slab.
bool slabBody(const cv::Mat& mask, const cv::Mat& seed, const cv::Mat& grow, cv::Rect& body) {
  cv::Mat piece;
  cv::dilate(seed, piece, grow);
  piece &= mask;
  const cv::Rect box = cv::boundingRect(piece);
  if (box.empty()) return false;
  std::vector<int> colCounts(box.width, 0), rowCounts(box.height, 0);
  int pixels = 0;
  for (int y = 0; y < box.height; ++y) {
    const unsigned char* p = piece.ptr<unsigned char>(box.y + y) + box.x;
    for (int x = 0; x < box.width; ++x) {
      if (!p[x]) continue;
      ++colCounts[x];
      ++rowCounts[y];
      ++pixels;
    }
  }
  if (pixels < kMinAreaShare * static_cast<double>(mask.total())) return false;
  int x1, x2, y1, y2;
  bodySpan(colCounts, x1, x2);
  bodySpan(rowCounts, y1, y2);
  if (x2 - x1 + 1 < kMinSideShare * mask.cols || y2 - y1 + 1 < kMinSideShare * mask.rows) return false;
  body = cv::Rect(box.x + x1, box.y + y1, x2 - x1 + 1, y2 - y1 + 1);
  return true;
}

}  // namespace

std::vector<ROI> detectFrames(const cv::Mat& signal) {
  std::vector<ROI> frames;
  if (signal.empty() || signal.channels() != 1) return frames;
  const double scale = detail::workingScale(signal.cols, signal.rows, detail::kFrameWorkingSide);
  cv::Mat work = detail::workingCopy(signal, scale);
  if (work.cols < 8 || work.rows < 8) {
    frames.push_back(wholePicture(signal));
    return frames;
  }
  // Noise and single-pixel specks out; the smoothing stays below a hundredth of the picture,
  // so a narrow gap between two slabs survives.
  cv::Mat smooth;
  cv::medianBlur(work, smooth, 3);
  const double sigma = std::max(0.5, 0.002 * std::max(work.cols, work.rows));
  cv::GaussianBlur(smooth, smooth, cv::Size(), sigma, sigma, cv::BORDER_REFLECT);

  float stage = 0.0f, middle = 0.0f;
  if (!stageAndSlab(smooth, stage, middle)) {
    frames.push_back(wholePicture(signal));
    return frames;
  }

  // Slab pixels lie nearer the slab's level than halfway to the stage's, whichever side the
  // stage lies on; what stands out of the slab the other way (bands, bubbles) is a hole.
  const float halfContrast = 0.5f * std::fabs(middle - stage);
  cv::Mat mask = cv::abs(smooth - middle) < halfContrast;
  const int k = std::max(3, static_cast<int>(std::lround(0.01 * std::max(work.cols, work.rows))) | 1);
  cv::morphologyEx(mask, mask, cv::MORPH_OPEN,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k)));
  fillHoles(mask);

  // Slabs that touch (a torn edge, a bubble across the gap between them) are parted by eroding
  // the mask by a few hundredths of the picture; each part that survives seeds one slab.
  const int e = std::max(3, static_cast<int>(std::lround(kSeedErosion * std::max(work.cols, work.rows))) | 1);
  const cv::Mat grow = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(e, e));
  cv::Mat seeds;
  cv::erode(mask, seeds, grow);
  cv::Mat labels;
  const int count = cv::connectedComponents(seeds, labels, 8, CV_32S);
  std::vector<cv::Rect> pieces;
  for (int label = 1; label < count; ++label) {
    cv::Rect body;
    if (slabBody(mask, labels == label, grow, body)) pieces.push_back(body);
  }
  // Each side moves out to the slab's edge beyond it (a slab darkening towards its rim ends up
  // short of its edge in the mask), looking from just inside up to the picture's edge or the
  // next slab.
  const int reach = std::max(2, static_cast<int>(std::lround(0.01 * std::max(work.cols, work.rows))));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const cv::Rect& p = pieces[i];
    int left = 0, right = work.cols - 1, top = 0, bottom = work.rows - 1;
    for (std::size_t j = 0; j < pieces.size(); ++j) {
      const cv::Rect& q = pieces[j];
      if (j == i) continue;
      const bool rowsOverlap = q.y < p.y + p.height && p.y < q.y + q.height;
      const bool colsOverlap = q.x < p.x + p.width && p.x < q.x + q.width;
      if (rowsOverlap && q.x + q.width <= p.x) left = std::max(left, q.x + q.width);
      if (rowsOverlap && q.x >= p.x + p.width) right = std::min(right, q.x - 1);
      if (colsOverlap && q.y + q.height <= p.y) top = std::max(top, q.y + q.height);
      if (colsOverlap && q.y >= p.y + p.height) bottom = std::min(bottom, q.y - 1);
    }
    const int x1 = p.x, x2 = p.x + p.width - 1, y1 = p.y, y2 = p.y + p.height - 1;
    const float contrast = middle - stage;
    const std::vector<float> across = medianProfile(smooth(cv::Rect(0, y1, work.cols, y2 - y1 + 1)), true);
    const std::vector<float> down = medianProfile(smooth(cv::Rect(x1, 0, x2 - x1 + 1, work.rows)), false);
    const int margin = 2 * reach;
    ROI frame;
    frame.x1 = edgeInWindow(across, std::min(x1 + margin, x2), left, -1, contrast, reach);
    frame.x2 = edgeInWindow(across, std::max(x2 - margin, x1), right, 1, contrast, reach);
    frame.y1 = edgeInWindow(down, std::min(y1 + margin, y2), top, -1, contrast, reach);
    frame.y2 = edgeInWindow(down, std::max(y2 - margin, y1), bottom, 1, contrast, reach);
    frame.x1 = std::max(0, static_cast<int>(std::floor(frame.x1 / scale)));
    frame.y1 = std::max(0, static_cast<int>(std::floor(frame.y1 / scale)));
    frame.x2 = std::min(signal.cols - 1, static_cast<int>(std::ceil((frame.x2 + 1) / scale)) - 1);
    frame.y2 = std::min(signal.rows - 1, static_cast<int>(std::ceil((frame.y2 + 1) / scale)) - 1);
    frames.push_back(frame);
  }
  if (frames.empty()) {
    frames.push_back(wholePicture(signal));
    return frames;
  }
  std::sort(frames.begin(), frames.end(), [](const ROI& a, const ROI& b) {
    return a.y1 != b.y1 ? a.y1 < b.y1 : a.x1 < b.x1;
  });
  return frames;
}

}  // namespace robust
}  // namespace viraduve
