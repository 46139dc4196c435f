// Sizes from the ladder lanes of one frame.
#pragma once

#include <cstddef>
#include <vector>

#include "viraduve/records.h"
#include "viraduve/report.h"

namespace viraduve {
namespace report {

class FrameLadder {
 public:
  // Pairs the ladder bands of each ladder lane with the sizes; refuses (with the reason) a
  // request that does not fit the frame's lanes.
  FrameLadder(const LadderRequest& request, std::size_t frame, const std::vector<Lane2D>& lanes);

  struct Reading {
    double size = 0.0;
    bool extrapolated = false;
  };
  // The size at a row of a lane: the ladder rows of the two ladders on either side of the
  // lane (at that row) are interpolated linearly by the lane's position between them; a lane
  // beyond the outermost ladder takes that ladder's rows.
  Reading read(const Lane2D& lane, double row) const;

  // The fit on each ladder lane's own bands: residuals and leave-one-out errors.
  LadderReport report() const;

 private:
  struct Ladder {
    std::size_t lane = 0;
    Lane2D geometry;                  // the lane without its bands
    std::vector<std::size_t> bands;   // band positions, top to bottom
    std::vector<double> rows;         // their centre rows
  };
  std::vector<double> rowsAt(double x, double row) const;

  std::size_t frame_;
  LadderRequest request_;
  std::vector<double> logSizes_;
  std::vector<Ladder> ladders_;
};

}  // namespace report
}  // namespace viraduve
