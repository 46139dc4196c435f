// Every exported function on malformed, hostile or missing input. Each case runs in a child
// process (so a crash shows as that case's failure and the others still run), checks the
// kind of answer a host is promised (a JSON answer, no answer, "error" or a status) and that
// a failed call left every file of the capture as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "synth.h"
#include "test_support.h"
#include "viraduve/viraduve.h"

namespace viraduve {
namespace {

using test::jsonText;
using test::parseJson;
namespace fs = std::filesystem;
using test::StdoutCapture;
using test::TempDir;

// ---- answers -------------------------------------------------------------------------------

enum class Kind { Json, Null, Error, Status };

// Each case states what it expects here. compare reads kind, envelope and status. runCase reads
// failed to decide two things: whether an export may add its output folder, and whether a
// vitToTiff target may newly appear.
struct Expected {
  Kind kind = Kind::Json;
  const char* envelope = "frameLanesBands";  // Json: the single member of the answer
  int status = 0;                            // Status: the integer answered
  // When true, runCase also fails a vitToTiff case whose target did not exist before the call but
  // exists after it.
  bool failed = true;                        // the call must leave the capture untouched
};

// A successful analysis or region answer. failed is false, yet runCase still requires the capture
// to be unchanged for every function except export, so this flag relaxes nothing for these calls.
Expected json(const char* envelope = "frameLanesBands") { return {Kind::Json, envelope, 0, false}; }
// The null envelope is never read, because compare only looks at the envelope when the expected
// kind is Json.
Expected none() { return {Kind::Null, nullptr, 0, true}; }
// The answer must be exactly the text "error". Any other non-null text is classed as Json by
// fromText.
Expected error() { return {Kind::Error, nullptr, 0, true}; }
// Export: 0 written, -1 failed; 0 is also the answer of a refused annotation document.
Expected exported() { return {Kind::Status, nullptr, 0, false}; }
// A refused export may answer -1 or 0, as the case chooses. failed is true, so not even an output
// folder may be created in the capture.
Expected refusedExport(int status) { return {Kind::Status, nullptr, status, true}; }
// vitToTiff: 1 written, -1 not.
Expected converted() { return {Kind::Status, nullptr, 1, false}; }
// failed is true, so a conversion answering -1 must also leave no target file that was absent
// before the call.
Expected notConverted() { return {Kind::Status, nullptr, -1, true}; }

// Kind defaults to Null, so a default-constructed Answer reads as "no answer". call returns one of
// these if no branch matched.
struct Answer {
  Kind kind = Kind::Null;
  std::string text;
  int status = 0;
};

// The text is copied into a std::string before releaseResult frees the buffer, so nothing is read
// after the release. A null pointer returns the default Null answer without calling releaseResult.
Answer fromText(char* result) {
  Answer a;
  if (result == nullptr) return a;
  a.text = result;
  // Only the exact text "error" counts as an error; anything else is handed to compare, which
  // parses it as JSON.
  const bool isError = a.text == "error";
  releaseResult(result);  // ignores the constant "error"
  a.kind = isError ? Kind::Error : Kind::Json;
  return a;
}

// Status answers carry no text. compare checks only the integer against Expected::status.
Answer fromStatus(int status) {
  Answer a;
  a.kind = Kind::Status;
  a.status = status;
  return a;
}

// Answers may hold the NaN and Infinity tokens.
bool parseAnswer(const std::string& text, Json::Value& root, std::string& errors) {
  // Without allowSpecialFloats, a measurement that came out as NaN or Infinity would fail to
  // parse, and the case would be reported as "not JSON".
  Json::CharReaderBuilder builder;
  builder["allowSpecialFloats"] = true;
  // newCharReader hands over ownership of a heap reader; the unique_ptr deletes it when
  // parseAnswer returns.
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

// Used only to word the mismatch message in compare.
const char* kindName(Kind k) {
  switch (k) {
    case Kind::Json: return "a JSON answer";
    case Kind::Null: return "no answer (null)";
    case Kind::Error: return "\"error\"";
    case Kind::Status: return "a status";
  }
  // Reached only if k holds a value outside the four enumerators; it keeps every path returning a
  // name.
  return "?";
}

// Empty when the answer is the expected one, else what differs.
std::string compare(const Answer& a, const Expected& e) {
  // The first difference found decides the message. An empty string means the answer matched.
  std::ostringstream why;
  // A kind mismatch ends the comparison at once. A JSON answer that should not have come is quoted
  // with its first 300 characters.
  if (a.kind != e.kind) {
    why << "expected " << kindName(e.kind) << ", got " << kindName(a.kind);
    if (a.kind == Kind::Json) why << ": " << a.text.substr(0, 300);
    return why.str();
  }
  // Only status answers have an integer to compare. Null and Error answers match on their kind
  // alone.
  if (e.kind == Kind::Status && a.status != e.status) {
    why << "expected status " << e.status << ", got " << a.status;
  }
  if (e.kind == Kind::Json) {
    Json::Value root;
    std::string errors;
    // Parsing uses the same special-float reader as parseAnswer, so a NaN inside a measurement
    // does not count as malformed.
    if (!parseAnswer(a.text, root, errors)) {
      why << "the answer is not JSON: " << errors;
    } else if (!root.isObject() || root.size() != 1 || !root[e.envelope].isArray()) {
      why << "the answer has no \"" << e.envelope << "\" list";
    }
  }
  return why.str();
}

// ---- the capture and its request texts -----------------------------------------------------

// What lies in the capture folder handed to the library.
enum class Folder {
  // Every folder except Missing is created under the capture's temporary root. All folders,
  // including Missing and Empty, still get the gel's truth, so the requests stay well formed.
  Gel,          // one 120 x 100 channel with two lanes of two bands
  TwoChannels,  // the same gel in two channels
  Missing,      // the folder does not exist
  Empty,        // the folder holds no channel file
  EmptyCh0,     // ch0.tif has no byte
  TextCh0,      // ch0.tif holds text
  OnePixel,     // ch0.tif is 1 x 1
  SizesDiffer,  // ch0.tif 120 x 100, ch1.tif 60 x 50
  Thin,         // ch0.tif 2 columns of 200000 rows
  ReadOnly,     // the gel in a folder the caller cannot write
};

// A text argument that may be a null pointer.
struct Arg {
  // When null is set, get answers nullptr even if text was filled in earlier.
  bool null = false;
  std::string text;
  Arg() = default;
  // The implicit conversions let case edits assign literals and jsonText results straight to
  // Request fields.
  Arg(std::string t) : text(std::move(t)) {}  // NOLINT: texts convert implicitly
  Arg(const char* t) : text(t) {}             // NOLINT
  // The pointer comes from c_str, so it stays valid only while this Arg lives and its text is
  // unchanged. call receives the Request by reference for exactly that reason.
  const char* get() const { return null ? nullptr : text.c_str(); }
};

// The only way to build a null argument; a plain Arg is an empty text, which the functions treat
// differently.
Arg nullArg() {
  Arg a;
  a.null = true;
  return a;
}

// Every argument of every exported function, valid for the gel capture until a case changes it.
struct Request {
  // Only mode and platform have defaults here. Capture::request fills every other text for the
  // gel, and cases then overwrite single fields.
  Arg dir, mode = "uv", paras, frame, frameList, regions, bg, tpn;
  Arg attributes, overlay, annotations, tpnFrames, markers, texts, platform = "Windows_NT";
  // Passed unchanged to convertAndExportImage; no case sets it to anything other than 0.
  int channelStep = 0;
  // source is the capture's ch0.tif and target lies in the temporary root. The conversion's output
  // therefore stays outside the folder that snapshot compares.
  Arg source, target;  // vitToTiff
};

// Builds one capture folder per case inside its own temporary root. The folder is root/capture, so
// makeReadOnly can change the parent's mode without touching anything outside the temporary tree.
struct Capture {
  TempDir root;
  // Initialised from root.file in the constructor, which works only because root is declared, and
  // so constructed, before dir.
  std::string dir;
  // Every folder kind gets a truth, even those with no picture, because frameDoc is built from it.
  synth::Truth truth;
  // Kept unedited; frameEdit and the TPN cases work on copies, so one case's edit never leaks into
  // another.
  Json::Value frameDoc;  // {"analysisFrame": ...} of the gel

  // The constructor chooses what lands in the folder. The gel plan is rendered for every kind, so
  // frameDoc always describes the gel's lanes and bands even when the folder holds something else.
  explicit Capture(Folder folder) : dir(root.file("capture")) {
    synth::CapturePlan plan = synth::cleanGel(120, 100, 2, 2, 5);
    // Only the channel count changes; writeCapture in the default branch then writes both channels
    // of the same gel.
    if (folder == Folder::TwoChannels) plan.channels = 2;
    // Missing is the only kind without a folder. Its request still names the path, so the library
    // meets a folder that does not exist.
    if (folder != Folder::Missing) fs::create_directory(dir);
    std::vector<cv::Mat> unused;  // pictures rendered only for their truth
    switch (folder) {
      case Folder::Missing:
      case Folder::Empty:
        // render fills truth without writing a file, leaving Missing without a folder and Empty as
        // a folder with no channel.
        truth = synth::render(plan, unused);
        break;
      case Folder::EmptyCh0:
        truth = synth::render(plan, unused);
        // The temporary stream creates a zero-byte file and closes it at the end of the statement.
        std::ofstream(dir + "/ch0.tif");
        break;
      case Folder::TextCh0:
        truth = synth::render(plan, unused);
        std::ofstream(dir + "/ch0.tif") << "this is not an image\n";
        break;
      case Folder::OnePixel:
        truth = synth::render(plan, unused);
        // A single 16-bit pixel holding 1234. Paired with the default frame document, its lanes
        // and bands lie far outside the picture.
        test::writeImage(dir + "/ch0.tif", cv::Mat(1, 1, CV_16UC1, cv::Scalar(1234)));
        break;
      case Folder::Thin:
        truth = synth::render(plan, unused);
        // A 16-bit picture two columns wide and 200000 rows tall, used by the rotation cases.
        test::writeImage(dir + "/ch0.tif", cv::Mat(200000, 2, CV_16UC1, cv::Scalar(1000)));
        break;
      case Folder::SizesDiffer: {
        plan.channels = 2;
        // Writes both channels of the gel at 120 x 100; the next lines then replace ch1.tif with a
        // 60 x 50 picture.
        truth = synth::writeCapture(plan, dir);
        cv::Mat small(50, 60, CV_16UC1, cv::Scalar(1000));
        test::writeImage(dir + "/ch1.tif", small);
        break;
      }
      default:
        // Gel, TwoChannels and ReadOnly all land here; ReadOnly differs only by the chmod that
        // runCase applies later.
        truth = synth::writeCapture(plan, dir);
        break;
    }
    // Frame 0 of the truth becomes the request's frame, so a valid request measures lanes and
    // bands the picture really holds.
    frameDoc = parseJson(synth::truthFrameJson(truth, 0));
  }

  // The parameter record count follows the number of channel files: 2 for TwoChannels and
  // SizesDiffer, otherwise 1. Cases about a mismatched count replace paras afterwards.
  Request request(Folder folder) const {
    const int channels = folder == Folder::TwoChannels || folder == Folder::SizesDiffer ? 2 : 1;
    Request r;
    r.dir = dir;
    r.paras = synth::imageParasJson(channels);
    r.frame = jsonText(frameDoc);
    // Export takes a list of frames, so the single frame is wrapped in an array; frameEdit keeps
    // both forms in step.
    r.frameList = "[" + r.frame.text + "]";
    // A 20 x 20 rectangle and a circle of radius 8 centred at (60, 50). Both fit inside the 120 x
    // 100 gel.
    r.regions =
        R"({"region_list": [{"circle_b": false, "channel": 0, "uid": "r0", "x1": 10, "y1": 10, "x2": 30, "y2": 30},)"
        R"( {"circle_b": true, "channel": 0, "uid": "c0", "x": 60, "y": 50, "circle_radius": 8}]})";
    // The default background is a rectangle in the top-left corner of the picture.
    r.bg = R"({"bgRegion": {"circle_b": false, "x1": 0, "y1": 0, "x2": 20, "y2": 20}})";
    // Lanes 0 and 1 are both lanes of the gel, so the default TPN request names every lane.
    r.tpn = tpnRequest(0, 1);
    r.attributes =
        R"({"exportAttribute": {"exportLayers": true, "format": 1, "channelSelection": 2, "dpi": 100,)"
        R"( "height": 3.0, "width": 3.0, "exportAnnotation": false, "exportMarkers": false}})";
    // The overlay names channel 0, the only channel of the default gel. ExportChannelBeyondTheList
    // changes this to 5.
    r.overlay = R"({"overlayList": [0]})";
    r.annotations = R"({"annotationAttribute": []})";
    r.tpnFrames = "[]";
    r.markers = R"({"mwMarkerFrame": []})";
    r.texts = "[]";
    // vitToTiff reads the capture's first channel file. With TextCh0 or OnePixel, that is the odd
    // file the case is about.
    r.source = dir + "/ch0.tif";
    // The target is kept outside dir, so a successful conversion never changes the snapshot of the
    // capture.
    r.target = root.file("converted.tif");
    return r;
  }

  // Names the given lanes of the gel's frame for normalisation over the frame's height.
  std::string tpnRequest(int firstLane, int lastLane) const {
    // Copies the frame's corners and the chosen lanes from frameDoc into one frameList entry for
    // channel 0.
    const Json::Value& f = frameDoc["analysisFrame"];
    Json::Value tpn;
    // operator[] on the empty tpn creates both the frameList array and its first element, and
    // hands back a reference to that element.
    Json::Value& entry = tpn["frameList"][0];
    for (const char* k : {"x1", "x2", "y1", "y2"}) entry["analysisFrameRoi"][k] = f[k];
    entry["uid"] = "frame0";
    entry["channel"] = 0;
    // The range includes lastLane, so tpnRequest(0, 1) names two lanes.
    for (int j = firstLane; j <= lastLane; ++j) {
      Json::Value named;
      // Each named lane's vertical range runs from the frame's top (y1) to its bottom (y2),
      // whatever the lane's own extent.
      named["laneVolTop"]["y1"] = f["y1"];
      named["laneVolBottom"]["y2"] = f["y2"];
      named["uid"] = f["roiList"][j]["lane"]["uid"];
      for (const char* k : {"x1", "x2", "y1", "y2"}) named["laneRoi"][k] = f["roiList"][j]["lane"][k];
      entry["normalizeLanes"].append(named);
    }
    return jsonText(tpn);
  }
};

// Every file below the folder with its bytes (and "output" when the export created it).
std::map<std::string, std::vector<unsigned char>> snapshot(const std::string& dir) {
  // Maps every path relative to dir to its bytes. A directory maps to the single byte '/', so a
  // newly created empty folder such as "output" still counts as a change.
  std::map<std::string, std::vector<unsigned char>> files;
  std::error_code ec;
  // A missing folder gives an empty map. A call that creates the folder then shows up as a change,
  // because the later snapshot is not empty.
  if (!fs::exists(dir, ec)) return files;
  // With an error_code the iterator reports failure by ending instead of throwing, so an
  // unreadable tree yields a partial map rather than aborting the child.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir, ec)) {
    const std::string name = fs::relative(e.path(), dir).string();
    files[name] = e.is_regular_file() ? test::readBytes(e.path().string())
                                      : std::vector<unsigned char>{'/'};
  }
  return files;
}

// ---- the functions -------------------------------------------------------------------------

enum class Fn { Auto, BandLane, Custom, Update, RollingBall, Region, Tpn, Export, Vit, Release };

// Hands each field of the Request to the matching exported function in its declared order. Text
// answers go through fromText, which also frees them; integer answers go through fromStatus.
Answer call(Fn fn, const Request& r) {
  switch (fn) {
    case Fn::Auto:
      // The third argument is passed as nullptr to every analysis function except TPN, where that
      // slot carries the request's tpn text.
      return fromText(getAutoAnalysisFrameDetection(r.dir.get(), r.mode.get(), nullptr, r.paras.get()));
    case Fn::BandLane:
      return fromText(getBandLaneAnalysis(r.dir.get(), r.frame.get(), r.mode.get(), nullptr, r.paras.get()));
    case Fn::Custom:
      return fromText(getCustomAnalysisFrame(r.dir.get(), r.frame.get(), r.mode.get(), nullptr, r.paras.get()));
    case Fn::Update:
      return fromText(getUpdateBandDetection(r.dir.get(), r.frame.get(), r.mode.get(), nullptr, r.paras.get()));
    case Fn::RollingBall:
      return fromText(
          getRollingBallOnAnalysedData(r.dir.get(), r.frame.get(), r.mode.get(), nullptr, r.paras.get()));
    case Fn::Region:
      return fromText(
          getRegionAnalysis(r.dir.get(), r.regions.get(), r.mode.get(), nullptr, r.paras.get(), r.bg.get()));
    case Fn::Tpn:
      return fromText(getTPNAnalysisData(r.dir.get(), r.frame.get(), r.mode.get(), r.tpn.get(), r.paras.get()));
    case Fn::Export:
      // The export receives fourteen arguments, including the frame list rather than the single
      // frame, plus the channelStep integer.
      return fromStatus(convertAndExportImage(
          r.dir.get(), r.frameList.get(), r.regions.get(), r.mode.get(), nullptr, r.attributes.get(),
          r.paras.get(), r.overlay.get(), r.annotations.get(), r.channelStep, r.tpnFrames.get(),
          r.markers.get(), r.texts.get(), r.platform.get()));
    case Fn::Vit:
      return fromStatus(vitToTiff(r.source.get(), r.target.get()));
    case Fn::Release: {
      // Neither a null pointer nor the constant answer is freed, however often it comes back.
      releaseResult(nullptr);
      // Two calls with every argument null must both answer "error", and the same pointer both
      // times; anything else becomes status -1 and fails against the expected 0.
      char* first = getTPNAnalysisData(nullptr, nullptr, nullptr, nullptr, nullptr);
      char* second = getTPNAnalysisData(nullptr, nullptr, nullptr, nullptr, nullptr);
      if (first == nullptr || first != second || std::strcmp(first, "error") != 0) return fromStatus(-1);
      // Releasing the same pointer twice must not crash. If it did, the child would die and only
      // this case would fail.
      releaseResult(first);
      releaseResult(second);
      return fromStatus(0);
    }
  }
  // Unreachable for the ten enumerators; it gives the Null answer.
  return Answer();
}

// ---- the cases -----------------------------------------------------------------------------

using Edit = std::function<void(Request&, const Capture&)>;

// One row of the matrix. The name doubles as the test name, so names must be unique and may hold
// only letters and digits.
struct Case {
  const char* name;
  Fn fn;
  Folder folder;
  // Runs after Capture::request and before any file mode is changed. It changes only the texts of
  // the Request, never the folder.
  Edit edit;
  Expected expected;
  // Honoured only when the test runs as root; see runCase.
  bool dropPrivileges = false;  // run as an unprivileged user (ReadOnly)
};

// Lets googletest print a failing parameter by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// Helpers that edit the gel's frame document.
Edit frameEdit(const std::function<void(Json::Value& frame)>& change) {
  // The change function is captured by value, so the returned edit stays usable after the
  // temporary argument is gone.
  return [change](Request& r, const Capture& c) {
    // Edits a copy of frameDoc and rewrites frame and frameList together. Single-frame calls and
    // the export therefore see the same altered frame.
    Json::Value doc = c.frameDoc;
    change(doc["analysisFrame"]);
    r.frame = jsonText(doc);
    r.frameList = "[" + r.frame.text + "]";
  };
}

// Parses the current paras text rather than building a new one, so the channel count chosen by
// Capture::request is kept. Only the first record is changed.
Edit parasEdit(const std::function<void(Json::Value& first)>& change) {
  return [change](Request& r, const Capture&) {
    Json::Value doc = parseJson(r.paras.text);
    change(doc["ImageParas"][0]);
    r.paras = jsonText(doc);
  };
}

// A non-const operator[] creates any missing member. On a frame whose roiList is not an array,
// this can change its shape.
Json::Value& firstBand(Json::Value& frame) { return frame["roiList"][0]["bands"][0]; }
Json::Value& firstLane(Json::Value& frame) { return frame["roiList"][0]["lane"]; }

// nested(3) gives "[[[]]]". Depth 100000 is meant to reach the JSON reader's depth limit, while
// depth 500 parses and then has the wrong shape.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
// 1 << 20 is 1048576 characters of the given letter.
std::string megabyte(char c = 'x') { return std::string(1 << 20, c); }

// Leaves the request exactly as Capture::request built it.
const Edit kNone = [](Request&, const Capture&) {};

// The cases are grouped by the kind of input they spoil. Each group mixes functions, so one
// spoiled input is seen by several decoders.
std::vector<Case> cases() {
  std::vector<Case> all = {
      // A valid request of each kind: the fixture itself is sound.
      {"AutoValid", Fn::Auto, Folder::Gel, kNone, json()},
      {"BandLaneValid", Fn::BandLane, Folder::Gel, kNone, json()},
      {"CustomValid", Fn::Custom, Folder::Gel, kNone, json()},
      {"UpdateValid", Fn::Update, Folder::Gel, frameEdit([](Json::Value& f) { firstLane(f)["update_flag"] = true; }), json()},
      {"RollingBallValid", Fn::RollingBall, Folder::Gel, kNone, json()},
      {"RegionValid", Fn::Region, Folder::Gel, kNone, json("cloud_region_list")},
      {"TpnValid", Fn::Tpn, Folder::Gel, kNone, json()},
      {"ExportValid", Fn::Export, Folder::Gel, kNone, exported()},
      {"VitValid", Fn::Vit, Folder::Gel, kNone, converted()},
      {"ReleaseResultIgnoresNullAndTheConstant", Fn::Release, Folder::Gel, kNone, {Kind::Status, nullptr, 0, false}},

      // Null pointers read as empty texts; an empty text is no JSON.
      {"AutoNullDir", Fn::Auto, Folder::Gel, [](Request& r, const Capture&) { r.dir = nullArg(); }, error()},
      {"AutoNullMode", Fn::Auto, Folder::Gel, [](Request& r, const Capture&) { r.mode = nullArg(); }, none()},
      {"AutoNullParas", Fn::Auto, Folder::Gel, [](Request& r, const Capture&) { r.paras = nullArg(); }, none()},
      {"BandLaneNullFrame", Fn::BandLane, Folder::Gel, [](Request& r, const Capture&) { r.frame = nullArg(); }, none()},
      {"BandLaneNullParas", Fn::BandLane, Folder::Gel, [](Request& r, const Capture&) { r.paras = nullArg(); }, none()},
      {"BandLaneNullModeStillMeasures", Fn::BandLane, Folder::Gel, [](Request& r, const Capture&) { r.mode = nullArg(); }, json()},
      {"CustomNullMode", Fn::Custom, Folder::Gel, [](Request& r, const Capture&) { r.mode = nullArg(); }, none()},
      {"CustomNullFrame", Fn::Custom, Folder::Gel, [](Request& r, const Capture&) { r.frame = nullArg(); }, none()},
      {"CustomNullDir", Fn::Custom, Folder::Gel, [](Request& r, const Capture&) { r.dir = nullArg(); }, error()},
      {"UpdateNullFrame", Fn::Update, Folder::Gel, [](Request& r, const Capture&) { r.frame = nullArg(); }, none()},
      {"UpdateNullParas", Fn::Update, Folder::Gel, [](Request& r, const Capture&) { r.paras = nullArg(); }, none()},
      {"RollingBallNullFrame", Fn::RollingBall, Folder::Gel, [](Request& r, const Capture&) { r.frame = nullArg(); }, none()},
      {"RollingBallNullParas", Fn::RollingBall, Folder::Gel, [](Request& r, const Capture&) { r.paras = nullArg(); }, none()},
      {"RegionNullRegions", Fn::Region, Folder::Gel, [](Request& r, const Capture&) { r.regions = nullArg(); }, none()},
      {"RegionNullParas", Fn::Region, Folder::Gel, [](Request& r, const Capture&) { r.paras = nullArg(); }, none()},
      {"RegionNullBackgroundIsTheWholeImage", Fn::Region, Folder::Gel, [](Request& r, const Capture&) { r.bg = nullArg(); }, json("cloud_region_list")},
      {"TpnNullMode", Fn::Tpn, Folder::Gel, [](Request& r, const Capture&) { r.mode = nullArg(); }, error()},
      {"TpnNullFrame", Fn::Tpn, Folder::Gel, [](Request& r, const Capture&) { r.frame = nullArg(); }, error()},
      {"TpnNullRequest", Fn::Tpn, Folder::Gel, [](Request& r, const Capture&) { r.tpn = nullArg(); }, error()},
      {"TpnNullParas", Fn::Tpn, Folder::Gel, [](Request& r, const Capture&) { r.paras = nullArg(); }, error()},
      {"TpnAllNull", Fn::Tpn, Folder::Gel, [](Request& r, const Capture&) { r = Request(); r.dir = nullArg(); r.mode = nullArg(); r.frame = nullArg(); r.tpn = nullArg(); r.paras = nullArg(); }, error()},
      {"ExportNullDir", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.dir = nullArg(); }, refusedExport(-1)},
      {"ExportNullAttributes", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.attributes = nullArg(); }, refusedExport(-1)},
      {"ExportNullOverlay", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.overlay = nullArg(); }, refusedExport(-1)},
      {"ExportNullFrames", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.frameList = nullArg(); }, refusedExport(-1)},
      {"ExportNullRegions", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.regions = nullArg(); }, refusedExport(-1)},
      {"ExportNullParas", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.paras = nullArg(); }, refusedExport(-1)},
      {"ExportNullTpnFrames", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.tpnFrames = nullArg(); }, refusedExport(-1)},
      {"ExportNullMarkers", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.markers = nullArg(); }, refusedExport(-1)},
      {"ExportNullTexts", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.texts = nullArg(); }, refusedExport(-1)},
      {"ExportNullAnnotationsUnused", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.annotations = nullArg(); }, exported()},
      {"ExportNullAnnotationsWanted", Fn::Export, Folder::Gel,
       [](Request& r, const Capture&) {
         // Annotations are wanted but their document is null; this combination is expected to
         // answer 0 while still counting as a failure, so no output folder may appear.
         r.annotations = nullArg();
         // exportAnnotation is true here, unlike the default attributes, so the null annotation
         // text is actually read.
         r.attributes = R"({"exportAttribute": {"format": 1, "dpi": 100, "height": 3.0, "width": 3.0, "exportAnnotation": true}})";
       },
       refusedExport(0)},
      {"ExportNullPlatformIsNotRead", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.platform = nullArg(); }, exported()},
      {"VitNullSource", Fn::Vit, Folder::Gel, [](Request& r, const Capture&) { r.source = nullArg(); }, notConverted()},
      {"VitNullTarget", Fn::Vit, Folder::Gel, [](Request& r, const Capture&) { r.target = nullArg(); }, notConverted()},

      // Empty texts.
      {"BandLaneEmptyFrame", Fn::BandLane, Folder::Gel, [](Request& r, const Capture&) { r.frame = ""; }, none()},
      {"AutoEmptyMode", Fn::Auto, Folder::Gel, [](Request& r, const Capture&) { r.mode = ""; }, none()},
      {"RegionEmptyBackground", Fn::Region, Folder::Gel, [](Request& r, const Capture&) { r.bg = ""; }, none()},
      {"TpnEmptyRequest", Fn::Tpn, Folder::Gel, [](Request& r, const Capture&) { r.tpn = ""; }, error()},
      {"ExportEmptyAttributes", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.attributes = ""; }, refusedExport(-1)},
      {"VitEmptyTarget", Fn::Vit, Folder::Gel, [](Request& r, const Capture&) { r.target = ""; }, notConverted()},

      // Texts that are no JSON.
      {"AutoInvalidParas", Fn::Auto, Folder::Gel, [](Request& r, const Capture&) { r.paras = "{\"ImageParas\": ["; }, none()},
      {"BandLaneInvalidParas", Fn::BandLane, Folder::Gel, [](Request& r, const Capture&) { r.paras = "{"; }, none()},
      {"CustomInvalidFrame", Fn::Custom, Folder::Gel, [](Request& r, const Capture&) { r.frame = "{\"analysisFrame\": }"; }, none()},
      {"UpdateInvalidFrame", Fn::Update, Folder::Gel, [](Request& r, const Capture&) { r.frame = "{"; }, none()},
      {"RollingBallInvalidFrame", Fn::RollingBall, Folder::Gel, [](Request& r, const Capture&) { r.frame = "nonsense"; }, none()},
      {"RegionInvalidRegions", Fn::Region, Folder::Gel, [](Request& r, const Capture&) { r.regions = "{\"region_list\": [}"; }, none()},
      {"RegionInvalidBackground", Fn::Region, Folder::Gel, [](Request& r, const Capture&) { r.bg = "{bgRegion}"; }, none()},
      {"TpnInvalidFrame", Fn::Tpn, Folder::Gel, [](Request& r, const Capture&) { r.frame = "["; }, error()},
      {"ExportInvalidOverlay", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.overlay = "{"; }, refusedExport(-1)},
      {"ExportInvalidMarkers", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.markers = "mw"; }, refusedExport(-1)},
      {"ExportInvalidAnnotationsWanted", Fn::Export, Folder::Gel,
       [](Request& r, const Capture&) {
         // A truncated annotation document, read because the attributes ask for annotations.
         r.annotations = "{\"annotationAttribute\": [";
         r.attributes = R"({"exportAttribute": {"format": 1, "dpi": 100, "height": 3.0, "width": 3.0, "exportAnnotation": true}})";
       },
       refusedExport(0)},

      // Values of the wrong type.
      {"BandLaneTextForIntParameter", Fn::BandLane, Folder::Gel, parasEdit([](Json::Value& p) { p["img_max"] = "abc"; }), error()},
      {"BandLaneTextForCoordinate", Fn::BandLane, Folder::Gel, frameEdit([](Json::Value& f) { firstBand(f)["x1"] = "12"; }), error()},
      {"BandLaneFrameIsAnArray", Fn::BandLane, Folder::Gel, [](Request& r, const Capture&) { r.frame = "{\"analysisFrame\": [1, 2]}"; }, error()},
      {"BandLaneLaneListIsANumber", Fn::BandLane, Folder::Gel, frameEdit([](Json::Value& f) { f["roiList"] = 7; }), json()},
      {"BandLaneParameterListIsAnObject", Fn::BandLane, Folder::Gel, [](Request& r, const Capture&) { r.paras = "{\"ImageParas\": {\"a\": 1}}"; }, error()},
      {"AutoParameterListIsANumber", Fn::Auto, Folder::Gel, [](Request& r, const Capture&) { r.paras = "{\"ImageParas\": 5}"; }, error()},
      {"CustomFrameIsAText", Fn::Custom, Folder::Gel, [](Request& r, const Capture&) { r.frame = "{\"analysisFrame\": \"frame\"}"; }, error()},
      {"RegionTextForBool", Fn::Region, Folder::Gel, [](Request& r, const Capture&) { r.regions = R"({"region_list": [{"circle_b": "yes"}]})"; }, error()},
      {"RegionBackgroundIsAText", Fn::Region, Folder::Gel, [](Request& r, const Capture&) { r.bg = R"({"bgRegion": "whole"})"; }, error()},
      {"RegionBackgroundRootIsAnArray", Fn::Region, Folder::Gel, [](Request& r, const Capture&) { r.bg = "[]"; }, error()},
      {"RollingBallRadiusIsAnObject", Fn::RollingBall, Folder::Gel, frameEdit([](Json::Value& f) { f["rollingBall"][0]["radius"]["r"] = 1; }), error()},
      {"TpnTextForChannel", Fn::Tpn, Folder::Gel,
       [](Request& r, const Capture&) {
         // The edit reparses the default TPN text and changes only the channel, so every other
         // part of the request stays valid.
         Json::Value t = parseJson(r.tpn.text);
         t["frameList"][0]["channel"] = "ch0";
         r.tpn = jsonText(t);
       },
       error()},
      {"TpnNoNamedLanes", Fn::Tpn, Folder::Gel, [](Request& r, const Capture&) { r.tpn = R"({"frameList": [{"channel": 0}]})"; }, json()},
      {"ExportTextForDpi", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.attributes = R"({"exportAttribute": {"dpi": "high"}})"; }, refusedExport(-1)},
      {"ExportTextInOverlayList", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.overlay = R"({"overlayList": ["0"]})"; }, refusedExport(-1)},
      {"ExportAnnotationBoxIsAText", Fn::Export, Folder::Gel,
       [](Request& r, const Capture&) {
         // The annotation's roi is a text where an object with corners is read.
         r.annotations = R"({"annotationAttribute": [{"channel": 0, "Annotation": [{"roi": "box", "type": "line"}]}]})";
         r.attributes = R"({"exportAttribute": {"format": 1, "dpi": 100, "height": 3.0, "width": 3.0, "exportAnnotation": true}})";
       },
       refusedExport(-1)},

      // Negative and huge numbers.
      {"BandLaneNegativeCoordinate", Fn::BandLane, Folder::Gel, frameEdit([](Json::Value& f) { firstBand(f)["x1"] = -1; }), error()},
      {"BandLaneCoordinateBeyondUnsigned", Fn::BandLane, Folder::Gel, frameEdit([](Json::Value& f) { firstBand(f)["y2"] = Json::UInt64(4294967296ULL); }), error()},
      {"BandLaneCoordinateOfAllOnes", Fn::BandLane, Folder::Gel, frameEdit([](Json::Value& f) { firstBand(f)["x2"] = 4294967295u; }), error()},
      {"BandLaneHugeRealCoordinate", Fn::BandLane, Folder::Gel, frameEdit([](Json::Value& f) { firstBand(f)["y1"] = 1e30; }), error()},
      {"BandLaneHugeRange", Fn::BandLane, Folder::Gel, parasEdit([](Json::Value& p) { p["img_max"] = 1e30; }), error()},
      {"BandLaneInfiniteAngle", Fn::BandLane, Folder::Gel, parasEdit([](Json::Value& p) { p["img_angle"] = 1e300; }), error()},
      {"BandLaneHugeLaneWidth", Fn::BandLane, Folder::Gel, frameEdit([](Json::Value& f) { firstLane(f)["width"] = 4294967295u; }), json()},
      {"UpdateHugeLaneWidth", Fn::Update, Folder::Gel,
       frameEdit([](Json::Value& f) {
         // update_flag is set so that the update call re-examines this lane; the width is the
         // largest signed 32-bit integer.
         firstLane(f)["update_flag"] = true;
         firstLane(f)["width"] = 2147483647u;
       }),
       json()},
      {"CustomHugeFrame", Fn::Custom, Folder::Gel,
       frameEdit([](Json::Value& f) {
         // 4294967295 is the largest unsigned 32-bit value; the frame's far corner lies far beyond
         // the 120 x 100 picture.
         f["x2"] = 4294967295u;
         f["y2"] = 4294967295u;
       }),
       error()},
      {"RegionHugeCircle", Fn::Region, Folder::Gel,
       [](Request& r, const Capture&) {
         // The centre lies beyond the signed 32-bit range and the radius is the largest unsigned
         // 32-bit value, yet a JSON answer is still expected.
         r.regions = R"({"region_list": [{"circle_b": true, "channel": 0, "x": 4000000000, "y": 4000000000, "circle_radius": 4294967295}]})";
       },
       json("cloud_region_list")},
      {"RegionHugeBackgroundCircle", Fn::Region, Folder::Gel,
       [](Request& r, const Capture&) { r.bg = R"({"bgRegion": {"circle_b": true, "x": 60, "y": 50, "circle_radius": 4294967295}})"; },
       json("cloud_region_list")},
      {"RollingBallHugeRadius", Fn::RollingBall, Folder::Gel,
       frameEdit([](Json::Value& f) {
         // The channel is set first, so the rolling-ball entry exists with a valid channel and
         // only the radius is extreme.
         f["rollingBall"][0]["channel"] = 0;
         f["rollingBall"][0]["radius"] = 4294967295u;
       }),
       json()},
      {"TpnVerticalRangeBeyondTheImage", Fn::Tpn, Folder::Gel,
       [](Request& r, const Capture&) {
         // Every named lane gets a vertical range that starts and ends below the picture; a JSON
         // answer is still expected.
         Json::Value t = parseJson(r.tpn.text);
         for (Json::Value& lane : t["frameList"][0]["normalizeLanes"]) {
           lane["laneVolTop"]["y1"] = 4000000000u;
           lane["laneVolBottom"]["y2"] = 4294967295u;
         }
         r.tpn = jsonText(t);
       },
       json()},
      {"ExportHugePrintSize", Fn::Export, Folder::Gel,
       [](Request& r, const Capture&) {
         // Both the resolution and the print size are extreme, and the export must refuse without
         // writing anything.
         r.attributes = R"({"exportAttribute": {"format": 1, "dpi": 4294967295, "height": 1e30, "width": 1e30}})";
       },
       refusedExport(-1)},
      {"ExportNegativePrintSize", Fn::Export, Folder::Gel,
       [](Request& r, const Capture&) { r.attributes = R"({"exportAttribute": {"format": 1, "dpi": 100, "height": -3.0, "width": -3.0}})"; },
       refusedExport(-1)},
      {"ExportZeroPrintSize", Fn::Export, Folder::Gel,
       [](Request& r, const Capture&) { r.attributes = R"({"exportAttribute": {"format": 3}})"; }, refusedExport(-1)},
      {"ExportChannelBeyondTheList", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.overlay = R"({"overlayList": [5]})"; }, refusedExport(-1)},
      {"ExportMergeOfNoChannel", Fn::Export, Folder::TwoChannels,
       [](Request& r, const Capture&) {
         // Two channels with an empty overlay list: there is no channel to combine, and -1 is
         // expected.
         r.mode = "chemi";
         r.overlay = R"({"overlayList": []})";
         r.attributes = R"({"exportAttribute": {"format": 1, "channelSelection": 1, "dpi": 100, "height": 3.0, "width": 3.0}})";
       },
       refusedExport(-1)},

      // Deeply nested arrays: the reader stops at its depth limit with its own error (an
      // "error" answer, not a refusal), or the decoder finds the wrong shape.
      {"BandLaneDeeplyNestedFrame", Fn::BandLane, Folder::Gel, [](Request& r, const Capture&) { r.frame = nested(100000); }, error()},
      {"AutoDeeplyNestedParas", Fn::Auto, Folder::Gel, [](Request& r, const Capture&) { r.paras = "{\"ImageParas\": " + nested(100000) + "}"; }, error()},
      {"TpnDeeplyNestedRequest", Fn::Tpn, Folder::Gel, [](Request& r, const Capture&) { r.tpn = nested(100000); }, error()},
      {"ExportDeeplyNestedTexts", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.texts = nested(100000); }, refusedExport(-1)},
      {"RegionNestedArraysAsRegions", Fn::Region, Folder::Gel, [](Request& r, const Capture&) { r.regions = "{\"region_list\": " + nested(500) + "}"; }, error()},
      {"UpdateNestedArraysAsLanes", Fn::Update, Folder::Gel, frameEdit([](Json::Value& f) { f["roiList"] = parseJson(nested(500)); }), error()},

      // Megabyte texts.
      {"BandLaneMegabyteUid", Fn::BandLane, Folder::Gel, frameEdit([](Json::Value& f) { firstBand(f)["uid"] = megabyte(); }), json()},
      {"AutoMegabyteMode", Fn::Auto, Folder::Gel, [](Request& r, const Capture&) { r.mode = megabyte(); }, none()},
      {"AutoMegabyteDir", Fn::Auto, Folder::Gel, [](Request& r, const Capture&) { r.dir = megabyte(); }, error()},
      {"RegionMegabyteName", Fn::Region, Folder::Gel,
       [](Request& r, const Capture&) {
         // The one-megabyte name sits inside an otherwise valid rectangle region.
         r.regions = "{\"region_list\": [{\"circle_b\": false, \"channel\": 0, \"regionName\": \"" + megabyte() +
                     "\", \"x1\": 10, \"y1\": 10, \"x2\": 30, \"y2\": 30}]}";
       },
       json("cloud_region_list")},
      {"ExportMegabyteAnnotation", Fn::Export, Folder::Gel,
       [](Request& r, const Capture&) {
         // A text annotation carrying one megabyte of letters. failed is false, so this export may
         // create its output.
         r.annotations = R"({"annotationAttribute": [{"channel": 0, "Annotation": [{"roi": {"x1": 5, "y1": 5, "x2": 40, "y2": 20},)"
                         R"( "type": "text", "textColor": "#FF0000", "exportTextSize": 12, "fillColor": "#FFFFFF", "text": [")" +
                         megabyte('w') + "\"]}]}]}";
         r.attributes = R"({"exportAttribute": {"format": 1, "dpi": 100, "height": 3.0, "width": 3.0, "exportAnnotation": true}})";
       },
       exported()},
      {"TpnMegabyteJunk", Fn::Tpn, Folder::Gel, [](Request& r, const Capture&) { r.tpn = megabyte('{'); }, error()},

      // Frames, lanes, bands and regions outside the image.
      {"BandLaneBandOutsideTheImage", Fn::BandLane, Folder::Gel,
       frameEdit([](Json::Value& f) {
         // Columns 500 to 520 lie beyond the 120-column picture, which gives an error, whereas a
         // lane at column 5000 still gets a JSON answer.
         firstBand(f)["x1"] = 500;
         firstBand(f)["x2"] = 520;
       }),
       error()},
      {"BandLaneLaneOutsideTheImage", Fn::BandLane, Folder::Gel,
       frameEdit([](Json::Value& f) {
         // Both x1 and x2 are set to 5000, a lane one column wide and far outside the picture.
         firstLane(f)["x1"] = 5000;
         firstLane(f)["x2"] = 5000;
       }),
       json()},
      {"CustomFrameOutsideTheImage", Fn::Custom, Folder::Gel,
       frameEdit([](Json::Value& f) {
         // All four corners lie outside the 120 x 100 picture. Compare
         // CustomFrameReachingBeyondTheImage, where only the far corner lies outside and a JSON
         // answer comes back.
         f["x1"] = 500;
         f["y1"] = 500;
         f["x2"] = 600;
         f["y2"] = 600;
       }),
       error()},
      {"CustomFrameReachingBeyondTheImage", Fn::Custom, Folder::Gel, frameEdit([](Json::Value& f) { f["x2"] = 5000; f["y2"] = 5000; }), json()},
      {"UpdateLaneOutsideTheImage", Fn::Update, Folder::Gel,
       frameEdit([](Json::Value& f) {
         // The lane to re-examine lies entirely outside the picture, both across and down; a JSON
         // answer is still expected.
         firstLane(f)["update_flag"] = true;
         firstLane(f)["x1"] = 900;
         firstLane(f)["x2"] = 900;
         firstLane(f)["y1"] = 700;
         firstLane(f)["y2"] = 800;
       }),
       json()},
      {"RollingBallBandOutsideTheImage", Fn::RollingBall, Folder::Gel, frameEdit([](Json::Value& f) { firstBand(f)["y2"] = 400; }), error()},
      {"RollingBallFrameOutsideTheImage", Fn::RollingBall, Folder::Gel, frameEdit([](Json::Value& f) { f["x1"] = 300; f["x2"] = 400; }), error()},
      {"RollingBallLaneOutsideTheImage", Fn::RollingBall, Folder::Gel,
       frameEdit([](Json::Value& f) {
         // The lane's x lies at 3000 and its bottom at row 3000, while the frame stays inside the
         // picture.
         firstLane(f)["x1"] = 3000;
         firstLane(f)["x2"] = 3000;
         firstLane(f)["y2"] = 3000;
       }),
       json()},
      {"RegionRectangleOutsideTheImage", Fn::Region, Folder::Gel,
       [](Request& r, const Capture&) { r.regions = R"({"region_list": [{"circle_b": false, "channel": 0, "x1": 200, "y1": 10, "x2": 230, "y2": 30}]})"; },
       error()},
      {"RegionCircleOutsideTheImage", Fn::Region, Folder::Gel,
       [](Request& r, const Capture&) { r.regions = R"({"region_list": [{"circle_b": true, "channel": 0, "x": 900, "y": 900, "circle_radius": 10}]})"; },
       json("cloud_region_list")},
      {"RegionBackgroundRectangleOutsideTheImage", Fn::Region, Folder::Gel,
       [](Request& r, const Capture&) { r.bg = R"({"bgRegion": {"circle_b": false, "x1": 100, "y1": 90, "x2": 300, "y2": 300}})"; }, error()},
      {"RegionBackgroundCircleOutsideTheImage", Fn::Region, Folder::Gel,
       [](Request& r, const Capture&) { r.bg = R"({"bgRegion": {"circle_b": true, "x": 900, "y": 900, "circle_radius": 5}})"; }, error()},
      {"TpnLanesOutsideTheImage", Fn::Tpn, Folder::Gel,
       [](Request& r, const Capture& c) {
         // The lanes are moved in both the frame document and the TPN request, to columns 700 and
         // 701, so the two still agree and only the position is at fault.
         Json::Value doc = c.frameDoc;
         Json::Value t = parseJson(r.tpn.text);
         for (int j = 0; j < 2; ++j) {
           Json::Value& lane = doc["analysisFrame"]["roiList"][j]["lane"];
           lane["x1"] = lane["x2"] = 700 + j;
           t["frameList"][0]["normalizeLanes"][j]["laneRoi"]["x1"] = 700 + j;
           t["frameList"][0]["normalizeLanes"][j]["laneRoi"]["x2"] = 700 + j;
         }
         r.frame = jsonText(doc);
         r.tpn = jsonText(t);
       },
       json()},
      {"ExportObjectsOutsideTheImage", Fn::Export, Folder::Gel,
       [](Request& r, const Capture& c) {
         // The frame, one lane and one band all reach beyond the picture, and the circle lies
         // outside it; the export is still expected to succeed.
         Json::Value doc = c.frameDoc;
         doc["analysisFrame"]["x2"] = 4000;
         firstLane(doc["analysisFrame"])["x1"] = 3000;
         firstBand(doc["analysisFrame"])["y2"] = 3000;
         r.frameList = "[" + jsonText(doc) + "]";
         r.regions = R"({"region_list": [{"circle_b": true, "channel": 0, "x": 900, "y": 900, "circle_radius": 10}]})";
       },
       exported()},

      // Zero-width lanes and bands.
      {"BandLaneZeroWidthBand", Fn::BandLane, Folder::Gel, frameEdit([](Json::Value& f) { firstBand(f)["x2"] = firstBand(f)["x1"].asUInt() - 1; }), error()},
      {"BandLaneZeroWidthLane", Fn::BandLane, Folder::Gel, frameEdit([](Json::Value& f) { firstLane(f)["width"] = 0; }), json()},
      {"UpdateZeroWidthLane", Fn::Update, Folder::Gel,
       frameEdit([](Json::Value& f) {
         // Zero lane width on a lane marked for update.
         firstLane(f)["update_flag"] = true;
         firstLane(f)["width"] = 0;
       }),
       json()},
      {"RollingBallZeroWidthLane", Fn::RollingBall, Folder::Gel, frameEdit([](Json::Value& f) { firstLane(f)["width"] = 0; }), json()},
      {"TpnZeroWidthLanes", Fn::Tpn, Folder::Gel,
       frameEdit([](Json::Value& f) {
         // Every lane of the frame gets width 0, not just the first.
         for (Json::Value& entry : f["roiList"]) entry["lane"]["width"] = 0;
       }),
       json()},
      {"ExportZeroWidthAndFlatLanes", Fn::Export, Folder::Gel,
       [](Request& r, const Capture& c) {
         // Several degenerate shapes at once: a zero-width lane, an empty band (x2 = x1 - 1), a
         // flat second lane and a circle of radius 0. The export is still expected to succeed.
         Json::Value doc = c.frameDoc;
         Json::Value& f = doc["analysisFrame"];
         firstLane(f)["width"] = 0;
         // Bounds are inclusive, so x2 one less than x1 leaves the band with no column. For
         // example, x1 = 12 gives x2 = 11.
         firstBand(f)["x2"] = firstBand(f)["x1"].asUInt() - 1;
         f["roiList"][1]["lane"]["y2"] = f["roiList"][1]["lane"]["y1"];
         r.frameList = "[" + jsonText(doc) + "]";
         r.regions = R"({"region_list": [{"circle_b": true, "channel": 0, "x": 30, "y": 10, "circle_radius": 0}]})";
       },
       exported()},
      {"RegionZeroSizeRectangle", Fn::Region, Folder::Gel,
       [](Request& r, const Capture&) { r.regions = R"({"region_list": [{"circle_b": false, "channel": 0, "x1": 30, "y1": 10, "x2": 29, "y2": 30}]})"; },
       error()},
      {"RegionZeroRadiusCircle", Fn::Region, Folder::Gel,
       [](Request& r, const Capture&) { r.regions = R"({"region_list": [{"circle_b": true, "channel": 0, "x": 30, "y": 10, "circle_radius": 0}]})"; },
       json("cloud_region_list")},
      {"RegionEmptyBackgroundRectangle", Fn::Region, Folder::Gel,
       [](Request& r, const Capture&) { r.bg = R"({"bgRegion": {"circle_b": false, "x1": 20, "y1": 20, "x2": 10, "y2": 10}})"; }, error()},

      // Lanes with y1 = y2.
      {"BandLaneFlatLane", Fn::BandLane, Folder::Gel, frameEdit([](Json::Value& f) { firstLane(f)["y2"] = firstLane(f)["y1"]; }), json()},
      {"UpdateFlatLane", Fn::Update, Folder::Gel,
       frameEdit([](Json::Value& f) {
         // A flat lane, with y2 equal to y1, marked for update.
         firstLane(f)["update_flag"] = true;
         firstLane(f)["y2"] = firstLane(f)["y1"];
       }),
       json()},
      {"RollingBallFlatLane", Fn::RollingBall, Folder::Gel, frameEdit([](Json::Value& f) { firstLane(f)["y2"] = firstLane(f)["y1"]; }), json()},
      {"TpnFlatLanes", Fn::Tpn, Folder::Gel,
       [](Request& r, const Capture& c) {
         // Both the frame's lanes and the request's named lanes are flattened to the same row, so
         // the two still agree.
         Json::Value doc = c.frameDoc;
         Json::Value t = parseJson(r.tpn.text);
         for (int j = 0; j < 2; ++j) {
           Json::Value& lane = doc["analysisFrame"]["roiList"][j]["lane"];
           lane["y2"] = lane["y1"];
           t["frameList"][0]["normalizeLanes"][j]["laneRoi"]["y2"] = lane["y1"];
         }
         r.frame = jsonText(doc);
         r.tpn = jsonText(t);
       },
       json()},

      // A missing or empty capture folder.
      // Without a channel file there is nothing to measure: no call answers with the
      // request's own values.
      {"AutoMissingFolder", Fn::Auto, Folder::Missing, kNone, error()},
      {"CustomMissingFolder", Fn::Custom, Folder::Missing, kNone, error()},
      {"UpdateMissingFolder", Fn::Update, Folder::Missing, kNone, error()},
      {"BandLaneMissingFolder", Fn::BandLane, Folder::Missing, kNone, error()},
      {"RollingBallMissingFolder", Fn::RollingBall, Folder::Missing, kNone, error()},
      {"RegionMissingFolder", Fn::Region, Folder::Missing, kNone, error()},
      {"TpnMissingFolder", Fn::Tpn, Folder::Missing, kNone, error()},
      {"ExportMissingFolder", Fn::Export, Folder::Missing, kNone, refusedExport(-1)},
      {"VitMissingSource", Fn::Vit, Folder::Missing, kNone, notConverted()},
      {"VitTargetInMissingFolder", Fn::Vit, Folder::Gel, [](Request& r, const Capture& c) { r.target = c.root.file("nowhere/x.tif"); }, notConverted()},
      {"BandLaneEmptyFolder", Fn::BandLane, Folder::Empty, kNone, error()},
      {"RegionEmptyFolder", Fn::Region, Folder::Empty, kNone, error()},
      {"RollingBallEmptyFolder", Fn::RollingBall, Folder::Empty, kNone, error()},
      {"UpdateEmptyFolder", Fn::Update, Folder::Empty, frameEdit([](Json::Value& f) { firstLane(f)["update_flag"] = true; }), error()},

      // Channel files that are no image, empty, or a single pixel.
      {"AutoEmptyCh0", Fn::Auto, Folder::EmptyCh0, kNone, error()},
      {"BandLaneEmptyCh0", Fn::BandLane, Folder::EmptyCh0, kNone, error()},
      {"RegionTextCh0", Fn::Region, Folder::TextCh0, kNone, error()},
      {"RollingBallTextCh0", Fn::RollingBall, Folder::TextCh0, kNone, error()},
      {"TpnTextCh0", Fn::Tpn, Folder::TextCh0, kNone, error()},
      {"ExportTextCh0", Fn::Export, Folder::TextCh0, kNone, refusedExport(-1)},
      {"VitTextSource", Fn::Vit, Folder::TextCh0, kNone, notConverted()},
      {"AutoOnePixel", Fn::Auto, Folder::OnePixel, kNone, error()},
      {"CustomOnePixel", Fn::Custom, Folder::OnePixel, kNone, error()},
      {"BandLaneOnePixel", Fn::BandLane, Folder::OnePixel, kNone, error()},
      {"BandLaneOnePixelBand", Fn::BandLane, Folder::OnePixel,
       frameEdit([](Json::Value& f) {
         // Keeps one lane, puts its first band on pixel (0, 0), the only pixel of the 1 x 1
         // picture, and keeps only that band. A JSON answer is expected.
         f["roiList"].resize(1);
         // The chained assignment sets y2 first and then copies 0 outward, so all four bounds are
         // 0: a band of one inclusive pixel.
         firstBand(f)["x1"] = firstBand(f)["y1"] = firstBand(f)["x2"] = firstBand(f)["y2"] = 0;
         f["roiList"][0]["bands"].resize(1);
       }),
       json()},
      {"RegionOnePixel", Fn::Region, Folder::OnePixel,
       [](Request& r, const Capture&) {
         // A circle of radius 3 at the origin reaches past the 1 x 1 picture. The null background
         // reads as the whole image, as in RegionNullBackgroundIsTheWholeImage.
         r.regions = R"({"region_list": [{"circle_b": true, "channel": 0, "x": 0, "y": 0, "circle_radius": 3}]})";
         r.bg = nullArg();
       },
       json("cloud_region_list")},
      {"ExportOnePixel", Fn::Export, Folder::OnePixel, kNone, exported()},
      {"VitOnePixel", Fn::Vit, Folder::OnePixel, kNone, converted()},

      // Rotating works on a square of the picture's diagonal: for this picture 80 GB, refused
      // before anything is allocated.
      {"BandLaneRotationOfAThinPicture", Fn::BandLane, Folder::Thin, parasEdit([](Json::Value& p) { p["img_angle"] = 10.0; }), error()},
      {"ExportRotationOfAThinPicture", Fn::Export, Folder::Thin, parasEdit([](Json::Value& p) { p["img_angle"] = 10.0; }), refusedExport(-1)},

      // Channels of different sizes.
      {"AutoSizesDiffer", Fn::Auto, Folder::SizesDiffer, [](Request& r, const Capture&) { r.mode = "chemi"; }, error()},
      {"CustomSizesDiffer", Fn::Custom, Folder::SizesDiffer, [](Request& r, const Capture&) { r.mode = "chemi"; }, error()},
      {"UpdateSizesDiffer", Fn::Update, Folder::SizesDiffer,
       [](Request& r, const Capture& c) {
         // The mode is set before the frame edit runs; frameEdit builds the edit and applies it at
         // once, touching only frame and frameList.
         r.mode = "chemi";
         frameEdit([](Json::Value& f) { firstLane(f)["update_flag"] = true; })(r, c);
       },
       error()},
      {"ExportMergeOfSizesThatDiffer", Fn::Export, Folder::SizesDiffer,
       [](Request& r, const Capture&) {
         // Both channels are named in the overlay, but ch1.tif is smaller than ch0.tif, and the
         // export must refuse.
         r.mode = "chemi";
         r.overlay = R"({"overlayList": [0, 1]})";
         r.attributes = R"({"exportAttribute": {"format": 1, "channelSelection": 1, "dpi": 100, "height": 3.0, "width": 3.0}})";
       },
       refusedExport(-1)},

      // More channel files than parameter records, and the reverse.
      {"AutoMoreFilesThanParameters", Fn::Auto, Folder::TwoChannels, [](Request& r, const Capture&) { r.mode = "chemi"; r.paras = synth::imageParasJson(1); }, error()},
      {"AutoMoreParametersThanFiles", Fn::Auto, Folder::Gel, [](Request& r, const Capture&) { r.paras = synth::imageParasJson(3); }, error()},
      {"BandLaneMoreFilesThanParameters", Fn::BandLane, Folder::TwoChannels, [](Request& r, const Capture&) { r.mode = "chemi"; r.paras = synth::imageParasJson(1); }, error()},
      {"UpdateMoreParametersThanFiles", Fn::Update, Folder::Gel, [](Request& r, const Capture&) { r.paras = synth::imageParasJson(2); }, error()},
      {"RegionMoreFilesThanParameters", Fn::Region, Folder::TwoChannels, [](Request& r, const Capture&) { r.mode = "universal"; r.paras = synth::imageParasJson(1); }, error()},
      {"TpnChannelBeyondTheFiles", Fn::Tpn, Folder::Gel,
       [](Request& r, const Capture&) {
         // Channel 3 does not exist in the one-channel gel.
         Json::Value t = parseJson(r.tpn.text);
         t["frameList"][0]["channel"] = 3;
         r.tpn = jsonText(t);
       },
       error()},
      {"ExportMoreFilesThanParameters", Fn::Export, Folder::TwoChannels, [](Request& r, const Capture&) { r.paras = synth::imageParasJson(1); }, refusedExport(-1)},
      {"ExportMoreParametersThanFiles", Fn::Export, Folder::Gel, [](Request& r, const Capture&) { r.paras = synth::imageParasJson(2); }, refusedExport(-1)},

      // A capture folder the caller may read but not write.
      {"BandLaneReadOnlyFolder", Fn::BandLane, Folder::ReadOnly, kNone, json(), true},
      {"BandLaneReadOnlyFolderWithAFlip", Fn::BandLane, Folder::ReadOnly, parasEdit([](Json::Value& p) { p["img_flip_h"] = true; }), error(), true},
      {"RegionReadOnlyFolderWithARotation", Fn::Region, Folder::ReadOnly, parasEdit([](Json::Value& p) { p["img_angle"] = 12.5; }), error(), true},
      {"ExportReadOnlyFolder", Fn::Export, Folder::ReadOnly, kNone, refusedExport(-1), true},
      {"VitIntoReadOnlyFolder", Fn::Vit, Folder::ReadOnly, [](Request& r, const Capture& c) { r.target = c.dir + "/ch9.tif"; }, notConverted(), true},
  };
  // The vector is built afresh on each call; ValuesIn copies it when the suite is instantiated.
  return all;
}

