// `viraduve export`: renders the capture with the analysis drawn over it, into FOLDER/output
// or, with --out, into another folder, and lists the files it wrote.
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <viraduve/viraduve.h>

#include "commands.h"
#include "documents.h"
#include "frames.h"
#include "request.h"

namespace viraduve {
namespace cli {

namespace {

namespace fs = std::filesystem;

// Files of dir/output with their modification times, to tell what an export wrote.
std::map<std::string, fs::file_time_type> outputFiles(const std::string& dir) {
  std::map<std::string, fs::file_time_type> files;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(dir) / "output", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code timeError;
    const auto t = it->last_write_time(timeError);
    if (!timeError) files[it->path().string()] = t;
  }
  return files;
}

// A capture of links to another capture's channel files, in a hidden folder inside the target
// folder (so a finished picture is moved there by a rename); removed with what is left in it.
class ScratchCapture {
 public:
  ScratchCapture(const std::string& capture, const std::string& target) : target_(target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (!fs::is_directory(target, ec)) throw UsageError("cannot create folder " + target);
    std::string pattern = (fs::path(target) / ".viraduve-export-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) == nullptr) throw UsageError("cannot write into folder " + target);
    dir_ = pattern;
    for (const std::string& name : channelFiles(capture)) {
      fs::create_symlink(fs::absolute(fs::path(capture) / name), fs::path(dir_) / name, ec);
      if (ec) fs::copy_file(fs::path(capture) / name, fs::path(dir_) / name, ec);
      if (ec) throw UsageError("cannot prepare the export in " + target + ": " + ec.message());
    }
  }
  ~ScratchCapture() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  ScratchCapture(const ScratchCapture&) = delete;
  ScratchCapture& operator=(const ScratchCapture&) = delete;
  const std::string& dir() const { return dir_; }
  // Moves a written picture into the target folder and returns its new path.
  std::string keep(const std::string& path) const {
    const fs::path moved = fs::path(target_) / fs::path(path).filename();
    fs::rename(path, moved);
    return moved.string();
  }

 private:
  std::string target_;
  std::string dir_;
};

int runStatusCall(const OutputOptions& output, const std::function<int()>& call) {
  StdoutRedirect redirect(output);
  const int status = call();
  redirect.restore();
  return status;
}

struct ExportOptions {
  Request req;
  std::string frames, regions, attributes, overlay, annotations, tpnFrames, markers, texts, out;
  std::string platform = "Darwin";
  int channelStep = 0;
};

int runExport(ExportOptions& o) {
  const std::string paras = o.req.imageParas();
  std::string framesDoc = "[]";
  if (!o.frames.empty())
    framesDoc = frameListRequest(framesOf("--frames", readDocument("--frames", o.frames)), true);
  const std::string regionsDoc =
      o.regions.empty() ? "{\"region_list\": []}" : regionsRequest("--regions", readDocument("--regions", o.regions));
  const std::string overlayDoc = documentOr("--overlay", o.overlay, allChannelsOverlay(o.req.dir));
  const std::string annotationsDoc =
      documentOr("--annotations", o.annotations, "{\"annotationAttribute\": []}");
  const std::string tpnDoc = documentOr("--tpn-frames", o.tpnFrames, "[]");
  const std::string markersDoc = documentOr("--markers", o.markers, "{\"mwMarkerFrame\": []}");
  const std::string textsDoc = documentOr("--texts", o.texts, "[]");
  const std::string attributesDoc =
      o.attributes.empty()
          ? defaultExportAttributes(o.req.dir, !o.frames.empty() || !o.regions.empty(),
                                    !o.annotations.empty(), !o.markers.empty())
          : completeExportAttributes(o.req.dir, loadDocument("--attributes", o.attributes),
                                     !o.frames.empty() || !o.regions.empty(),
                                     !o.annotations.empty(), !o.markers.empty());
  // With --out the export runs on a scratch capture inside the target folder (links to
  // the channel files), so the capture's own output folder is never touched.
  std::unique_ptr<ScratchCapture> scratch;
  if (!o.out.empty()) scratch = std::make_unique<ScratchCapture>(o.req.dir, o.out);
  const std::string exportDir = scratch ? scratch->dir() : o.req.dir;
  const auto before = outputFiles(exportDir);
  const int status = runStatusCall(o.req.output, [&] {
    return convertAndExportImage(exportDir.c_str(), framesDoc.c_str(), regionsDoc.c_str(),
                                 o.req.mode.c_str(), nullptr, attributesDoc.c_str(),
                                 paras.c_str(), overlayDoc.c_str(), annotationsDoc.c_str(),
                                 o.channelStep, tpnDoc.c_str(), markersDoc.c_str(),
                                 textsDoc.c_str(), o.platform.c_str());
  });
  if (status != 0) {
    reportError("export failed: " + libraryReason());
    return kExitError;
  }
  int written = 0;
  for (const auto& [path, time] : outputFiles(exportDir)) {
    const auto old = before.find(path);
    if (old == before.end() || old->second != time) {
      std::cout << (scratch ? scratch->keep(path) : path) << '\n';
      ++written;
    }
  }
  std::cout.flush();
  // A request that exported nothing is not a success, whatever the status said.
  if (written == 0) {
    const std::string reason = getLastErrorMessage();
    reportError("export wrote no file" + (reason.empty() ? std::string(" (see the log)") : ": " + reason));
    return kExitError;
  }
  return kExitAnswer;
}

}  // namespace

void addExportCommand(CLI::App& app, Action& action) {
  auto o = std::make_shared<ExportOptions>();
  auto* cmd = app.add_subcommand("export", "render the capture with overlays into FOLDER/output");
  addRequestArguments(cmd, o->req, false);
  cmd->add_option("--frames", o->frames, kFramesHelp);
  cmd->add_option("--regions", o->regions, "{\"region_list\": [...]}, a regions answer or a list of regions to draw");
  cmd->add_option("--attributes", o->attributes,
                  "{\"exportAttribute\": {...}}; keys left out take the defaults (PNG per channel at pixel size)");
  cmd->add_option("--overlay", o->overlay, "{\"overlayList\": [...]} (default: every channel)");
  cmd->add_option("--annotations", o->annotations, "{\"annotationAttribute\": [...]}");
  cmd->add_option("--channel-step", o->channelStep, "channel-step flag (default 0)");
  cmd->add_option("--tpn-frames", o->tpnFrames, "total-protein frames for the lane labels");
  cmd->add_option("--markers", o->markers, "{\"mwMarkerFrame\": [...]}");
  cmd->add_option("--texts", o->texts, "[\"text\", ...]");
  cmd->add_option("--out", o->out, "write the pictures into DIR (created when missing) instead of FOLDER/output");
  cmd->add_option("--platform", o->platform,
                  "platform name handed to the library (which joins paths with / whatever it says)")
      ->capture_default_str();
  cmd->callback([o, &action] { action = [o] { return runExport(*o); }; });
}

}  // namespace cli
}  // namespace viraduve
