// Files replaced whole: written beside their target under a temporary name and renamed over
// it, so that neither a reader nor a crash ever meets a half-written file.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace viraduve {

// The permissions the replacement gets.
enum class FileMode {
  KeepReplaced,  // those of the file it replaces (a rewritten channel file)
  NewFile,       // those of a newly created file, 0666 less the umask (an exported picture)
};

// The temporary file could not be created.
class FileReplaceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replaces path by what write puts at the temporary path it is given: a hidden name in the
// same folder that keeps the extension of path (which selects an image encoder). When
// anything fails the temporary file is removed, path keeps its old content and the error is
// thrown: FileReplaceError when no temporary file can be made, write's own exceptions, and
// std::filesystem::filesystem_error when the rename fails.
void replaceFileAtomically(const std::string& path, FileMode mode,
                           const std::function<void(const std::string& temp)>& write);

}  // namespace viraduve
