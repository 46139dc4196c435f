/*
 * Reads user pictures through OpenCV and writes them as a capture folder of 16-bit grey TIFF
 * channels named ch0.tif, ch1.tif and so on. channelFromPicture turns one picture into a 16-bit
 * single-channel matrix plus a description. importPictures converts every picture and checks that
 * all share one size before it touches the folder, so an unreadable or mismatched picture leaves
 * the folder as it was.
 */
#include "import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "documents.h"

namespace viraduve {
namespace cli {

namespace fs = std::filesystem;

cv::Mat channelFromPicture(const std::string& path, std::string& how) {
  requireReadableFile(path);
  // ANYCOLOR keeps colour for the stated grey rule; the orientation a JPEG declares is applied.
  const cv::Mat picture = cv::imread(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
  if (picture.empty()) throw UsageError("cannot read " + path + " as a picture (PNG, JPEG or TIFF)");
  const int depth = picture.depth();
  // Float and signed depths are refused here, so the later conversion sees only CV_8U or CV_16U.
  if (depth != CV_8U && depth != CV_16U)
    throw UsageError(path + " has samples of another kind than 8- or 16-bit integers");
  cv::Mat grey;
  std::string colour;
  switch (picture.channels()) {
    case 1:
      grey = picture;
      colour = "grey";
      break;
    case 3:
      // imread delivers colour in BGR order, hence the BGR and BGRA conversions; their output
      // keeps the picture's depth.
      cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
      colour = "colour, to grey as 0.299 R + 0.587 G + 0.114 B";
      break;
    case 4:
      cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
      colour = "colour with alpha, to grey as 0.299 R + 0.587 G + 0.114 B (alpha ignored)";
      break;
    default:
      throw UsageError(path + " has " + std::to_string(picture.channels()) + " channels; import takes grey or colour pictures");
  }
  cv::Mat channel;
  if (depth == CV_8U) {
    // 257 maps 0..255 exactly onto 0..65535: 255 × 257 = 65535, and 128 becomes 32896.
    grey.convertTo(channel, CV_16U, 257.0);
  } else {
    channel = grey;
  }
  how = std::to_string(channel.cols) + " x " + std::to_string(channel.rows) + ", " +
        (depth == CV_8U ? "8-bit " : "16-bit ") + colour + (depth == CV_8U ? ", times 257 to 16 bits" : "");
  return channel;
}

std::vector<std::string> importPictures(const std::vector<std::string>& pictures,
                                        const std::string& dir, bool replace) {
  if (pictures.empty()) throw UsageError("import takes one picture per channel, then the capture folder");
  std::vector<cv::Mat> channels;
  std::vector<std::string> lines;
  for (const std::string& path : pictures) {
    std::string how;
    channels.push_back(channelFromPicture(path, how));
    if (channels.back().size() != channels.front().size())
      throw UsageError(path + " is " + std::to_string(channels.back().cols) + " x " +
                       std::to_string(channels.back().rows) + " pixels, " + pictures.front() + " " +
                       std::to_string(channels.front().cols) + " x " + std::to_string(channels.front().rows) +
                       ": the channels of a capture have one size");
    // lines.size() before the push is this picture's index, so the first picture is named ch0.tif.
    lines.push_back("ch" + std::to_string(lines.size()) + ".tif <- " + path + " (" + how + ")");
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) throw UsageError("cannot create folder " + dir);
  const std::vector<std::string> existing = channelFiles(dir);
  if (!existing.empty() && !replace)
    throw UsageError(dir + " holds channel files already (" + existing.front() +
                     ", ...); give --replace to replace them");
  // All old channel files are removed before writing, so a capture given fewer pictures keeps no
  // stale higher channels; removal errors are ignored through ec.
  for (const std::string& name : existing) fs::remove(fs::path(dir) / name, ec);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const fs::path target = fs::path(dir) / ("ch" + std::to_string(i) + ".tif");
    std::string temp = (fs::path(dir) / (".import-XXXXXX.tif")).string();
    // The suffix length 4 keeps ".tif" at the end of the random name, so imwrite picks the TIFF
    // encoder from the extension; the descriptor is closed at once because imwrite opens the file
    // by name.
    const int fd = ::mkstemps(&temp[0], 4);
    if (fd < 0) throw UsageError("cannot write into " + dir);
    ::close(fd);
    if (!cv::imwrite(temp, channels[i])) {
      fs::remove(temp, ec);
      throw std::runtime_error("cannot write " + target.string());
    }
    ::chmod(temp.c_str(), 0644);
    // Renaming within the folder replaces the target in one step, so a reader never sees a
    // half-written channel.
    fs::rename(temp, target);
  }
  return lines;
}

}  // namespace cli
}  // namespace viraduve
