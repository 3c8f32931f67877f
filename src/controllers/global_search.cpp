/*
 * Runs a search over the header stores of all groups on a worker thread, held through
 * TSearchThread, whose body calls back into Run. Run splits the filter into its search text and
 * its other rules. SearchStore then scans each store in chunks: it collects text matches while
 * holding the string table reader, and tests the other rules after the reader is released. Matches
 * build up in results_ and are sorted at the end. Progress and completion are posted to a window
 * when one was set. SortBy and PickIntoQueue do nothing while running_ is set.
 */
#include "controllers/global_search.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/no_case_search.h"
#include "common/ps_table.h"
#include "queue/header_queue.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace quillet {

class TGlobalSearch::TSearchThread final : public TThread {
 public:
  explicit TSearchThread(TGlobalSearch& search) : search_(search) {}
  // The thread is joined before it is destroyed, so Run never outlives the search object it refers
  // to.
  ~TSearchThread() override { TerminateAndWait(); }

 protected:
  void Execute() override { search_.Run(); }

 private:
  TGlobalSearch& search_;
};

TGlobalSearch::TGlobalSearch(TNewsGroups& groups) : groups_(groups) {
  filter.sortMode = kSortGroup;
  filter.ascending = 1;
  filter.hideHistoryOnly = true;
}

// Waiting here keeps a running thread from touching results_ after the object is gone.
TGlobalSearch::~TGlobalSearch() {
  Wait();
}

void TGlobalSearch::SetProgress(TWindowTable* windows, TWnd window, uint32_t progressMsg, uint32_t doneMsg) {
  windows_ = windows;
  progressWnd_ = window;
  progressMsg_ = progressMsg;
  doneMsg_ = doneMsg;
}

bool TGlobalSearch::Start() {
  // exchange lets only one of two racing Start calls through; the second sees true and returns
  // false.
  if (running_.exchange(true)) return false;
  cancelled_ = false;
  // A thread object left from an earlier search is joined before it is replaced.
  if (thread_) thread_->TerminateAndWait();
  thread_ = std::make_unique<TSearchThread>(*this);
  thread_->Start();
  return true;
}

void TGlobalSearch::Wait() {
  if (thread_) thread_->TerminateAndWait();
}

void TGlobalSearch::Run() {
  // Set again so that Run called directly on the caller's thread also counts as running.
  running_ = true;
  FreeList(results_);
  results_ = THeaderList();
  // The text test runs first, on every record; the other rules only on the
  // records whose text matched.
  THeaderFilter rest = filter;
  // The text is moved out of the copy only, so filter.searchText stays for the next search.
  const std::string text = std::move(rest.searchText);
  rest.searchText.clear();
  StampFilterTime(rest);
  std::vector<THeaderRec*> matched;
  matched.reserve(kTextChunk);
  const std::vector<TNewsGroup*> groups = groups_.Groups();
  for (size_t i = 0; i < groups.size(); ++i) {
    TNewsGroup* g = groups[i];
    rest.sinceArticle = g->pointerAtLoad;
    if (cancelled_.load() || !SearchStore(*g, text, rest, matched)) break;
    if (windows_ && progressWnd_ != kNoWnd) {
      // The percent counts finished groups: with 4 groups, 1*100/4 = 25 is posted after the first.
      windows_->Post(progressWnd_, progressMsg_, TPercentValue{static_cast<int32_t>((i + 1) * 100 / groups.size())});
    }
  }
  if (cancelled_.load()) {
    // A cancelled search shows nothing rather than a part of the groups.
    FreeList(results_);
    results_ = THeaderList();
  }
  // Also reached after a cancel, where the list is empty.
  SortList(filter.sortMode, filter.ascending, results_);
  running_ = false;
  if (windows_ && progressWnd_ != kNoWnd) windows_->Post(progressWnd_, doneMsg_);
}

bool TGlobalSearch::SearchStore(TNewsGroup& group, std::string_view text, THeaderFilter& rest,
                                std::vector<THeaderRec*>& matched) {
  THeaderManager& store = group.Headers();
  TPSTable& strings = store.Strings();
  auto lock = store.LockRecords();
  const auto flat = store.FlatArray(lock);
  // Chunking bounds how long the string table is held: with 10000 records and kTextChunk 4096, the
  // chunks are 0..4095, 4096..8191 and 8192..9999.
  for (size_t begin = 0; begin < flat.size(); begin += kTextChunk) {
    if (cancelled_.load()) return false;
    const size_t end = std::min(flat.size(), begin + kTextChunk);
    matched.clear();
    {
      // The texts are read in place under one hold of the table lock per
      // chunk; nothing is copied.
      TPSTable::TReader reader(strings);
      for (size_t r = begin; r < end; ++r) {
        THeaderRec* rec = flat[r];
        // When the filter hides history-only records, they are dropped before any text is read.
        if (rest.hideHistoryOnly && TestFlagsEqual(*rec, header_flag::kOrigin, header_flag::FromHistory)) continue;
        if (ContainsNoCase(reader.TextView(rec->subject), text) ||
            ContainsNoCase(reader.TextView(rec->author), text)) {
          matched.push_back(rec);
        }
      }
    }
    // Runs after the reader's scope has ended; PassesFilter is given the string table itself.
    for (THeaderRec* rec : matched) {
      if (!PassesFilter(*rec, rest, strings)) continue;
      results_.records.push_back(rec);
      results_.groups.push_back(&group);
      results_.numbers.push_back(RecordNumber(*rec));
    }
  }
  // A cancel seen only after the last chunk still returns false, so Run stops before the next
  // group.
  return !cancelled_.load();
}

void TGlobalSearch::SortBy(int tag) {
  if (running_.load() || tag < 0) return;
  if (tag == filter.sortMode) {
    // The same column flips the direction between 1 and -1; a new column starts ascending.
    filter.ascending = filter.ascending == 1 ? -1 : 1;
  } else {
    filter.sortMode = tag;
    filter.ascending = 1;
  }
  SortList(filter.sortMode, filter.ascending, results_);
}

int TGlobalSearch::PickIntoQueue(const TViewSelection& view, THeaderQueue& queue, TUserInterface* ui,
                                 uint32_t addFlags) {
  if (running_.load()) return 0;
  THeaderList picked;
  if (GetSelection(view, results_, &picked, ui) == 0) return 0;
  const int added = queue.AddHeaders(picked.records, picked.groups, nullptr, addFlags);
  // A negative count from AddHeaders is reported as nothing added.
  return added < 0 ? 0 : added;
}

}  // namespace quillet
