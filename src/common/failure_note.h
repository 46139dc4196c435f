// The file a failing step could not read, noted for the reason a host asks for after the call
// (getLastErrorMessage). One note per thread; the call frame clears it when a call begins.
#pragma once

#include <string>

namespace viraduve {

void noteUnreadableFile(const std::string& path);
// The noted path (empty when none), cleared by the call.
std::string takeUnreadableFile();

}  // namespace viraduve
