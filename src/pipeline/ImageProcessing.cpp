// The drivers that run lane and band detection, band update and quantification over every
// frame and channel of a capture. Each channel file is loaded once per call and kept in
// memory; one detector is created per frame and channel and dropped after it.
#include "pipeline/ImageProcessing.h"

#include <algorithm>
#include <deque>
#include <ctime>

#include "common/checked.h"
#include "common/log.h"
#include "detector/BandLaneDetectionImpl.h"
#include "detector/measure.h"
#include "pipeline/channel_threads.h"
#include "pipeline/lane_merge.h"
#include "viraduve/Exception.h"

namespace viraduve {
namespace ImageProcessing {

namespace {

const char kFile[] = "DaduZerovoVur\\ImageProcessing";

void logInput(const char* startLine, const char* dirLabel, const std::string& imageDir,
              const std::vector<ImageParam>& params, ImageMode mode) {
  logLine(startLine);
  logLine("Input: ");
  logLine(dirLabel, imageDir);
  for (const ImageParam& p : params) printImageParam(p);
  logLine("image_mode: ", imageModeName(mode));
}

ROI wholeImage(const Image& image) { return ROI{0, 0, image.cols() - 1, image.rows() - 1}; }

// Workspaces for the band searches of count channels: one when they run one after the other,
// one per channel when they may run at the same time.
std::size_t workspacesFor(std::size_t count, int threads) {
  return threads > 1 && count > 1 ? count : 1;
}
}  // namespace

void runBandLandeDetection(Capture& capture, LanesPerFrame& lanesPerFrame,
                           const std::vector<ROI>& rois, const std::vector<ImageParam>& params,
                           ImageMode mode) {
  const std::clock_t start = std::clock();
  logInput("In ImageProcessing::runBandLandeDetection().", "image_dir: ", capture.dir(), params, mode);

  const std::size_t count = capture.channelCount();
  logLine("Num of raw images = ", count);
  if (count != params.size()) {
    throw Exception(-4, "ERROR! Number of image files is not equal to number of image parameter set",
                    "ImageProcessing::runBandLandeDetection", kFile, 313);
  }

  // The channels as detection sees them: the capture's own pictures, or inverted ones made
  // straight from them; nothing else is copied.
  std::vector<const Image*> images;
  std::deque<Image> inverted;
  std::vector<const Image*> invertedFrom;  // the capture's picture of each inverted one
  images.reserve(count);
  const Image& first = capture.channel(0);
  const int refCols = first.cols();
  const int refRows = first.rows();
  std::vector<int> defaults;
  setRawImageDefaultBackground(mode, params, defaults, false);

  for (std::size_t i = 0; i < count; ++i) {
    const Image& loaded = i == 0 ? first : capture.channel(i);
    if (invertForDetection(mode, defaults, params, i)) {
      inverted.emplace_back();
      invertChannelImage(loaded, inverted.back(), 65535);
      invertedFrom.push_back(&loaded);
      images.push_back(&inverted.back());
      logLine("invert ch ", i, " to get white signal for band lane detection ");
    } else {
      images.push_back(&loaded);
    }
    const Image& image = *images.back();
    logLine("image_temp parameter: ", "cols = ", image.cols(), ", rows = ", image.rows(),
            ", exposureTime = ", image.exposureTime());
    if (image.cols() != refCols || image.rows() != refRows) {
      throw Exception(-4, "ERROR! Size of images are different!",
                      "ImageProcessing::runBandLandeDetection", kFile, 353);
    }
  }

  // The detectors below run one after the other on pictures of one size (the channels' band
  // searches on threads get one workspace each), so they write into the pages the previous
  // one left instead of fresh ones.
  const int threads = channelThreads();
  std::vector<Workspace> workspaces(workspacesFor(images.size(), threads));
  LanesPerFrame lanesFound;
  {
    // Only lane detection reads the overlay: the band searches run without it.
    Image overlay;
    computeImageForLaneDetection(images, mode, overlay);
    // Lane detection reads the overlay alone: the inverted pictures give their memory back
    // while it runs and are made again, from the same pictures, for the band searches.
    for (Image& picture : inverted) picture = Image();
    logLine("Image overlay is done.");
    logLine("img_overlay parameters: ", "cols = ", overlay.cols(), ", rows = ", overlay.rows());

    logLine("lane detections for all frames is started");
    for (std::size_t f = 0; f < rois.size(); ++f) {
      logLine("lane detection for frame ", f);
      ROI frame = rois[f];
      frame.x1 = std::max(frame.x1, 0);
      frame.y1 = std::max(frame.y1, 0);
      frame.x2 = std::min(frame.x2, overlay.cols() - 1);
      frame.y2 = std::min(frame.y2, overlay.rows() - 1);
      printROI(frame);
      BandLaneDetectionImpl detector;
      detector.useWorkspace(workspaces[0]);
      std::vector<Lane2D> lanes;
      // The last frame's detection gives the overlay's memory back once it has decoded it.
      if (f + 1 == rois.size())
        detector.detectAndRelease(overlay, frame, lanes);
      else
        detector.detect(overlay, frame, lanes);
      lanesFound.push_back(std::move(lanes));
    }
  }
  logLine("lane detection for all frames is finished");
  if (!rois.empty()) {
    for (std::size_t k = 0; k < inverted.size(); ++k)
      invertChannelImage(*invertedFrom[k], inverted[k], 65535);
  }

  for (std::size_t f = 0; f < rois.size(); ++f) {
    const ROI& frame = rois[f];
    logLine("lines_h_current_frame_temp.size(): ", lanesFound[f].size());
    // The channels' band searches are independent of each other.
    std::vector<std::vector<Lane2D>> perChannel(images.size());
    forEachChannel(images.size(), threads, [&](std::size_t c) {
      logLine("Band detection for frame_", f, ", channel_", c);
      BandLaneDetectionImpl detector;
      detector.useWorkspace(workspaces[workspaces.size() > 1 ? c : 0]);
      std::vector<Lane2D> lanes;
      detector.detect_new(*images[c], frame, lanesFound[f], static_cast<uint32_t>(c), lanes);
      clampLanesInto(lanes, frame);
      for (std::size_t j = 0; j < lanes.size(); ++j) {
        const Lane2D& lane = lanes[j];
        logLine("lane_", j, "_final: ");
        printLane2D(lane);
        for (std::size_t k = 0; k < lane.bands.size(); ++k) {
          logLine("band_", k, "_final: ");
          printBand2D(lane.bands[k]);
        }
      }
      perChannel[c] = std::move(lanes);
    });
    lanesPerFrame.push_back(mergeChannelLanes(perChannel));
  }

  logLine("In ImageProcessing::runBandLandeDetection().");
  logLine("Time taken: ", secondsSince(start));
}

void updateBandDetection(Capture& capture, LanesPerFrame& lanesPerFrame,
                         const std::vector<ImageParam>& params, ImageMode mode) {
  const std::clock_t start = std::clock();
  logInput("ImageProcessing::updateBandDetection is started.", "imageDirectory: ", capture.dir(),
           params, mode);

  std::deque<Image> inverted;
  const std::vector<const Image*> images = channelsForAnalysis(capture, params, mode, inverted);
  if (images.size() != params.size()) {
    throw Exception(-4,
                    "ERROR in updateBandDetection()! Image File Number is Not Equal to Image "
                    "Parameter Number",
                    "ImageProcessing::updateBandDetection", kFile, 600);
  }

  const int threads = channelThreads();
  std::vector<Workspace> workspaces(workspacesFor(images.size(), threads));
  for (std::size_t f = 0; f < lanesPerFrame.size(); ++f) {
    std::vector<std::vector<Lane2D>> perChannel(images.size());
    forEachChannel(images.size(), threads, [&](std::size_t c) {
      logLine("update bandlane in frame_", f, ", channel_", c);
      BandLaneDetectionImpl detector;
      detector.useWorkspace(workspaces[workspaces.size() > 1 ? c : 0]);
      std::vector<Lane2D> lanes;
      detector.detect_new(*images[c], wholeImage(*images[c]), lanesPerFrame[f],
                          static_cast<uint32_t>(c), lanes);
      perChannel[c] = std::move(lanes);
    });
    lanesPerFrame[f] = mergeChannelLanes(perChannel);
  }

  logLine("ImageProcessing::updateBandDetection is finished.");
  logLine("Time taken: ", secondsSince(start));
}

void measureLoadedChannels(const std::vector<Image>& images, LanesPerFrame& lanesPerFrame,
                           bool rollingMeasures) {
  std::vector<ChannelPicture> pictures;
  for (const Image& image : images) pictures.push_back(ChannelPicture{&image, false});
  measureLoadedChannels(pictures, lanesPerFrame, rollingMeasures);
}

void measureLoadedChannels(const std::vector<ChannelPicture>& pictures,
                           LanesPerFrame& lanesPerFrame, bool rollingMeasures) {
  // A negative radius tells the measuring step to leave out the top-hat.
  const int32_t radius = rollingMeasures ? kRollingBallRadius : -1;
  for (std::size_t c = 0; c < pictures.size(); ++c) {
    for (std::vector<Lane2D>& lanes : lanesPerFrame) {
      BandLaneDetectionImpl detector;
      detector.analyis(pictures[c], lanes, static_cast<uint32_t>(c),
                       wholeImage(*pictures[c].image), radius);
    }
  }
}

void runBandLandeAnalysis(Capture& capture, LanesPerFrame& lanesPerFrame,
                          const std::vector<ImageParam>& params, ImageMode mode) {
  const std::clock_t start = std::clock();
  logInput("ImageProcessing::runBandLandeAnalysis 1 is started.", "image_dir: ", capture.dir(),
           params, mode);

  // A channel the analysis inverts is read as 65535 minus its picture, without a copy.
  measureLoadedChannels(channelPicturesForAnalysis(capture, params, mode), lanesPerFrame, false);

  logLine("ImageProcessing::runBandLandeAnalysis 1 is finished.");
  logLine("Time taken: ", secondsSince(start));
}

}  // namespace ImageProcessing
}  // namespace viraduve
