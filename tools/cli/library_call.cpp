/*
 * Runs the library's text entry points with its standard-output log diverted, then writes the
 * answer, a table or CSV, and picks the exit status. StdoutRedirect swaps file descriptor 1 for
 * the log target for the length of one call. runTextCalls makes each call inside such a scope,
 * merges the answers, counts what they found and writes files through writeFileAtomically. The
 * switch acts on the process's descriptor 1, so it covers C stdio and C++ streams alike.
 */
#include "library_call.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include <json/json.h>
#include <viraduve/viraduve.h>

#include "documents.h"
#include "frames.h"
#include "summary.h"

namespace viraduve {
namespace cli {

namespace fs = std::filesystem;

namespace {

// Both buffers are flushed so that text written before a switch of descriptor 1 reaches the
// descriptor it was meant for.
void flushAll() {
  std::cout.flush();
  std::fflush(stdout);
}

// Returns a descriptor the caller owns: the log file (truncated), a duplicate of standard error,
// or /dev/null; a log file takes precedence over verbose.
int openLogTarget(const OutputOptions& options) {
  int fd;
  if (!options.logFile.empty()) {
    fd = ::open(options.logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
      throw UsageError("cannot open log file " + options.logFile + ": " + std::strerror(errno));
  } else if (options.verbose) {
    // Duplicating fd 2 instead of using it lets the constructor close its target without closing
    // standard error.
    fd = ::fcntl(2, F_DUPFD_CLOEXEC, 0);
  } else {
    fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  if (fd < 0) throw std::runtime_error(std::string("cannot open the log target: ") + std::strerror(errno));
  return fd;
}

// Lets unique_ptr hand the library's answer back through releaseResult on every return path.
struct ResultDeleter {
  void operator()(char* p) const { releaseResult(p); }
};

}  // namespace

StdoutRedirect::StdoutRedirect(const OutputOptions& options) {
  const int target = openLogTarget(options);
  // Flushing before dup2 keeps earlier buffered output on the real standard output instead of in
  // the log.
  flushAll();
  // The original descriptor 1 is kept as a close-on-exec copy for restore.
  saved_ = ::fcntl(1, F_DUPFD_CLOEXEC, 0);
  // On failure both descriptors are closed and saved_ is reset, so the destructor does nothing.
  if (saved_ < 0 || ::dup2(target, 1) < 0) {
    const int err = errno;
    ::close(target);
    if (saved_ >= 0) ::close(saved_);
    saved_ = -1;
    throw std::runtime_error(std::string("cannot redirect standard output: ") + std::strerror(err));
  }
  ::close(target);
}

StdoutRedirect::~StdoutRedirect() { restore(); }

void StdoutRedirect::restore() {
  // A negative saved_ marks a redirection that was already restored or failed, so a second restore
  // does nothing.
  if (saved_ < 0) return;
  // Flushing first sends the library's buffered log to the log target before descriptor 1 points
  // back.
  flushAll();
  ::dup2(saved_, 1);
  ::close(saved_);
  saved_ = -1;
}

void reportError(const std::string& message) {
  std::cerr << "viraduve: " << message << std::endl;
}

std::string libraryReason() {
  const char* reason = getLastErrorMessage();
  // An empty message counts as no message.
  return reason != nullptr && *reason != '\0' ? std::string(reason) : std::string("no reason given");
}

void requireWritableTarget(const std::string& path) {
  if (path.empty()) return;
  const fs::path target(path);
  // A bare file name such as "out.json" has no parent path, so its folder is the current one.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw UsageError("cannot write " + path + ": no folder " + folder.string());
  if (::access(folder.c_str(), W_OK) != 0)
    throw UsageError("cannot write " + path + ": folder " + folder.string() + " is not writable");
  if (fs::is_directory(target, ec)) throw UsageError("cannot write " + path + ": it is a folder");
}

void writeFileAtomically(const std::string& path, const std::string& text) {
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // The temporary file sits in the target's folder so the rename stays within one file system; for
  // "res/out.json" it is "res/.out.json.tmp-" followed by six characters that mkstemp fills in.
  std::string temp = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(&temp[0]);
  if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried; a write of zero bytes counts as failure, so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The usual mode of a new file (the temporary file is created 0600).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ok = ok && ::fchmod(fd, 0666 & ~mask) == 0;
  // close runs even after an earlier failure, so the descriptor is not leaked.
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  if (ok) fs::rename(temp, target, ec);
  if (!ok || ec) {
    fs::remove(temp, ec);
    throw std::runtime_error("cannot write " + path);
  }
}

// Lanes and bands of a frames answer, or regions of a regions answer.
struct Found {
  bool frames = false;
  std::size_t lanes = 0, bands = 0, regions = 0;
};

// A parse failure or an answer that is not an object yields all counts zero with frames false.
Found countFound(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["allowSpecialFloats"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  Found f;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) return f;
  // frames depends on the key alone, so an answer with an empty frameLanesBands counts as frames
  // with no lanes.
  f.frames = root.isMember("frameLanesBands");
  for (const Json::Value& frame : root["frameLanesBands"]) {
    f.lanes += frame["lanes"].size();
    for (const Json::Value& lane : frame["lanes"]) f.bands += lane["bands"].size();
  }
  f.regions = root["cloud_region_list"].size();
  return f;
}

int runTextCall(const OutputOptions& options, const std::function<char*()>& call) {
  return runTextCalls(options, {call});
}

int runTextCalls(const OutputOptions& options, const std::vector<std::function<char*()>>& calls) {
  // An impossible -o or --csv refuses before the capture is touched.
  requireWritableTarget(options.outFile);
  requireWritableTarget(options.csvFile);
  std::vector<std::string> answers;
  for (const auto& call : calls) {
    std::unique_ptr<char, ResultDeleter> answer;
    {
      StdoutRedirect redirect(options);
      // The redirection ends at the closing brace, before the answer is checked or written, so
      // messages and the answer go to the real descriptors.
      answer.reset(call());
    }
    if (!answer) {
      reportError("request refused: " + libraryReason());
      return kExitRefused;
    }
    // A null pointer means a refusal; the literal text "error" means the analysis failed.
    if (std::strcmp(answer.get(), "error") == 0) {
      reportError("analysis failed: " + libraryReason());
      return kExitError;
    }
    answers.emplace_back(answer.get());
  }
  std::string text = mergeFrameAnswers(answers);
  const Found found = countFound(text);
  if (options.alsoWrite) options.alsoWrite(text);
  if (!options.csvFile.empty())
    writeFileAtomically(options.csvFile, options.csvTable ? options.csvTable(text)
                                                          : csvOfAnswer(text, options.computed));
  // The raw answer is kept because text may be replaced by the summary table, while foundNothing
  // must test the JSON.
  const std::string answer = text;
  if (options.summary)
    text = options.table ? options.table(text) : summariseAnswer(text, options.computed);
  if (!text.empty() && text.back() != '\n') text += '\n';
  if (options.outFile.empty()) {
    std::cout << text << std::flush;
    if (!std::cout) {
      reportError("cannot write the answer");
      return kExitError;
    }
  } else {
    writeFileAtomically(options.outFile, text);
  }
  std::string nothing;
  // found.frames chooses between the lane and band tests and the regions test; e.g. a frames
  // answer with 2 lanes and 0 bands warns "no bands found". All outputs are already written when
  // status 3 is returned.
  if (options.foundNothing) nothing = options.foundNothing(answer);
  else if (found.frames && found.lanes == 0) nothing = "no lanes found";
  else if (found.frames && found.bands == 0) nothing = "no bands found";
  else if (!found.frames && found.regions == 0) nothing = "no regions measured";
  if (!nothing.empty()) {
    const std::string hint = options.hint ? options.hint() : std::string();
    warn(nothing + (hint.empty() ? std::string() : "\n  hint: " + hint));
    return kExitNothingFound;
  }
  return kExitAnswer;
}

void warn(const std::string& message) { std::cerr << "viraduve: warning: " << message << std::endl; }

}  // namespace cli
}  // namespace viraduve
