// A whole core (TCoreContext: workers, task master, group list, loader,
// header download controller) over temporary folders, for the header download
// tests against INN 2 and the test server. The test's thread is the main
// thread and runs the headless loop while a pass is under way.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/configuration.h"
#include "controllers/core_context.h"
#include "controllers/header_download.h"
#include "engine/log_router.h"
#include "engine/thread_manager.h"
#include "platform/main_thread.h"
#include "platform/settings_store.h"
#include "store/header_loader.h"
#include "store/header_manager.h"
#include "store/news_group.h"
#include "support/temp_dir.h"

namespace quillet::test {

class THeaderDownloadRig {
 public:
  THeaderDownloadRig() {
    dir_ = test::MakeTempDir("hdl");
    ::setenv("QUILLET_HOME", (dir_ / "home").c_str(), 1);
    settings_ = std::make_unique<TSettingsStore>((dir_ / "config").string());
    core_ = std::make_unique<TCoreContext>(loop_, *settings_);
    core_->config->numThreads = 3;
    core_->config->Publish();
  }
  ~THeaderDownloadRig() {
    loop_.Shutdown();
    core_.reset();
    std::filesystem::remove_all(dir_);
  }
  THeaderDownloadRig(const THeaderDownloadRig&) = delete;
  THeaderDownloadRig& operator=(const THeaderDownloadRig&) = delete;

  TCoreContext& Core() { return *core_; }
  // Ends the core as the program does on its way out (threads ended, the
  // queue saved) and starts a new one over the same folders and settings,
  // as the next start of the program would. Threads start on first use.
  void RestartCore() {
    std::atomic<bool> done{false};
    std::thread end([&] {
      core_->Shutdown();
      done = true;
    });
    loop_.RunUntil([&] { return done.load(); }, 60000);
    end.join();
    EXPECT_TRUE(core_->SaveQueues());
    loop_.ProcessPending();  // what the ended threads handed over
    core_.reset();
    core_ = std::make_unique<TCoreContext>(loop_, *settings_);
    core_->config->numThreads = 3;
    core_->config->Publish();
    started_ = false;
  }
  TSettingsStore& Settings() { return *settings_; }
  THeadlessMainLoop& Loop() { return loop_; }
  void SetServer(const std::string& host, uint16_t port) {
    core_->config->hostname = host + ":" + std::to_string(port);
    core_->config->Publish();
  }
  TNewsGroup* Subscribe(const std::string& name) { return core_->groups->AddGroup(name); }

  // Starts the threads on the first call. Then Connect, and the loop runs
  // until the controller finished a pass (or `during` asks to stop waiting by
  // returning true after it acted). The controller is stopped again and the
  // saves are awaited. Returns the reports of this pass.
  std::vector<THeaderDownload::TGroupReport> RunPass(const std::function<void()>& during = nullptr,
                                                     uint32_t timeoutMs = 300000) {
    Start();
    {
      std::lock_guard guard(mutex_);
      reports_.clear();
    }
    passDone_ = false;
    core_->Connect();
    const bool done = loop_.RunUntil(
        [&] {
          if (during) during();
          return passDone_.load();
        },
        timeoutMs);
    EXPECT_TRUE(done) << "the header pass did not end in time";
    core_->threads->RequestStop(thread_number::header_download, false);
    loop_.RunUntil([&] { return core_->threads->Snapshot(core_->headerDownload->ThreadRec()).waiting == 1; },
                   60000);
    core_->loader->WaitForSaves(60000);
    std::lock_guard guard(mutex_);
    return reports_;
  }

  // The controller's log lines so far.
  std::vector<std::string> Log() {
    return core_->logs->Page(TLogRouter::PageForThread(thread_number::header_download)).Lines();
  }
  bool Logged(std::string_view line) {
    const auto lines = Log();
    return std::find(lines.begin(), lines.end(), std::string(line)) != lines.end();
  }

 private:
  void Start() {
    if (started_) return;
    started_ = true;
    core_->LoadAllHeaders();
    core_->loader->WaitForLoads(60000);
    core_->StartWorkers();
    core_->StartControllers();
    core_->headerDownload->SetGroupHook([this](const THeaderDownload::TGroupReport& r) {
      std::lock_guard guard(mutex_);
      reports_.push_back(r);
    });
    core_->headerDownload->SetCycleHook([this](int) { passDone_ = true; });
  }

  std::filesystem::path dir_;
  THeadlessMainLoop loop_;
  std::unique_ptr<TSettingsStore> settings_;
  std::unique_ptr<TCoreContext> core_;
  bool started_ = false;
  std::atomic<bool> passDone_{false};
  std::mutex mutex_;
  std::vector<THeaderDownload::TGroupReport> reports_;
};

}  // namespace quillet::test
