// Pieces the controller tests share: a temporary folder, a stand-in worker
// that runs tasks from the task master by a script, and the objects a
// controller needs.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/configuration.h"
#include "controllers/base_download.h"
#include "engine/log_router.h"
#include "engine/task.h"
#include "engine/task_master.h"
#include "engine/thread_manager.h"
#include "platform/main_thread.h"
#include "platform/messages.h"
#include "platform/settings_store.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "support/temp_dir.h"

namespace quillet::testing_controllers {

using test::MakeTempDir;

// One run of a task by the fake worker.
struct TRun {
  int32_t taskId;
  int32_t op;
  int64_t low, high;
  uint32_t tick;  // when it was taken
  std::string host;
};

// Takes tasks like a worker and finishes each with the status the script
// gives (the script may also fill the task, e.g. a group's range).
class TFakeWorker final : public TThread {
 public:
  using TScript = std::function<void(TTask& task, int runOfThisTask)>;

  TFakeWorker(TTaskMaster& tasks, TScript script) : tasks_(tasks), script_(std::move(script)) {}
  ~TFakeWorker() override { TerminateAndWait(); }

  std::vector<TRun> Runs() const {
    std::lock_guard guard(mutex_);
    return runs_;
  }
  // Most tasks seen waiting or running at once.
  int MaxOutstanding() const { return maxOutstanding_.load(); }

 protected:
  void Execute() override {
    while (!Terminated()) {
      // Taken first, then waiting: a task only moves from waiting to taken to
      // done, so counted in this order it is never counted twice (the other
      // order counts a task taken between the two reads in both lists).
      const size_t taken = tasks_.CountInList(task_list::taken);
      const int outstanding = static_cast<int>(taken + tasks_.CountInList(task_list::waiting));
      if (outstanding > maxOutstanding_) maxOutstanding_ = outstanding;
      TTask* task = tasks_.TakeTask();
      if (!task) {
        Sleep(2);
        continue;
      }
      int run;
      {
        std::lock_guard guard(mutex_);
        run = ++runsPerTask_[task->id];
        runs_.push_back({task->id, task->op, task->low, task->high, TickCount(), task->hostName});
      }
      task->status = task_status::running;
      script_(*task, run);
      tasks_.FinishTask(task);
    }
  }

 private:
  TTaskMaster& tasks_;
  TScript script_;
  mutable std::mutex mutex_;
  std::vector<TRun> runs_;
  std::unordered_map<int32_t, int> runsPerTask_;
  std::atomic<int> maxOutstanding_{0};
};

// The engine objects a controller works with, without a main loop: log lines
// are appended on the controller's own thread.
struct TControllerRig {
 private:
  std::mutex hostMutex_;
  std::string host_ = "news.example.com";

 public:
  std::filesystem::path dir = MakeTempDir("ctl");
  TSettingsStore settings{(dir / "config").string()};
  TConfiguration config{settings, dir.string()};
  TTaskMaster tasks{nullptr, [this] { return TTaskAccount{Host(), "user", "secret"}; }};
  TThreadManager threads{nullptr, nullptr};
  TLogRouter logs;

  TControllerRig() { std::filesystem::create_directories(config.workDir); }
  ~TControllerRig() { std::filesystem::remove_all(dir); }

  void SetHost(std::string h) {
    std::lock_guard guard(hostMutex_);
    host_ = std::move(h);
  }
  std::string Host() {
    std::lock_guard guard(hostMutex_);
    return host_;
  }

  TControllerEnv Env() { return TControllerEnv{&config.Published(), &tasks, &threads, &logs, nullptr}; }
  // The controller's page of the debug log.
  std::vector<std::string> Page(int32_t number) {
    const int page = TLogRouter::PageForThread(number);
    return page < 0 ? std::vector<std::string>{} : logs.Page(page).Lines();
  }
};

// Runs until pred holds or timeoutMs passed.
inline bool WaitUntil(const std::function<bool()>& pred, uint32_t timeoutMs = 60000) {
  const uint32_t start = TickCount();
  while (!pred()) {
    if (TickCount() - start > timeoutMs) return false;
    SleepMs(5);
  }
  return true;
}

}  // namespace quillet::testing_controllers
