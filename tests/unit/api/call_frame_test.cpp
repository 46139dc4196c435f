/*
 * Tests the C API's call frame. parseJson is checked to log a caption plus the reader's messages
 * on failure and to stay silent on success. The two guards are checked to turn any thrown value
 * into the error answer or a given status, logging the message and the function name. Every case
 * captures standard output and compares the log text exactly, so the formats of these messages are
 * pinned down here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/call_frame.h"
#include "test_support.h"
#include "viraduve/Exception.h"

namespace viraduve {
namespace api {
namespace {

using test::StdoutCapture;

TEST(CallFrame, ParseJsonLogsFailureLineAndReaderMessages) {
  Json::Value root;
  StdoutCapture out;
  EXPECT_FALSE(parseJson("{", root, "Failed to parse analysis Frame"));
  EXPECT_EQ(out.finish(),
            "Failed to parse analysis Frame\n* Line 1, Column 2\n"
            "  Missing '}' or object member name\n");

  StdoutCapture quiet;
  // The reader parseJson uses accepts a leading comment, so this document parses without any log.
  EXPECT_TRUE(parseJson("// comment\n{\"a\": [1, 2]}", root, "unused"));
  EXPECT_EQ(quiet.finish(), "");
  EXPECT_EQ(root["a"][1].asInt(), 2);
}

TEST(CallFrame, GuardAnswersAndLogs) {
  const struct {
    std::function<char*()> body;
    const char* log;
  } cases[] = {
      {[]() -> char* { throw std::runtime_error("boom"); },
       "boom\nERROR in __FUNCTION__ = getBandLaneAnalysis\n"},
      {[]() -> char* { throw Exception(-4, "bad", "f", "DaduZerovoVur\\X", 12); },
       "dadodazeda Error: bad (code: -4) in the function f of file DaduZerovoVur\\X at line "
       "12\nERROR in __FUNCTION__ = getBandLaneAnalysis\n"},
      {[]() -> char* { throw 42; }, "ERROR in __FUNCTION__ = getBandLaneAnalysis\n"},
      {[]() -> char* {
         // A key lookup on an integer Json::Value throws a Json::LogicError. Only the known part
         // of its text is checked below.
         const Json::Value v(5);
         return const_cast<char*>(v["key"].asCString());
       },
       nullptr},
  };
  for (const auto& c : cases) {
    StdoutCapture out;
    char* answer = guardTextCall("getBandLaneAnalysis", c.body);
    const std::string log = out.finish();
    // The pointer compare checks that every failure returns kErrorAnswer itself, whose text is
    // "error".
    EXPECT_EQ(answer, kErrorAnswer);
    EXPECT_STREQ(answer, "error");
    if (c.log) {
      EXPECT_EQ(log, c.log);
    } else {
      EXPECT_NE(log.find("requires objectValue or nullValue\nERROR in __FUNCTION__"),
                std::string::npos)
          << log;
    }
  }

  StdoutCapture out;
  // A null result passes through unchanged and logs nothing. A real answer from answerText belongs
  // to the caller, who frees it with std::free.
  EXPECT_EQ(guardTextCall("f", [] { return static_cast<char*>(nullptr); }), nullptr);
  char* ok = guardTextCall("f", [] { return answerText("{}"); });
  EXPECT_STREQ(ok, "{}");
  std::free(ok);
  EXPECT_EQ(out.finish(), "");
}

TEST(CallFrame, GuardStatusCall) {
  StdoutCapture out;
  EXPECT_EQ(guardStatusCall("convertAndExportImage", -1, [] { return 0; }), 0);
  // A thrown exception gives the fallback status passed in, here -1, and logs its message followed
  // by the function name.
  EXPECT_EQ(guardStatusCall("convertAndExportImage", -1,
                            []() -> int { throw std::logic_error("bad export"); }),
            -1);
  EXPECT_EQ(out.finish(), "bad export\nERROR in __FUNCTION__ = convertAndExportImage\n");
}

}  // namespace
}  // namespace api
}  // namespace viraduve
