// Reading and writing header files off the main thread: one long-lived
// THeaderLoader reads the header files of the groups one after another, in
// the order they were queued, and a short-lived saver thread writes one
// group's store after its header download. A save of a group waits for a
// load or save of the same group (the store's file lock); saves of different
// groups run in parallel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/semaphore.h"
#include "platform/thread.h"
#include "store/header_manager.h"

namespace quillet {

class TNewsGroup;

class THeaderLoader final : public TThread {
 public:
  // Called on the loader thread after each load, and on the saver thread
  // after each save (for logs; null: nothing).
  using TLoadReport = std::function<void(TNewsGroup& group, const THeaderLoadResult& result)>;
  using TSaveReport = std::function<void(TNewsGroup& group, const THeaderSaveResult& result)>;

  THeaderLoader();
  // Ends the loader thread (a load in hand is finished first) and waits for
  // every saver.
  ~THeaderLoader() override;

  void SetReports(TLoadReport onLoaded, TSaveReport onSaved);

  // Appends the group to the pending list and wakes the loader.
  void QueueLoad(TNewsGroup* group);
  // Starts a saver thread for the group.
  void StartSave(TNewsGroup* group);
  // Deletes the header file of a removed group on a thread of its own,
  // after a load or save of it in hand (WaitForSaves waits for it too).
  void StartDelete(TNewsGroup* group);
  // Saves on the calling thread.
  THeaderSaveResult SaveNow(TNewsGroup* group);

  // Groups queued or loading.
  int PendingLoads() const;
  // Waits until no load is pending (false when timeoutMs ran out).
  bool WaitForLoads(uint32_t timeoutMs = kInfinite);
  // Waits until every saver (and header-file delete) started so far has
  // finished.
  bool WaitForSaves(uint32_t timeoutMs = kInfinite);

 protected:
  void Execute() override;

 private:
  class TSaver;
  // result null: the save was skipped.
  void SaveFinished(TNewsGroup& group, const THeaderSaveResult* result);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TNewsGroup*> pending_;
  int loading_ = 0;  // queued or in progress
  int saving_ = 0;   // savers not yet finished
  TSemaphore wake_{0, INT32_MAX};
  std::vector<std::unique_ptr<TSaver>> savers_;
  TLoadReport onLoaded_;
  TSaveReport onSaved_;
};

}  // namespace quillet
