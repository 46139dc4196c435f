/*
 * Keeps one unreadable-file path per thread: a later note overwrites an earlier one, and taking it
 * returns the path and clears the note.
 */
#include "common/failure_note.h"

#include <utility>

namespace viraduve {

namespace {
// Thread-local, so a note made on one thread is never taken on another.
thread_local std::string unreadableFile;
}  // namespace

void noteUnreadableFile(const std::string& path) { unreadableFile = path; }

std::string takeUnreadableFile() { return std::exchange(unreadableFile, std::string()); }

}  // namespace viraduve
