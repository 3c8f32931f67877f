// quillet-cli list GROUP [options] | pick GROUP ROW...|--all [options]
// The article chooser without a window: the rows of a group's header store
// that pass the filter, sorted (the same column texts and counts line as the
// chooser), and picking listed rows into the download queue. Rows are
// numbered from 1 in the order shown; pick takes the same filter options as
// list, so the numbers name the same rows. Exit status 0 on success, 1 when
// the group is not subscribed, the pick was cancelled or the queue could not
// be saved, 2 for a usage error.
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/cli_ui.h"
#include "cli/command.h"
#include "common/configuration.h"
#include "common/ps_table.h"
#include "controllers/chooser_session.h"
#include "platform/terminal_text.h"
#include "queue/header_queue.h"
#include "store/header_list.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace quillet::cli {
namespace {

// This one string is shared by the usage messages of list and pick, so both show the same options.
constexpr const char* kListOptions =
    "[--age N|NAME] [--search TEXT] [--sort number|subject|author|size|status|ext] [--desc]\n"
    "       [--min-size BYTES] [--max-size BYTES] [--hide-incomplete]";

// Defaults: age mode 0, sort by number ascending, no search text, and minSize and maxSize set to
// -1 unless an option sets them.
struct TListOptions {
  std::string group;
  int ageMode = 0;
  std::string search;
  int sort = kSortNumber;
  bool descending = false;
  int64_t minSize = -1;
  int64_t maxSize = -1;
  bool hideIncomplete = false;
  // pick only
  std::vector<int32_t> rows;  // 1-based, as listed
  bool all = false;
  bool top = false;
};

// The parse accepts a base-10, non-negative value that strtoll reads to the end of the string.
// "12" passes, while "", "12k", "-3" and an out-of-range value (errno set) fail. On failure, value
// is left untouched.
bool ParseNumber(const std::string& text, int64_t& value) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < 0) return false;
  value = v;
  return true;
}

int ParseAge(const std::string& text) {
  int64_t n = 0;
  // A number is taken as the age mode index, and one at or above kAgeModeCount gives -1 without
  // trying the names. Otherwise the word is matched case-insensitively against AgeModeName.
  if (ParseNumber(text, n)) return n < kAgeModeCount ? static_cast<int>(n) : -1;
  for (int i = 0; i < kAgeModeCount; ++i) {
    if (strcasecmp(text.c_str(), AgeModeName(i)) == 0) return i;
  }
  return -1;
}

int ParseSort(const std::string& text) {
  static const std::pair<const char*, int> kNames[] = {{"number", kSortNumber}, {"subject", kSortSubject},
                                                       {"author", kSortAuthor}, {"size", kSortSize},
                                                       {"status", kSortStatus}, {"ext", kSortExtension}};
  for (const auto& [name, mode] : kNames) {
    if (strcasecmp(text.c_str(), name) == 0) return mode;
  }
  return -1;
}

// Reads the options of list (and, with pick set, of pick). False after a
// message on a usage error.
bool ParseListOptions(const std::vector<std::string>& words, bool pick, TListOptions& o) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // The value lambda takes the next word and advances i, so the loop skips it. When the option
    // is the last word, it prints an error and returns false.
    auto value = [&](std::string& out) {
      if (i + 1 >= words.size()) {
        std::fprintf(stderr, "Error: %s needs a value\n", w.c_str());
        return false;
      }
      out = words[++i];
      return true;
    };
    std::string v;
    if (w == "--age") {
      // The assignment inside the test stores the mode. A missing or unknown value both give the
      // error message.
      if (!value(v) || (o.ageMode = ParseAge(v)) < 0) {
        std::fprintf(stderr, "Error: --age takes 0-12 or a name such as \"today\" or \"1 week old\"\n");
        return false;
      }
    } else if (w == "--search") {
      if (!value(o.search)) return false;
    } else if (w == "--sort") {
      if (!value(v) || (o.sort = ParseSort(v)) < 0) {
        std::fprintf(stderr, "Error: --sort takes number, subject, author, size, status or ext\n");
        return false;
      }
    } else if (w == "--desc") {
      o.descending = true;
    } else if (w == "--min-size" || w == "--max-size") {
      int64_t n = 0;
      if (!value(v) || !ParseNumber(v, n)) {
        std::fprintf(stderr, "Error: %s takes a number of bytes\n", w.c_str());
        return false;
      }
      (w == "--min-size" ? o.minSize : o.maxSize) = n;
    } else if (w == "--hide-incomplete") {
      o.hideIncomplete = true;
    } else if (pick && w == "--all") {
      o.all = true;
    } else if (pick && w == "--top") {
      o.top = true;
    } else if (!w.empty() && w[0] == '-') {
      std::fprintf(stderr, "Error: unknown option %s\n", w.c_str());
      return false;
    } else if (o.group.empty()) {
      o.group = w;
    } else if (pick) {
      int64_t row = 0;
      // A row must be a number from 1 to INT32_MAX, so it fits the int32_t row list.
      if (!ParseNumber(w, row) || row < 1 || row > INT32_MAX) {
        std::fprintf(stderr, "Error: \"%s\" is not a row number\n", w.c_str());
        return false;
      }
      o.rows.push_back(static_cast<int32_t>(row));
    } else {
      std::fprintf(stderr, "Error: unexpected argument %s\n", w.c_str());
      return false;
    }
  }
  // A missing group returns false without a message of its own. The caller prints the usage line.
  if (o.group.empty()) return false;
  // pick needs exactly one of the two forms. Rows together with --all, or neither, make o.all
  // equal to !o.rows.empty(), and both cases fail.
  if (pick && o.all == !o.rows.empty()) {
    std::fprintf(stderr, "Error: give the rows to pick or --all\n");
    return false;
  }
  return true;
}

