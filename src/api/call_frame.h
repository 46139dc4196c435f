// The frame every exported analysis call shares: argument texts, JSON parsing with the
// failure lines, and the three kinds of answer.
#pragma once

#include <functional>
#include <string>
#include <json/json.h>

namespace viraduve {
namespace api {

// The constant answer of a failed analysis.
extern const char kErrorAnswer[];

// The reason of the last failed or refused call on this thread (getLastErrorMessage); empty
// after a call that answered. Each guarded call clears it when it begins.
const char* lastErrorMessage();
// Starts the failure record of a call that does not go through guardTextCall or
// guardStatusCall (those start it themselves).
void beginCall(const char* functionName);
// Records the reason of the current call's failure or refusal: "<function>: " + reason.
void recordReason(const std::string& reason);
// Records that the mode text names no known mode (the call is then refused).
void recordUnknownMode(const std::string& modeText);
// recordUnknownMode, then the refusal's null answer.
char* refuseMode(const std::string& modeText);
// A request value known to make a later OpenCV step fail (an empty print size, ...): named
// in the reason should the call fail inside OpenCV.
void noteLikelyCause(const std::string& cause);

// A null argument reads as the empty text.
std::string textArg(const char* text);

// Parses text into root with a reader of this call (comments collected). On failure logs
// failureLine, then the reader's formatted messages, records the reason (the document named
// by failureLine) and returns false.
bool parseJson(const std::string& text, Json::Value& root, const char* failureLine);

// A malloc'ed, zero-terminated copy of text (the success answer).
char* answerText(const std::string& text);

// Runs body; any exception is logged (its what() for std exceptions), followed by
// "ERROR in __FUNCTION__ = <functionName>", and the answer is kErrorAnswer. The reason of a
// failure or refusal is kept for lastErrorMessage.
char* guardTextCall(const char* functionName, const std::function<char*()>& body);
// The same for integer-status calls: an exception answers failureStatus.
int guardStatusCall(const char* functionName, int failureStatus, const std::function<int()>& body);

}  // namespace api
}  // namespace viraduve
