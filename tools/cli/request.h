// What the analysis and export subcommands share: the capture folder, the mode, the image
// parameters and the output options, and the frames options' documents.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "library_call.h"

namespace viraduve {
namespace cli {

// Arguments shared by the analysis subcommands.
struct Request {
  std::string dir;
  std::string mode;
  std::string paras;  // option value as given; empty: defaults for the folder's channels
  std::string detector;  // --detector of the detecting subcommands; empty: as --paras says
  OutputOptions output;

  // The image parameters document, after the mode and the folder have been checked; sets
  // the hint said when the answer finds nothing.
  std::string imageParas();
};

// The folder, mode, --paras, --log and -v arguments; with withOutput also -o, --summary, --csv.
void addRequestArguments(CLI::App* cmd, Request& r, bool withOutput);
// --detector classic|robust: the detection engine, written into the parameters' "detector".
void addDetectorOption(CLI::App* cmd, Request& r);

extern const char kFramesHelp[];

// One {"analysisFrame": ...} request per frame of the --frame document; a document that is
// already one such request goes as it is.
std::vector<std::string> singleFrameRequests(const std::string& value);
// True when text is a list of {"analysisFrame": ...} the library reads as it is.
bool isFrameListRequest(const std::string& text);
// The image parameters without flips and rotation (once they are written into the files).
std::string withoutGeometry(const std::string& paras);
// The option's document, or fallback when the option was not given.
std::string documentOr(const std::string& option, const std::string& value,
                       const std::string& fallback);

}  // namespace cli
}  // namespace viraduve