// The group's store filled from its header file, and the chooser's list of it.
TNewsGroup* BuildList(TCoreContext& core, const TListOptions& o, THeaderList& list) {
  TNewsGroup* g = core.groups->FindByName(o.group);
  if (!g) {
    std::fprintf(stderr, "Error: not subscribed to %s\n", o.group.c_str());
    return nullptr;
  }
  // A damaged or unreadable header file gives only a warning. The list is built from the records
  // that were read.
  const THeaderLoadResult loaded = g->Headers().Load();
  if (loaded.status == THeaderLoadStatus::Damaged || loaded.status == THeaderLoadStatus::ReadError) {
    std::fprintf(stderr, "Warning: the header file of %s is damaged; %" PRId64 " records were read\n",
                 g->Name().c_str(), loaded.records);
  }
  // The options are copied into the chooser's choice before Open. BuildNow then returns the
  // filtered, sorted list, so list and pick build the same rows from the same options.
  TChooserSession chooser(core);
  TChooserChoice& c = chooser.Choice();
  c.sortMode = o.sort;
  c.descending = o.descending;
  c.ageMode = o.ageMode;
  c.minSize = o.minSize;
  c.maxSize = o.maxSize;
  c.hideIncomplete = o.hideIncomplete;
  c.searchText = o.search;
  chooser.Open(g);
  list = chooser.BuildNow();
  return g;
}

int RunList(const TCliArgs& args) {
  TListOptions o;
  if (!ParseListOptions(args.words, false, o)) {
    std::fprintf(stderr, "Usage: %s list GROUP %s\n", args.program.c_str(), kListOptions);
    return kExitUsage;
  }
  TCliSession session(args, TDataAccess::kReadOnly);
  TCoreContext& core = *session.core;
  THeaderList list;
  TNewsGroup* g = BuildList(core, o, list);
  if (!g) return kExitFailed;
  const TPSTable& strings = *core.strings;
  // The order of the columns fixes the indexes of row.texts below: texts[0] is the number and
  // texts[6] is the status.
  const int columns[] = {kColNumber, kColExtension, kColSubject, kColAuthor, kColSizeKb, kColParts, kColStatus};
  std::printf("%6s %12s %-6s %-60s %-30s %9s %9s %s\n", "ROW", "NUMBER", "EXT", "SUBJECT", "AUTHOR", "KB",
              "PARTS", "STATUS");
  for (int32_t i = 0; i < list.Count(); ++i) {
    // Row i is printed as i+1, which is the number pick turns back into an index with row - 1.
    THeaderRow row = FillRow(*list.records[static_cast<size_t>(i)], columns, g, strings);
    // Extension, subject and author come from header data, so they are escaped. Number, size,
    // parts and status are passed through as they are.
    std::printf("%6d %12s %-6s %-60s %-30s %9s %9s %s\n", i + 1, row.texts[0].c_str(),
                EscapeControlChars(row.texts[1]).c_str(), EscapeControlChars(row.texts[2]).c_str(),
                EscapeControlChars(row.texts[3]).c_str(), row.texts[4].c_str(), row.texts[5].c_str(),
                row.texts[6].c_str());
  }
  std::printf("%s\n", CountsLine(list).c_str());
  return kExitOk;
}