// ---- the child -----------------------------------------------------------------------------

constexpr uid_t kNobody = 65534;

// Readable (and its parent passable) for everyone, writable for no one but root.
void makeReadOnly(const std::string& dir) {
  // Files become 0444 and the folder 0555, so it can be listed and entered but nothing in it can
  // be created, renamed or removed. The parent gets 0755 so an unprivileged user can reach the
  // folder.
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) ::chmod(e.path().c_str(), 0444);
  ::chmod(dir.c_str(), 0555);
  ::chmod(fs::path(dir).parent_path().c_str(), 0755);
}

// Runs the case and reports on standard error what went wrong; true when nothing did.
bool runCase(const Case& c) {
  // The capture is built inside the child process, so every case starts from fresh files and no
  // case sees another's leftovers.
  Capture capture(c.folder);
  Request request = capture.request(c.folder);
  c.edit(request, capture);
  // The folder is made read-only after the edit and before the snapshot; the mode change itself is
  // not compared, because snapshot records only paths and bytes.
  if (c.folder == Folder::ReadOnly) makeReadOnly(capture.dir);
  const auto before = snapshot(capture.dir);
  // hadTarget is recorded before the call, so a target that already existed is never blamed on a
  // failed conversion.
  const std::string target = request.target.text;
  const bool hadTarget = fs::exists(target);

  // Root may write anywhere: act as an ordinary user for the call (and become root again
  // for the clean-up).
  const bool drop = c.dropPrivileges && ::geteuid() == 0;
  StdoutCapture out;
  // If the switch fails, the case fails before the library is called.
  if (drop && ::seteuid(kNobody) != 0) {
    std::cerr << "cannot drop privileges\n";
    return false;
  }
  const Answer answer = call(c.fn, request);
  const std::string log = out.finish();
  // Root is regained before the mode reset and the temporary folder's removal, which the
  // unprivileged user could not do.
  if (drop && ::seteuid(0) != 0) std::cerr << "cannot regain privileges\n";

  // The files are checked only when the answer matched, so each failing case reports one problem.
  std::string problem = compare(answer, c.expected);
  // Only a completed export writes into the capture (its "output" folder); no request here
  // flips or rotates a channel unless it fails.
  if (problem.empty() && (c.expected.failed || c.fn != Fn::Export) && snapshot(capture.dir) != before) {
    problem = c.expected.failed ? "the failed call changed the capture's files"
                                : "the call changed the capture's files";
  }
  // Only failed conversions are checked here; a successful one writes into the temporary root,
  // outside the snapshot.
  if (problem.empty() && c.expected.failed && c.fn == Fn::Vit && !hadTarget && fs::exists(target)) {
    problem = "the failed conversion wrote its target";
  }
  ::chmod(capture.dir.c_str(), 0755);
  if (problem.empty()) return true;
  // Keeps the last 3000 characters of the library's log. For example, a 5000-character log prints
  // from offset 2000 onward.
  const std::size_t tail = log.size() > 3000 ? log.size() - 3000 : 0;
  std::cerr << c.name << ": " << problem << "\n--- end of the library's log ---\n" << log.substr(tail);
  return false;
}

// The parameter is a whole Case, so each instantiated test carries its function, folder, edit and
// expected answer.
class BadInput : public ::testing::TestWithParam<Case> {};

// Each case runs in a child process; runCase's result becomes exit code 0 or 1. A crash or signal
// is not ExitedWithCode(0), so it fails only that case.
TEST_P(BadInput, AnswersAsDocumentedAndKeepsTheCapture) {
  // The "threadsafe" death-test style starts the child by running the test binary again for this
  // single test, rather than continuing in a forked copy of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern accepts whatever the child writes to standard error, so the reasons runCase
  // prints appear only in the failure output.
  EXPECT_EXIT(std::exit(runCase(GetParam()) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// The name generator turns each case's name into its test name, for example
// Matrix/BadInput.AnswersAsDocumentedAndKeepsTheCapture/AutoNullDir.
INSTANTIATE_TEST_SUITE_P(Matrix, BadInput, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace viraduve
