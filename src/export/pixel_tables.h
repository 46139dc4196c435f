// One-pass forms of the export's per-pixel steps. Each step they replace is a function of the
// sample value alone, so a table filled by running the step itself over every possible value
// gives the very same pixels as running it over the picture; where a step's result could
// depend on where a pixel sits in its row (vectorised body against scalar tail), the table is
// checked against single-pixel runs first and the step runs as before when they differ.
#pragma once

#include <array>

#include <opencv2/core.hpp>

#include "export/margins.h"
#include "viraduve/records.h"

namespace viraduve {
namespace Export {

// The 8-bit value of every 16-bit sample, as imgConvertTo(..., 8, ...) computes it.
const uchar* narrowTable();

// The picture in 8 bits (imgConvertTo(picture, 8, 3)), white margins of offset around it, back
// in 16 bits (imgConvertTo(16, 3)): step by step, and in one pass for a 16UC1 or 16UC3 picture
// (other pictures and negative offsets take the steps). The one pass keeps a grey picture in
// one channel: its three components would be equal, and scaling and the 8-bit form after it
// treat each component alike, so they give the same pixels from one channel as from three.
cv::Mat widenedStepByStep(const cv::Mat& picture, const Offset& offset);
cv::Mat widenedWithMargins(const cv::Mat& picture, const Offset& offset);

// imgConvertTo(picture, dst, 8, 3) in one pass for a 16UC1 or 16UC3 picture.
cv::Mat narrowedToColour(const cv::Mat& picture);

// A grey picture tinted in (r, g, b): imgConvertTo(grey, 8, 3), tintChannel, imgConvertTo(16, 3);
// step by step, and in one pass for a 16UC1 picture.
cv::Mat tintedStepByStep(const cv::Mat& grey, int r, int g, int b, int backgroundFlag);
cv::Mat tintedPicture(const cv::Mat& grey, int r, int g, int b, int backgroundFlag);

// The 16-bit tint of each 8-bit grey level.
struct TintTable {
  std::array<cv::Vec3w, 256> colour;
};

// The table of the tint in (r, g, b); false when the tint of a level depends on where the
// pixel sits in its row, and only the steps give the tinted picture.
bool tintTable(int r, int g, int b, int backgroundFlag, TintTable& table);

// The 8-bit form of a 16UC1 grey picture (imgConvertTo(grey, 8, 1)): all the tint reads of it.
cv::Mat narrowedGrey(const cv::Mat& grey);

// The 8-bit grey (narrowedGrey) of a picture tinted through the table: tintedPicture's one
// pass, 16UC3.
cv::Mat tinted(const cv::Mat& grey8, const TintTable& table);

// widenedWithMargins(tinted(grey8, table), offset), without the tinted picture when the tint's
// colours come back unchanged from 8 bits.
cv::Mat tintedWithMargins(const cv::Mat& grey8, const TintTable& table, const Offset& offset);

// The rest of a picture's way to its file, one colour component at a time: the picture tinted
// (when tint is given; the picture is then the 8-bit grey of narrowedGrey), white margins of
// *margins around it (when given), scaled to size (cv::resize, INTER_LINEAR) and in 8-bit
// colour, that is narrowedToColour(resize(widenedWithMargins(tinted(picture)))). The scaling
// treats the components of a colour picture each on its own, so each is scaled as a grey
// plane, and neither the tinted picture nor a colour canvas is made. For a 16UC1 picture,
// or an 8UC1 one with its tint, and margins that are not negative (componentRoute).
bool componentRoute(const cv::Mat& picture, const TintTable* tint, const Offset* margins);
// The picture is released (the caller's header with it) once its last component is read.
cv::Mat printedInComponents(cv::Mat&& picture, const TintTable* tint, const Offset* margins,
                            cv::Size size);

// displayMapping through a table when its result is the same for every position (gamma 1 or
// 2: the power is a copy or one product); otherwise displayMapping itself.
cv::Mat mappedForDisplay(const cv::Mat& channel16, const CloudImageParam& p);
// The same for a picture the caller gives up: mapped in place when the table applies and no
// other header shares its pixels (a view or a shared picture is left as it is).
cv::Mat mappedForDisplay(cv::Mat&& channel16, const CloudImageParam& p);

}  // namespace Export
}  // namespace viraduve
