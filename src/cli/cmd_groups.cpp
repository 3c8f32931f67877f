// quillet-cli groups | subscribe NAME... | unsubscribe NAME... |
//             grouplist [--refresh] [--filter MODE] [PATTERN]
// The subscribed groups and the server's group directory. Exit status 0 on
// success, 1 when a group named is not valid or not subscribed or the group
// list could not be fetched, 2 for a usage error, 3 when the server could not
// be reached or refused the account.
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/command.h"
#include "common/configuration.h"
#include "engine/task_master.h"
#include "platform/terminal_text.h"
#include "store/header_loader.h"
#include "store/header_manager.h"
#include "store/news_group.h"
#include "store/newsrc.h"

namespace quillet::cli {
namespace {

// The command takes no arguments, so any word gives the usage message. The session is opened
// read-only because the command only reports.
int RunGroups(const TCliArgs& args) {
  if (!args.words.empty()) {
    return PrintUsage(args, "groups");
  }
  TCliSession session(args, TDataAccess::kReadOnly);
  TCoreContext& core = *session.core;
  const auto groups = core.groups->Groups();
  // Having no subscribed groups is not an error: a hint goes to stderr and the exit status stays
  // 0.
  if (groups.empty()) {
    std::fprintf(stderr, "No groups subscribed. Subscribe with: %s subscribe NAME\n", args.program.c_str());
    return kExitOk;
  }
  // The header counts come from the header files.
  core.LoadAllHeaders();
  // Printing waits until the loads started by LoadAllHeaders have finished, so the PARTS and FILES
  // columns are read from finished loads.
  core.loader->WaitForLoads();
  std::printf("%-40s %-8s %12s %12s %10s %10s %7s\n", "NAME", "STATUS", "FIRST", "LAST", "PARTS", "FILES",
              "HEADERS");
  for (TNewsGroup* g : groups) {
    const THeaderManager& h = g->Headers();
    // The HEADERS column shows "reload" while a reload is requested for the group, and otherwise
    // the loaded percentage, such as "100%".
    std::string loaded = g->reloadRequested.load() ? "reload" : std::to_string(g->LoadedPercent()) + "%";
    // The group name passes through EscapeControlChars, so control characters in it are shown
    // escaped. The four counters are 64-bit, so they are printed with PRId64.
    std::printf("%-40s %-8s %12" PRId64 " %12" PRId64 " %10" PRId64 " %10" PRId64 " %7s\n",
                EscapeControlChars(g->Name()).c_str(), g->StatusText(), g->firstArt.load(), g->lastArt.load(),
                h.PartsHeld(), h.RecordCount(), loaded.c_str());
  }
  return kExitOk;
}

// Each NAME is handled on its own. A rejected name sets the exit status to 1, but the other names
// are still subscribed, and the list is saved once after the loop.
int RunSubscribe(const TCliArgs& args) {
  if (args.words.empty()) {
    return PrintUsage(args, "subscribe NAME...");
  }
  TCliSession session(args, TDataAccess::kOwner);
  // Subscribing changes the data folder, so the session must own it. When OwnDataFolder fails, the
  // command returns kExitBusy before anything is changed.
  if (!OwnDataFolder(session)) return kExitBusy;
  TCoreContext& core = *session.core;
  int status = kExitOk;
  for (const std::string& name : args.words) {
    // A group that is already subscribed is reported and skipped without an error. This also
    // covers a name given twice: its second occurrence finds the group that the first one added.
    if (TNewsGroup* existing = core.groups->FindByName(name)) {
      std::printf("Already subscribed to %s\n", existing->Name().c_str());
      continue;
    }
    // AddGroup returns null for a name it rejects. That name sets kExitFailed and the loop moves
    // on.
    TNewsGroup* g = core.groups->AddGroup(name);
    if (!g) {
      std::fprintf(stderr, "Error: \"%s\" is not a valid newsgroup name\n", EscapeControlChars(name).c_str());
      status = kExitFailed;
      continue;
    }
    std::printf("Subscribed to %s (id %d)\n", g->Name().c_str(), g->Id());
    // The note appears only when a server list has been downloaded (TotalCount above 0) and it
    // classifies the name as 0. With no list downloaded, nothing is checked.
    if (core.newsrc->TotalCount() > 0 && core.newsrc->Classification(g->Name()) == 0) {
      std::fprintf(stderr, "Note: %s is not in the server's group list (%s grouplist --refresh fetches it)\n",
                   g->Name().c_str(), args.program.c_str());
    }
  }
  // Save runs even when some names failed, so the valid subscriptions from the same call are kept.
  // A failed save replaces the per-name status with kExitFailed.
  if (!core.groups->Save()) {
    std::fprintf(stderr, "Error: the group list could not be saved\n");
    return kExitFailed;
  }
  return status;
}

// All names are looked up first, and the groups that were found are removed together in one
// RemoveGroups call. An unknown name sets the status to 1 but does not stop the others.
int RunUnsubscribe(const TCliArgs& args) {
  if (args.words.empty()) {
    return PrintUsage(args, "unsubscribe NAME...");
  }
  TCliSession session(args, TDataAccess::kOwner);
  if (!OwnDataFolder(session)) return kExitBusy;
  TCoreContext& core = *session.core;
  int status = kExitOk;
  std::vector<TNewsGroup*> remove;
  for (const std::string& name : args.words) {
    TNewsGroup* g = core.groups->FindByName(name);
    if (!g) {
      std::fprintf(stderr, "Error: not subscribed to %s\n", EscapeControlChars(name).c_str());
      status = kExitFailed;
      continue;
    }
    remove.push_back(g);
  }
  core.groups->RemoveGroups(remove);
  for (TNewsGroup* g : remove) {
    std::printf("Unsubscribed from %s (its header file was deleted)\n", g->Name().c_str());
  }
  return status;
}

// A filter mode by number (0-10) or by name.
int ParseFilter(const std::string& text) {
  // The index into kNames is the filter mode number, so "movies" and "3" both give 3. The table
  // has kFilterModeCount entries in mode order.
  static const char* const kNames[kFilterModeCount] = {
      "all",   "binary",   "pictures", "movies", "adult-pictures", "adult-movies",
      "music", "software", "ebooks",   "games",  "other"};
  for (int i = 0; i < kFilterModeCount; ++i) {
    // Names match without regard to case, so "Movies" matches. Numbers match only in the exact
    // form std::to_string produces, so "03" matches nothing and the result is -1.
    if (strcasecmp(text.c_str(), kNames[i]) == 0 || text == std::to_string(i)) return i;
  }
  // -1 marks an unknown mode, and RunGroupList turns it into a usage error.
  return -1;
}

// Downloads the server's group directory into the session's TNewsRc.
int RefreshGroupList(TCliSession& session) {
  TCoreContext& core = *session.core;
  if (!ServerConfigured(core)) return kExitUsage;
  core.StartWorkers();
  TTask record;
  // The task record is set up for the get_newsrc operation and given a done semaphore, which
  // WaitTaskDone polls. Its listSink points at the session's newsrc, so the downloaded directory
  // ends up there.
  core.tasks->InitTask(record, kNoWnd, 0, task_op::get_newsrc, nullptr);
  TTaskMaster::CreateDoneSemaphore(record);
  record.listSink = core.newsrc.get();
  TTask* task = core.tasks->SubmitTask(record);
  std::fprintf(stderr, "Starting Newsrc Download...\n");
  int shown = -1;
  bool done = false;
  while (!done) {
    // Each round runs the session loop, polling WaitTaskDone with a zero wait. The loop keeps
    // serving events while the task runs, and the progress count is printed again only when it
    // changes.
    done = session.loop.RunUntil([&] { return TTaskMaster::WaitTaskDone(task, 0); }, 1000);
    const int progress = task->progress;
    if (progress != shown) {
      std::fprintf(stderr, "Groups Downloaded: %d\n", progress);
      shown = progress;
    }
  }
  // The status and the status text are copied before FreeTask, so nothing reads the task after it
  // is freed.
  const int32_t status = task->status;
  const std::string line = FormatTaskStatus(*task);
  core.tasks->FreeTask(task);
  if (status < 0) {
    std::fprintf(stderr, "Error: the group list could not be fetched from %s: %s\n",
                 EscapeControlChars(core.config->hostname).c_str(), EscapeControlChars(line).c_str());
    // A negative status is a failure. Connection failures give exit 3 and any other failure gives
    // exit 1.
    return IsConnectionFailure(status) ? kExitConnection : kExitFailed;
  }
  // Progress and totals go to stderr, so stdout carries only the listed group names.
  std::fprintf(stderr, "%d groups in the server's list\n", core.newsrc->TotalCount());
  return kExitOk;
}

int RunGroupList(const TCliArgs& args) {
  bool refresh = false;
  int filter = kFilterAll;
  std::string pattern;
  const auto& w = args.words;
  // Each flag is accepted with one dash or two. Any other word starting with a dash is a usage
  // error, and at most one plain word is taken as the pattern.
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == "--refresh" || w[i] == "-refresh") {
      refresh = true;
    } else if (w[i] == "--filter" || w[i] == "-filter") {
      // The assignment inside the test sets filter. A missing value and an unknown mode both end
      // in the usage message. On success, the ++i below skips the value word.
      if (i + 1 >= w.size() || (filter = ParseFilter(w[i + 1])) < 0) {
        std::fprintf(
            stderr,
            "%s grouplist: --filter takes all, binary, pictures, movies, adult-pictures, adult-movies, "
            "music, software, ebooks, games or other (or 0-10)\n",
            args.program.c_str());
        return kExitUsage;
      }
      ++i;
    } else if (!w[i].empty() && w[i][0] == '-') {
      std::fprintf(stderr, "Usage: %s grouplist [--refresh] [--filter MODE] [PATTERN]\n",
                   args.program.c_str());
      return kExitUsage;
    } else if (pattern.empty()) {
      pattern = w[i];
    } else {
      std::fprintf(stderr, "%s grouplist: one search pattern only\n", args.program.c_str());
      return kExitUsage;
    }
  }
  // Only --refresh asks for owner access and checks ownership. A plain listing opens the session
  // read-only.
  TCliSession session(args, refresh ? TDataAccess::kOwner : TDataAccess::kReadOnly);
  if (refresh && !OwnDataFolder(session)) return kExitBusy;
  TCoreContext& core = *session.core;
  if (refresh) {
    if (const int status = RefreshGroupList(session); status != kExitOk) return status;
  } else if (core.newsrc->TotalCount() == 0) {
    std::fprintf(stderr, "The server's group list has not been downloaded yet (%s grouplist --refresh)\n",
                 args.program.c_str());
    return kExitOk;
  }
  // The filter and the pattern are set on the newsrc before ViewNames, which returns the names
  // under that view.
  core.newsrc->SetFilter(filter);
  core.newsrc->SetPattern(pattern);
  const auto names = core.newsrc->ViewNames();
  for (const std::string& name : names) {
    const bool subscribed = core.groups->FindByName(name) != nullptr;
    // Names as the server listed them.
    std::printf("%s%s\n", EscapeControlChars(name).c_str(), subscribed ? "  (subscribed)" : "");
  }
  // The summary goes to stderr, for example "12 of 3400 groups (...)", and names the filter
  // through FilterModeCaption.
  std::fprintf(stderr, "%zu of %d groups (%s)\n", names.size(), core.newsrc->TotalCount(),
               std::string(FilterModeCaption(filter)).c_str());
  return kExitOk;
}

}  // namespace

// Each registration gives the command name, its usage line, a one-line summary and the function to
// run. The help command reads these same fields through CliCommands.
QUILLET_CLI_COMMAND("groups", "groups", "list the subscribed groups with their ranges and header counts",
                    RunGroups);
QUILLET_CLI_COMMAND("subscribe", "subscribe NAME...", "subscribe to newsgroups", RunSubscribe);
QUILLET_CLI_COMMAND("unsubscribe", "unsubscribe NAME...",
                    "unsubscribe from newsgroups and delete their headers", RunUnsubscribe);
QUILLET_CLI_COMMAND("grouplist", "grouplist [--refresh] [--filter MODE] [PATTERN]",
                    "the server's group list, optionally fetched fresh", RunGroupList);

}  // namespace quillet::cli
