// viraduve: the command-line host of the library's C API, one subcommand per entry point,
// plus `synth`, which writes a synthetic capture with its true frame, and `demo`.
//
// Exit status: 0 with an answer, 1 when the analysis failed (the library answered "error" or
// a failure status), 2 when the request was refused (by the library, or by this program
// before calling it: unusable input), 3 when the answer holds no lanes, bands or regions.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>

#include <CLI/CLI.hpp>
#include <json/json.h>
#include <opencv2/core/utils/logger.hpp>
#include <viraduve/viraduve.h>

#include "demo.h"
#include "documents.h"
#include "frames.h"
#include "library_call.h"
#include "report_tables.h"
#include "synth.h"

namespace fs = std::filesystem;
using namespace viraduve::cli;

namespace {

// Arguments shared by the analysis subcommands.
struct Request {
  std::string dir;
  std::string mode;
  std::string paras;  // option value as given; empty: defaults for the folder's channels
  OutputOptions output;

  // The image parameters document, after the mode and the folder have been checked.
  std::string imageParas() {
    requireKnownMode(mode);
    requireFolder(dir);
    requireChannelFiles(dir);
    output.hint = [this] { return nothingFoundHint(mode, dir); };
    return paras.empty() ? defaultImageParas(dir, mode) : loadDocument("--paras", paras);
  }
};

void addRequestArguments(CLI::App* cmd, Request& r, bool withSummary) {
  cmd->add_option("folder", r.dir, "capture folder holding ch0.tif, ch1.tif, ...")->required();
  cmd->add_option("mode", r.mode, "imaging mode: chemi, fluo, vis, uv, protein, universal, ...")
      ->required();
  cmd->add_option("--paras", r.paras,
                  "image parameters {\"ImageParas\": [...]} (file, - or inline JSON); "
                  "default: neutral parameters for every channel file");
  cmd->add_option("--log", r.output.logFile, "write the library's log to FILE");
  cmd->add_flag("-v,--verbose", r.output.verbose, "write the library's log to standard error")
      ->excludes("--log");
  if (withSummary) {
    cmd->add_option("-o,--output", r.output.outFile, "write the answer to FILE");
    cmd->add_flag("--summary", r.output.summary,
                  "print a table (numbered as the exported picture, columns in docs/cli.md) "
                  "instead of JSON");
    cmd->add_option("--csv", r.output.csvFile, "also write the table as CSV to FILE");
  }
}

const char kFramesHelp[] =
    "frames: an analysis answer {\"frameLanesBands\": [...]}, {\"analysisFrame\": {...}}, a frame "
    "object or a list of these (file, - or inline JSON)";

// One {"analysisFrame": ...} request per frame of the option's document; a document that is
// already one such request goes as it is.
std::vector<std::string> singleFrameRequests(const std::string& value) {
  const std::string text = readDocument("--frame", value);
  if (isSingleFrameRequest(text)) return {text};
  std::vector<std::string> requests;
  for (const Json::Value& f : framesOf("--frame", text)) requests.push_back(frameRequest(f));
  if (requests.empty()) throw UsageError("--frame holds no frame");
  return requests;
}

bool isFrameListRequest(const std::string& text) {
  Json::Reader reader;
  Json::Value root;
  if (!reader.parse(text, root, true) || !root.isArray()) return false;
  for (const Json::Value& e : root)
    if (!e.isObject() || !e["analysisFrame"].isObject()) return false;
  return true;
}

// The image parameters without flips and rotation (already written into the files).
std::string withoutGeometry(const std::string& paras) {
  Json::Value root;
  if (!Json::Reader().parse(paras, root, true) || !root["ImageParas"].isArray()) return paras;
  for (Json::Value& p : root["ImageParas"]) {
    if (!p.isObject()) continue;
    p["img_angle"] = 0.0;
    p["img_flip_h"] = false;
    p["img_flip_v"] = false;
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, root);
}

std::string documentOr(const std::string& option, const std::string& value,
                       const std::string& fallback) {
  return value.empty() ? fallback : loadDocument(option, value);
}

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

int runStatusCall(const OutputOptions& output, const std::function<int()>& call) {
  StdoutRedirect redirect(output);
  const int status = call();
  redirect.restore();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // OpenCV's own warnings ("findDecoder imread_...") would mix with the command's messages;
  // the library's reasons say the same in words.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  CLI::App app{"viraduve: analyses gel and blot captures through the library's C API.\n"
               "Answers go to standard output, the library's log to --log FILE or, with -v, "
               "to standard error."};
  app.require_subcommand(1);
  std::function<int()> action;

  // The text entry points.
  Request req;
  std::string frame, regions, bgRegion, tpnRequest;

