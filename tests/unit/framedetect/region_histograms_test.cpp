// Histograms of several regions in one pass equal the histograms of each region counted
// on its own.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "framedetect/blobkit/histogram.h"

namespace {

using blobkit::GreyImage;
using blobkit::Region;

// Each pixel gets a uniform level from 0 to 255. A fixed seed makes each size's content
// repeatable, and the seed increases per size so the cases differ.
GreyImage randomImage(uint32_t width, uint32_t height, unsigned seed) {
  GreyImage image(width, height);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> level(0, 255);
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c) image.row(r)[c] = static_cast<uint8_t>(level(rng));
  return image;
}

// The five regions the blob route of frame detection counts.
std::vector<Region> blobRouteRegions(uint32_t w, uint32_t h) {
  // Regions are {x, y, width, height}, read as r.x, r.y, r.width, r.height below. For a 3 x 3
  // image these are {0,0,3,2}, {0,1,3,2}, {0,0,2,3}, {1,0,2,3} and {0,0,3,3}: top, bottom, left
  // and right two thirds, then the whole image.
  return {{0, 0, w, 2 * h / 3}, {0, h / 3, w, 2 * h / 3}, {0, 0, 2 * w / 3, h},
          {w / 3, 0, 2 * w / 3, h}, {0, 0, w, h}};
}

TEST(RegionHistograms, EqualEachRegionCountedAlone) {
  const struct {
    uint32_t width, height;
  } sizes[] = {{3, 3}, {4, 7}, {5, 2}, {64, 33}, {100, 3}, {257, 190}};
  unsigned seed = 1;
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const GreyImage image = randomImage(size.width, size.height, seed++);
    std::vector<Region> regions = blobRouteRegions(size.width, size.height);
    // Overlapping and nested regions, and one single pixel in the last corner.
    regions.push_back({size.width / 4, size.height / 5, size.width / 2 + 1, size.height / 2 + 1});
    regions.push_back({size.width / 3, size.height / 4, size.width / 3, size.height / 3 + 1});
    regions.push_back({size.width - 1, size.height - 1, 1, 1});
    // One histogram comes back per region, in the same order as the regions, and each must match
    // the single-region count for that region.
    const std::vector<std::vector<uint32_t>> got = blobkit::computeRegionHistograms(image, regions);
    ASSERT_EQ(got.size(), regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
      const Region& r = regions[i];
      std::vector<uint32_t> want;
      blobkit::computeHistogram(image, r.x, r.y, r.width, r.height, want);
      EXPECT_EQ(got[i], want) << "region " << i;
    }
  }
}

TEST(RegionHistograms, RefusesWhatTheSingleRegionFormRefuses) {
  const GreyImage image = randomImage(10, 8, 3);
  std::vector<uint32_t> single;
  // x 5 plus width 6 reaches column 11 of a 10-wide image. The list form must refuse it even when
  // a valid region comes first.
  EXPECT_ANY_THROW(blobkit::computeHistogram(image, 5, 0, 6, 8, single));
  EXPECT_ANY_THROW(blobkit::computeRegionHistograms(image, {{0, 0, 10, 8}, {5, 0, 6, 8}}));
}

}  // namespace
