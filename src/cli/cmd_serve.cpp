// quillet-cli serve [--bind ADDR] [--port N]
// Runs the media-manager service until SIGTERM or SIGINT: owns the data
// folder, downloads the queue, post-processes each job into the complete
// folder and answers the JSON API under /api (see the README for adding it
// to Sonarr or Radarr). The address and port default to the apiBind and
// apiPort settings (127.0.0.1, 8080); the API key is made at the first start
// ("quillet-cli config get apikey" prints it).
// A stop finishes nothing in a hurry: the file in hand goes back to the
// queue, the jobs and the queue are written, and the next start goes on.
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/command.h"
#include "common/configuration.h"
#include "common/service_settings.h"
#include "controllers/api_server.h"
#include "controllers/job_service.h"
#include "controllers/post_service.h"
#include "platform/terminal_text.h"

namespace quillet::cli {
namespace {

volatile std::sig_atomic_t stopSignal = 0;
extern "C" void OnServeStop(int sig) { stopSignal = sig; }

int Usage(const TCliArgs& args) { return PrintUsage(args, "serve [--bind ADDR] [--port N]"); }

int RunServe(const TCliArgs& args) {
  std::string bind;
  int port = -1;
  for (size_t i = 0; i < args.words.size(); ++i) {
    const std::string& w = args.words[i];
    if ((w == "--bind" || w == "-bind") && i + 1 < args.words.size()) {
      bind = args.words[++i];
      if (bind.empty()) return Usage(args);
    } else if ((w == "--port" || w == "-port") && i + 1 < args.words.size()) {
      const std::string& p = args.words[++i];
      if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return Usage(args);
      port = std::stoi(p);
      if (port > 65535) return Usage(args);
    } else {
      return Usage(args);
    }
  }
  TCliSession session(args, TDataAccess::kOwner);
  if (!OwnDataFolder(session)) return kExitBusy;
  TCoreContext& core = *session.core;
  if (!ServerConfigured(core)) return kExitUsage;
  if (bind.empty()) bind = core.config->apiBind;
  if (port < 0) port = core.config->apiPort;

  bool keyOk = true;
  const std::string key = TServiceSettings(core.settings, core.config->regKey).ApiKey(true, &keyOk);
  if (!keyOk || key.empty()) {
    std::fprintf(stderr, "Error: the API key could not be made or stored\n");
    return kExitFailed;
  }

  // Lines come from the service's and the handlers' threads.
  std::mutex printMutex;
  auto print = [&](const std::string& line) {
    std::lock_guard guard(printMutex);
    std::fprintf(stdout, "%s\n", EscapeControlChars(line).c_str());
    std::fflush(stdout);
  };
  struct sigaction sa {};
  sa.sa_handler = OnServeStop;
  sigemptyset(&sa.sa_mask);
  struct sigaction oldInt {}, oldTerm {};
  sigaction(SIGINT, &sa, &oldInt);
  sigaction(SIGTERM, &sa, &oldTerm);

  core.StartWorkers();
  core.StartControllers();
  if (core.postService) core.postService->SetLogObserver([&](std::string_view line) { print("Post-processing: " + std::string(line)); });
  TJobService jobs(core, print);
  std::string why;
  if (!jobs.Start(&why)) {
    std::fprintf(stderr, "Error: %s\n", why.c_str());
    session.loop.Shutdown();
    core.Shutdown();
    return kExitFailed;
  }
  TApiServer::TOptions options;
  options.bind = bind;
  options.port = port;
  options.apiKey = key;
  TApiServer server(jobs, options, print);
  if (!server.Start(&why)) {
    std::fprintf(stderr, "Error: %s\n", why.c_str());
    jobs.Stop();
    session.loop.Shutdown();
    core.Shutdown();
    core.SaveQueues();
    return kExitFailed;
  }
  while (stopSignal == 0) session.loop.RunUntil([] { return stopSignal != 0; }, 200);
  print(std::string("Stopping (") + (stopSignal == SIGTERM ? "SIGTERM" : "SIGINT") + ")...");
  // The main loop stops first: a handler or the service handing work over
  // is released instead of waiting for it.
  session.loop.Shutdown();
  server.Stop();
  jobs.Stop();
  if (core.postService) core.postService->SetLogObserver(nullptr);
  core.Shutdown();
  const bool saved = core.SaveQueues();
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  if (!saved) {
    std::fprintf(stderr, "Error: the queue or history file could not be written\n");
    return kExitFailed;
  }
  print("Stopped");
  return kExitOk;
}

}  // namespace

QUILLET_CLI_COMMAND("serve", "serve [--bind ADDR] [--port N]",
                    "run the download service with the media-manager API until stopped", RunServe);

}  // namespace quillet::cli
