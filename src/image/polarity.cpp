// Channel polarity: the default background of each channel per imaging mode, the two rules
// that decide which channel to invert, and the lane-detection image that combines the
// signal channels. Detection and quantification expect bright signal on a dark background.
#include "image/polarity.h"

#include <utility>

#include <opencv2/core.hpp>

#include "common/checked.h"
#include "common/failure_note.h"
#include "common/log.h"
#include "viraduve/Exception.h"

namespace viraduve {

void setRawImageDefaultBackground(ImageMode mode, const std::vector<ImageParam>& params,
                                  std::vector<int>& defaultBackgrounds, bool visIsBright) {
  defaultBackgrounds.clear();
  const std::size_t n = params.size();
  switch (mode) {
    case ImageMode_Chemi:
    case ImageMode_Fluo:
      if (n < 2) {
        throw Exception(-4, "ERROR in setRawImageDefaultBackground! This mode needs at least 2 channels",
                        "setRawImageDefaultBackground", "DaduZerovoVur\\ImageProcessing", 148);
      }
      defaultBackgrounds.assign(n, -1);
      defaultBackgrounds[0] = 1;
      break;
    case ImageMode_Vis:
    case ImageMode_UV_WHITE:
      defaultBackgrounds.push_back(1);
      break;
    case ImageMode_UV:
    case ImageMode_Protein:
      defaultBackgrounds.push_back(-1);
      break;
    case ImageMode_Universal:
      if (n == 0) {
        defaultBackgrounds.push_back(0);
        break;
      }
      for (const ImageParam& p : params) {
        const bool bright = p.channelType == ChType_Live || p.channelType == ChType_Membrane ||
                            (p.channelType == ChType_Vis && visIsBright);
        defaultBackgrounds.push_back(bright ? 1 : -1);
      }
      break;
    default:
      defaultBackgrounds.push_back(0);
      break;
  }
}

namespace {

// The value range a channel is normalised by; a flat picture is scaled by the full 16-bit
// range.
void normalisationRange(const cv::Mat& picture, double& m, double& M) {
  m = 0.0;
  M = 0.0;
  cv::minMaxLoc(picture, &m, &M);
  if (m == M) {
    m = 0.0;
    M = 65535.0;
  }
}

// A single-precision channel stretched from [m, M] to [0, 1].
cv::Mat stretched(const cv::Mat& f, double m, double M) {
  cv::Mat n = (f - m) / (M - m);
  return n;
}

// Min-max normalisation of one channel.
cv::Mat normalised(const cv::Mat& picture) {
  cv::Mat f;
  picture.convertTo(f, CV_32F);
  double m = 0.0;
  double M = 0.0;
  normalisationRange(f, m, M);
  return stretched(f, m, M);
}

// The 16-bit lane-detection image of normalised channels: one channel (combine false)
// stretched to the full range; otherwise the signal channels combined, each clamped to
// [0, 1], as 1 - prod(1 - n).
cv::Mat composeNormalised(const cv::Size& size, std::vector<cv::Mat> signals, bool combine) {
  cv::Mat result;
  if (combine) {
    cv::Mat acc(size, CV_32F, cv::Scalar(1.0));
    for (cv::Mat& n : signals) {
      n = cv::max(n, 0.0);
      n = cv::min(n, 1.0);
      acc = acc.mul(1.0 - n);
    }
    result = 65535.0 * (1.0 - acc);
  } else {
    result = 65535.0 * signals.at(0);
  }
  cv::Mat out;
  result.convertTo(out, CV_16U);
  return out;
}

// Every step above works element by element, so when one 16-bit channel alone decides the
// image, the image is a function of that channel's value: computed once for each of the
// 65,536 values with the channel's own range and looked up per pixel. The table runs
// OpenCV's vector loops for every value just as the whole image does (each loop covers a
// continuous matrix of at least a few vectors completely), so the values are the same bit
// for bit; smaller or non-continuous pictures take the whole-image route.
bool composeByTable(const cv::Mat& signal, bool combine, cv::Mat& out) {
  constexpr std::size_t kLevels = 65536;
  if (signal.type() != CV_16U || !signal.isContinuous() || signal.total() < 4096) return false;
  double m = 0.0;
  double M = 0.0;
  normalisationRange(signal, m, M);
  // 16-bit values are exact in single precision: the range is the one of the float image.
  cv::Mat levels(1, static_cast<int>(kLevels), CV_32F);
  float* level = levels.ptr<float>(0);
  for (std::size_t v = 0; v < kLevels; ++v) level[v] = static_cast<float>(v);
  const cv::Mat table = composeNormalised(levels.size(), {stretched(levels, m, M)}, combine);
  const ushort* lut = table.ptr<ushort>(0);
  out.create(signal.size(), CV_16U);
  const ushort* in = signal.ptr<ushort>(0);
  ushort* o = out.ptr<ushort>(0);
  const std::size_t n = signal.total();
  for (std::size_t i = 0; i < n; ++i) o[i] = lut[in[i]];
  return true;
}

}  // namespace

void computeImageForLaneDetection(const std::vector<Image>& images, ImageMode mode,
                                  Image& composed) {
  std::vector<const Image*> pictures;
  for (const Image& image : images) pictures.push_back(&image);
  computeImageForLaneDetection(pictures, mode, composed);
}

void computeImageForLaneDetection(const std::vector<const Image*>& pictures, ImageMode mode,
                                  Image& composed) {
  const auto picture = [&](std::size_t i) -> const Image& { return *pictures[i]; };
  const Image& first = *at(pictures, 0);
  const bool singleChannelMode = mode == ImageMode_Vis || mode == ImageMode_UV ||
                                 mode == ImageMode_Protein || mode == ImageMode_UV_WHITE;
  if (singleChannelMode && pictures.size() >= 2) {
    throw Exception(-7, "ERROR! Image mode and channel mismatch!", "computeImageForLaneDetection",
                    "DaduZerovoVur\\ImageProcessing", 83);
  }
  // Image 0 (the bright-background channel of the multi-channel modes) takes no part when
  // there are signal channels.
  const bool combine = pictures.size() >= 2;
  cv::Mat out;
  const bool oneSignal =
      pictures.size() == 1 || (pictures.size() == 2 && picture(1).mat().size() == first.mat().size());
  if (!(oneSignal && composeByTable(pictures.back()->mat(), combine, out))) {
    std::vector<cv::Mat> signals;
    for (std::size_t i = combine ? 1 : 0; i < pictures.size(); ++i)
      signals.push_back(normalised(picture(i).mat()));
    out = composeNormalised(first.mat().size(), std::move(signals), combine);
  }
  composed.setMat(std::move(out));
}

namespace {

bool invertFor(int defaultBackground, bool hostInverted) {
  return (defaultBackground == 1 && !hostInverted) || (defaultBackground == -1 && hostInverted);
}

}  // namespace

bool invertForAnalysis(ImageMode mode, const std::vector<int>& defaultBackgrounds,
                       const std::vector<ImageParam>& params, std::size_t channel) {
  const int b = at(defaultBackgrounds, channel);
  const bool h = mode == ImageMode_Universal && at(params, channel).backgroundInverted != 0;
  return invertFor(b, h);
}

bool invertForDetection(ImageMode mode, const std::vector<int>& defaultBackgrounds,
                        const std::vector<ImageParam>& params, std::size_t channel) {
  const int b = at(defaultBackgrounds, channel);
  bool h = false;
  if (mode == ImageMode_Universal) {
    const ImageParam& p = at(params, channel);
    h = p.backgroundInverted != 0;
    // Protein stains and visible-light channels report their inversion the other way round.
    if (p.channelType == ChType_Protein || p.channelType == ChType_Vis) h = !h;
  }
  return invertFor(b, h);
}

std::vector<ChannelPicture> channelPicturesForAnalysis(Capture& capture,
                                                       const std::vector<ImageParam>& params,
                                                       ImageMode mode) {
  const std::size_t count = capture.channelCount();
  // A folder without channel files (or no folder at all) has nothing to measure: answering
  // with the request's own values would pass stale measures off as new ones.
  if (count == 0) capture.throwNoChannels();
  std::vector<int> defaults;
  setRawImageDefaultBackground(mode, params, defaults, false);
  std::vector<ChannelPicture> pictures;
  pictures.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Image& loaded = capture.channel(i);
    const bool invert = invertForAnalysis(mode, defaults, params, i);
    if (invert) logLine("invert ch ", i, "for band lane detection ");
    pictures.push_back(ChannelPicture{&loaded, invert});
  }
  return pictures;
}

std::vector<const Image*> channelsForAnalysis(Capture& capture,
                                              const std::vector<ImageParam>& params,
                                              ImageMode mode, std::deque<Image>& inverted) {
  std::vector<const Image*> images;
  for (const ChannelPicture& picture : channelPicturesForAnalysis(capture, params, mode)) {
    if (picture.inverted) {
      inverted.emplace_back();
      invertChannelImage(*picture.image, inverted.back(), 65535);
      images.push_back(&inverted.back());
    } else {
      images.push_back(picture.image);
    }
  }
  return images;
}

std::vector<Image> loadChannelsForAnalysis(Capture& capture, const std::vector<ImageParam>& params,
                                           ImageMode mode) {
  std::deque<Image> inverted;
  const std::vector<const Image*> pictures = channelsForAnalysis(capture, params, mode, inverted);
  std::vector<Image> images;
  images.reserve(pictures.size());
  std::size_t next = 0;
  for (const Image* picture : pictures) {
    // The inverted pictures were made for this call: moved, not copied.
    if (next < inverted.size() && picture == &inverted[next]) {
      images.push_back(std::move(inverted[next++]));
    } else {
      images.push_back(*picture);
    }
  }
  return images;
}

}  // namespace viraduve
