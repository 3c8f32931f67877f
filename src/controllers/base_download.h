// TBaseDownload: the base of the controller threads. A controller turns one
// unit of its own work (a newsgroup, a queued file, a part list, a file to
// post) into tasks for the workers, keeps a bounded number of them in flight
// in numbered slots, waits for them, decides for each failed task whether to
// resubmit it, and logs every step: to its page of the debug log, to an
// optional list, to an optional per-file debug file, and as its thread's
// status text.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/config_snapshot.h"
#include "engine/task.h"
#include "platform/messages.h"
#include "platform/thread.h"

namespace quillet {

class TLogList;
class TLogRouter;
class TPartList;
class TMainThread;
class TTaskMaster;
class TThreadManager;
struct TThreadRec;

// What every controller works with; all of it outlives the controller.
struct TControllerEnv {
  const TConfigPublisher* settings = nullptr;  // the settings snapshot
  TTaskMaster* tasks = nullptr;
  TThreadManager* threads = nullptr;
  TLogRouter* logs = nullptr;         // null: no debug pages
  TMainThread* mainThread = nullptr;  // where log lines are posted to; null: appended on the calling thread
};

// Gives a task that fetches by message-id the groups of the part list after
// its first, to select in turn should the server want a group that it does
// not carry.
void AddOtherGroups(const TPartList& parts, TTask& record);

class TBaseDownload : public TThread {
 public:
  static constexpr int kMaxSlots = 16;
  static constexpr int kSlotCount = 10;
  static constexpr size_t kMaxLogText = 32767;

  TBaseDownload(const TControllerEnv& env, int32_t number = 100, int32_t kind = 0);
  ~TBaseDownload() override;

  int32_t Number() const { return number_; }
  int32_t Kind() const { return kind_; }
  // Where the thread manager posts this thread's state changes; set before
  // Start().
  void SetNotify(TWnd window, uint32_t msg);
  // An extra list that mirrors the log; it outlives the lines posted to it
  // (lines still queued when the main thread shuts down are dropped).
  void SetLogList(std::shared_ptr<TLogList> list) { logList_ = std::move(list); }
  // The thread's record, once the thread has registered (null before).
  TThreadRec* ThreadRec() const { return threadRec_; }
  // The last formatted log line.
  const std::string& LogText() const { return logText_; }

  // ---- Slots (used on the controller's own thread) ------------------------
  void ResetSlots();
  // The first empty slot below the slot count, or -1.
  int FreeSlot() const;
  // Submits a copy of the record into the slot.
  void SubmitToSlot(int slot, const TTask& record);
  // Waits for returning tasks until fewer than min(MaxInFlight, slot count)
  // are in flight.
  void WaitForRoom();
  // Waits for every task in flight (and for those resubmitted meanwhile).
  void WaitAll();
  int32_t InFlight() const { return inFlight_; }
  int32_t FailedCount() const { return failedCount_; }
  // Tasks given back unfinished because the thread was terminated while
  // they were out (since the last ResetSlots).
  int32_t AbandonedCount() const { return abandonedCount_; }
  // Tasks taken back before a worker started them because the work they
  // belong to was cancelled (since the last ResetSlots).
  int32_t CancelledCount() const { return cancelledCount_; }
  TTask* Slot(int slot) const { return slots_[static_cast<size_t>(slot)]; }
  int32_t Retries(int slot) const { return retries_[static_cast<size_t>(slot)]; }

  // ---- Logging ---------------------------------------------------------------
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogLine(std::string_view line);

