// Reasons of failed calls: the exception of a failed analysis, or the parse failure of a
// refused request, turned into one line that names the document and key or the file.
#include "api/failure_reason.h"

#include <exception>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <json/json.h>
#include <opencv2/core.hpp>

#include "api/document_shapes.h"
#include "viraduve/Exception.h"

namespace viraduve {
namespace api {

// Quoted in the refusal reason when a mode text names none of these modes.
const char kKnownModes[] = "chemi, fluo, vis, uv, dna, protein or universal";

namespace {

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Strips spaces, tabs and line ends from both ends: "  a b \n" gives "a b", and a text made only
// of these characters gives "".
std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// The library's own messages start with "ERROR! "; the reason says so already.
std::string plainMessage(const std::string& message) {
  // Drops the 7 characters of "ERROR! " when present, so "ERROR! bad" becomes "bad".
  return startsWith(message, "ERROR! ") ? message.substr(7) : message;
}

// Picks one of four texts: folder missing, file missing from an existing folder, a file whose load
// said "Not Supported", or any other unreadable file.
std::string describeUnreadableFile(const std::string& path, const Exception& e) {
  namespace fs = std::filesystem;
  const fs::path file(path);
  std::error_code ec;
  // The error_code overloads return false on a filesystem error instead of throwing, so such a
  // path is described as not found.
  if (!fs::exists(file, ec)) {
    const fs::path folder = file.parent_path();
    if (!fs::is_directory(folder, ec)) return "capture folder " + folder.string() + " not found";
    return "no channel file " + file.filename().string() + " in " + folder.string();
  }
  if (e.message.find("Not Supported") != std::string::npos) {
    return "channel file " + path + " is not an 8- or 16-bit picture";
  }
  return "channel file " + path + " cannot be read as a picture";
}

// A refused JSON conversion, located in the first document whose walk refuses the same way.
std::string describeJsonError(const std::string& function,
                              const std::vector<RequestDocument>& documents,
                              const Json::Exception& e) {
  // Documents are tried in the order given; the first one whose walk finds a value refused with
  // this exact text names the reason.
  const std::string what = e.what();
  for (const RequestDocument& doc : documents) {
    // The reader itself failed on this document (its nesting limit).
    if (!doc.parsed) return doc.name + ": " + what;
    // Each parsed document is read again, because only its text is kept; a text that does not read
    // again is skipped.
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(doc.text, root, true)) continue;
    const RefusedValue refused = findRefusedValue(function, doc.name, root, what);
    if (!refused.found) continue;
    std::string reason = doc.name + ": ";
    // An empty path means the root value, so only the document name prefixes the text, as in
    // "image parameters: ImageParas[0].binning: <what> (the value is \"x\")".
    if (!refused.path.empty()) reason += refused.path + ": ";
    return reason + what + " (the value is " + refused.value + ")";
  }
  // With no document locating the value, the library's own text is the whole detail.
  return what;
}

}  // namespace

std::string documentName(const std::string& failureLine, const std::string& function,
                         const std::vector<RequestDocument>& earlier) {
  // These two calls take a list of frames, so their frames document gets the plural name.
  const bool frameList = function == "getTPNAnalysisData" || function == "convertAndExportImage";
  if (startsWith(failureLine, "Failed to parse image params")) return "image parameters";
  if (startsWith(failureLine, "Failed to parse analysis Frame"))
    return frameList ? "analysis frames" : "analysis frame";
  if (startsWith(failureLine, "Failed to parse RegionList")) return "regions";
  if (startsWith(failureLine, "Failed to parse Global BG Region")) return "background region";
  if (startsWith(failureLine, "Failed to parse request object from ui")) return "total-protein request";
  if (startsWith(failureLine, "Failed to parse export Attribute Params")) return "export attributes";
  if (startsWith(failureLine, "Failed to parse annotationAttribute")) return "annotations";
  if (startsWith(failureLine, "Failed to parse tpnFrameList")) return "total-protein frames";
  if (startsWith(failureLine, "Failed to parse marker Weights")) return "marker weights";
  // An earlier document already named "overlay list" in this call makes this second use of the
  // line the text list.
  if (startsWith(failureLine, "Failed to parse overlayList")) {
    for (const RequestDocument& doc : earlier)
      if (doc.name == "overlay list") return "text list";
    return "overlay list";
  }
  // An unknown line is its own name, trimmed.
  return trim(failureLine);
}

std::string describeParseFailure(const std::string& text, const std::string& readerMessages) {
  // A text made only of whitespace also counts as empty.
  if (trim(text).empty()) return "empty text (a JSON document is needed)";
  // "* Line 1, Column 2\n  Missing '}' or object member name\n..."
  std::istringstream in(readerMessages);
  std::string where, what;
  std::getline(in, where);
  std::getline(in, what);
  where = trim(startsWith(where, "* ") ? where.substr(2) : where);
  what = trim(what);
  return "not valid JSON: " + (what.empty() ? where : where + ": " + what);
}

std::string describeActiveException(const std::string& function,
                                    const std::vector<RequestDocument>& documents,
                                    const std::string& unreadableFile,
                                    const std::string& likelyCause) {
  std::string detail;
  try {
    // Rethrows the exception being handled so the catch clauses below sort it by type; outside a
    // catch block this throw calls std::terminate.
    throw;
  } catch (const Exception& e) {
    // Code -3 is described through the file only when the call recorded which file it was loading;
    // otherwise the message, code and function are shown.
    if (e.code == -3 && !unreadableFile.empty()) {
      detail = describeUnreadableFile(unreadableFile, e);
    } else {
      detail = plainMessage(e.message) + " (error " + std::to_string(e.code) + " in " +
               e.function + ")";
    }
  } catch (const cv::Exception& e) {
    detail = "OpenCV error in " + e.func + ": " + trim(e.err);
    // A region view of a matrix refuses a rectangle that leaves the picture.
    if (e.err.find("roi.x") != std::string::npos) {
      detail = "a band box, region or background rectangle reaches outside the picture (" + detail + ")";
    } else if (!likelyCause.empty()) {
      detail = likelyCause + " (" + detail + ")";
    }
  } catch (const Json::Exception& e) {
    detail = describeJsonError(function, documents, e);
  } catch (const std::exception& e) {
    detail = e.what();
  } catch (...) {
    detail = "an unknown error";
  }
  // Every reason starts with the entry point's name, such as "getReport: ...".
  return function + ": " + detail;
}

}  // namespace api
}  // namespace viraduve
