// `viraduve report`: the report on the bands of --frames: saturation, signal-to-noise ratio,
// sizes, linear range, replicates and lane profiles, with its own tables.
#include <memory>
#include <string>

#include <viraduve/viraduve.h>

#include "commands.h"
#include "documents.h"
#include "frames.h"
#include "report_tables.h"
#include "request.h"

namespace viraduve {
namespace cli {

namespace {

// Held through a shared_ptr, so the parse callback and the stored action both keep the options
// alive until the report runs; CLI11 fills the fields while parsing.
struct ReportOptions {
  Request req;
  std::string frames, request, profilesCsv;
};

int runReport(ReportOptions& o) {
  // imageParas checks the mode, folder and channel files before anything else is read, so a bad
  // folder is reported before --frames is parsed.
  const std::string paras = o.req.imageParas();
  // framesOf splits the --frames document into frames, and frameListRequest joins them into the
  // single frames document the library call takes.
  const std::string framesDoc =
      frameListRequest(framesOf("--frames", readDocument("--frames", o.frames)), false);
  const std::string requestDoc = loadDocument("--request", o.request);
  // Checked before the library call, so an unwritable profiles target fails before any measuring
  // is done.
  requireWritableTarget(o.profilesCsv);
  OutputOptions& output = o.req.output;
  output.table = summariseReport;
  output.csvTable = csvOfReport;
  output.foundNothing = reportFoundNothing;
  if (!o.profilesCsv.empty()) {
    // The lambda keeps its own copy of the path and is called with the answer text, so the
    // profiles CSV is built from the same answer as the table.
    const std::string path = o.profilesCsv;
    output.alsoWrite = [path](const std::string& answer) {
      writeFileAtomically(path, profilesCsvOfReport(answer));
    };
  }
  // The call lambda captures the locals by reference; runTextCall runs it while they live, so the
  // c_str pointers stay valid for the call.
  return runTextCall(output, [&] {
    return getReport(o.req.dir.c_str(), framesDoc.c_str(), o.req.mode.c_str(), requestDoc.c_str(),
                     paras.c_str());
  });
}

}  // namespace

void addReportCommand(CLI::App& app, Action& action) {
  auto o = std::make_shared<ReportOptions>();
  auto* cmd = app.add_subcommand(
      "report", "measure the bands of --frames and report their saturation, signal-to-noise "
                "ratio, sizes from a ladder, linear range, replicates and lane profiles");
  addRequestArguments(cmd, o->req, true);
  cmd->add_option("--frames", o->frames, kFramesHelp)->required();
  cmd->add_option("--request", o->request,
                  "the report request {\"ladder\": ..., \"profiles\": true, ...} "
                  "(file, - or inline JSON; {} for the band quality alone)")
      ->required();
  cmd->add_option("--profiles-csv", o->profilesCsv,
                  "write the lane profiles (asked with \"profiles\") as CSV to FILE");
  // The callback only stores the action; the report runs later, when the caller invokes action
  // after parsing has finished.
  cmd->callback([o, &action] { action = [o] { return runReport(*o); }; });
}

}  // namespace cli
}  // namespace viraduve