  // ---- Per-file debug logs ---------------------------------------------------
  // "<workDir>/<number>.debug", created empty; every log line goes into it
  // until it is closed. False when it could not be created.
  bool OpenDebugLog();
  void CloseDebugLog();
  bool DebugLogOpen() const { return debugFile_ != nullptr; }
  const std::string& DebugPath() const { return debugPath_; }
  // Closes the debug file and moves it to "<outputPath>.debug" (a file
  // assembled), or, when that name is taken, to the unique name an output
  // would get ("<name>(1).debug", ...); an existing file is never replaced.
  // The path used goes to *movedTo.
  bool MoveDebugLogToOutput(const std::string& outputPath, std::string* movedTo = nullptr);
  // Closes the debug file and moves it into the aborted-logs folder as
  // "<article>_<subject>.debug" (a download or assembly that failed).
  bool MoveDebugLogToAborted(int64_t firstArticle, std::string_view subject);
  // The subject with every byte below 32, space, " & * / : < > ? \ and |
  // replaced by an underscore.
  static std::string SafeFileSubject(std::string_view subject);
  // Moves a file: a rename, else a copy and a delete. An existing target is
  // replaced.
  static bool MoveFile(const std::string& from, const std::string& to);
  // Moves a file only when nothing exists under the target name: 0, EEXIST
  // when the name is taken, or the errno of another failure.
  static int MoveFileNoReplace(const std::string& from, const std::string& to);

 protected:
  // The shared loop: register, then until terminated either wait at the stop
  // point, run a cycle, or idle after a cycle that did nothing.
  void Execute() override;
  // One cycle of the subclass's work; <= 0 means nothing was done.
  virtual int RunCycle() = 0;

  // Hooks, called on the controller's thread.
  virtual void OnTaskFailed(TTask* task, int slot);
  virtual void OnTaskDone(TTask* task);
  virtual void OnTaskReturned(TTask* task, int slot);
  virtual void OnTaskSucceeded(TTask* task, int slot);
  virtual bool ShouldResubmit(TTask* task, int slot, int32_t retries);
  virtual int32_t MaxInFlight() const;
  // Whether the work in hand was cancelled (the queue entry being
  // downloaded was removed): the waits then take back every task no worker
  // has started, wait only for the running ones, and nothing is resubmitted.
  // Asked about every wait slice.
  virtual bool CancelRequested() const { return false; }

  bool StopRequested() const;
  // Whether a failed task may run again: false, with the reason logged,
  // while a stop or a cancel is pending.
  bool MayResubmit();
  // Several news servers: whether more than one serves articles now.
  bool SeveralServers() const;
  // A failed article task routed by level: whether it runs again, on the
  // same level (retries left on a server that answered) or on the next
  // server (one that has not got the article, cannot be reached, or used up
  // its retries); false when every server has said no. Resets the slot's
  // retries when the task moves on.
  bool RouteArticle(TTask* task, int slot);
  // Waits for one task's semaphore; false when the thread was terminated.
  bool WaitTask(TTask* task);
  // Gives every task in flight back to the task master (a terminated thread
  // cannot wait for them any more).
  void AbandonSlots();
  // Takes back the slot's task when no worker has started it yet; true when
  // the slot is empty now.
  bool CancelSlotIfWaiting(int slot);
  // A piece that cannot even be asked for (a part without anything to fetch
  // it by) fails as a given-up task would: the record carries the status and
  // text, OnTaskFailed sees it with slot -1, and failedCount grows.
  void FailUnsent(TTask& record);

  const TControllerEnv env_;
  // The settings as published now.
  TConfigSnapshotPtr Settings() const { return env_.settings->Current(); }
  TTaskMaster& tasks_;
  TThreadManager& threads_;

 private:
  const int32_t number_;
  const int32_t kind_;
  std::string logText_;
  std::string debugPath_;
  FILE* debugFile_ = nullptr;
  std::atomic<TThreadRec*> threadRec_{nullptr};
  TWnd notifyWnd_ = kNoWnd;
  uint32_t notifyMsg_ = kNoMessage;
  std::shared_ptr<TLogList> logList_;
  int32_t slotCount_ = kSlotCount;
  std::array<TTask*, kMaxSlots> slots_{};
  std::array<int32_t, kMaxSlots> retries_{};
  int32_t inFlight_ = 0;
  int32_t failedCount_ = 0;
  int32_t abandonedCount_ = 0;
  int32_t cancelledCount_ = 0;
};

}  // namespace quillet
