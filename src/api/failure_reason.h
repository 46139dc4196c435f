// The reason of a failed or refused call in words a host can show: which entry point, which
// document and key, which file. The log keeps its own lines; these texts only add to them.
#pragma once

#include <string>
#include <vector>

namespace viraduve {
namespace api {

// A request document of the current call, as the call frame parsed it.
struct RequestDocument {
  std::string name;  // "image parameters", "analysis frame", ...
  std::string text;
  bool parsed = false;
};

// The name of the document whose parse failure line is failureLine ("Failed to parse image
// params" names the image parameters). The export reports its overlay list and its text list
// with the same line; the second document with that line in a call is the text list.
std::string documentName(const std::string& failureLine, const std::string& function,
                         const std::vector<RequestDocument>& earlier);

// "not valid JSON: Line 1, Column 2: Missing '}' or object member name" from the reader's
// formatted messages; "empty text" for an empty document.
std::string describeParseFailure(const std::string& text, const std::string& readerMessages);

// The reason of the exception being handled; call only inside a catch block. The documents
// locate a JSON conversion the decoders refused; unreadableFile is the file a load could not
// read; likelyCause explains an OpenCV failure that a request value is known to cause.
std::string describeActiveException(const std::string& function,
                                    const std::vector<RequestDocument>& documents,
                                    const std::string& unreadableFile,
                                    const std::string& likelyCause);

// The modes a mode text must name one of, for the refusal reason.
extern const char kKnownModes[];

}  // namespace api
}  // namespace viraduve
