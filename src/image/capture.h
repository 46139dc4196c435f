// The capture a call works on: the channel files of one folder, listed once and decoded at most
// once, with the channels' flips and rotation applied in memory and written back to the files.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "viraduve/Image.h"
#include "viraduve/records.h"

namespace viraduve {

class Capture {
 public:
  explicit Capture(std::string dir);

  const std::string& dir() const { return dir_; }

  // The channel files: the names (not paths) of the entries that begin with "ch" and end in
  // ".tif", in byte-wise name order (ch0, ch1, ch10, ch2, ...), which stands for the folder
  // listing order the channel parameters pair with. Listed on first use; a folder that
  // cannot be listed has none.
  const std::vector<std::string>& channelNames();
  std::size_t channelCount() { return channelNames().size(); }

  // Channel i of the listing (std::out_of_range beyond it).
  const Image& channel(std::size_t i);
  // Channel i as channel(i) gives it, handed over: the capture holds it no more, so that its
  // memory goes with the caller's copy; a later take decodes the file again.
  Image handOver(std::size_t i);
  // The file of that name in the folder, listed or not: frame detection reads "ch0.tif", the
  // export "ch<i>.tif" for i below the channel count.
  const Image& file(const std::string& name);
  // Every step that takes a channel logs "Loaded Image Path is <path>", as loading it does;
  // only the first take decodes the file (and raises its loading errors).

  // The channels of the listing, each after the channel's flips and rotation, and the
  // parameters without them: every listed channel with a flip or an angle of at least 0.001
  // degrees (in single precision) is mirrored, rotated with fill 0 and written back to its
  // file atomically. Channel i pairs with params[i] (std::out_of_range when params is short).
  void applyChannelGeometry(std::vector<ImageParam>& params);

  // The error of a capture without channel files: the loading error of a missing "ch0.tif",
  // after its log line.
  [[noreturn]] void throwNoChannels() const;

 private:
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  Image& take(const std::string& name);

  std::string dir_;
  bool listed_ = false;
  std::vector<std::string> names_;
  std::map<std::string, Image> pictures_;
};

}  // namespace viraduve
