// Builds the report from the analysed channel images and the measured lanes. No file is
// read here: the caller loads the channels and measures the bands.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "viraduve/records.h"
#include "viraduve/report.h"

namespace viraduve {
namespace report {

struct ReportInputs {
  // Per channel: the analysed image (CV_16UC1, after the analysis polarity rule) and whether
  // that rule inverted it.
  std::vector<cv::Mat> analysed;
  std::vector<bool> inverted;
  // Per frame and lane: the measured lanes and their normalisation factors (0 or missing:
  // none).
  std::vector<std::vector<Lane2D>> lanes;
  std::vector<std::vector<double>> normFactors;
};

// Refuses (viraduve::Exception -4 with the reason) a request that does not fit the frames and
// the channel count; cheap, so callers run it before measuring.
void checkRequest(const ReportRequest& request, const std::vector<std::vector<Lane2D>>& lanes,
                  std::size_t channels);

Report buildReport(const ReportInputs& inputs, const ReportRequest& request);

}  // namespace report
}  // namespace viraduve
