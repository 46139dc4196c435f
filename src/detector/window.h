// OpenCV's window functions (highgui), for the inspection drawings shown in a window. The
// module brings a GUI toolkit with it, whose loading costs every process that loads this
// library tens of milliseconds and puts the toolkit into the host's process; it is loaded at
// run time, the first time a drawing is shown.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace viraduve {

struct WindowFunctions {
  void (*show)(const std::string&, const cv::_InputArray&) = nullptr;  // cv::imshow
  int (*wait)(int) = nullptr;                                          // cv::waitKey
};

// The window functions, loaded the first time they are asked for; both null when the module
// cannot be loaded.
const WindowFunctions& windowFunctions();

}  // namespace viraduve
