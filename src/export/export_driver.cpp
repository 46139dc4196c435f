// Export::runImageExport, the export job in its steps (render, merge, margins, scale, draw,
// write), and the pixel-format, print-size and font arithmetic it uses.
#include "export/export_driver.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/atomic_file.h"
#include "common/checked.h"
#include "common/log.h"
#include "export/channel_rendering.h"
#include "export/pixel_tables.h"
#include "viraduve/Exception.h"
#include "viraduve/Image.h"

namespace viraduve {
namespace Export {

namespace {

std::clock_t ticksSince(std::clock_t start) { return std::clock() - start; }

cv::Mat inverted(const cv::Mat& channel16) {
  cv::Mat out;
  cv::subtract(cv::Scalar::all(65535), channel16, out);
  return out;
}

// Step by step display rendering of one listed channel, in place. Pictures travel as
// matrices: the TIFF coding of the channel images between steps is lossless, so leaving it out
// changes nothing but the time.
// When the tint is the last step, it may be left to a later step (pendingTint): the picture
// becomes the 8-bit grey the tint reads, and the margins or the scaling write the tinted
// pixels straight into their canvas.
void renderChannel(cv::Mat& picture, CloudImageParam& p, ImageMode mode, int channel,
                   int channelStepFlag, float angle, std::optional<TintTable>& pendingTint) {
  const int background = backgroundFlag(p);
  cv::Mat saturated;
  if (p.saturation || p.auto_contrast) {
    const cv::Mat copy = p.img_invert ? inverted(picture) : picture;
    if (p.saturation) saturated = saturationMask(copy, p, mode, channel);
    if (p.auto_contrast) autoContrastWindow(copy, p, mode, channel);
  }
  if (p.img_invert) picture = inverted(picture);
  picture = mappedForDisplay(std::move(picture), p);
  const bool stepWanted = (mode == ImageMode_Fluo && channel != 0) ||
                          (mode == ImageMode_Universal && p.channelAppMode == ChType_Fluo);
  if (channelStepFlag == 1 && stepWanted) {
    // The step works on bright signal over a dark background.
    const cv::Mat m = channelStep(p.img_invert ? inverted(picture) : picture, p, mode, channel);
    picture = p.img_invert ? inverted(m) : m;
  }
  logLine("is black bg = ", background);
  if (!keepsGreyRendering(p, mode, background)) {
    const bool last = !p.saturation && !p.img_flip_h && !p.img_flip_v && std::fabs(angle) < 0.001f;
    TintTable table;
    if (last && picture.type() == CV_16UC1 && tintTable(p.r, p.g, p.b, background, table)) {
      pendingTint = table;
      picture = narrowedGrey(picture);
    } else {
      picture = tintedPicture(picture, p.r, p.g, p.b, background);
    }
    logLine("invert = ", p.img_invert);
  }
  if (p.saturation) picture = markSaturation(picture, saturated, p, mode, channel);
  // The channel image operations: mirror left-right, then top-bottom; rotate with the
  // background as fill. Both leave the picture as it is when there is nothing to do.
  if (p.img_flip_h) cv::flip(picture, picture, 1);
  if (p.img_flip_v) cv::flip(picture, picture, 0);
  if (std::fabs(angle) >= 0.001f) {
    Image turned;
    turned.setMat(picture);
    rotateChannelImage(turned, turned, angle, background);
    picture = turned.mat();
  }
}

// Coordinates far outside any picture are held at +-1e9, where drawing clips them, so that
// nothing overflows an int.
int clampedTrunc(double v) { return truncInt(std::max(-1e9, std::min(1e9, v))); }

struct Mover {
  Offset offset;
  ScalePair scale;
  int x(double v) const { return clampedTrunc((v + offset.left) * scale.x); }
  int y(double v) const { return clampedTrunc((v + offset.top) * scale.y); }
  void moveX(uint32_t& v) const { v = static_cast<uint32_t>(x(static_cast<double>(v))); }
  void moveY(uint32_t& v) const { v = static_cast<uint32_t>(y(static_cast<double>(v))); }
  void moveBox(LaneVolumeBox& b) const {
    moveX(b.x1);
    moveX(b.x2);
    moveY(b.y1);
    moveY(b.y2);
  }
  void moveLane(TpnExportLane& l) const {
    moveBox(l.laneVolTop);
    moveBox(l.laneVolBottom);
  }
};

void scaleObjects(const Mover& m, std::vector<CloudFrame>& frames,
                  std::vector<std::vector<CloudLane>>& lanesPerFrame,
                  std::vector<CloudRegion>& regions, std::vector<MarkerWeightMap>& markers,
                  std::vector<TpnExportFrame>& normalisation) {
  for (CloudFrame& f : frames) {
    for (uint32_t* v : {&f.x1, &f.x2, &f.x3, &f.x4}) m.moveX(*v);
    for (uint32_t* v : {&f.y1, &f.y2, &f.y3, &f.y4}) m.moveY(*v);
  }
  for (std::vector<CloudLane>& lanes : lanesPerFrame) {
    for (CloudLane& l : lanes) {
      m.moveX(l.x1);
      m.moveX(l.x2);
      m.moveY(l.y1);
      m.moveY(l.y2);
      l.width = static_cast<uint32_t>(truncInt(l.width * m.scale.x));
      for (CloudBand& b : l.bands) {
        m.moveX(b.x1);
        m.moveX(b.x2);
        m.moveY(b.y1);
        m.moveY(b.y2);
      }
    }
  }
  for (CloudRegion& r : regions) {
    for (uint32_t* v : {&r.x1, &r.x2, &r.x}) m.moveX(*v);
    for (uint32_t* v : {&r.y1, &r.y2, &r.y}) m.moveY(*v);
    // A radius is a length: scaled, not moved.
    r.circle_radius = static_cast<uint32_t>(truncInt(r.circle_radius * m.scale.x));
  }
  for (MarkerWeightMap& map : markers) {
    for (auto& entry : map) {
      for (auto& pair : entry.second) pair = {m.x(pair.first), m.y(pair.second)};
    }
  }
  for (TpnExportFrame& f : normalisation) {
    m.moveLane(f.referanceLane);
    for (TpnExportLane& l : f.normalizeLanes) m.moveLane(l);
    for (TpnExportLane& l : f.excludedLanes) m.moveLane(l);
  }
}

void scaleAnnotations(const Mover& m, std::vector<ChannelAnnotations>& annotations) {
  for (ChannelAnnotations& entry : annotations) {
    for (Annotation& a : entry.annotations) {
      a.x1 = m.x(a.x1);
      a.x2 = m.x(a.x2);
      a.y1 = m.y(a.y1);
      a.y2 = m.y(a.y2);
    }
  }
}

// A failed export never leaves a half-written picture behind; the encoder's own errors pass
// as they are, every other failure is the export's.
void writePicture(const std::string& folder, const std::string& name,
                  const std::string& extension, const cv::Mat& picture) {
  const std::string path = folder + name + "." + extension;
  const std::runtime_error failure("ERROR! Export file could not be written: " + path);
  try {
    replaceFileAtomically(path, FileMode::NewFile, [&](const std::string& temp) {
      if (!cv::imwrite(temp, picture)) throw failure;
    });
  } catch (const FileReplaceError&) {
    throw failure;
  } catch (const std::filesystem::filesystem_error&) {
    throw failure;
  }
}

}  // namespace

void imgConvertTo(const cv::Mat& src, cv::Mat& dst, int depth, int channels) {
  const std::string name = "CV_" + Image::typeText(src.type());
  int srcDepth = 0;
  if (name.find("16") != std::string::npos) {
    srcDepth = 16;
  } else if (name.find('8') != std::string::npos) {
    srcDepth = 8;
  }
  int srcChannels = 0;
  if (name.find("C3") != std::string::npos) {
    srcChannels = 3;
  } else if (name.find("C1") != std::string::npos) {
    srcChannels = 1;
  }
  if (srcDepth == 0) {
    throw Exception(-3, "ERROR! Image format not supported for export", "Export::imgConvertTo",
                    "DaduZerovoVur\\ImageExport", 97);
  }
  if (srcChannels == 0) {
    throw Exception(-3, "ERROR! Image format not supported for export", "Export::imgConvertTo",
                    "DaduZerovoVur\\ImageExport", 107);
  }
  // Each conversion writes a new matrix, so the source is copied only when none applies.
  cv::Mat out = src;
  if (depth != srcDepth) {
    if (depth == 8) {
      src.convertTo(out, CV_8U, 0.00392156862745098);
    } else if (depth == 16) {
      src.convertTo(out, CV_16U, 255);
    }
  }
  if (channels != srcChannels) {
    cv::Mat converted;
    if (channels == 1) {
      cv::cvtColor(out, converted, cv::COLOR_BGR2GRAY);
      out = converted;
    } else if (channels == 3) {
      cv::cvtColor(out, converted, cv::COLOR_GRAY2BGR);
      out = converted;
    }
  }
  dst = out.data == src.data ? src.clone() : out;
  if ((depth != 8 && depth != 16) || (channels != 1 && channels != 3)) {
    logLine("Warn: Image type " + name + " is not supported!!");
  }
}

TargetSize targetSize(const ExportAttributes& attributes, int rows, int cols) {
  TargetSize t;
  t.height = static_cast<double>(attributes.dpi) * static_cast<double>(attributes.height) / 2.54;
  t.width = static_cast<double>(attributes.dpi) * static_cast<double>(attributes.width) / 2.54;
  if (t.height >= rows * t.width / cols) {
    t.height = rows * t.width / cols;
  } else if (t.width >= cols * t.height / rows) {
    t.width = cols * t.height / rows;
  }
  return t;
}

FontParameters fontParameters(TargetSize target) {
  const double s = std::sqrt(target.width * target.height);
  FontParameters f;
  f.fontScale = std::max(0.2, 0.43 * s / 1000);
  f.fontThickness = truncInt(std::max(1.0, 1 * s / 1000));
  logLine("scaled imgArea = ", s);
  logLine("font scale = ", f.fontScale);
  logLine("font thickness = ", f.fontThickness);
  return f;
}

int shapeLineThickness(TargetSize target) {
  const int thickness = truncInt(std::max(1.0, std::sqrt(target.width * target.height) / 700));
  logLine("shape annotation thickness = ", thickness);
  return thickness;
}

std::string fileExtension(uint32_t format) {
  if (format == 1) return "png";
  if (format == 2) return "jpg";
  return "tif";
}

// The host's platform name chose "/" or "\" (or nothing) as separator on its own system;
// here every path is joined with "/", which is the only separator that works.
std::string outputFolder(const std::string& imageDir) { return imageDir + "/output/"; }

namespace {

// One export on its way: the pictures and what each step leaves for the next.
class ExportRun {
 public:
  ExportRun(Capture& capture, ExportJob job, std::vector<std::string>& pictureNames)
      : capture_(capture), job_(std::move(job)), names_(pictureNames) {}

