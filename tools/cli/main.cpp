// viraduve: the command-line host of the library's C API, one subcommand per entry point,
// plus `import` (pictures into a capture), `synth` (a synthetic capture with its true frame)
// and `demo`. Each subcommand lives in its own registration function (commands.h).
//
// Exit status (docs/cli.md): 0 with an answer, 1 when the analysis failed (the library
// answered "error" or a failure status), 2 when the request was refused (by the library, or
// by this program before calling it: unusable input), 3 when the answer holds no lanes, bands
// or regions.
#include <exception>
#include <functional>
#include <string>

#include <CLI/CLI.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "commands.h"
#include "documents.h"
#include "library_call.h"

using namespace viraduve::cli;

int main(int argc, char** argv) {
  // OpenCV's own warnings ("findDecoder imread_...") would mix with the command's messages;
  // the library's reasons say the same in words.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  CLI::App app{"viraduve: analyses gel and blot captures through the library's C API.\n"
               "Answers go to standard output, the library's log to --log FILE or, with -v, "
               "to standard error."};
  app.require_subcommand(1);
  Action action;
  addImportCommand(app, action);
  addAutoCommand(app, action);
  addFrameCommands(app, action);
  addRegionsCommand(app, action);
  addTpnCommand(app, action);
  addReportCommand(app, action);
  addExportCommand(app, action);
  addConvertCommand(app, action);
  addSynthCommand(app, action);
  addDemoCommand(app, action);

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
