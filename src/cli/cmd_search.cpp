// quillet-cli search TEXT [--groups G,...] [--pick ROW...]
// The multi-group search without a window: the chooser's query for TEXT over
// the downloaded headers of every group of the list (or only the named
// ones), nothing sent to the server. Prints the hits sorted by group, one
// numbered row each with its group; --pick queues the given rows (numbered
// as printed) into the download queue. Exit status 0 on success, 1 when a
// row to pick is not listed, 2 for a usage error.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/cli_ui.h"
#include "cli/command.h"
#include "controllers/global_search.h"
#include "platform/terminal_text.h"
#include "platform/user_interface.h"
#include "queue/header_queue.h"
#include "store/header_loader.h"
#include "store/header_manager.h"
#include "store/news_group.h"

namespace quillet::cli {
namespace {

constexpr const char* kUsage = "search TEXT [--groups G,...] [--pick ROW...]";

int RunSearch(const TCliArgs& args) {
  std::string text, groupList;
  bool pick = false;
  std::vector<int32_t> rows;
  const auto& w = args.words;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == "--groups" && i + 1 < w.size()) {
      groupList = w[++i];
    } else if (w[i] == "--pick") {
      pick = true;
    } else if (pick) {
      char* end = nullptr;
      const long r = std::strtol(w[i].c_str(), &end, 10);
      if (*end != '\0' || r < 1) {
        std::fprintf(stderr, "Error: \"%s\" is not a row number\n", EscapeControlChars(w[i]).c_str());
        return kExitUsage;
      }
      rows.push_back(static_cast<int32_t>(r));
    } else if (text.empty() && !w[i].starts_with("--")) {
      text = w[i];
    } else {
      return PrintUsage(args, kUsage);
    }
  }
  if (text.empty() || (pick && rows.empty())) {
    return PrintUsage(args, kUsage);
  }
  TCliSession session(args, pick ? TDataAccess::kOwner : TDataAccess::kReadOnly);
  if (pick && !OwnDataFolder(session)) return kExitBusy;
  TCoreContext& core = *session.core;
  // Only the named groups take part: the others are searched with an empty
  // store.
  std::vector<std::string> only;
  std::stringstream ss(groupList);
  for (std::string g; std::getline(ss, g, ',');) {
    if (!g.empty()) only.push_back(g);
  }
  for (const std::string& g : only) {
    if (!core.groups->FindByName(g)) {
      std::fprintf(stderr, "Error: not subscribed to %s\n", EscapeControlChars(g).c_str());
      return kExitUsage;
    }
  }
  for (TNewsGroup* g : core.groups->Groups()) {
    bool wanted = only.empty();
    for (const std::string& name : only) wanted = wanted || core.groups->FindByName(name) == g;
    if (wanted) g->Headers().Load();
  }
  TGlobalSearch search(*core.groups);
  for (char c : text) search.filter.searchText += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  search.Run();
  const THeaderList& hits = search.Results();
  const TPSTable& strings = *core.strings;
  for (int32_t i = 0; i < hits.Count(); ++i) {
    const THeaderRec& rec = *hits.records[static_cast<size_t>(i)];
    const TNewsGroup* g = hits.groups[static_cast<size_t>(i)];
    std::printf("%6d %-30s %12s %-60s %-30s %9s %9s %s\n", i + 1, EscapeControlChars(g->Name()).c_str(),
                ColumnText(rec, kColNumber, g, strings).c_str(),
                EscapeControlChars(ColumnText(rec, kColSubject, g, strings)).c_str(),
                EscapeControlChars(ColumnText(rec, kColAuthor, g, strings)).c_str(),
                ColumnText(rec, kColSizeKb, g, strings).c_str(), ColumnText(rec, kColParts, g, strings).c_str(),
                ColumnText(rec, kColStatus, g, strings).c_str());
  }
  if (hits.Count() == 0) std::printf("No articles match filter specification\n");
  if (!pick) return kExitOk;

  TViewSelection view;
  view.rowCount = hits.Count();
  for (int32_t r : rows) {
    if (r > hits.Count()) {
      std::fprintf(stderr, "Error: row %d is not listed (the search found %d)\n", r, hits.Count());
      return kExitFailed;
    }
    view.selectedRows.push_back(r - 1);
  }
  TCliUi ui;
  const int added = search.PickIntoQueue(view, *core.queue, &ui, 0);
  core.SaveQueues();
  std::printf("%d files queued\n", added);
  return kExitOk;
}

}  // namespace

QUILLET_CLI_COMMAND("search", kUsage, "search the headers of every group and pick hits into the queue",
                    RunSearch);

}  // namespace quillet::cli