  // The listed channels rendered for display.
  void render();
  // The merged picture, or the listed channels, become the pictures to write.
  void merge();
  // White margins for labels that reach outside the pictures.
  void margins();
  // The pictures at the print size; the objects moved and scaled onto them.
  void scale();
  // The overlays, on the 8-bit form the files are written in.
  void draw();
  void write();

 private:
  // The first channel's size; std::out_of_range without channels, as reading it would raise.
  cv::Size firstChannelSize() const {
    checkedIndex(0, images_.size());
    return channelSize_;
  }

  Capture& capture_;
  ExportJob job_;
  std::vector<std::string>& names_;
  std::clock_t start_ = std::clock();

  // The picture of images_[i] tinted: images_[i] with pendingTints_[i] applied, if it has one.
  cv::Mat& tintedImage(std::size_t i);
  // Whether picture `index` is carried to its 8-bit form one colour component at a time
  // (printedInComponents) in the scaling step, with its pending tint and margins: for a
  // picture written once (a channel listed twice is widened and scaled twice).
  bool inComponents(std::size_t index) const;
  // The size of picture `index` after the margins step.
  cv::Size widenedSize(std::size_t index) const;

  std::vector<cv::Mat> images_;         // the channels, then the merged picture
  std::vector<std::optional<TintTable>> pendingTints_;
  std::vector<bool> pendingMargins_;    // margins left to the scaling step
  std::vector<std::size_t> pictures_;   // indices into images_ of the pictures to write
  std::vector<int> pictureChannels_;    // their channels; -1 for the merged picture
  cv::Size channelSize_;                // the first channel's size after rendering
  Offset offset_;
  int colsBefore_ = 0;                  // the first picture's size before the margins
  int rowsBefore_ = 0;
  ScalePair scale_;
  FontParameters font_;
  int shapeThickness_ = 1;
  std::vector<cv::Mat> drawn_;
};

void ExportRun::render() {
  // Channels are loaded by their names ch0.tif, ch1.tif, ... up to the number found.
  const std::size_t channelCount = capture_.channelCount();
  for (std::size_t i = 0; i < channelCount; ++i) {
    images_.push_back(capture_.file("ch" + std::to_string(i) + ".tif").mat());
    names_.push_back("ch" + std::to_string(i));
  }
  // The pictures share the decoded channels; letting the capture go of them frees each one as
  // soon as its rendering replaces it. Rendering never writes into a decoded channel: its
  // first step makes a new picture.
  capture_ = Capture(capture_.dir());
  if (images_.size() != job_.imageParams.size()) {
    throw Exception(-4, "ERROR! Image File Number is Not Equal to Image Parameter Number",
                    "Export::runImageExport", "DaduZerovoVur\\ImageExport", 1471);
  }

  pendingTints_.resize(images_.size());
  for (uint32_t c : job_.overlayList) {
    CloudImageParam& p = at(job_.imageParams, c);
    // A channel listed twice is rendered again from its first rendering.
    cv::Mat& picture = tintedImage(c);
    renderChannel(picture, p, job_.mode, static_cast<int>(c), job_.channelStepFlag,
                  static_cast<float>(at(job_.imageParams, 0).img_angle), pendingTints_[c]);
  }
}

cv::Mat& ExportRun::tintedImage(std::size_t i) {
  cv::Mat& picture = at(images_, i);
  if (i < pendingTints_.size() && pendingTints_[i]) {
    picture = tinted(picture, *pendingTints_[i]);
    pendingTints_[i].reset();
  }
  return picture;
}

bool ExportRun::inComponents(std::size_t index) const {
  if (std::count(pictures_.begin(), pictures_.end(), index) != 1) return false;
  const std::optional<TintTable>& tint = pendingTints_[index];
  return componentRoute(images_[index], tint ? &*tint : nullptr, &offset_);
}

cv::Size ExportRun::widenedSize(std::size_t index) const {
  const cv::Size size = at(images_, index).size();
  if (!pendingMargins_[index]) return size;
  return {size.width + offset_.left + offset_.right, size.height + offset_.top + offset_.bottom};
}

void ExportRun::merge() {
  const ExportAttributes& attributes = job_.attributes;
  if (!images_.empty()) channelSize_ = images_[0].size();
  const std::vector<uint32_t>& overlayList = job_.overlayList;
  const ImageMode mode = job_.mode;
  int mergedIndex = -1;
  if (attributes.channelSelection == 1 || attributes.channelSelection == 3) {
    if (mode == ImageMode_Chemi || mode == ImageMode_Fluo || mode == ImageMode_Universal) {
      const uint32_t firstChannel = at(overlayList, 0);
      cv::Mat merged;
      imgConvertTo(tintedImage(firstChannel), merged, 8, 3);
      const bool multiply = at(job_.imageParams, firstChannel).backgroundDetection == "white";
      for (std::size_t k = 1; k < overlayList.size(); ++k) {
        cv::Mat next;
        imgConvertTo(tintedImage(overlayList[k]), next, 8, 3);
        blendChannel(merged, next, multiply);
      }
      cv::Mat merged16;
      imgConvertTo(merged, merged16, 16, 3);
      images_.push_back(merged16);
      names_.push_back("overlay");
      mergedIndex = static_cast<int>(images_.size()) - 1;
    } else if (!images_.empty()) {
      images_.push_back(tintedImage(0).clone());
      names_.push_back("overlay");
      mergedIndex = static_cast<int>(images_.size()) - 1;
    }
  }
  if (mergedIndex >= 0) {
    pictures_.push_back(static_cast<std::size_t>(mergedIndex));
    pictureChannels_.push_back(-1);
  } else {
    for (uint32_t c : overlayList) {
      pictures_.push_back(c);
      pictureChannels_.push_back(static_cast<int>(c));
    }
  }
  pendingTints_.resize(images_.size());
  pendingMargins_.assign(images_.size(), false);
  // Only the pictures to write go on.
  for (std::size_t i = 0; i < images_.size(); ++i) {
    if (std::find(pictures_.begin(), pictures_.end(), i) == pictures_.end()) {
      images_[i].release();
      if (i < pendingTints_.size()) pendingTints_[i].reset();
    }
  }
}

void ExportRun::margins() {
  const ExportAttributes& attributes = job_.attributes;
  const std::clock_t stage = std::clock();
  if (attributes.exportLayers || attributes.exportMarkers) {
    const cv::Size unscaled = firstChannelSize();
    const TargetSize provisional = targetSize(attributes, unscaled.height, unscaled.width);
    const ScalePair scale{provisional.width / unscaled.width, provisional.height / unscaled.height};
    const FontParameters font = fontParameters(provisional);
    if (attributes.exportLayers) {
      calculateFrameNameOffset(offset_, job_.frames, scale, unscaled, font.fontScale,
                               font.fontThickness);
    }
    if (attributes.exportAnnotation) {
      calculateAnnotationOffset(offset_, job_.annotations, pictureChannels_, unscaled);
    }
    if (attributes.exportMarkers) {
      calculateMarkerOffset(offset_, job_.markers, scale, unscaled, font.fontScale,
                            font.fontThickness);
    }
  } else if (attributes.exportAnnotation) {
    calculateAnnotationOffset(offset_, job_.annotations, pictureChannels_, firstChannelSize());
  }
  const cv::Mat& firstListed = at(images_, at(pictures_, 0));
  colsBefore_ = firstListed.cols;
  rowsBefore_ = firstListed.rows;
  const bool hasMargin =
      offset_.left != 0 || offset_.right != 0 || offset_.top != 0 || offset_.bottom != 0;
  // Marker labels need their margin too: without it the objects would be moved by a margin
  // the picture does not have.
  if (attributes.exportLayers || attributes.exportAnnotation ||
      (attributes.exportMarkers && hasMargin)) {
    logLine("Time taken for calculateOffset = ", ticksSince(stage));
    const std::clock_t widening = std::clock();
    for (std::size_t index : pictures_) {
      std::optional<TintTable>& tint = pendingTints_[index];
      if (inComponents(index)) {
        pendingMargins_[index] = true;
        continue;
      }
      images_[index] = tint ? tintedWithMargins(images_[index], *tint, offset_)
                            : widenedWithMargins(images_[index], offset_);
      tint.reset();
    }
    logLine("Time taken for scaleImageBasedOnOffset = ", ticksSince(widening));
  }
}

void ExportRun::scale() {
  const std::clock_t stage = std::clock();
  const cv::Size firstListed = widenedSize(at(pictures_, 0));
  const TargetSize target = targetSize(job_.attributes, firstListed.height, firstListed.width);
  // A print of more than 2^28 pixels (16384 x 16384) is no real request, and its pictures
  // would exhaust the memory of the host process.
  if (!(target.width * target.height <= 268435456.0)) {
    throw std::length_error("ERROR! Requested export size is too large");
  }
  const cv::Size outputSize(truncInt(target.width), truncInt(target.height));
  drawn_.resize(pictures_.size());
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    const std::size_t index = pictures_[i];
    if (pendingMargins_[index] || inComponents(index)) {
      const std::optional<TintTable>& tint = pendingTints_[index];
      drawn_[i] = printedInComponents(std::move(images_[index]), tint ? &*tint : nullptr,
                                      pendingMargins_[index] ? &offset_ : nullptr, outputSize);
      pendingTints_[index].reset();
      continue;
    }
    cv::Mat resized;
    cv::resize(tintedImage(index), resized, outputSize, 0, 0, cv::INTER_LINEAR);
    images_[index] = resized;
  }
  logLine("Time taken for scaleImageForDPI = ", ticksSince(stage));
  scale_ = {target.width / (offset_.left + colsBefore_ + offset_.right),
            target.height / (offset_.top + rowsBefore_ + offset_.bottom)};
  font_ = fontParameters(target);
  shapeThickness_ = shapeLineThickness(target);

