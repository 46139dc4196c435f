// The frame-detection driver: frames of the capture, found in its first channel.
#include <ctime>

#include "common/checked.h"
#include "common/log.h"
#include "framedetect/frame_detection.h"
#include "pipeline/ImageProcessing.h"

namespace viraduve {
namespace ImageProcessing {

void runAnalysisFrameDetection(Capture& capture, std::vector<ROI>& rois,
                               const std::vector<ImageParam>& params, ImageMode mode) {
  const std::clock_t start = std::clock();
  logLine("ImageProcessing::runAnalysisFrameDetection is started.");
  logLine("Input: ");
  logLine("image_dir: ", capture.dir());
  for (const ImageParam& p : params) printImageParam(p);
  logLine("image_mode: ", imageModeName(mode));

  const Image& ch0 = capture.file("ch0.tif");
  const ImageParam& first = at(params, 0);
  Image flipped;
  if (first.img_flip_h || first.img_flip_v) {
    flipChannelImage(ch0, flipped, first.img_flip_h, first.img_flip_v);
  }
  const Image& image = first.img_flip_h || first.img_flip_v ? flipped : ch0;
  // The decoded 8-bit picture is what decoding the encoded bytes as grey would give.
  detectFrames(image.decodeGrey8(), rois, static_cast<float>(first.img_angle), mode);

  logLine("Output: ");
  for (const ROI& roi : rois) printROI(roi);
  logLine("ImageProcessing::runAnalysisFrameDetection is finished.");
  logLine("Time taken: ", secondsSince(start), "s");
}

}  // namespace ImageProcessing
}  // namespace viraduve
