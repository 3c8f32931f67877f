/*
 * Gives worker integration tests a private folder and a complete worker environment. The
 * constructor creates "home" and "config" under a temporary folder and points QUILLET_HOME and
 * XDG_CONFIG_HOME at them. It then builds the objects in dependency order: main loop, windows,
 * reflector, thread manager, settings, configuration, counters, meters, log router, task master,
 * and finally worker 0. A test either runs a task on the calling thread with MakeTask and Run, or
 * starts workers as threads with StartWorkers and pumps the main loop with WaitDone. The
 * destructor shuts the loop down before terminating workers, so a worker blocked in a hand-over
 * can finish.
 */
#include "worker_harness.h"

#include <cstdlib>
#include <filesystem>

#include "platform/thread.h"
#include "support/temp_dir.h"

namespace quillet::test {

WorkerHarness::WorkerHarness() : dir_(MakeTempDir("worker").string()) {
  std::filesystem::create_directories(dir_ + "/home");
  std::filesystem::create_directories(dir_ + "/config");
  // For the quillet-cli processes some tests start: they find the same folders.
  setenv("QUILLET_HOME", (dir_ + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  settings_ = std::make_unique<TSettingsStore>(dir_ + "/config/corvane");
  loop_ = std::make_unique<THeadlessMainLoop>();
  windows_ = std::make_unique<TWindowTable>(*loop_);
  reflector_ = std::make_unique<TMsgReflector>(*windows_);
  threads_ = std::make_unique<TThreadManager>(windows_.get(), reflector_.get());
  config_ = std::make_unique<TConfiguration>(*settings_, dir_ + "/home");
  // Published right away, so worker 0, whose Env points at the published settings, sees the
  // 60-second timeout.
  config_->socketTimeout = 60;
  config_->Publish();
  bandwidth_ = std::make_unique<TBandwidthCounters>(nullptr, "qlt");
  meters_ = std::make_unique<TThroughputManager>();
  logs_ = std::make_unique<TLogRouter>([] { return false; }, nullptr);
  // The account is read from the latest snapshot each time a task is initialised, so SetServer
  // must run before MakeTask.
  taskMaster_ = std::make_unique<TTaskMaster>(windows_.get(), [this] {
    const TConfigSnapshotPtr s = config_->Snapshot();
    return TTaskAccount{s->hostname, s->username, s->password};
  });
  // Env hands out raw pointers to the objects above, so the worker is created only after all of
  // them exist.
  workers_.push_back(std::make_unique<TWorker>(Env()));
  workers_[0]->SetNumber(0);
}

WorkerHarness::~WorkerHarness() {
  // Threads blocked in a hand-over are released before they are joined.
  loop_->Shutdown();
  for (auto& w : workers_) w->Terminate();
  workers_.clear();
  // The task master is reset only after the workers that point at it are gone.
  taskMaster_.reset();
  std::error_code ec;
  // The error_code overload does not throw, so a folder that cannot be removed does not make the
  // destructor throw.
  std::filesystem::remove_all(dir_, ec);
}

void WorkerHarness::SetServer(const std::string& hostSpec, const std::string& user,
                              const std::string& password) {
  config_->hostname = hostSpec;
  config_->username = user;
  config_->password = password;
  config_->Publish();
}

TTask WorkerHarness::MakeTask(int32_t op, TTaskGroup* group) {
  TTask task;
  // The notifications wake the main loop a test waits in.
  if (!IsWnd(notifyWnd_)) notifyWnd_ = windows_->Open([](const TMessage&) {});
  taskMaster_->InitTask(task, notifyWnd_, UM_CONNTEST_RESULT, op, group);
  return task;
}

void WorkerHarness::Run(TTask& task) {
  TWorker& w = *workers_.at(0);
  // No thread record means worker 0 has not been registered yet, so registration and waking happen
  // only on the first Run.
  if (!w.ThreadRec()) {
    // Registered and woken as start-up does, but run here.
    w.Register();
    threads_->Wake(0);
  }
  w.RunTask(&task);
}

std::vector<std::string> WorkerHarness::Log() const {
  return logs_->Page(TLogRouter::PageForThread(0)).Lines();
}

std::vector<std::string> WorkerHarness::NewLog() {
  std::vector<std::string> lines = Log();
  std::vector<std::string> fresh(lines.begin() + static_cast<long>(std::min(logSeen_, lines.size())),
                                 lines.end());
  logSeen_ = lines.size();
  return fresh;
}

bool WorkerHarness::Logged(const std::string& text) const {
  for (const auto& line : Log()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TWorkerEnv WorkerHarness::Env() const {
  TWorkerEnv e;
  e.settings = &config_->Published();
  e.threads = threads_.get();
  e.mainThread = loop_.get();
  e.taskMaster = taskMaster_.get();
  e.windows = windows_.get();
  e.logs = logs_.get();
  e.bandwidth = bandwidth_.get();
  e.meters = meters_.get();
  return e;
}

void WorkerHarness::StartWorkers(int count, TWnd mainWnd) {
  const TWorkerEnv env = Env();
  // Only adds workers and never removes any, so existing workers, including 0, are reused.
  while (static_cast<int>(workers_.size()) < count) {
    workers_.push_back(std::make_unique<TWorker>(env));
    workers_.back()->SetNumber(static_cast<int32_t>(workers_.size() - 1));
  }
  for (int i = 0; i < count; ++i) {
    workers_[static_cast<size_t>(i)]->SetMainWnd(mainWnd);
    workers_[static_cast<size_t>(i)]->Start();
    // Start-up waits for the registration, then wakes the worker.
    while (!threads_->IsRegistered(i)) YieldThread();
    threads_->Wake(i);
  }
}

bool WorkerHarness::WaitDone(TTask* task, uint32_t timeoutMs) {
  bool done = false;
  return loop_->RunUntil(
      [&] {
        // The wait uses a zero timeout so the loop keeps running between checks; once done is
        // true, the task is not checked again.
        if (!done) done = TTaskMaster::WaitTaskDone(task, 0);
        return done;
      },
      timeoutMs);
}

std::string StatusLine(const TTask& task) {
  return FormatTaskStatus(task);
}

}  // namespace quillet::test
