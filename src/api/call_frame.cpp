// The call frame of the exported analysis functions: argument texts, parsing, the answers and
// the catch-all at the boundary.
#include "api/call_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#include "common/log.h"

namespace viraduve {
namespace api {

const char kErrorAnswer[] = "error";

std::string textArg(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

bool parseJson(const std::string& text, Json::Value& root, const char* failureLine) {
  // A reader per call: nothing is shared between concurrent calls.
  Json::Reader reader;
  if (reader.parse(text, root, true)) return true;
  logLine(failureLine);
  // The reader's messages already end each of their lines.
  std::cout << reader.getFormattedErrorMessages() << std::flush;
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
  try {
    return body();
  } catch (...) {
    reportFailure(functionName);
    return const_cast<char*>(kErrorAnswer);
  }
}

int guardStatusCall(const char* functionName, int failureStatus,
                    const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    reportFailure(functionName);
    return failureStatus;
  }
}

}  // namespace api
}  // namespace viraduve
