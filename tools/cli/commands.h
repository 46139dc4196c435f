// The subcommands of `viraduve`, one registration function each: it adds the subcommand and
// its options to the app and, when the subcommand is chosen, sets `action` to the function
// that runs it and answers the exit status (library_call.h).
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

namespace viraduve {
namespace cli {

using Action = std::function<int()>;

void addAutoCommand(CLI::App& app, Action& action);
// analyze, detect, update and rolling-ball: one frame per library call.
void addFrameCommands(CLI::App& app, Action& action);
void addRegionsCommand(CLI::App& app, Action& action);
void addTpnCommand(CLI::App& app, Action& action);
// report: the report on the bands of --frames (getReport).
void addReportCommand(CLI::App& app, Action& action);
void addExportCommand(CLI::App& app, Action& action);
void addImportCommand(CLI::App& app, Action& action);
void addConvertCommand(CLI::App& app, Action& action);
void addSynthCommand(CLI::App& app, Action& action);
void addDemoCommand(CLI::App& app, Action& action);

}  // namespace cli
}  // namespace viraduve
