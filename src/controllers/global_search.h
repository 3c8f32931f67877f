// TGlobalSearch: the chooser's filter run over the header stores of every
// group of the list at once, on a thread of its own. Each store's records
// are searched in place under its record lock: the search text (subject or
// author, without regard to case) first, the filter's other rules only on
// the records it matched. The merged result
// holds every matching record with its group, sorted by the filter's order
// (by group name at first). Nothing is sent to the server. A results window
// only draws Results() once the search has ended (Running() is false) and
// posts its "Pick" through PickIntoQueue.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/messages.h"
#include "platform/thread.h"
#include "store/header_list.h"

namespace quillet {

class THeaderQueue;
class TNewsGroup;
class TNewsGroups;
class TUserInterface;
struct THeaderRec;
struct TViewSelection;

class TGlobalSearch {
 public:
  explicit TGlobalSearch(TNewsGroups& groups);
  ~TGlobalSearch();
  TGlobalSearch(const TGlobalSearch&) = delete;
  TGlobalSearch& operator=(const TGlobalSearch&) = delete;

  // Query and sort settings: everything off but sort by group, ascending,
  // history-only files hidden.
  THeaderFilter filter;

  // Where progress (percent of groups searched) and the end are posted;
  // kNoWnd: nowhere.
  void SetProgress(TWindowTable* windows, TWnd window, uint32_t progressMsg = UM_SEARCH_PROGRESS,
                   uint32_t doneMsg = UM_SEARCH_DONE);

  // Starts the search thread; false (nothing done) while one runs.
  bool Start();
  // The search itself, on the calling thread (the thread's body).
  void Run();
  bool Running() const { return running_.load(); }
  // Asks a running search to stop: it ends at the next group or block of
  // records with an empty result, and its end is posted as usual.
  void Cancel() { cancelled_ = true; }
  // The last search was cancelled (cleared by Start).
  bool Cancelled() const { return cancelled_.load(); }
  // Waits for a running search.
  void Wait();

  // The merged result; read only while no search runs.
  const THeaderList& Results() const { return results_; }
  THeaderList& Results() { return results_; }
  // Sorting by a column: the same tag again flips the direction; ignored
  // while a search runs.
  void SortBy(int tag);
  // "Pick": the selected rows into the download queue (each with its own
  // group). Returns the number added; 0 with nothing selected.
  int PickIntoQueue(const TViewSelection& view, THeaderQueue& queue, TUserInterface* ui, uint32_t addFlags);

 private:
  class TSearchThread;
  // Records whose texts are read per hold of the string table's lock.
  static constexpr size_t kTextChunk = 4096;

  // Appends the group's records whose subject or author holds the text and
  // that pass the other rules to the result. rest: the filter without its
  // search text, time stamped; matched: scratch.
  // False when cancelled.
  bool SearchStore(TNewsGroup& group, std::string_view text, THeaderFilter& rest,
                   std::vector<THeaderRec*>& matched);

  TNewsGroups& groups_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancelled_{false};
  TWindowTable* windows_ = nullptr;
  TWnd progressWnd_ = kNoWnd;
  uint32_t progressMsg_ = UM_SEARCH_PROGRESS;
  uint32_t doneMsg_ = UM_SEARCH_DONE;
  THeaderList results_;
  std::unique_ptr<TSearchThread> thread_;
};

}  // namespace quillet
