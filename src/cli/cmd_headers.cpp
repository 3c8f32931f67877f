// quillet-cli headers [--verbose]
// Connect for headers only: updates the header store of every enabled group
// from the server, one progress line per group, saves and exits. Ctrl-C stops
// after the group in hand; a second Ctrl-C stops at once (what arrived is
// saved either way). Exit status 0 when every group was updated, 1 when a
// group failed, 2 for a usage error, 3 when the server could not be reached
// or refused the account.
#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>

#include "cli/cli_session.h"
#include "cli/command.h"
#include "common/configuration.h"
#include "controllers/header_download.h"
#include "engine/log_router.h"
#include "engine/thread_manager.h"
#include "platform/terminal_text.h"
#include "platform/tick.h"
#include "store/header_loader.h"
#include "store/header_manager.h"
#include "store/news_group.h"

namespace quillet::cli {
namespace {

volatile std::sig_atomic_t interrupts = 0;
extern "C" void OnInterrupt(int) {
  interrupts = interrupts + 1;
}

// Installs the Ctrl-C handler for the life of the object.
class TInterruptGuard {
 public:
  TInterruptGuard() {
    interrupts = 0;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_);
  }
  ~TInterruptGuard() { sigaction(SIGINT, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

struct TTotals {
  std::mutex mutex;
  int groups = 0;
  int failed = 0;
  bool connectionFailed = false;
  std::string connectionStatus;
  int64_t newParts = 0;
};

int RunHeaders(const TCliArgs& args) {
  bool verbose = false;
  for (const std::string& w : args.words) {
    if (w == "--verbose" || w == "-v") {
      verbose = true;
    } else {
      return PrintUsage(args, "headers [--verbose]");
    }
  }
  TCliSession session(args, TDataAccess::kOwner);
  if (!OwnDataFolder(session)) return kExitBusy;
  TCoreContext& core = *session.core;
  if (!ServerConfigured(core)) return kExitUsage;
  int enabled = 0;
  for (TNewsGroup* g : core.groups->Groups()) enabled += g->enabled.load() != 0;
  if (enabled == 0) {
    std::fprintf(stderr, "No enabled groups to update. Subscribe with: %s subscribe NAME\n",
                 args.program.c_str());
    return kExitOk;
  }

  std::fprintf(stderr, "Loading header files...\n");
  core.LoadAllHeaders();
  core.loader->WaitForLoads();

  TTotals totals;
  TThreadManager& threads = *core.threads;
  core.StartWorkers();
  core.StartControllers();
  THeaderDownload& controller = *core.headerDownload;
  // The controller's log: the group starts always, every line when verbose.
  TLogList& page = core.logs->Page(TLogRouter::PageForThread(thread_number::header_download));
  // Log lines and reports carry server texts (reply lines, group names):
  // every one is shown with control characters escaped.
  page.SetObserver([verbose](std::string_view line) {
    if (verbose) {
      std::fprintf(stderr, "  %s\n", EscapeControlChars(line).c_str());
    } else if (line.starts_with("processing group ")) {
      std::printf("%s: updating...\n", EscapeControlChars(line.substr(17)).c_str());
      std::fflush(stdout);
    }
  });
  controller.SetGroupHook([&](const THeaderDownload::TGroupReport& r) {
    std::lock_guard guard(totals.mutex);
    ++totals.groups;
    const std::string name = EscapeControlChars(r.group->Name());
    if (!r.rangeOk) {
      ++totals.failed;
      std::printf("%s: failed to get the group's range: %s\n", name.c_str(),
                  EscapeControlChars(r.rangeStatus).c_str());
      if (IsConnectionFailure(r.rangeCode)) {
        totals.connectionFailed = true;
        totals.connectionStatus = r.rangeStatus;
        // Every further group would fail the same way.
        threads.RequestStop(thread_number::header_download, false);
      }
    } else {
      const int64_t added = r.partsAfter - r.partsBefore;
      totals.newParts += added > 0 ? added : 0;
      std::string outcome = "ok";
      if (r.failedChunks > 0) {
        ++totals.failed;
        outcome = "Error: failed to retrieve headers (" + EscapeControlChars(r.chunkStatus) + ")";
        if (IsConnectionFailure(r.chunkCode)) {
          totals.connectionFailed = true;
          totals.connectionStatus = r.chunkStatus;
        }
      } else if (r.stopped) {
        outcome = "stopped";
      }
      // Parts the server no longer carries were dropped: no "new" parts.
      std::printf("%s: articles %" PRId64 "-%" PRId64 ", %" PRId64 " new parts, %" PRId64 " files: %s\n",
                  name.c_str(), r.first, r.last, added > 0 ? added : 0, r.records, outcome.c_str());
    }
    std::fflush(stdout);
  });
  std::atomic<bool> passDone{false};
  controller.SetCycleHook([&](int) { passDone = true; });

  TInterruptGuard interruptGuard;
  int handled = 0;
  core.Connect();
  uint32_t lastProgress = TickCount();
  TNewsGroup* shownGroup = nullptr;
  while (!passDone) {
    session.loop.RunUntil([&] { return passDone.load() || interrupts != handled; }, 1000);
    if (interrupts != handled) {
      handled = interrupts;
      const bool graceful = handled == 1;
      std::fprintf(stderr, graceful ? "Stopping after the group in hand (Ctrl-C again to stop now)...\n"
                                    : "Stopping now...\n");
      threads.RequestStop(thread_number::header_download, graceful);
    }
    // Progress within a long group.
    TNewsGroup* current = controller.CurrentGroup();
    if (current != shownGroup) {
      shownGroup = current;
      lastProgress = TickCount();
    } else if (current && TickElapsed(lastProgress, TickCount()) >= 5000) {
      lastProgress = TickCount();
      std::printf("%s: %" PRId64 " parts held...\n", EscapeControlChars(current->Name()).c_str(),
                  current->Headers().PartsHeld());
      std::fflush(stdout);
    }
  }
  threads.RequestStop(thread_number::header_download, false);
  core.loader->WaitForSaves();
  // The controller's log lines reach the page as posted work: the last ones
  // (the reason a group failed) are still queued when the pass ends.
  session.loop.ProcessPending();
  page.SetObserver(nullptr);

  std::lock_guard guard(totals.mutex);
  if (totals.connectionFailed) {
    std::fprintf(stderr, "Error: could not connect to %s or the server refused the account: %s\n",
                 EscapeControlChars(core.config->hostname).c_str(),
                 EscapeControlChars(totals.connectionStatus).c_str());
    return kExitConnection;
  }
  std::fprintf(stderr, "%d groups updated, %" PRId64 " new parts%s\n", totals.groups - totals.failed,
               totals.newParts,
               totals.failed ? (", " + std::to_string(totals.failed) + " failed").c_str() : "");
  return totals.failed ? kExitFailed : kExitOk;
}

}  // namespace

QUILLET_CLI_COMMAND("headers", "headers [--verbose]", "update the headers of every enabled group, then exit",
                    RunHeaders);

}  // namespace quillet::cli
