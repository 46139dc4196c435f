// The robust detection engine on small fuzzed pictures. The first bytes choose the size (up to
// 96 x 96), the depth (8-bit, 16-bit or float, NaN and infinities included) and a frame; the
// rest are the pixels, repeated to fill the picture. Frames, lanes and bands must come back
// inside the picture whatever it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <opencv2/core.hpp>

#include "robust/robust_engine.h"

namespace {

bool inside(const viraduve::ROI& r, const cv::Mat& m) {
  return r.x1 >= 0 && r.y1 >= 0 && r.x2 < m.cols && r.y2 < m.rows && r.x1 <= r.x2 && r.y1 <= r.y2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int cols = 1 + data[0] % 96;
  const int rows = 1 + data[1] % 96;
  const int depth = data[2] % 3;
  viraduve::ROI frame{data[3] % 100 - 2, data[4] % 100 - 2, data[5] % 100 - 2, data[6] % 100 - 2};
  const uint8_t* pixels = data + 7;
  const size_t count = size - 7;
  const int type = depth == 0 ? CV_8U : depth == 1 ? CV_16U : CV_32F;
  cv::Mat picture(rows, cols, type);
  const size_t bytes = picture.total() * picture.elemSize();
  for (size_t i = 0; i < bytes; ++i) picture.data[i] = pixels[i % count];

  for (const viraduve::ROI& f : viraduve::robust::detectFrames(picture))
    if (!inside(f, picture)) std::abort();
  std::vector<viraduve::Lane2D> lanes = viraduve::robust::detectLanes(picture, frame, 0);
  viraduve::robust::detectBands(picture, frame, lanes, 1);
  for (const viraduve::Lane2D& lane : lanes)
    for (const viraduve::Band2D& band : lane.bands)
      if (band.x1 > band.x2 || band.y1 > band.y2 || band.x1 < 0 || band.y1 < 0 ||
          band.x2 >= cols || band.y2 >= rows)
        std::abort();
  return 0;
}
