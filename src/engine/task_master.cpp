/*
 * Keeps each task in one of four intrusive doubly linked lists: waiting, taken, done and
 * cancelled. Each list has a sentinel head, and all lists are guarded by mutex_. Producers submit
 * a copy of a task. Workers take the best eligible waiting task, then finish or requeue it, while
 * owners may cancel, abort or free it. Every state change that notifies takes a snapshot under the
 * lock and delivers it after release. Delivery posts the snapshot to the owner's window and
 * releases the done semaphore on completion. workWaiting_ and the per-level levelWork_ events
 * signal waiting work; server pauses use a separate lock.
 */
#include "engine/task_master.h"

#include <algorithm>
#include <vector>

#include "platform/settings_format.h"
#include "platform/tick.h"

namespace quillet {

TTaskMaster::TTaskMaster(TWindowTable* windows, TAccountSource account)
    : windows_(windows), account_(std::move(account)) {}

TTaskMaster::~TTaskMaster() {
  std::lock_guard lock(mutex_);
  for (TList& list : lists_) {
    // A list is empty when its head links back to itself; every task still listed is freed with
    // the master.
    while (list.head.next != &list.head) {
      TTaskLink* link = list.head.next;
      Unlink(link);
      Destroy(static_cast<TTask*>(link));
    }
  }
}

void TTaskMaster::InitTask(TTask& task, TWnd notifyWnd, uint32_t notifyMsg, int32_t op, TTaskGroup* group) {
  // This resets every field, including links and doneSemaphore, so a reused record carries nothing
  // over.
  task = TTask{};
  task.notifyWnd = notifyWnd;
  task.notifyMsg = notifyMsg;
  task.op = op;
  task.group = group;
  // Relaxed ordering is enough because ids only need to be unique.
  task.id = nextId_.fetch_add(1, std::memory_order_relaxed);
  CopyAccount(task);
}

void TTaskMaster::CopyAccount(TTask& task) const {
  if (!account_) return;
  const TTaskAccount a = account_();
  // Account strings are cut to kTaskTextMax like the task's other texts.
  task.hostName = CutText(a.hostName);
  task.userName = CutText(a.userName);
  task.password = CutText(a.password);
}

void TTaskMaster::CreateDoneSemaphore(TTask& task) {
  // InitTask leaves doneSemaphore null, so a task waits on completion only if this is called;
  // without it, WaitTaskDone returns true at once.
  task.doneSemaphore = std::make_shared<TSemaphore>(0, 1024);
}

TTaskMaster::TList& TTaskMaster::ListFor(int32_t listState) {
  // There is no bounds check: callers pass waiting, taken, done or cancelled, never none.
  return lists_[listState];
}

void TTaskMaster::Unlink(TTaskLink* link) {
  // A null next marks a link in no list, so unlinking twice, or unlinking a task that was never
  // listed, does nothing.
  if (link->next == nullptr) return;
  link->prev->next = link->next;
  link->next->prev = link->prev;
  link->next = link->prev = nullptr;
}

void TTaskMaster::Append(TList& list, TTaskLink* link) {
  // Insertion goes before the head, which is the tail, so the waiting list keeps submission order.
  link->prev = list.head.prev;
  link->next = &list.head;
  list.head.prev->next = link;
  list.head.prev = link;
}

void TTaskMaster::Destroy(TTask* task) {
  delete task;
}

TTask* TTaskMaster::SubmitTask(const TTask& task) {
  // The caller's record stays with the caller. The returned copy is the one the lists own, and its
  // links are reset because the source may carry stale ones.
  auto* copy = new TTask(task);
  copy->next = copy->prev = nullptr;
  copy->freeWhenFinished = false;
  std::lock_guard lock(mutex_);
  copy->listState = task_list::waiting;
  Append(ListFor(task_list::waiting), copy);
  workWaiting_.Set();
  // Both the general event and the event of the task's level are set.
  SetLevelWork(copy);
  return copy;
}

namespace {

int32_t TaskLevel(const TTask* t) {
  // Tasks not routed by level count as level 0, and out-of-range levels are clamped.
  return t->route == task_route::level ? std::clamp(t->level, 0, kMaxServerLevel) : 0;
}

bool MayTake(const TTask* t, const TTaskMaster::TTaker& taker) {
  // Main-route tasks and connection tests naming a server go only to takers of server index 0.
  if (t->route != task_route::level || t->server) return taker.serverIndex == 0;
  if (TaskLevel(t) != taker.level) return false;
  for (const std::string& tried : t->triedServers)
    if (NamesEqual(tried, taker.name)) return false;
  return true;
}

}  // namespace

void TTaskMaster::SetLevelWork(const TTask* task) {
  levelWork_[TaskLevel(task)].Set();
}

TWaitable& TTaskMaster::WorkWaitingAt(int32_t level) {
  return levelWork_[std::clamp(level, 0, kMaxServerLevel)];
}

TTask* TTaskMaster::TakeTask(const TTaker& taker, bool* passedOver) {
  std::lock_guard lock(mutex_);
  TList& waiting = ListFor(task_list::waiting);
  TTask* best = nullptr;
  int32_t bestPriority = -1;
  bool levelLeft = false;  // another task of the taker's level still waits
  bool skipped = false;
  for (TTaskLink* l = waiting.head.next; l != &waiting.head; l = l->next) {
    auto* t = static_cast<TTask*>(l);
    const bool sameLevel = TaskLevel(t) == taker.level;
    if (!MayTake(t, taker)) {
      // A same-level task this taker may not take still counts as work left, so the level event
      // stays set for other takers of that level.
      levelLeft = levelLeft || sameLevel;
      skipped = skipped || sameLevel;
      continue;
    }
    // The strict comparison keeps the earliest of equal priorities: with 50, 60, 60 waiting, the
    // first 60 is taken.
    if (best == nullptr || t->priority > bestPriority) {
      // Any takeable task besides the one finally chosen means work remains.
      if (best != nullptr) levelLeft = true;
      best = t;
      bestPriority = t->priority;
    } else {
      levelLeft = true;
    }
  }
  if (passedOver) *passedOver = skipped;
  if (best != nullptr) {
    Unlink(best);
    Append(ListFor(task_list::taken), best);
    best->listState = task_list::taken;
  }
  // The level event is reset only when nothing of the taker's level is left.
  if (!levelLeft) levelWork_[std::clamp(taker.level, 0, kMaxServerLevel)].Reset();
  if (waiting.head.next == &waiting.head) workWaiting_.Reset();
  return best;
}

void TTaskMaster::PauseServer(const std::string& name, uint32_t ms) {
  std::lock_guard lock(pauseMutex_);
  // The end tick may wrap around; ServerPaused compares by signed difference.
  const uint32_t until = TickCount() + ms;
  for (auto& [n, end] : paused_) {
    // There is one entry per server name, and pausing again replaces its end.
    if (NamesEqual(n, name)) {
      end = until;
      return;
    }
  }
  paused_.emplace_back(name, until);
}

bool TTaskMaster::ServerPaused(std::string_view name) const {
  std::lock_guard lock(pauseMutex_);
  const uint32_t now = TickCount();
  for (const auto& [n, end] : paused_) {
    // The signed difference survives wraparound: with end 5 and now 0xFFFFFFF0, the difference is
    // 21, so the server is still paused. This holds for pauses shorter than 2^31 ms.
    if (NamesEqual(n, name)) return static_cast<int32_t>(end - now) > 0;
  }
  return false;
}

// This ignores routes, levels and tried servers, and resets only workWaiting_.
TTask* TTaskMaster::TakeTask() {
  std::lock_guard lock(mutex_);
  TList& waiting = ListFor(task_list::waiting);
  TTask* best = nullptr;
  int32_t bestPriority = -1;
  for (TTaskLink* l = waiting.head.next; l != &waiting.head; l = l->next) {
    auto* t = static_cast<TTask*>(l);
    // Strict greater keeps the earliest task among equal priorities.
    if (t->priority > bestPriority) {
      best = t;
      bestPriority = t->priority;
    }
  }
  if (best == nullptr) {
    // Only reachable with a negative priority, which producers never set:
    // still hand out the head rather than strand the task.
    if (waiting.head.next == &waiting.head) {
      workWaiting_.Reset();
      return nullptr;
    }
    best = static_cast<TTask*>(waiting.head.next);
  }
  Unlink(best);
  Append(ListFor(task_list::taken), best);
  best->listState = task_list::taken;
  if (waiting.head.next == &waiting.head) workWaiting_.Reset();
  return best;
}

void TTaskMaster::FinishTask(TTask* task) {
  TNotice notice;
  {
    std::lock_guard lock(mutex_);
    Unlink(task);
    // The counter mirrors aborted_.size(), letting AbortRequested skip the lock when no abort is
    // pending.
    if (abortedCount_.load(std::memory_order_relaxed) != 0) {
      std::erase(aborted_, task->id);
      abortedCount_ = aborted_.size();
    }
    // A task freed while taken is destroyed here: no notice is posted and no semaphore is
    // released.
    if (task->freeWhenFinished) {
      Destroy(task);
      return;
    }
    Append(ListFor(task_list::done), task);
    task->listState = task_list::done;
    // Once the lock is released the owner may free the task: nothing below
    // reads it again.
    notice = TakeNotice(task);
  }
  Deliver(notice);
}

bool TTaskMaster::CancelTask(TTask* task) {
  bool cancelled = false;
  TNotice notice;
  {
    std::lock_guard lock(mutex_);
    // Only a waiting task is moved. A taken task stays with its worker, yet its owner is notified
    // either way.
    if (task->listState == task_list::waiting) {
      Unlink(task);
      Append(ListFor(task_list::cancelled), task);
      task->listState = task_list::cancelled;
      cancelled = true;
    }
    notice = TakeNotice(task);
  }
  Deliver(notice);
  return cancelled;
}

bool TTaskMaster::AbortTask(TTask* task) {
  {
    std::lock_guard lock(mutex_);
    // The id is recorded only for taken tasks, and each id once. A waiting task is cancelled
    // instead by the call below.
    if (task->listState == task_list::taken &&
        std::find(aborted_.begin(), aborted_.end(), task->id) == aborted_.end()) {
      aborted_.push_back(task->id);
      abortedCount_ = aborted_.size();
    }
  }
  return CancelTask(task);
}

bool TTaskMaster::AbortRequested(const TTask* task) const {
  // This is a lock-free fast path for the usual case of no pending aborts.
  if (abortedCount_.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard lock(mutex_);
  return std::find(aborted_.begin(), aborted_.end(), task->id) != aborted_.end();
}

void TTaskMaster::RequeueTask(TTask* task) {
  std::lock_guard lock(mutex_);
  // Outcome fields are reset so the next worker starts clean. The task rejoins at the tail, behind
  // tasks of equal priority.
  task->progress = 0;
  task->status = task_status::waiting;
  task->responseCode = -1;
  task->text.Clear();
  Unlink(task);
  Append(ListFor(task_list::waiting), task);
  task->listState = task_list::waiting;
  workWaiting_.Set();
  SetLevelWork(task);
}

void TTaskMaster::FreeTask(TTask* task) {
  if (task == nullptr) return;
  std::unique_lock lock(mutex_);
  // A task in any other list, or in none, is unlinked under the lock and destroyed after the lock
  // is released.
  if (task->listState == task_list::taken) {
    // The worker still writes into it; FinishTask frees it.
    task->freeWhenFinished = true;
    return;
  }
  Unlink(task);
  lock.unlock();
  Destroy(task);
}

TTaskMaster::TNotice TTaskMaster::TakeNotice(TTask* task) {
  // The snapshot copies everything Deliver needs, including a shared reference to the semaphore,
  // so the task may be freed once the lock is released.
  return TNotice{task->notifyWnd, task->notifyMsg,
                 TTaskNotice{task->id, task->listState, task->status, task->progress, FormatTaskStatus(*task)},
                 task->doneSemaphore};
}

void TTaskMaster::Deliver(const TNotice& notice) {
  // A closed window is skipped, but the semaphore below is still released.
  if (windows_ != nullptr && IsWnd(notice.wnd)) {
    windows_->Post(notice.wnd, notice.msg, notice.notice);
  }
  // The semaphore is released only when the snapshot shows the task in the done list.
  if (notice.notice.listState == task_list::done && notice.semaphore) notice.semaphore->Release(1);
}

void TTaskMaster::NotifyTaskOwner(TTask* task) {
  TNotice notice;
  {
    // The snapshot: once posted, the receiver may free the record.
    std::lock_guard lock(mutex_);
    notice = TakeNotice(task);
  }
  Deliver(notice);
}

bool TTaskMaster::WaitTaskDone(TTask* task, uint32_t timeoutMs) {
  // The shared copy keeps the semaphore alive if the task is freed during the wait. A null task,
  // or one without a semaphore, counts as done.
  std::shared_ptr<TSemaphore> semaphore = task != nullptr ? task->doneSemaphore : nullptr;
  if (!semaphore) return true;
  return semaphore->Wait(timeoutMs);
}

int TTaskMaster::WaitAnySlot(std::span<TTask* const> tasks, uint32_t timeoutMs) {
  // More than kMaxWaitObjects tasks cannot be waited on and yield -1.
  if (tasks.size() > kMaxWaitObjects) return -1;
  std::vector<std::shared_ptr<TSemaphore>> keep;
  // A slot stays null for a task without a semaphore, so the index returned is the task's position
  // in tasks; keep holds each semaphore alive during the wait.
  TWaitable* objects[kMaxWaitObjects] = {};
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (tasks[i] != nullptr && tasks[i]->doneSemaphore) {
      keep.push_back(tasks[i]->doneSemaphore);
      objects[i] = keep.back().get();
    }
  }
  const int index = WaitAny(std::span<TWaitable* const>(objects, tasks.size()), timeoutMs);
  return index == kWaitTimeout ? -1 : index;
}

size_t TTaskMaster::CountInList(int32_t listState) const {
  // Out-of-range states, such as none, count 0 without taking the lock.
  if (listState < task_list::waiting || listState > task_list::cancelled) return 0;
  std::lock_guard lock(mutex_);
  size_t n = 0;
  const TList& list = lists_[listState];
  for (const TTaskLink* l = list.head.next; l != &list.head; l = l->next) ++n;
  return n;
}

}  // namespace quillet
