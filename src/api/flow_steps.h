// The steps the analysis flows share: the call's texts, the image parameters, the capture
// straightened as they say, and the frames answer.
#pragma once

#include <string>
#include <vector>

#include <json/json.h>

#include "api/analysis.h"
#include "image/capture.h"
#include "viraduve/records.h"

namespace viraduve {
namespace api {

// The failure lines of the two documents most calls take.
extern const char kImageParamsFailure[];
extern const char kFrameFailure[];

// The capture folder and the mode of a call (a null text reads as empty).
struct CallTexts {
  std::string dir;
  std::string modeText;
  ImageMode mode = ImageMOde_Other;
};
CallTexts readCallTexts(const char* imageDir, const char* mode);

// The image parameters as sent (the export renders with them) and as the drivers use them.
struct ImageParams {
  std::vector<CloudImageParam> cloud;
  std::vector<ImageParam> working;
};
// The value of "ImageParas".
ImageParams decodeImageParams(const Json::Value& paras);
// Parses the image-parameters document and decodes its "ImageParas"; false, after the
// failure lines, when the text does not parse.
bool readImageParams(const char* text, ImageParams& params);

// The capture of dir with its channels mirrored and rotated as params say (which then no
// longer say so).
Capture openCapture(const std::string& dir, std::vector<ImageParam>& params);

// The frames answer: the measured working records merged into the exchange records, encoded.
std::string answerFrames(Analysis& analysis);

}  // namespace api
}  // namespace viraduve
