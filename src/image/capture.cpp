/*
 * Capture keeps one folder's channel listing and its decoded pictures. channelNames lists and
 * sorts the "ch*.tif" files once. take decodes a file on its first request and caches it in
 * pictures_ by name, and channel, file and handOver all go through take. applyChannelGeometry
 * rewrites each channel that has flips or a rotation, writes it back atomically, then clears the
 * geometry fields of every parameter.
 */
#include "image/capture.h"

#include "common/failure_note.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include <opencv2/imgcodecs.hpp>

#include "common/atomic_file.h"
#include "common/checked.h"
#include "common/log.h"
#include "image/channel_load.h"

namespace viraduve {

namespace {

bool hasGeometry(const ImageParam& p) {
  // The rotation itself treats smaller angles as none.
  return p.img_flip_h || p.img_flip_v || std::fabs(static_cast<float>(p.img_angle)) >= 0.001f;
}

}  // namespace

Capture::Capture(std::string dir) : dir_(std::move(dir)) {}

const std::vector<std::string>& Capture::channelNames() {
  // listed_ is set before the listing runs, so a folder that fails to open stays listed as empty
  // and is not retried.
  if (listed_) return names_;
  listed_ = true;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  if (ec) return names_;
  for (const fs::directory_entry& entry : it) {
    const fs::path& p = entry.path();
    const std::string name = p.filename().string();
    // rfind at position 0 is a prefix test: "ch12.tif" passes, "xch1.tif" does not.
    if (name.rfind("ch", 0) == 0 && p.extension().string() == ".tif") names_.push_back(name);
  }
  std::sort(names_.begin(), names_.end());
  return names_;
}

Image& Capture::take(const std::string& name) {
  const auto found = pictures_.find(name);
  if (found == pictures_.end()) {
    Image image;
    image._load(path(name));
    // emplace returns the stored element, and a reference into a std::map stays valid when later
    // entries are inserted.
    return pictures_.emplace(name, std::move(image)).first->second;
  }
  logChannelLoad(path(name));
  return found->second;
}

const Image& Capture::channel(std::size_t i) { return take(at(channelNames(), i)); }

const Image& Capture::file(const std::string& name) { return take(name); }

Image Capture::handOver(std::size_t i) {
  const std::string& name = at(channelNames(), i);
  // The cached Image is moved out before its entry is erased, so a later take decodes the file
  // again.
  Image image = std::move(take(name));
  pictures_.erase(name);
  return image;
}

void Capture::applyChannelGeometry(std::vector<ImageParam>& params) {
  const std::vector<std::string>& names = channelNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const ImageParam& p = at(params, i);
    // A channel without flips or rotation would be written back unchanged: leave its file.
    if (!hasGeometry(p)) continue;
    Image& image = take(names[i]);
    flipChannelImage(image, image, p.img_flip_h, p.img_flip_v);
    // A fill mode of -1 is not 1, so uncovered corners are filled with 0.
    rotateChannelImage(image, image, static_cast<float>(p.img_angle), -1);
    const std::string target = path(names[i]);
    replaceFileAtomically(target, FileMode::KeepReplaced, [&](const std::string& temp) {
      if (!cv::imwrite(temp, image.mat())) throw std::runtime_error("Cannot write image file " + target);
    });
  }
  // Every parameter is reset, including any beyond the listed channels.
  for (ImageParam& p : params) {
    p.img_angle = 0.0;
    p.img_flip_h = false;
    p.img_flip_v = false;
  }
}

void Capture::throwNoChannels() const {
  logChannelLoad(path("ch0.tif"));
  noteUnreadableFile(path("ch0.tif"));
  throw channelFileNotLoaded();
}

}  // namespace viraduve
