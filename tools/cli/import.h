// `viraduve import`: pictures (PNG, JPEG, TIFF; 8 or 16 bits; grey or colour) into a capture
// folder, one picture per channel in the order given, as the 16-bit grey TIFFs the library reads.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace viraduve {
namespace cli {

// One picture as a channel: grey = 0.299 R + 0.587 G + 0.114 B (rounded, at the picture's
// depth; alpha ignored), then 8-bit values times 257 (0..255 onto 0..65535). `how` says what
// was done. Throws UsageError for a picture that cannot be read or has another depth.
cv::Mat channelFromPicture(const std::string& path, std::string& how);

// Writes the pictures as dir/ch0.tif, dir/ch1.tif, ... (each through a temporary file and a
// rename) and returns one line per channel saying what was done. The folder is created when
// missing; channel files already in it stop the import unless replace is set (then all of them
// are removed first). All pictures must have the same size.
std::vector<std::string> importPictures(const std::vector<std::string>& pictures,
                                        const std::string& dir, bool replace);

}  // namespace cli
}  // namespace viraduve
