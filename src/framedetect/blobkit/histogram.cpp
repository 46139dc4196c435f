/*
 * Counts the grey levels of a whole image or of rectangular regions, and picks an Otsu split from
 * a 256-bin count. computeRegionHistograms cuts the image along every region edge into a grid of
 * cells and counts each cell once. It then sums the cells each region covers, so overlapping
 * regions read each pixel only once. otsuThreshold scans every candidate split with running sums.
 */
#include "framedetect/blobkit/histogram.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace blobkit {

void computeHistogram(const GreyImage& image, uint32_t x, uint32_t y, uint32_t width,
                      uint32_t height, std::vector<uint32_t>& histogram) {
  validateGreyRegion(image, x, y, width, height);
  // assign clears earlier counts, so a reused vector starts from zero.
  histogram.assign(256, 0);
  for (uint32_t r = y; r < y + height; ++r) {
    const uint8_t* p = image.row(r) + x;
    for (uint32_t c = 0; c < width; ++c) ++histogram[p[c]];
  }
}

void computeHistogram(const GreyImage& image, std::vector<uint32_t>& histogram) {
  computeHistogram(image, 0, 0, image.width(), image.height(), histogram);
}

namespace {

constexpr std::size_t kLevels = 256;

// The sorted, distinct grid lines along one axis: 0, the extent and every region edge.
std::vector<uint32_t> gridLines(uint32_t extent, const std::vector<Region>& regions, bool alongX) {
  std::vector<uint32_t> lines = {0, extent};
  for (const Region& r : regions) {
    lines.push_back(alongX ? r.x : r.y);
    lines.push_back(alongX ? r.x + r.width : r.y + r.height);
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

// Every region edge is itself a line, so lower_bound lands exactly on it and returns its index.
std::size_t lineIndex(const std::vector<uint32_t>& lines, uint32_t v) {
  return static_cast<std::size_t>(std::lower_bound(lines.begin(), lines.end(), v) - lines.begin());
}

}  // namespace

std::vector<std::vector<uint32_t>> computeRegionHistograms(const GreyImage& image,
                                                           const std::vector<Region>& regions) {
  for (const Region& r : regions) validateGreyRegion(image, r.x, r.y, r.width, r.height);
  const std::vector<uint32_t> xs = gridLines(image.width(), regions, true);
  const std::vector<uint32_t> ys = gridLines(image.height(), regions, false);
  const std::size_t cellCols = xs.size() - 1;
  const std::size_t cellRows = ys.size() - 1;
  // cells[(i * cellCols + j) * 256 + v]: the count of v in the cell of grid row i, column j.
  std::vector<uint32_t> cells(cellRows * cellCols * kLevels, 0);
  // Each pixel falls in exactly one cell, including pixels outside every region.
  for (std::size_t i = 0; i < cellRows; ++i) {
    for (uint32_t r = ys[i]; r < ys[i + 1]; ++r) {
      const uint8_t* p = image.row(r);
      for (std::size_t j = 0; j < cellCols; ++j) {
        uint32_t* h = &cells[(i * cellCols + j) * kLevels];
        for (uint32_t c = xs[j]; c < xs[j + 1]; ++c) ++h[p[c]];
      }
    }
  }
  std::vector<std::vector<uint32_t>> histograms;
  for (const Region& r : regions) {
    std::vector<uint32_t> histogram(kLevels, 0);
    // A region covers the cells from its start edge's index up to, but not including, its end
    // edge's index.
    for (std::size_t i = lineIndex(ys, r.y); i < lineIndex(ys, r.y + r.height); ++i) {
      for (std::size_t j = lineIndex(xs, r.x); j < lineIndex(xs, r.x + r.width); ++j) {
        const uint32_t* h = &cells[(i * cellCols + j) * kLevels];
        for (std::size_t v = 0; v < kLevels; ++v) histogram[v] += h[v];
      }
    }
    histograms.push_back(std::move(histogram));
  }
  return histograms;
}

uint8_t otsuThreshold(const std::vector<uint32_t>& histogram) {
  if (histogram.size() != 256) throw imageException("Histogram size is not 256");
  uint64_t total = 0;
  uint64_t totalSum = 0;
  for (uint32_t v = 0; v < 256; ++v) {
    total += histogram[v];
    totalSum += uint64_t(v) * histogram[v];
  }
  double best = -1.0;
  uint8_t threshold = 0;
  uint64_t n = 0;
  uint64_t s = 0;
  for (uint32_t t = 0; t < 256; ++t) {
    n += histogram[t];
    s += uint64_t(t) * histogram[t];
    // Stop once every pixel is in the low class, since no split is left; an empty low class is
    // skipped.
    if (total - n == 0) break;
    if (n == 0) continue;
    const double w = double(n) / double(total);
    const double m0 = double(s) / double(n);
    const double m1 = double(totalSum - s) / double(total - n);
    const double d = m0 - m1;
    // Between-class variance; strict > keeps the first of tied levels. E.g. 10 pixels at level 10
    // and 10 at level 200 score equally for t = 10..199, giving 10. An empty histogram gives 0.
    const double score = (1.0 - w) * w * (d * d);
    if (score > best) {
      best = score;
      threshold = static_cast<uint8_t>(t);
    }
  }
  return threshold;
}

}  // namespace blobkit
