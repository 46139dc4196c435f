// The call frame of the exported analysis functions: argument texts, parsing, the answers and
// the catch-all at the boundary.
#include "api/call_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#include "api/failure_reason.h"
#include "common/failure_note.h"
#include "common/log.h"

namespace viraduve {
namespace api {

const char kErrorAnswer[] = "error";

namespace {

// What one call on this thread has seen so far, for the reason of its failure. Calls on
// other threads keep their own; nothing of it outlives the next call except the reason.
struct CallRecord {
  std::string function;
  std::vector<RequestDocument> documents;
  std::string likelyCause;
  std::string reason;
};

thread_local CallRecord current;

void endCall() {
  // The request texts are only needed while the call may still fail.
  std::vector<RequestDocument>().swap(current.documents);
  current.likelyCause.clear();
  takeUnreadableFile();
}

// The reason of the exception being handled; a refusal recorded before it (the total-protein
// call raises its refusals) stays the reason.
void recordActiveException() {
  if (current.reason.empty()) {
    try {
      current.reason = describeActiveException(current.function, current.documents,
                                               takeUnreadableFile(), current.likelyCause);
    } catch (...) {
      current.reason = current.function + ": failed";
    }
  }
  endCall();
}

}  // namespace

const char* lastErrorMessage() { return current.reason.c_str(); }

void beginCall(const char* functionName) {
  current.function = functionName;
  current.reason.clear();
  endCall();
}

void recordReason(const std::string& reason) { current.reason = current.function + ": " + reason; }

void recordUnknownMode(const std::string& modeText) {
  recordReason("mode \"" + modeText + "\" is not recognised: it must name one of " + kKnownModes);
}

char* refuseMode(const std::string& modeText) {
  recordUnknownMode(modeText);
  return nullptr;
}

void noteLikelyCause(const std::string& cause) { current.likelyCause = cause; }

std::string textArg(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

bool parseJson(const std::string& text, Json::Value& root, const char* failureLine) {
  const std::string name = documentName(failureLine, current.function, current.documents);
  current.documents.push_back({name, text, false});
  // A reader per call: nothing is shared between concurrent calls.
  Json::Reader reader;
  if (reader.parse(text, root, true)) {
    current.documents.back().parsed = true;
    return true;
  }
  logLine(failureLine);
  // The reader's messages already end each of their lines.
  const std::string messages = reader.getFormattedErrorMessages();
  std::cout << messages << std::flush;
  recordReason(name + ": " + describeParseFailure(text, messages));
  return false;
}

char* answerText(const std::string& text) {
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  return block;
}

namespace {

// Logs the active exception (its text when it has one) and the boundary's error line.
void reportFailure(const char* functionName) {
  try {
    throw;
  } catch (const std::exception& e) {
    logLine(e.what());
  } catch (...) {
  }
  // The banner goes through printf; keep it after everything already streamed.
  std::cout.flush();
  std::printf("ERROR in __FUNCTION__ = %s\n", functionName);
  std::fflush(stdout);
}

}  // namespace

char* guardTextCall(const char* functionName, const std::function<char*()>& body) {
  beginCall(functionName);
  try {
    char* answer = body();
    if (answer == nullptr && current.reason.empty()) recordReason("request refused");
    endCall();
    return answer;
  } catch (...) {
    reportFailure(functionName);
    recordActiveException();
    return const_cast<char*>(kErrorAnswer);
  }
}

int guardStatusCall(const char* functionName, int failureStatus,
                    const std::function<int()>& body) {
  beginCall(functionName);
  try {
    const int status = body();
    endCall();
    return status;
  } catch (...) {
    reportFailure(functionName);
    recordActiveException();
    return failureStatus;
  }
}

}  // namespace api
}  // namespace viraduve
