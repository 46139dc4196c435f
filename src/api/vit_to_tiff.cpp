// Converts an image file into the format of the target's extension, as one grey channel that
// keeps a 16-bit depth. The status says whether the target was written: 1 only then, -1
// otherwise (unreadable source, refused or failed write, any error), so that a host never
// goes on with a file that does not exist.
#include <exception>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "api/call_frame.h"
#include "api/flows.h"
#include "common/log.h"

namespace viraduve {
namespace api {

int vitToTiffFlow(const char* source, const char* target) {
  beginCall("vitToTiff");
  try {
    const cv::Mat image = cv::imread(textArg(source), cv::IMREAD_ANYDEPTH);
    // An unreadable source leaves the image empty, and OpenCV refuses to write that.
    if (image.empty()) {
      recordReason("cannot read " + textArg(source) + " as a picture");
      return -1;
    }
    if (!cv::imwrite(textArg(target), image)) {
      recordReason("cannot write " + textArg(target));
      return -1;
    }
    return 1;
  } catch (const std::exception& e) {
    logLine("Exception converting image to TIFF format: ", e.what());
    recordReason(std::string("cannot convert ") + textArg(source) + " to " + textArg(target) +
                 ": " + e.what());
    return -1;
  } catch (...) {
    recordReason("cannot convert " + textArg(source) + " to " + textArg(target));
    return -1;
  }
}

}  // namespace api
}  // namespace viraduve
