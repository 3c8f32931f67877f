// The core objects a quillet-cli command works with: a headless main loop on
// the command's thread, the settings store of the user's settings folder, and
// the process-wide objects built over them in start-up order.
//
// One process owns the data folder at a time (TDataFolderLock). A command
// that downloads or changes the queue, history, groups, headers, black list
// or group directory opens its session as the owner and refuses to run
// (OwnDataFolder, exit kExitBusy) while the desktop program or another such
// command holds the folder; a command that only reads opens it read-only and
// works beside them without writing anything.
// The loop's hand-over is shut down before the threads are joined, so that no
// thread waits for a main thread that no longer runs.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "cli/command.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "controllers/download_run.h"
#include "engine/task.h"
#include "platform/main_thread.h"
#include "platform/paths.h"
#include "platform/settings_store.h"

namespace quillet::cli {

struct TCliSession {
  THeadlessMainLoop loop;
  TSettingsStore settings{ConfigDirPath()};
  std::unique_ptr<TCoreContext> core;

  TCliSession(const TCliArgs& args, TDataAccess access)
      : core(
            std::make_unique<TCoreContext>(loop, settings, std::vector<std::string>{}, args.regKey, access)) {
    core->SetNoticeHandler([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  }
  ~TCliSession() {
    loop.Shutdown();
    core.reset();
  }
  TCliSession(const TCliSession&) = delete;
  TCliSession& operator=(const TCliSession&) = delete;
};

// A command that changes the data folder: true when this process owns it;
// otherwise says that the program is running and that nothing was changed,
// and the command ends with kExitBusy.
inline bool OwnDataFolder(const TCliSession& session) {
  if (session.core->OwnsDataFolder()) return true;
  std::fprintf(stderr, "Error: %s; nothing was changed\n", session.core->DataFolderBusyText().c_str());
  return false;
}

// True when a news server is configured; otherwise says how to set one.
inline bool ServerConfigured(const TCoreContext& core) {
  if (!core.config->hostname.empty()) return true;
  std::fprintf(stderr, "Error: no news server configured (quillet-cli config set hostname HOST)\n");
  return false;
}

// Exit codes of the commands that talk to the server.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitConnection = 3;
// Another process (the desktop program or a quillet-cli command) owns the
// data folder; nothing was changed.
inline constexpr int kExitBusy = 4;

// Prints "Usage: PROGRAM SYNOPSIS" on the error output; returns kExitUsage.
inline int PrintUsage(const TCliArgs& args, const char* synopsis) {
  std::fprintf(stderr, "Usage: %s %s\n", args.program.c_str(), synopsis);
  return kExitUsage;
}

}  // namespace quillet::cli
