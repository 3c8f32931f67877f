// quillet-cli queue [move up|down|top|bottom ROW... | remove ROW... | redownload ROW...]
// quillet-cli history
// The download queue with its totals, the history, and the queue's view
// actions on rows (numbered from 1 as listed). Changes are saved at once.
// Exit status 0 on success, 1 when the queue could not be saved, 2 for a
// usage error.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/cli_ui.h"
#include "cli/command.h"
#include "common/ps_table.h"
#include "controllers/queue_ops.h"
#include "platform/terminal_text.h"
#include "queue/header_queue.h"
#include "queue/queue_actions.h"
#include "store/header_list.h"

namespace quillet::cli {
namespace {

void PrintList(THeaderQueue& list, bool withFile) {
  // The order of this array matches the headings and the t[0] to t[5] fields printed below.
  const int columns[] = {kColSubject, kColAuthor, kColSizeKb, kColParts, kColStatus, kColGroup};
  std::printf("%6s %-60s %-30s %9s %9s %-18s %s%s\n", "ROW", "SUBJECT", "AUTHOR", "KB", "PARTS", "STATUS", "GROUP",
              withFile ? "  FILE" : "");
  const int32_t count = list.Count();
  // The count is read once; the loop stops early at the first row that has no entry.
  for (int32_t i = 0; i < count; ++i) {
    TQueueEntryRef e = list.GetRefAt(i);
    if (!e) break;
    std::vector<std::string> t;
    for (int c : columns) t.push_back(EscapeControlChars(QueueColumnText(list, *e, c)));
    std::string file;
    // Only the history asks for the file column, that is, the path the file was written to.
    if (withFile) file = "  " + EscapeControlChars(ReceivedFilePath(list, *e));
    // The set's post-processing, when it went through one.
    if (const std::string post = QueueColumnText(list, *e, kColPostStatus); withFile && !post.empty())
      file += "  [post-processing: " + EscapeControlChars(post) + "]";
    // Rows print from 1, the numbers ParseRows accepts.
    std::printf("%6d %-60s %-30s %9s %9s %-18s %s%s\n", i + 1, t[0].c_str(), t[1].c_str(), t[2].c_str(),
                t[3].c_str(), t[4].c_str(), t[5].c_str(), file.c_str());
  }
}

void PrintTotals(THeaderQueue& list) {
  const TQueueTotals t = list.GetStats();
  // Failed bytes count as done along with downloaded ones: 2000 total, 1500 downloaded and 500
  // failed give 100%; an empty list prints 0% instead of dividing by zero.
  const int64_t percent = t.totalBytes > 0 ? (t.downloadedBytes + t.errorBytes) * 100 / t.totalBytes : 0;
  std::printf("%d files, %" PRId64 " KB; %" PRId64 " KB downloaded, %" PRId64 " KB failed (%" PRId64 "%%)\n",
              list.Count(), t.totalBytes / 1024, t.downloadedBytes / 1024, t.errorBytes / 1024, percent);
}

// Rows (1-based) into a view selection of the list; false after a message.
bool ParseRows(const std::vector<std::string>& words, size_t first, int32_t count, TViewSelection& view) {
  // rowCount is set even when parsing fails below.
  view.rowCount = count;
  for (size_t i = first; i < words.size(); ++i) {
    char* end = nullptr;
    const long long row = std::strtoll(words[i].c_str(), &end, 10);
    // "3a" fails the end check; "0" and any number above count are out of range, e.g. 5 for a list
    // of 4 rows.
    if (words[i].empty() || *end != '\0' || row < 1 || row > count) {
      std::fprintf(stderr, "Error: \"%s\" is not a row of the list (1-%d)\n", words[i].c_str(), count);
      return false;
    }
    // Rows are stored 0-based, in the order given, with any repeats kept.
    view.selectedRows.push_back(static_cast<int32_t>(row - 1));
  }
  if (view.selectedRows.empty()) {
    std::fprintf(stderr, "Error: give the rows to change\n");
    return false;
  }
  // The focus goes to the first row given, not to the smallest.
  view.focusedRow = view.selectedRows.front();
  return true;
}

int Usage(const TCliArgs& args) {
  std::fprintf(stderr,
               "Usage: %s queue\n"
               "       %s queue move up|down|top|bottom ROW...\n"
               "       %s queue remove ROW...\n"
               "       %s queue redownload ROW...\n",
               args.program.c_str(), args.program.c_str(), args.program.c_str(), args.program.c_str());
  return kExitUsage;
}

int RunQueue(const TCliArgs& args) {
  const auto& w = args.words;
  // Listing only reads; a change needs the data folder to itself.
  TCliSession session(args, w.empty() ? TDataAccess::kReadOnly : TDataAccess::kOwner);
  if (!w.empty() && !OwnDataFolder(session)) return kExitBusy;
  TCoreContext& core = *session.core;
  TCliUi ui;
  core.SetUserInterface(&ui);
  THeaderQueue& queue = *core.queue;
  if (w.empty()) {
    PrintList(queue, false);
    PrintTotals(queue);
    return kExitOk;
  }
  TViewSelection view;
  if (w[0] == "move") {
    // The table maps each direction word to its move; any other word leaves how null.
    static const std::pair<const char*, TQueueMove> kMoves[] = {{"up", TQueueMove::Up},
                                                                {"down", TQueueMove::Down},
                                                                {"top", TQueueMove::ToTop},
                                                                {"bottom", TQueueMove::ToBottom}};
    const TQueueMove* how = nullptr;
    for (const auto& [name, move] : kMoves)
      if (w.size() >= 2 && w[1] == name) how = &move;
    // A failed ParseRows prints its own error, and then the usage is printed as well.
    if (how == nullptr || !ParseRows(w, 2, queue.Count(), view)) return Usage(args);
    // When no row moved, the command exits 1 and the queue is not saved.
    if (MoveQueueRows(queue, view, *how).moved == 0) return kExitFailed;
  } else if (w[0] == "remove" || w[0] == "redownload") {
    if (!ParseRows(w, 1, queue.Count(), view)) return Usage(args);
    // Both actions return how many rows they changed; zero gives exit status 1 with nothing saved.
    const int changed = w[0] == "remove" ? RemoveQueueRows(queue, view) : RedownloadQueueRows(queue, view);
    if (changed == 0) return kExitFailed;
  } else {
    return Usage(args);
  }
  // Saving happens only after a change, so the listing path never writes the queue.
  if (!queue.Save(false)) {
    std::fprintf(stderr, "Error: the queue could not be saved to %s\n", queue.FilePath().c_str());
    return kExitFailed;
  }
  // The list is printed again so that the new row numbers are shown.
  PrintList(queue, false);
  PrintTotals(queue);
  return kExitOk;
}

int RunHistory(const TCliArgs& args) {
  // The history takes no arguments; any word prints its usage.
  if (!args.words.empty()) {
    return PrintUsage(args, "history");
  }
  TCliSession session(args, TDataAccess::kReadOnly);
  // The history is listed with the file column and its post-processing status.
  PrintList(*session.core->history, true);
  std::printf("%d files\n", session.core->history->Count());
  return kExitOk;
}

QUILLET_CLI_COMMAND("queue", "queue [move up|down|top|bottom ROW... | remove ROW... | redownload ROW...]",
                    "the download queue with its totals; reorder, remove or re-arm rows", RunQueue);
QUILLET_CLI_COMMAND("history", "history", "the files downloaded so far, with where they were written", RunHistory);

}  // namespace
}  // namespace quillet::cli