  auto* autoCmd = app.add_subcommand("auto", "find frames, lanes and bands, and measure them");
  addRequestArguments(autoCmd, req, true);
  autoCmd->callback([&] {
    action = [&] {
      const std::string paras = req.imageParas();
      return runTextCall(req.output, [&] {
        return getAutoAnalysisFrameDetection(req.dir.c_str(), req.mode.c_str(), "", paras.c_str());
      });
    };
  });

  using FrameCall = char* (*)(const char*, const char*, const char*, const void*, const char*);
  struct FrameCommand {
    const char* name;
    const char* help;
    FrameCall call;
  };
  const FrameCommand frameCommands[] = {
      {"analyze", "measure the bands of the lanes given in --frame", &getBandLaneAnalysis},
      {"detect", "find lanes and bands inside the frame given in --frame, and measure them",
       &getCustomAnalysisFrame},
      {"update", "find the bands of the lanes marked update_flag again, and measure them",
       &getUpdateBandDetection},
      {"rolling-ball", "measure the bands of --frame against a rolling-ball lane background",
       &getRollingBallOnAnalysedData},
  };
  for (const FrameCommand& fc : frameCommands) {
    auto* cmd = app.add_subcommand(fc.name, fc.help);
    addRequestArguments(cmd, req, true);
    cmd->add_option("--frame", frame, kFramesHelp)->required();
    const FrameCall call = fc.call;
    const bool rollingBall = call == &getRollingBallOnAnalysedData;
    cmd->callback([&, call, rollingBall] {
      action = [&, call, rollingBall] {
        req.output.computed.rollingBall = rollingBall;
        const std::string paras = req.imageParas();
        const std::vector<std::string> requests = singleFrameRequests(frame);
        // The channel files take the flips and rotation once, with the first frame's call.
        const std::string laterParas = requests.size() > 1 ? withoutGeometry(paras) : paras;
        std::vector<std::function<char*()>> calls;
        for (std::size_t i = 0; i < requests.size(); ++i) {
          const std::string& p = i == 0 ? paras : laterParas;
          calls.push_back([&, i, call] {
            return call(req.dir.c_str(), requests[i].c_str(), req.mode.c_str(), nullptr, p.c_str());
          });
        }
        return runTextCalls(req.output, calls);
      };
    });
  }

  auto* regionsCmd = app.add_subcommand("regions", "measure rectangular and circular regions");
  addRequestArguments(regionsCmd, req, true);
  regionsCmd->add_option("--regions", regions, "{\"region_list\": [...]} (file, - or inline JSON)")
      ->required();
  regionsCmd->add_option("--bg-region", bgRegion,
                         "{\"bgRegion\": {...}} for the global background (default: none)");
  regionsCmd->callback([&] {
    action = [&] {
      const std::string paras = req.imageParas();
      const std::string regionDoc = loadDocument("--regions", regions);
      const std::string bgDoc = documentOr("--bg-region", bgRegion, "");
      return runTextCall(req.output, [&] {
        return getRegionAnalysis(req.dir.c_str(), regionDoc.c_str(), req.mode.c_str(), nullptr,
                                 paras.c_str(), bgRegion.empty() ? nullptr : bgDoc.c_str());
      });
    };
  });

  auto* tpnCmd = app.add_subcommand("tpn", "total-protein normalisation of the lanes in --tpn");
  addRequestArguments(tpnCmd, req, true);
  tpnCmd->add_option("--frame", frame, kFramesHelp)->required();
  tpnCmd->add_option("--tpn", tpnRequest, "{\"frameList\": [...]} (file, - or inline JSON)")
      ->required();
  tpnCmd->callback([&] {
    action = [&] {
      const std::string paras = req.imageParas();
      req.output.computed.rollingBallIfPresent = true;
      const std::string frameText = readDocument("--frame", frame);
      // A frame list or one analysisFrame goes to the library as it is; other shapes as a list.
      const std::string frameDoc = isSingleFrameRequest(frameText) || isFrameListRequest(frameText)
                                       ? frameText
                                       : frameListRequest(framesOf("--frame", frameText), false);
      const std::string tpnDoc = loadDocument("--tpn", tpnRequest);
      return runTextCall(req.output, [&] {
        return getTPNAnalysisData(req.dir.c_str(), frameDoc.c_str(), req.mode.c_str(),
                                  tpnDoc.c_str(), paras.c_str());
      });
    };
  });

