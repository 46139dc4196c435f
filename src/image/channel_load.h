// What loading a channel file says: the log line of every load and the error of a file that
// cannot be read.
#pragma once

#include <string>

#include "viraduve/Exception.h"

namespace viraduve {

// "Loaded Image Path is <path>".
void logChannelLoad(const std::string& path);

// Code -3 "ERROR! Image File Not Sucessfully Loaded" of viraduve::Image::_load.
Exception channelFileNotLoaded();

}  // namespace viraduve
