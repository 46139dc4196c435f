#include "common/atomic_file.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace viraduve {

namespace {

namespace fs = std::filesystem;

// The process's file-creation mask, read without changing it (umask() can only be read by
// setting it, which would race with other threads creating files).
mode_t processUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

// mkstemps creates the temporary file for its owner only.
void setMode(const std::string& temp, const fs::path& target, FileMode mode) {
  if (mode == FileMode::NewFile) {
    chmod(temp.c_str(), 0666 & ~processUmask());
    return;
  }
  std::error_code ec;
  const fs::file_status replaced = fs::status(target, ec);
  if (!ec) fs::permissions(temp, replaced.permissions(), ec);
}

}  // namespace

void replaceFileAtomically(const std::string& path, FileMode mode,
                           const std::function<void(const std::string& temp)>& write) {
  const fs::path target(path);
  const std::string extension = target.extension().string();
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX" + extension)).string();
  const int fd = mkstemps(&temp[0], static_cast<int>(extension.size()));
  if (fd < 0) {
    throw FileReplaceError("Cannot create a temporary file beside " + path + ": " + std::strerror(errno));
  }
  close(fd);
  try {
    write(temp);
    setMode(temp, target, mode);
    fs::rename(temp, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
}

}  // namespace viraduve
