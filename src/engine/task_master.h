// TTaskMaster: the process-wide priority queue of tasks. Producers submit a
// copy of a record they filled, workers take the waiting task with the highest
// priority, and the producer learns of the outcome by a posted message, the
// task's semaphore, or both.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/task.h"
#include "platform/messages.h"
#include "platform/semaphore.h"

namespace quillet {

// The account a task runs with, copied from the settings.
struct TTaskAccount {
  std::string hostName;
  std::string userName;
  std::string password;
};
// Reads the account from the settings; called by InitTask and CopyAccount.
using TAccountSource = std::function<TTaskAccount()>;

class TTaskMaster {
 public:
  // windows: where notifications are posted (null: none are posted).
  // account: the account copied into every initialised task (null: empty).
  TTaskMaster(TWindowTable* windows, TAccountSource account);
  // Frees every task still held.
  ~TTaskMaster();
  TTaskMaster(const TTaskMaster&) = delete;
  TTaskMaster& operator=(const TTaskMaster&) = delete;

  // Resets the record: everything empty or zero, notifyWnd and notifyMsg and op
  // and group as given, statusWnd none, listState -1, status 0, responseCode
  // -1, priority 50, the next id; the account copied from the settings.
  void InitTask(TTask& task, TWnd notifyWnd, uint32_t notifyMsg, int32_t op, TTaskGroup* group);
  // Copies host, user name and password from the settings again (a
  // controller's resubmission does this).
  void CopyAccount(TTask& task) const;
  // Gives the record a semaphore (count 0, maximum 1024) for WaitTaskDone.
  static void CreateDoneSemaphore(TTask& task);

  // Queues a copy of the record at the tail of the waiting list; from now on
  // the producer uses the returned pointer.
  TTask* SubmitTask(const TTask& task);
  // The waiting task with the highest priority (the earliest submitted among
  // equals), moved to the taken list; null when none waits.
  TTask* TakeTask();
  // Who takes a task: a worker of the server at that index (server 1 is 0),
  // of that level and name. A task for server 1 only goes to index 0; one
  // routed by level to a server of its level that has not tried it.
  struct TTaker {
    int32_t serverIndex = 0;
    int32_t level = 0;
    std::string_view name;
  };
  // The first the taker may run of the waiting tasks with the highest
  // priority, moved to the taken list; null when none. *passedOver (when
  // given) tells whether tasks of its level wait that it may not run.
  TTask* TakeTask(const TTaker& taker, bool* passedOver = nullptr);
  // Set while tasks of that level wait (tasks for server 1 only count as
  // level 0); what an idle worker of a server of that level waits on.
  TWaitable& WorkWaitingAt(int32_t level);
  // A server that refused the login or could not be reached is left alone
  // for ms; ServerPaused tells whether that time still runs.
  void PauseServer(const std::string& name, uint32_t ms);
  bool ServerPaused(std::string_view name) const;
  // Set while tasks wait to be taken: an idle worker waits on it (with its
  // one-second poll as the time-out), so new work starts at once.
  TWaitable& WorkWaiting() { return workWaiting_; }
  // Moves the task to the done list and notifies its owner (this releases the
  // semaphore). A task its producer freed while it ran is freed now instead.
  void FinishTask(TTask* task);
  // Cancels a waiting task (true); a task already taken is left alone (false).
  // Either way the owner is notified with the state the task is in.
  bool CancelTask(TTask* task);
  // Like CancelTask, and a task already taken is asked to stop: a worker
  // posting it drops the article before its end and fails the task with
  // error_terminated. True when it was still waiting (and is cancelled).
  bool AbortTask(TTask* task);
  // Whether AbortTask asked the (taken) task to stop; cheap while no task
  // was asked, so a worker may check it per line.
  bool AbortRequested(const TTask* task) const;
  // Back to the tail of the waiting list with progress 0, status 0,
  // responseCode -1 and an empty text; everything else is kept.
  void RequeueTask(TTask* task);
  // Releases what the task owns and frees it. A task a worker holds is not
  // pulled from under it: it is freed when the worker finishes it (and its
  // owner is not notified any more).
  void FreeTask(TTask* task);
  // Posts notifyMsg to notifyWnd with a TTaskNotice; then, when the state
  // was done, releases the semaphore by one. Both come from a snapshot taken
  // before the post: the receiver may free the task.
  void NotifyTaskOwner(TTask* task);

  // Waits until the task's semaphore is released; at once when it has none.
  // False when timeoutMs ran out.
  static bool WaitTaskDone(TTask* task, uint32_t timeoutMs = kInfinite);
  // Waits until the semaphore of any non-null task is released; returns that
  // task's index, or -1 when timeoutMs ran out, when no entry has a semaphore
  // or when more than 16 are given.
  static int WaitAnySlot(std::span<TTask* const> tasks, uint32_t timeoutMs = kInfinite);

  // How many tasks the list holds (task_list::waiting .. cancelled).
  size_t CountInList(int32_t listState) const;

 private:
  // What a notification needs, copied from the task under the lock.
  struct TNotice {
    TWnd wnd = kNoWnd;
    uint32_t msg = 0;
    TTaskNotice notice;
    std::shared_ptr<TSemaphore> semaphore;
  };
  // Call with mutex_ held.
  static TNotice TakeNotice(TTask* task);
  void Deliver(const TNotice& notice);

  struct TList {
    TTaskLink head;
    TList() { head.next = head.prev = &head; }
  };
  TList& ListFor(int32_t listState);
  static void Unlink(TTaskLink* link);
  static void Append(TList& list, TTaskLink* link);
  static void Destroy(TTask* task);

  TWindowTable* windows_;
  TAccountSource account_;
  mutable std::mutex mutex_;  // the four lists, the links and listState
  TEvent workWaiting_;        // set on every task made waiting; reset by TakeTask once none waits
  TList lists_[4];
  TEvent levelWork_[kMaxServerLevel + 1];  // set while tasks of the level wait
  // Paused servers and the tick their pause ends at.
  mutable std::mutex pauseMutex_;
  std::vector<std::pair<std::string, uint32_t>> paused_;
  void SetLevelWork(const TTask* task);
  std::atomic<int32_t> nextId_{0};
  // Ids of taken tasks asked to stop (mutex_), until they finish.
  std::vector<int32_t> aborted_;
  std::atomic<size_t> abortedCount_{0};
};

}  // namespace quillet