  scaleObjects(Mover{offset_, scale_}, job_.frames, job_.lanesPerFrame, job_.regions,
               job_.markers, job_.normalisation);
  logLine("Analysis object scaled");
}

void ExportRun::draw() {
  const ExportAttributes& attributes = job_.attributes;
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    if (!drawn_[i].empty()) continue;  // made in the scaling step
    drawn_[i] = narrowedToColour(images_[pictures_[i]]);
    // A channel listed twice is drawn twice from the same picture.
    if (std::find(pictures_.begin() + static_cast<std::ptrdiff_t>(i) + 1, pictures_.end(),
                  pictures_[i]) == pictures_.end()) {
      images_[pictures_[i]].release();
    }
  }
  if (attributes.exportLayers) {
    const std::clock_t stage = std::clock();
    for (std::size_t i = 0; i < pictures_.size(); ++i) {
      if (!job_.frames.empty()) {
        drawLaneBands(drawn_[i], job_.frames, job_.lanesPerFrame, job_.normalisation, scale_,
                      font_.fontScale, font_.fontThickness, shapeThickness_);
      }
      if (!job_.regions.empty()) {
        drawRegions(drawn_[i], job_.regions, pictureChannels_[i], font_.fontScale,
                    font_.fontThickness);
      }
    }
    logLine("Time taken for export_attributes.export_layers true = ", ticksSince(stage));
  }
  if (attributes.exportMarkers) {
    const int labelSize = markerLabelSize(scale_.x);
    for (cv::Mat& picture : drawn_) {
      drawMarkers(picture, job_.markers, scale_, labelSize, font_.fontScale, font_.fontThickness,
                  shapeThickness_);
    }
  }
  if (attributes.exportAnnotation) {
    const std::clock_t stage = std::clock();
    scaleAnnotations(Mover{offset_, scale_}, job_.annotations);
    for (std::size_t i = 0; i < pictures_.size(); ++i) {
      drawAnnotations(drawn_[i], job_.annotations, pictureChannels_[i], scale_.y,
                      shapeThickness_);
    }
    logLine("Time taken for export_attributes.exportAnnotation true = ", ticksSince(stage));
  }
}

void ExportRun::write() {
  const std::string extension = fileExtension(job_.attributes.format);
  const std::string folder = outputFolder(capture_.dir());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    writePicture(folder, names_[pictures_[i]], extension, drawn_[i]);
    drawn_[i].release();
  }
  logLine("Time taken for image export = ", ticksSince(start_));
}

}  // namespace

void runImageExport(Capture& capture, ExportJob job, std::vector<std::string>& pictureNames) {
  ExportRun run(capture, std::move(job), pictureNames);
  run.render();
  run.merge();
  run.margins();
  run.scale();
  run.draw();
  run.write();
}

}  // namespace Export
}  // namespace viraduve
