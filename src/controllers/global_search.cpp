#include "controllers/global_search.h"

#include "queue/header_queue.h"
#include "store/header_manager.h"
#include "store/news_group.h"

namespace quillet {

class TGlobalSearch::TSearchThread final : public TThread {
 public:
  explicit TSearchThread(TGlobalSearch& search) : search_(search) {}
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
  if (running_.exchange(true)) return false;
  if (thread_) thread_->TerminateAndWait();
  thread_ = std::make_unique<TSearchThread>(*this);
  thread_->Start();
  return true;
}

void TGlobalSearch::Wait() {
  if (thread_) thread_->TerminateAndWait();
}

void TGlobalSearch::Run() {
  running_ = true;
  FreeList(results_);
  results_ = THeaderList();
  const std::vector<TNewsGroup*> groups = groups_.Groups();
  std::vector<THeaderList> found;
  size_t total = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    TNewsGroup* g = groups[i];
    filter.sinceArticle = g->pointerAtLoad;
    THeaderList list;
    TakeSnapshot(g->Headers(), filter, list);
    if (list.Count() >= 1) {
      list.group = g;
      total += list.records.size();
      found.push_back(std::move(list));
    }
    if (windows_ && progressWnd_ != kNoWnd) {
      windows_->Post(progressWnd_, progressMsg_, static_cast<TWParam>((i + 1) * 100 / groups.size()),
                    ToLParam(this));
    }
  }
  results_.records.reserve(total);
  results_.groups.reserve(total);
  results_.numbers.reserve(total);
  for (THeaderList& list : found) {
    for (size_t r = 0; r < list.records.size(); ++r) {
      results_.records.push_back(list.records[r]);
      results_.groups.push_back(list.group);
      if (r < list.numbers.size()) results_.numbers.push_back(list.numbers[r]);
    }
    FreeList(list);
  }
  if (results_.numbers.size() != results_.records.size()) results_.numbers.clear();
  SortList(filter.sortMode, filter.ascending, results_);
  running_ = false;
  if (windows_ && progressWnd_ != kNoWnd) windows_->Post(progressWnd_, doneMsg_, 0, 0);
}

void TGlobalSearch::SortBy(int tag) {
  if (running_.load() || tag < 0) return;
  if (tag == filter.sortMode) {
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
  return added < 0 ? 0 : added;
}

}  // namespace quillet
