/*
 * Checks that replaceFileAtomically has a writer callback fill a temporary file, which then takes
 * the target's place. The first test covers the content, the temporary's hidden name beside the
 * target with the target's extension, and the mode: kept from the replaced file, or set by the
 * umask for a new file. The second test makes the writer fail, the rename fail, and the
 * temporary's name too long. Each of these throws and leaves the old file and no temporary behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "test_support.h"

namespace viraduve {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::folderEntries;

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string readText(const std::string& path) {
  const std::vector<unsigned char> bytes = test::readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Only the permission bits are kept, so the file-type bits of st_mode stay out of the comparison.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(ReplaceFileAtomically, ReplacesTheContentWithTheChosenMode) {
  TempDir dir;
  const std::string path = dir.file("ch0.tif");
  writeText(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  std::string tempSeen;
  replaceFileAtomically(path, FileMode::KeepReplaced, [&](const std::string& temp) {
    tempSeen = temp;
    writeText(temp, "new");
  });
  EXPECT_EQ(readText(path), "new");
  EXPECT_EQ(modeOf(path), 0640u);
  // Hidden, beside the target, with the target's extension (it selects the encoder).
  EXPECT_EQ(fs::path(tempSeen).parent_path(), fs::path(dir.path()));
  EXPECT_EQ(fs::path(tempSeen).filename().string().front(), '.');
  EXPECT_EQ(fs::path(tempSeen).extension(), ".tif");

  // The umask is process-wide, so it is changed only around this one call and restored before any
  // check.
  const mode_t mask = umask(027);
  replaceFileAtomically(path, FileMode::NewFile, [&](const std::string& temp) { writeText(temp, "x"); });
  umask(mask);
  EXPECT_EQ(modeOf(path), 0640u);  // 0666 less the umask 027
  // Neither replace leaves its hidden temporary in the folder.
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"ch0.tif"});
}

TEST(ReplaceFileAtomically, EveryFailureKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.file("ch0.tif");
  writeText(path, "old");
  // The writer fails.
  EXPECT_THROW(replaceFileAtomically(path, FileMode::KeepReplaced,
                                     [](const std::string&) { throw std::logic_error("no"); }),
               std::logic_error);
  // The rename fails: a non-empty folder stands where the file should go.
  fs::create_directories(dir.file("ch1.tif/inner"));
  EXPECT_THROW(replaceFileAtomically(dir.file("ch1.tif"), FileMode::NewFile,
                                     [](const std::string& temp) { writeText(temp, "new"); }),
               fs::filesystem_error);
  // No temporary name fits beside a name this long.
  const std::string longName = dir.file(std::string(250, 'a') + ".tif");
  EXPECT_THROW(replaceFileAtomically(longName, FileMode::NewFile, [](const std::string&) {}),
               FileReplaceError);
  // After all three failures, ch0.tif still holds "old" and the folder lists only ch0.tif and the
  // ch1.tif folder, so no failing path leaves a temporary behind.
  EXPECT_EQ(readText(path), "old");
  EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"ch0.tif", "ch1.tif"}));
}

}  // namespace
}  // namespace viraduve
