// Diagnostics: every message is one whole line on standard output, flushed at once.
#pragma once

#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

namespace viraduve {

// While set, the calling thread's lines are appended here instead of written (work run on
// another thread keeps its lines until they can be written in their place).
inline std::string*& threadLogSink() {
  thread_local std::string* sink = nullptr;
  return sink;
}

// Writes the parts, streamed one after the other, as one line.
template <typename... Parts>
void logLine(const Parts&... parts) {
  std::ostringstream os;
  (os << ... << parts);
  os << '\n';
  const std::string text = os.str();
  if (std::string* sink = threadLogSink()) {
    sink->append(text);
    return;
  }
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cout.flush();
}

// Processor time since start in seconds, for the "Time taken" lines.
inline double secondsSince(std::clock_t start) {
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

}  // namespace viraduve