  // The report on the bands of --frames: saturation, sizes, linear range, replicates, profiles.
  std::string reportFrames, reportRequest, profilesCsv;
  auto* reportCmd = app.add_subcommand(
      "report", "measure the bands of --frames and report their saturation, signal-to-noise "
                "ratio, sizes from a ladder, linear range, replicates and lane profiles");
  addRequestArguments(reportCmd, req, true);
  reportCmd->add_option("--frames", reportFrames, kFramesHelp)->required();
  reportCmd->add_option("--request", reportRequest,
                        "the report request {\"ladder\": ..., \"profiles\": true, ...} "
                        "(file, - or inline JSON; {} for the band quality alone)")
      ->required();
  reportCmd->add_option("--profiles-csv", profilesCsv,
                        "write the lane profiles (asked with \"profiles\") as CSV to FILE");
  reportCmd->callback([&] {
    action = [&] {
      const std::string paras = req.imageParas();
      const std::string framesDoc = frameListRequest(
          framesOf("--frames", readDocument("--frames", reportFrames)), false);
      const std::string requestDoc = loadDocument("--request", reportRequest);
      requireWritableTarget(profilesCsv);
      req.output.table = summariseReport;
      req.output.csvTable = csvOfReport;
      req.output.foundNothing = reportFoundNothing;
      if (!profilesCsv.empty())
        req.output.alsoWrite = [&](const std::string& answer) {
          writeFileAtomically(profilesCsv, profilesCsvOfReport(answer));
        };
      return runTextCall(req.output, [&] {
        return getReport(req.dir.c_str(), framesDoc.c_str(), req.mode.c_str(), requestDoc.c_str(),
                         paras.c_str());
      });
    };
  });

