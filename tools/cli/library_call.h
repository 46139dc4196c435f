// Calling the library from the command line: its log (written to standard output by the
// library) is moved out of the way so that standard output carries only the answer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "summary.h"

namespace viraduve {
namespace cli {

struct OutputOptions {
  std::string logFile;     // library log into this file
  bool verbose = false;    // library log to standard error
  std::string outFile;     // answer into this file instead of standard output
  bool summary = false;    // readable table instead of JSON
  std::string csvFile;     // the table as CSV into this file
  Computed computed;       // what the call computes beyond the usual measures (for the tables)
  std::function<std::string()> hint;  // said with the warning of an answer that found nothing
  // Answers other than frames and regions (the report) bring their own tables and their own
  // test of an empty answer (the warning, empty when the answer found something).
  std::function<std::string(const std::string&)> table, csvTable, foundNothing;
  // Called with the answer before it is written (further files, such as the profiles CSV).
  std::function<void(const std::string&)> alsoWrite;
};

// While alive, file descriptor 1 points at the log target (the log file, standard error or
// /dev/null); both the C stdio and the C++ streams are flushed across the switches.
class StdoutRedirect {
 public:
  // Throws UsageError when the log file cannot be opened.
  explicit StdoutRedirect(const OutputOptions& options);
  ~StdoutRedirect();
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;
  // Points fd 1 back at the original standard output (once).
  void restore();

 private:
  int saved_ = -1;
};

// Exit statuses (docs/cli.md).
constexpr int kExitAnswer = 0;
constexpr int kExitError = 1;         // the analysis failed: the library answered "error" or failed
constexpr int kExitRefused = 2;       // a refused request or unusable input
constexpr int kExitNothingFound = 3;  // an answer without lanes, bands or regions

// Runs a text entry point with the log redirected and writes its answer. Returns the exit
// status; refusals and errors print one line with the library's reason on standard error, an
// answer that found nothing a warning.
int runTextCall(const OutputOptions& options, const std::function<char*()>& call);
// The same for several calls (one per frame) whose frames answers make one answer; the first
// failure ends the run and nothing is written.
int runTextCalls(const OutputOptions& options, const std::vector<std::function<char*()>>& calls);

// The library's reason for the last failure of this thread (getLastErrorMessage).
std::string libraryReason();

// Throws UsageError unless a file can be written at path (its folder exists and is writable).
void requireWritableTarget(const std::string& path);
// Writes text to a temporary file beside path and renames it over path: a failure leaves an
// existing file untouched.
void writeFileAtomically(const std::string& path, const std::string& text);

// Prints "viraduve: " and the message on standard error.
void reportError(const std::string& message);
// Prints "viraduve: warning: " and the message on standard error.
void warn(const std::string& message);

}  // namespace cli
}  // namespace viraduve
