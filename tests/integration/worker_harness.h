// A fresh set of the objects a worker needs (main loop, windows, thread
// manager, task master, log router, meters, counters, configuration) and
// fakes for the stores a task feeds, for the worker's integration tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/configuration.h"
#include "engine/bandwidth_counters.h"
#include "engine/log_router.h"
#include "engine/msg_reflector.h"
#include "engine/task.h"
#include "engine/task_master.h"
#include "engine/thread_manager.h"
#include "engine/throughput.h"
#include "engine/worker.h"
#include "platform/main_thread.h"
#include "platform/messages.h"
#include "platform/settings_store.h"

namespace quillet::test {

class FakeGroup : public TTaskGroup, public TOverviewSink {
 public:
  explicit FakeGroup(std::string name) : name_(std::move(name)) {}
  std::string GroupName() const override { return name_; }
  void SetArticleRange(int64_t first, int64_t last) override {
    first_ = first;
    last_ = last;
    ++rangeCalls_;
  }
  TOverviewSink* OverviewSink() override { return this; }
  void AddOverviewLine(std::string_view line) override { lines_.emplace_back(line); }

  int64_t First() const { return first_; }
  int64_t Last() const { return last_; }
  int RangeCalls() const { return rangeCalls_; }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::string name_;
  int64_t first_ = -1, last_ = -1;
  int rangeCalls_ = 0;
  std::vector<std::string> lines_;
};

struct FakeListSink : TListSink {
  int begins = 0, writes = 0, incomplete = 0;
  std::vector<std::string> lines;
  void BeginDownload() override { ++begins; }
  void AddServerLine(std::string_view line) override { lines.emplace_back(line); }
  bool EndDownload(bool complete) override {
    ++(complete ? writes : incomplete);
    return complete;
  }
};

struct FakeXpatSink : TXpatSink {
  std::vector<int64_t> numbers;
  void AddArticleNumber(int64_t n) override { numbers.push_back(n); }
};

struct FakeQueueEntry : TReceivedBytesSink {
  std::atomic<int64_t> bytes{0};
  std::atomic<int64_t> maxBytes{0};
  std::string subject = "fake subject";
  void AddBytes(int64_t delta) override {
    const int64_t now = bytes += delta;
    int64_t seen = maxBytes.load();
    while (now > seen && !maxBytes.compare_exchange_weak(seen, now)) {
    }
  }
  std::string Subject() const override { return subject; }
};

struct FakePostEntry : TSentLinesSink {
  std::atomic<int32_t> lines{0};
  void AddLinesSent(int32_t n) override { lines += n; }
};

struct FakePost : TPostSource {
  std::optional<std::string> from, subject, newsgroups, references;
  std::vector<std::string> body;
  const std::string* From() const override { return from ? &*from : nullptr; }
  const std::string* Subject() const override { return subject ? &*subject : nullptr; }
  const std::string* Newsgroups() const override { return newsgroups ? &*newsgroups : nullptr; }
  const std::string* References() const override { return references ? &*references : nullptr; }
  size_t BodyLineCount() const override { return body.size(); }
  std::string_view BodyLine(size_t i) const override { return body[i]; }
};

class WorkerHarness {
 public:
  WorkerHarness();
  ~WorkerHarness();

  // Edits take effect for the workers once published (Config().Publish()).
  TConfiguration& Config() { return *config_; }
  TSettingsStore& Settings() { return *settings_; }
  TWorker& Worker() { return *workers_.at(0); }
  TTaskMaster& TaskMaster() { return *taskMaster_; }
  TThreadManager& Threads() { return *threads_; }
  TLogRouter& Logs() { return *logs_; }
  TWindowTable& Windows() { return *windows_; }
  THeadlessMainLoop& MainLoop() { return *loop_; }
  TBandwidthCounters& Bandwidth() { return *bandwidth_; }
  const std::string& Dir() const { return dir_; }

  // The account and server the next tasks use.
  void SetServer(const std::string& hostSpec, const std::string& user = "", const std::string& password = "");
  // A task record with the account copied from the configuration.
  TTask MakeTask(int32_t op, TTaskGroup* group = nullptr);
  // Runs the task on worker 0 here, on the main thread (no worker thread).
  void Run(TTask& task);

  // Worker 0's debug page, and only the lines logged since the last call.
  std::vector<std::string> Log() const;
  std::vector<std::string> NewLog();
  // Whether a line of the page contains text.
  bool Logged(const std::string& text) const;

  // Creates workers 1..count-1 besides 0 and starts them all as threads,
  // registered and woken like at start-up, each told of mainWnd.
  void StartWorkers(int count, TWnd mainWnd = kNoWnd);
  TWorker& WorkerAt(int i) { return *workers_.at(static_cast<size_t>(i)); }
  // Runs the main loop until the task is done (its semaphore released);
  // false after timeoutMs.
  bool WaitDone(TTask* task, uint32_t timeoutMs = 120000);

 private:
  // The process-wide objects a worker is built with.
  TWorkerEnv Env() const;
  std::string dir_;
  std::unique_ptr<THeadlessMainLoop> loop_;
  std::unique_ptr<TWindowTable> windows_;
  std::unique_ptr<TMsgReflector> reflector_;
  std::unique_ptr<TThreadManager> threads_;
  std::unique_ptr<TSettingsStore> settings_;
  std::unique_ptr<TConfiguration> config_;
  std::unique_ptr<TBandwidthCounters> bandwidth_;
  std::unique_ptr<TThroughputManager> meters_;
  std::unique_ptr<TLogRouter> logs_;
  std::unique_ptr<TTaskMaster> taskMaster_;
  std::vector<std::unique_ptr<TWorker>> workers_;
  size_t logSeen_ = 0;
  TWnd notifyWnd_ = kNoWnd;
};

// "<status name> (<code>): <text>" of a finished task.
std::string StatusLine(const TTask& task);

}  // namespace quillet::test