int RunPick(const TCliArgs& args) {
  std::vector<std::string> words = args.words;
  TCliUi ui;
  TListOptions o;
  // TakeAnswerOptions is given a copy of the words and takes the --yes/--no answers before
  // ParseListOptions reads the rest, which would otherwise reject them as unknown options.
  if (!ui.TakeAnswerOptions(words) || !ParseListOptions(words, true, o)) {
    std::fprintf(stderr, "Usage: %s pick GROUP ROW...|--all [--top] [--yes|--no] %s\n", args.program.c_str(),
                 kListOptions);
    return kExitUsage;
  }
  TCliSession session(args, TDataAccess::kOwner);
  if (!OwnDataFolder(session)) return kExitBusy;
  TCoreContext& core = *session.core;
  // The core gets the answer-taking ui, so questions raised while picking and queuing go to it.
  core.SetUserInterface(&ui);
  THeaderList list;
  TNewsGroup* g = BuildList(core, o, list);
  if (!g) return kExitFailed;
  TViewSelection view;
  view.rowCount = list.Count();
  // --all selects every row index from 0 to Count()-1.
  if (o.all) {
    for (int32_t i = 0; i < list.Count(); ++i) view.selectedRows.push_back(i);
  }
  for (int32_t row : o.rows) {
    // A row past the end is a usage error. For example, row 7 of a 5-row list exits 2.
    if (row > list.Count()) {
      std::fprintf(stderr, "Error: row %d is not listed (the list has %d rows)\n", row, list.Count());
      return kExitUsage;
    }
    view.selectedRows.push_back(row - 1);
  }
  // Only --all on an empty list reaches this point, since a listed row would have been rejected
  // above. It exits 0 with nothing queued.
  if (view.selectedRows.empty()) {
    std::printf("Nothing to pick: the list is empty\n");
    return kExitOk;
  }
  THeaderList picked;
  GetSelection(view, list, &picked, &ui);
  std::vector<bool> wasQueued;
  // Each record's InQueue flag is recorded before AddHeaders, so the report below can tell
  // "Already queued" apart from records this call added.
  for (THeaderRec* rec : picked.records) wasQueued.push_back(TestFlags(*rec, header_flag::InQueue));
  uint32_t flags = o.top ? kAddAtTop : 0;
  if (core.config->warnIncomplete) flags |= kAddWarnIncomplete;
  // --top adds kAddAtTop, and the warnIncomplete setting adds kAddWarnIncomplete. A negative
  // result from AddHeaders means the add was cancelled.
  const int added = core.queue->AddHeaders(picked.records, {}, g, flags);
  if (added < 0) {
    std::printf("Cancelled: nothing was queued\n");
    return kExitFailed;
  }
  for (size_t i = 0; i < picked.records.size(); ++i) {
    const THeaderRec* rec = picked.records[i];
    // A record that was not queued before is reported as "Queued:" when IndexOf now finds it in
    // the queue, and as "Left out:" otherwise.
    const char* what = wasQueued[i] ? "Already queued:" : core.queue->IndexOf(rec) >= 0 ? "Queued:" : "Left out:";
    std::printf("%s %s\n", what, EscapeControlChars(core.strings->TextView(rec->subject)).c_str());
  }
  std::printf("%d of %d files queued; the queue holds %d\n", added, picked.Count(), core.queue->Count());
  // A failed save gives exit 1 even though the records were added to the queue held in memory.
  if (!core.queue->Save(false)) {
    std::fprintf(stderr, "Error: the queue could not be saved to %s\n", core.queue->FilePath().c_str());
    return kExitFailed;
  }
  return kExitOk;
}

// list and pick share the list options, so the row numbers printed by list name the same rows for
// pick.
QUILLET_CLI_COMMAND("list", "list GROUP [--age N] [--search TEXT] [--sort COLUMN] [--desc] [--min-size B] ...",
                    "the chooser's rows of a group: filtered, sorted, with the counts line", RunList);
QUILLET_CLI_COMMAND("pick", "pick GROUP ROW...|--all [--top] [--yes|--no] [list options]",
                    "queue listed rows of a group for download", RunPick);

}  // namespace
}  // namespace quillet::cli