  // Export: writes pictures into FOLDER/output and lists the files it wrote.
  std::string exFrames, exRegions, exAttributes, exOverlay, exAnnotations, exTpn, exMarkers,
      exTexts, exPlatform = "Darwin";
  int exChannelStep = 0;
  auto* exportCmd = app.add_subcommand("export", "render the capture with overlays into FOLDER/output");
  addRequestArguments(exportCmd, req, false);
  exportCmd->add_option("--frames", exFrames, kFramesHelp);
  exportCmd->add_option("--regions", exRegions, "{\"region_list\": [...]} to draw");
  exportCmd->add_option("--attributes", exAttributes,
                        "{\"exportAttribute\": {...}} (default: PNG per channel at pixel size)");
  exportCmd->add_option("--overlay", exOverlay, "{\"overlayList\": [...]} (default: every channel)");
  exportCmd->add_option("--annotations", exAnnotations, "{\"annotationAttribute\": [...]}");
  exportCmd->add_option("--channel-step", exChannelStep, "channel-step flag (default 0)");
  exportCmd->add_option("--tpn-frames", exTpn, "total-protein frames for the lane labels");
  exportCmd->add_option("--markers", exMarkers, "{\"mwMarkerFrame\": [...]}");
  exportCmd->add_option("--texts", exTexts, "[\"text\", ...]");
  exportCmd->add_option("--platform", exPlatform,
                        "platform name handed to the library (which joins paths with / "
                        "whatever it says)")
      ->capture_default_str();
  exportCmd->callback([&] {
    action = [&] {
      const std::string paras = req.imageParas();
      // An analysis answer is taken as it is and turned into the frame list the export reads.
      std::string framesDoc = "[]";
      if (!exFrames.empty())
        framesDoc = frameListRequest(framesOf("--frames", readDocument("--frames", exFrames)), true);
      const std::string regionsDoc = documentOr("--regions", exRegions, "{\"region_list\": []}");
      const std::string overlayDoc = documentOr("--overlay", exOverlay, allChannelsOverlay(req.dir));
      const std::string annotationsDoc =
          documentOr("--annotations", exAnnotations, "{\"annotationAttribute\": []}");
      const std::string tpnDoc = documentOr("--tpn-frames", exTpn, "[]");
      const std::string markersDoc = documentOr("--markers", exMarkers, "{\"mwMarkerFrame\": []}");
      const std::string textsDoc = documentOr("--texts", exTexts, "[]");
      const std::string attributesDoc =
          exAttributes.empty()
              ? defaultExportAttributes(req.dir, !exFrames.empty() || !exRegions.empty(),
                                        !exAnnotations.empty(), !exMarkers.empty())
              : loadDocument("--attributes", exAttributes);
      const auto before = outputFiles(req.dir);
      const int status = runStatusCall(req.output, [&] {
        return convertAndExportImage(req.dir.c_str(), framesDoc.c_str(), regionsDoc.c_str(),
                                     req.mode.c_str(), nullptr, attributesDoc.c_str(),
                                     paras.c_str(), overlayDoc.c_str(), annotationsDoc.c_str(),
                                     exChannelStep, tpnDoc.c_str(), markersDoc.c_str(),
                                     textsDoc.c_str(), exPlatform.c_str());
      });
      if (status != 0) {
        reportError("export failed: " + libraryReason());
        return kExitError;
      }
      int written = 0;
      for (const auto& [path, time] : outputFiles(req.dir)) {
        const auto old = before.find(path);
        if (old == before.end() || old->second != time) {
          std::cout << path << '\n';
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
    };
  });

  // Conversion of one image file.
  std::string source, target;
  OutputOptions convertOutput;
  auto* convertCmd = app.add_subcommand("convert", "convert an image file to TIFF (or the target's format)");
  convertCmd->add_option("source", source, "image file to read")->required();
  convertCmd->add_option("target", target, "file to write; its extension selects the format")
      ->required();
  convertCmd->add_option("--log", convertOutput.logFile, "write the library's log to FILE");
  convertCmd->add_flag("-v,--verbose", convertOutput.verbose, "write the library's log to standard error")
      ->excludes("--log");
  convertCmd->callback([&] {
    action = [&] {
      requireReadableFile(source);
      const int status =
          runStatusCall(convertOutput, [&] { return vitToTiff(source.c_str(), target.c_str()); });
      if (status != 1) {
        reportError("conversion failed: " + libraryReason());
        return kExitError;
      }
      std::error_code ec;
      if (!fs::exists(target, ec)) {
        reportError("conversion wrote no file " + target);
        return kExitError;
      }
      return kExitAnswer;
    };
  });

  // Synthetic capture with its truth.
  int width = 512, height = 512, lanes = 6, bands = 4, channels = 1, dust = 0;
  unsigned seed = 1;
  double noise = 0.0, tilt = 0.0, smile = 0.0;
  bool darkOnBright = false, saturate = false;
  std::string truthFile;
  auto* synthCmd = app.add_subcommand(
      "synth", "write a synthetic gel (ch0.tif, ...) into FOLDER and print its true frame JSON");
  synthCmd->add_option("folder", req.dir, "folder to write (created when missing)")->required();
  synthCmd->add_option("--width", width, "image width")->capture_default_str()->check(CLI::PositiveNumber);
  synthCmd->add_option("--height", height, "image height")->capture_default_str()->check(CLI::PositiveNumber);
  synthCmd->add_option("--lanes", lanes, "lanes")->capture_default_str()->check(CLI::PositiveNumber);
  synthCmd->add_option("--bands", bands, "bands per lane")->capture_default_str()->check(CLI::NonNegativeNumber);
  synthCmd->add_option("--channels", channels, "channel files")->capture_default_str()->check(CLI::PositiveNumber);
  synthCmd->add_option("--seed", seed, "random seed")->capture_default_str();
  synthCmd->add_option("--noise", noise, "Gaussian noise sigma")->capture_default_str();
  synthCmd->add_option("--tilt", tilt, "lane tilt in degrees")->capture_default_str();
  synthCmd->add_option("--smile", smile, "band smile")->capture_default_str();
  synthCmd->add_option("--dust", dust, "dust specks")->capture_default_str();
  synthCmd->add_flag("--dark-on-bright", darkOnBright, "render dark bands on a bright background");
  synthCmd->add_flag("--saturate", saturate, "clip intensities at 65535");
  synthCmd->add_option("-o,--output", truthFile, "write the frame JSON to FILE");
  synthCmd->callback([&] {
    action = [&] {
      viraduve::synth::CapturePlan plan =
          viraduve::synth::cleanGel(width, height, lanes, bands, seed);
      plan.channels = channels;
      plan.noiseSigma = noise;
      plan.tiltDegrees = tilt;
      plan.smile = smile;
      plan.dust = dust;
      plan.darkOnBright = darkOnBright;
      plan.saturate = saturate;
      requireWritableTarget(truthFile);
      const viraduve::synth::Truth truth = viraduve::synth::writeCapture(plan, req.dir);
      const std::string frame = viraduve::synth::truthFrameJson(truth, 0);
      if (truthFile.empty())
        std::cout << frame;
      else
        writeFileAtomically(truthFile, frame);
      return kExitAnswer;
    };
  });

  // A first look: capture, automatic analysis, table, answer file and exported picture.
  DemoOptions demo;
  auto* demoCmd = app.add_subcommand(
      "demo", "analyse a synthetic two-channel blot (or, with --real, a real DNA gel) and "
              "export a picture of the result");
  demoCmd->add_option("--out", demo.out,
                      "working folder (created when missing); default: a new temporary folder");
  demoCmd->add_flag("--real", demo.real, "use the real DNA gel (mode uv) instead");
  demoCmd->add_option("--gel", demo.gel, "folder of the real gel's ch0.tif (with --real)");
  demoCmd->add_flag("-v,--verbose", demo.verbose, "write the library's log to standard error");
  demoCmd->callback([&] { action = [&] { return runDemo(demo); }; });

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    reportError(std::string(e.what()) + " (see --help)");
    return kExitRefused;
  }
  try {
    return action();
  } catch (const UsageError& e) {
    reportError(e.what());
    return kExitRefused;
  } catch (const std::exception& e) {
    reportError(e.what());
    return kExitError;
  }
}
