// Table-driven one-pass forms of the export's per-pixel steps.
#include "export/pixel_tables.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "export/channel_rendering.h"
#include "export/export_driver.h"

namespace viraduve {
namespace Export {

namespace {

// Every 16-bit value once, in a row.
cv::Mat allSamples() {
  cv::Mat values(1, 65536, CV_16UC1);
  ushort* v = values.ptr<ushort>(0);
  for (int i = 0; i < 65536; ++i) v[i] = static_cast<ushort>(i);
  return values;
}

struct NarrowTable {
  std::array<uchar, 65536> value{};
  NarrowTable() {
    // The same conversion imgConvertTo makes; a scaled conversion without offset rounds one
    // product per sample, the same in the vectorised body and in the tail.
    cv::Mat narrow;
    imgConvertTo(allSamples(), narrow, 8, 1);
    const uchar* n = narrow.ptr<uchar>(0);
    for (int i = 0; i < 65536; ++i) value[static_cast<std::size_t>(i)] = n[i];
  }
};

constexpr ushort kWhite16 = 255 * 255;  // white in 8 bits, widened by 255

bool notNegative(const Offset& o) {
  return o.left >= 0 && o.right >= 0 && o.top >= 0 && o.bottom >= 0;
}

}  // namespace

const uchar* narrowTable() {
  static const NarrowTable table;
  return table.value.data();
}

cv::Mat widenedStepByStep(const cv::Mat& picture, const Offset& offset) {
  cv::Mat narrow;
  imgConvertTo(picture, narrow, 8, 3);
  cv::copyMakeBorder(narrow, narrow, offset.top, offset.bottom, offset.left, offset.right,
                     cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
  cv::Mat wide;
  imgConvertTo(narrow, wide, 16, 3);
  return wide;
}

cv::Mat widenedWithMargins(const cv::Mat& picture, const Offset& offset) {
  const int type = picture.type();
  if ((type != CV_16UC1 && type != CV_16UC3) || !notNegative(offset)) {
    return widenedStepByStep(picture, offset);
  }
  const uchar* narrow = narrowTable();
  cv::Mat wide(picture.rows + offset.top + offset.bottom, picture.cols + offset.left + offset.right,
               type, cv::Scalar::all(kWhite16));
  const int n = picture.cols * picture.channels();
  for (int y = 0; y < picture.rows; ++y) {
    const ushort* in = picture.ptr<ushort>(y);
    ushort* out = wide.ptr<ushort>(y + offset.top) + picture.channels() * offset.left;
    for (int i = 0; i < n; ++i) out[i] = static_cast<ushort>(narrow[in[i]] * 255);
  }
  return wide;
}

cv::Mat narrowedToColour(const cv::Mat& picture) {
  const int type = picture.type();
  if (type != CV_16UC1 && type != CV_16UC3) {
    cv::Mat out;
    imgConvertTo(picture, out, 8, 3);
    return out;
  }
  const uchar* narrow = narrowTable();
  cv::Mat out(picture.size(), CV_8UC3);
  for (int y = 0; y < picture.rows; ++y) {
    const ushort* in = picture.ptr<ushort>(y);
    uchar* o = out.ptr<uchar>(y);
    if (type == CV_16UC1) {
      for (int x = 0; x < picture.cols; ++x) {
        const uchar v = narrow[in[x]];
        o[3 * x] = v;
        o[3 * x + 1] = v;
        o[3 * x + 2] = v;
      }
    } else {
      for (int i = 0; i < 3 * picture.cols; ++i) o[i] = narrow[in[i]];
    }
  }
  return out;
}

cv::Mat tintedStepByStep(const cv::Mat& grey, int r, int g, int b, int backgroundFlag) {
  cv::Mat narrow;
  imgConvertTo(grey, narrow, 8, 3);
  cv::Mat tinted;
  imgConvertTo(tintChannel(narrow, r, g, b, backgroundFlag), tinted, 16, 3);
  return tinted;
}

bool tintTable(int r, int g, int b, int backgroundFlag, TintTable& table) {
  // The tint of every grey level, once along a row and once down a column of one pixel per
  // row: the colour conversions work row by row, with vectorised bodies and scalar tails, and
  // the table stands for the step only when both give the same colour for every level.
  cv::Mat row(1, 256, CV_8UC3);
  for (int i = 0; i < 256; ++i) row.at<cv::Vec3b>(0, i) = cv::Vec3b::all(static_cast<uchar>(i));
  const cv::Mat alongRow = tintChannel(row, r, g, b, backgroundFlag);
  const cv::Mat downColumn = tintChannel(row.reshape(3, 256), r, g, b, backgroundFlag);
  for (int i = 0; i < 256; ++i) {
    const cv::Vec3b c = alongRow.at<cv::Vec3b>(0, i);
    if (downColumn.at<cv::Vec3b>(i, 0) != c) return false;
    table.colour[static_cast<std::size_t>(i)] =
        cv::Vec3w(static_cast<ushort>(c[0] * 255), static_cast<ushort>(c[1] * 255),
                  static_cast<ushort>(c[2] * 255));
  }
  return true;
}

cv::Mat narrowedGrey(const cv::Mat& grey) {
  CV_Assert(grey.type() == CV_16UC1);
  const uchar* narrow = narrowTable();
  cv::Mat out(grey.size(), CV_8UC1);
  for (int y = 0; y < grey.rows; ++y) {
    const ushort* in = grey.ptr<ushort>(y);
    uchar* o = out.ptr<uchar>(y);
    for (int x = 0; x < grey.cols; ++x) o[x] = narrow[in[x]];
  }
  return out;
}

cv::Mat tinted(const cv::Mat& grey8, const TintTable& table) {
  CV_Assert(grey8.type() == CV_8UC1);
  cv::Mat out(grey8.size(), CV_16UC3);
  for (int y = 0; y < grey8.rows; ++y) {
    const uchar* in = grey8.ptr<uchar>(y);
    cv::Vec3w* o = out.ptr<cv::Vec3w>(y);
    for (int x = 0; x < grey8.cols; ++x) o[x] = table.colour[in[x]];
  }
  return out;
}

cv::Mat tintedPicture(const cv::Mat& grey, int r, int g, int b, int backgroundFlag) {
  TintTable table;
  if (grey.type() != CV_16UC1 || !tintTable(r, g, b, backgroundFlag, table)) {
    return tintedStepByStep(grey, r, g, b, backgroundFlag);
  }
  return tinted(narrowedGrey(grey), table);
}

namespace {

// A 16UC1 canvas: white margins of offset around lut applied to every sample of picture (one
// channel of type T).
template <typename T>
void lookedUpWithMargins(const cv::Mat& picture, const ushort* lut, const Offset& offset,
                         cv::Mat& canvas) {
  canvas.create(picture.rows + offset.top + offset.bottom,
                picture.cols + offset.left + offset.right, CV_16UC1);
  for (int y = 0; y < canvas.rows; ++y) {
    ushort* out = canvas.ptr<ushort>(y);
    const int row = y - offset.top;
    if (row < 0 || row >= picture.rows) {
      std::fill(out, out + canvas.cols, kWhite16);
      continue;
    }
    std::fill(out, out + offset.left, kWhite16);
    const T* in = picture.ptr<T>(row);
    ushort* inner = out + offset.left;
    for (int x = 0; x < picture.cols; ++x) inner[x] = lut[in[x]];
    std::fill(inner + picture.cols, out + canvas.cols, kWhite16);
  }
}

}  // namespace

cv::Mat tintedWithMargins(const cv::Mat& grey8, const TintTable& table, const Offset& offset) {
  // The margins step takes the tinted picture to 8 bits and back: the tint's own colours when
  // each component survives the round trip, which the table is checked for.
  const uchar* narrow = narrowTable();
  bool roundTrip = grey8.type() == CV_8UC1 && notNegative(offset);
  for (const cv::Vec3w& c : table.colour) {
    for (int k = 0; k < 3; ++k) roundTrip = roundTrip && narrow[c[k]] * 255 == c[k];
  }
  if (!roundTrip) return widenedWithMargins(tinted(grey8, table), offset);
  cv::Mat wide(grey8.rows + offset.top + offset.bottom, grey8.cols + offset.left + offset.right,
               CV_16UC3, cv::Scalar::all(kWhite16));
  for (int y = 0; y < grey8.rows; ++y) {
    const uchar* in = grey8.ptr<uchar>(y);
    cv::Vec3w* out = wide.ptr<cv::Vec3w>(y + offset.top) + offset.left;
    for (int x = 0; x < grey8.cols; ++x) out[x] = table.colour[in[x]];
  }
  return wide;
}

bool componentRoute(const cv::Mat& picture, const TintTable* tint, const Offset* margins) {
  if (margins && !notNegative(*margins)) return false;
  return picture.type() == (tint ? CV_8UC1 : CV_16UC1);
}

cv::Mat printedInComponents(cv::Mat&& picture, const TintTable* tint, const Offset* margins,
                            cv::Size size) {
  CV_Assert(componentRoute(picture, tint, margins));
  const uchar* narrow = narrowTable();
  // The margins step's round trip through 8 bits, applied to every value of the component.
  const auto widened = [&](ushort v) -> ushort {
    return margins ? static_cast<ushort>(narrow[v] * 255) : v;
  };
  const int components = tint ? 3 : 1;
  std::vector<ushort> lut(tint ? 256 : 65536);
  const Offset none;
  const Offset& offset = margins ? *margins : none;
  // A block is freed as soon as the next step has read it; only the scaled plane is reused
  // from one component to the next (each of its pixels is written anew). The canvas is not:
  // held while a plane is narrowed, it would raise the peak by its size.
  cv::Mat scaled;
  cv::Mat narrowed[3];
  for (int k = 0; k < components; ++k) {
    for (std::size_t v = 0; v < lut.size(); ++v) {
      lut[v] = widened(tint ? tint->colour[v][k] : static_cast<ushort>(v));
    }
    cv::Mat canvas;
    if (tint) {
      lookedUpWithMargins<uchar>(picture, lut.data(), offset, canvas);
    } else if (margins) {
      lookedUpWithMargins<ushort>(picture, lut.data(), offset, canvas);
    } else {
      canvas = picture;  // nothing to change before the scaling
    }
    if (k == components - 1) picture.release();
    cv::resize(canvas, scaled, size, 0, 0, cv::INTER_LINEAR);
    canvas.release();
    // A grey picture's one plane goes straight to the colour form.
    if (components == 1) return narrowedToColour(scaled);
    narrowed[k] = narrowedGrey(scaled);
  }
  scaled.release();
  cv::Mat out;
  cv::merge(narrowed, 3, out);
  return out;
}

namespace {

// The power step is a copy (gamma 1) or one product (gamma 2), decided as the power function
// decides it; every other step is one rounded operation per sample or a clamp. An empty or
// reversed window would divide by zero or less, so it takes the step by step route.
bool displayTableApplies(const cv::Mat& channel16, const CloudImageParam& p) {
  const int power = cvRound(p.img_gamma);
  const bool exactPower =
      std::fabs(power - p.img_gamma) < DBL_EPSILON && (power == 1 || power == 2);
  return channel16.type() == CV_16UC1 && exactPower && p.img_max > p.img_min;
}

// out = the display table of p applied to every sample of channel16; out may be channel16.
void mappedThroughTable(const cv::Mat& channel16, const CloudImageParam& p, cv::Mat& out) {
  const cv::Mat table = displayMapping(allSamples(), p);
  const ushort* t = table.ptr<ushort>(0);
  for (int y = 0; y < channel16.rows; ++y) {
    const ushort* in = channel16.ptr<ushort>(y);
    ushort* o = out.ptr<ushort>(y);
    for (int x = 0; x < channel16.cols; ++x) o[x] = t[in[x]];
  }
}

}  // namespace

cv::Mat mappedForDisplay(const cv::Mat& channel16, const CloudImageParam& p) {
  if (!displayTableApplies(channel16, p)) return displayMapping(channel16, p);
  cv::Mat out(channel16.size(), CV_16UC1);
  mappedThroughTable(channel16, p, out);
  return out;
}

cv::Mat mappedForDisplay(cv::Mat&& channel16, const CloudImageParam& p) {
  const bool sole = channel16.u != nullptr && channel16.u->refcount == 1;
  if (!sole || !displayTableApplies(channel16, p)) {
    const cv::Mat picture = std::move(channel16);
    return mappedForDisplay(picture, p);
  }
  mappedThroughTable(channel16, p, channel16);
  return std::move(channel16);
}

}  // namespace Export
}  // namespace viraduve
