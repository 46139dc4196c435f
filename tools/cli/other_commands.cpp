// The subcommands around the library: import (pictures into a capture), convert (vitToTiff),
// synth (a synthetic capture with its truth) and demo.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <viraduve/viraduve.h>

#include "commands.h"
#include "demo.h"
#include "documents.h"
#include "import.h"
#include "library_call.h"
#include "synth.h"

namespace viraduve {
namespace cli {

namespace {

namespace fs = std::filesystem;

// Options of import: args holds every positional argument, and its last one is the capture folder.
struct ImportOptions {
  std::vector<std::string> args;  // PICTURE... CAPTURE
  bool replace = false;
};

int runImport(ImportOptions& o) {
  // The split between pictures and folder happens here, so at least one picture plus the folder
  // are needed.
  if (o.args.size() < 2) throw UsageError("import takes PICTURE... CAPTURE");
  const std::vector<std::string> pictures(o.args.begin(), o.args.end() - 1);
  const std::string dir = o.args.back();
  // Each printed line describes one channel file, in channel order.
  for (const std::string& line : importPictures(pictures, dir, o.replace)) std::cout << line << '\n';
  std::cout << "capture " << dir << ": " << pictures.size() << " channel"
            << (pictures.size() == 1 ? "" : "s") << "; next: viraduve auto " << dir
            << " MODE --summary" << std::endl;
  return kExitAnswer;
}

struct ConvertOptions {
  std::string source, target;
  OutputOptions output;
};

int runConvert(ConvertOptions& o) {
  // The source is checked before any redirection, so a missing file is a usage refusal and not a
  // library failure.
  requireReadableFile(o.source);
  int status;
  {
    StdoutRedirect redirect(o.output);
    // vitToTiff runs inside the redirect so its log goes to the log target; the closing brace
    // restores standard output before anything is reported.
    status = vitToTiff(o.source.c_str(), o.target.c_str());
  }
  // The entry point answers 1 on success; any other status is reported with the library's reason.
  if (status != 1) {
    reportError("conversion failed: " + libraryReason());
    return kExitError;
  }
  std::error_code ec;
  // A success status with no target file on disk is still treated as a failure.
  if (!fs::exists(o.target, ec)) {
    reportError("conversion wrote no file " + o.target);
    return kExitError;
  }
  return kExitAnswer;
}

struct SynthOptions {
  std::string dir, truthFile;
  int width = 512, height = 512, lanes = 6, bands = 4, channels = 1, dust = 0;
  unsigned seed = 1;
  double noise = 0.0, tilt = 0.0, smile = 0.0;
  bool darkOnBright = false, saturate = false;
};

// plan starts from cleanGel's layout and seed, and the command-line settings overwrite its other
// fields.
int runSynth(const SynthOptions& o) {
  synth::CapturePlan plan = synth::cleanGel(o.width, o.height, o.lanes, o.bands, o.seed);
  plan.channels = o.channels;
  plan.noiseSigma = o.noise;
  plan.tiltDegrees = o.tilt;
  plan.smile = o.smile;
  plan.dust = o.dust;
  plan.darkOnBright = o.darkOnBright;
  plan.saturate = o.saturate;
  // Checking the -o path before writeCapture means an unwritable truth file refuses before any
  // capture file exists.
  requireWritableTarget(o.truthFile);
  const synth::Truth truth = synth::writeCapture(plan, o.dir);
  const std::string frame = synth::truthFrameJson(truth, 0);
  // Without -o the frame JSON goes to standard output with nothing added.
  if (o.truthFile.empty())
    std::cout << frame;
  else
    writeFileAtomically(o.truthFile, frame);
  return kExitAnswer;
}

}  // namespace

void addImportCommand(CLI::App& app, Action& action) {
  // The options live in a shared_ptr captured by both lambdas, so they outlive this function and
  // stay valid until main calls action.
  auto o = std::make_shared<ImportOptions>();
  auto* cmd = app.add_subcommand(
      "import", "write a capture (ch0.tif, ...) from pictures: PNG, JPEG or TIFF, 8 or 16 bits, "
                "grey or colour, one picture per channel");
  cmd->add_option("pictures", o->args, "PICTURE... CAPTURE: the pictures in channel order, then "
                                       "the capture folder")
      ->required();
  cmd->add_flag("--replace", o->replace, "replace the channel files the folder holds");
  // The callback runs only when this subcommand is parsed; it stores the work in action instead of
  // running it, so parse errors are reported before anything is done.
  cmd->callback([o, &action] { action = [o] { return runImport(*o); }; });
}

void addConvertCommand(CLI::App& app, Action& action) {
  auto o = std::make_shared<ConvertOptions>();
  auto* cmd = app.add_subcommand("convert", "convert an image file to TIFF (or the target's format)");
  cmd->add_option("source", o->source, "image file to read")->required();
  cmd->add_option("target", o->target, "file to write; its extension selects the format")->required();
  cmd->add_option("--log", o->output.logFile, "write the library's log to FILE");
  cmd->add_flag("-v,--verbose", o->output.verbose, "write the library's log to standard error")
      ->excludes("--log");
  cmd->callback([o, &action] { action = [o] { return runConvert(*o); }; });
}

void addSynthCommand(CLI::App& app, Action& action) {
  auto o = std::make_shared<SynthOptions>();
  auto* cmd = app.add_subcommand(
      "synth", "write a synthetic gel (ch0.tif, ...) into FOLDER and print its true frame JSON");
  cmd->add_option("folder", o->dir, "folder to write (created when missing)")->required();
  // capture_default_str shows the default in --help; PositiveNumber refuses 0 and negatives, while
  // --bands takes NonNegativeNumber so lanes without bands are allowed.
  cmd->add_option("--width", o->width, "image width")->capture_default_str()->check(CLI::PositiveNumber);
  cmd->add_option("--height", o->height, "image height")->capture_default_str()->check(CLI::PositiveNumber);
  cmd->add_option("--lanes", o->lanes, "lanes")->capture_default_str()->check(CLI::PositiveNumber);
  cmd->add_option("--bands", o->bands, "bands per lane")->capture_default_str()->check(CLI::NonNegativeNumber);
  cmd->add_option("--channels", o->channels, "channel files")->capture_default_str()->check(CLI::PositiveNumber);
  cmd->add_option("--seed", o->seed, "random seed")->capture_default_str();
  cmd->add_option("--noise", o->noise, "Gaussian noise sigma")->capture_default_str();
  cmd->add_option("--tilt", o->tilt, "lane tilt in degrees")->capture_default_str();
  cmd->add_option("--smile", o->smile, "band smile")->capture_default_str();
  cmd->add_option("--dust", o->dust, "dust specks")->capture_default_str();
  cmd->add_flag("--dark-on-bright", o->darkOnBright, "render dark bands on a bright background");
  cmd->add_flag("--saturate", o->saturate, "clip intensities at 65535");
  cmd->add_option("-o,--output", o->truthFile, "write the frame JSON to FILE");
  cmd->callback([o, &action] { action = [o] { return runSynth(*o); }; });
}

void addDemoCommand(CLI::App& app, Action& action) {
  auto o = std::make_shared<DemoOptions>();
  auto* cmd = app.add_subcommand(
      "demo", "analyse a synthetic two-channel blot (or, with --real, a real DNA gel) and "
              "export a picture of the result");
  cmd->add_option("--out", o->out, "working folder (created when missing); default: a new temporary folder");
  cmd->add_flag("--real", o->real, "use the real DNA gel (mode uv) instead");
  cmd->add_option("--gel", o->gel, "folder of the real gel's ch0.tif (with --real)");
  cmd->add_flag("-v,--verbose", o->verbose, "write the library's log to standard error");
  // Only the fields are bound here; what they do is decided by runDemo.
  cmd->callback([o, &action] { action = [o] { return runDemo(*o); }; });
}

}  // namespace cli
}  // namespace viraduve
