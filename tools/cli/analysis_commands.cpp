// The subcommands of the text entry points: auto, analyze, detect, update, rolling-ball,
// regions and tpn.
#include <memory>
#include <string>
#include <vector>

#include <viraduve/viraduve.h>

#include "commands.h"
#include "documents.h"
#include "frames.h"
#include "request.h"

namespace viraduve {
namespace cli {

namespace {

// Builds the image parameters before the call so the lambda only passes pointers into strings that
// outlive it; the third argument is always an empty string.
int runAuto(Request& req) {
  const std::string paras = req.imageParas();
  return runTextCall(req.output, [&] {
    return getAutoAnalysisFrameDetection(req.dir.c_str(), req.mode.c_str(), "", paras.c_str());
  });
}

using FrameCall = char* (*)(const char*, const char*, const char*, const void*, const char*);

struct FrameOptions {
  Request req;
  std::string frame;
};

// Splits the --frame document into one request per frame and runs the library once for each, all
// through a single runTextCalls so the outputs are handled together.
int runFrameCommand(FrameOptions& o, FrameCall call) {
  Request& req = o.req;
  // The rolling-ball flag is set only when the chosen entry point is getRollingBallOnAnalysedData,
  // detected by comparing function pointers.
  req.output.computed.rollingBall = call == &getRollingBallOnAnalysedData;
  const std::string paras = req.imageParas();
  const std::vector<std::string> requests = singleFrameRequests(o.frame);
  // The channel files take the flips and rotation once, with the first frame's call.
  const std::string laterParas = requests.size() > 1 ? withoutGeometry(paras) : paras;
  // The lambdas hold references to req, requests and the parameter strings, so they have to run
  // inside this function, as runTextCalls does here.
  std::vector<std::function<char*()>> calls;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string& p = i == 0 ? paras : laterParas;
    calls.push_back([&, i] {
      return call(req.dir.c_str(), requests[i].c_str(), req.mode.c_str(), nullptr, p.c_str());
    });
  }
  return runTextCalls(req.output, calls);
}

struct RegionOptions {
  Request req;
  std::string regions, bgRegion;
};

int runRegions(RegionOptions& o) {
  Request& req = o.req;
  const std::string paras = req.imageParas();
  // The regions text is read from the option's file, stdin or inline JSON, then reshaped by
  // regionsRequest into the request form the library takes.
  const std::string regionDoc = regionsRequest("--regions", readDocument("--regions", o.regions));
  const std::string bgDoc = documentOr("--bg-region", o.bgRegion, "");
  return runTextCall(req.output, [&] {
    // An empty --bg-region sends a null background document rather than an empty string.
    return getRegionAnalysis(req.dir.c_str(), regionDoc.c_str(), req.mode.c_str(), nullptr,
                             paras.c_str(), o.bgRegion.empty() ? nullptr : bgDoc.c_str());
  });
}

struct TpnOptions {
  Request req;
  std::string frame, tpnRequest;
};

int runTpn(TpnOptions& o) {
  Request& req = o.req;
  const std::string paras = req.imageParas();
  // Asks the output step to include rolling-ball results when the answer has them.
  req.output.computed.rollingBallIfPresent = true;
  const std::string frameText = readDocument("--frame", o.frame);
  // A frame list or one analysisFrame goes to the library as it is; other shapes as a list.
  const std::string frameDoc = isSingleFrameRequest(frameText) || isFrameListRequest(frameText)
                                   ? frameText
                                   : frameListRequest(framesOf("--frame", frameText), false);
  // The --tpn document is passed on as loaded, without reshaping.
  const std::string tpnDoc = loadDocument("--tpn", o.tpnRequest);
  return runTextCall(req.output, [&] {
    return getTPNAnalysisData(req.dir.c_str(), frameDoc.c_str(), req.mode.c_str(), tpnDoc.c_str(),
                              paras.c_str());
  });
}

}  // namespace

void addAutoCommand(CLI::App& app, Action& action) {
  // The request lives in a shared_ptr owned by the callbacks, because the parser fills it after
  // this function returns and the action runs later still.
  auto req = std::make_shared<Request>();
  auto* cmd = app.add_subcommand("auto", "find frames, lanes and bands, and measure them");
  addRequestArguments(cmd, *req, true);
  addDetectorOption(cmd, *req);
  // The callback only records what to run; nothing is executed while arguments are parsed.
  cmd->callback([req, &action] { action = [req] { return runAuto(*req); }; });
}

void addFrameCommands(CLI::App& app, Action& action) {
  struct FrameCommand {
    const char* name;
    const char* help;
    FrameCall call;
  };
  // Each row becomes one subcommand with the same request arguments and a required --frame; they
  // differ only in the entry point called.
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
    auto o = std::make_shared<FrameOptions>();
    auto* cmd = app.add_subcommand(fc.name, fc.help);
    addRequestArguments(cmd, o->req, true);
    cmd->add_option("--frame", o->frame, kFramesHelp)->required();
    // Only detect, which searches for lanes itself, gets the detector choice.
    if (fc.call == &getCustomAnalysisFrame) addDetectorOption(cmd, o->req);
    // The pointer is copied out of the table row so the stored action does not refer to the loop
    // variable.
    const FrameCall call = fc.call;
    cmd->callback([o, call, &action] { action = [o, call] { return runFrameCommand(*o, call); }; });
  }
}

void addRegionsCommand(CLI::App& app, Action& action) {
  auto o = std::make_shared<RegionOptions>();
  auto* cmd = app.add_subcommand("regions", "measure rectangular and circular regions");
  addRequestArguments(cmd, o->req, true);
  cmd->add_option("--regions", o->regions,
                  "{\"region_list\": [...]}, a regions answer or a list of regions "
                  "(file, - or inline JSON)")
      ->required();
  // Optional; without it no global background document is sent.
  cmd->add_option("--bg-region", o->bgRegion,
                  "{\"bgRegion\": {...}} for the global background (default: none)");
  cmd->callback([o, &action] { action = [o] { return runRegions(*o); }; });
}

void addTpnCommand(CLI::App& app, Action& action) {
  auto o = std::make_shared<TpnOptions>();
  auto* cmd = app.add_subcommand("tpn", "total-protein normalisation of the lanes in --tpn");
  addRequestArguments(cmd, o->req, true);
  cmd->add_option("--frame", o->frame, kFramesHelp)->required();
  cmd->add_option("--tpn", o->tpnRequest, "{\"frameList\": [...]} (file, - or inline JSON)")->required();
  cmd->callback([o, &action] { action = [o] { return runTpn(*o); }; });
}

}  // namespace cli
}  // namespace viraduve
