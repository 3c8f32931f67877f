// A whole core for the download tests: the header download rig's core with
// the message download controller and the queue, helpers to pick files of a
// group into the queue and to run the queue off, and the reports of every
// file the controller finished.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/ps_table.h"
#include "controllers/message_download.h"
#include "integration/header_download_rig.h"
#include "queue/header_queue.h"
#include "queue/nzb.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"
#include "store/part_list.h"

namespace quillet::test {

class TDownloadRig : public THeaderDownloadRig {
 public:
  TDownloadRig() { Configure(); }
  ~TDownloadRig() { Unhook(); }

  // The program ends and starts again over the same folders (see
  // RestartCore); the settings above are made again, the rest is the
  // caller's to set.
  void Restart() {
    Unhook();
    RestartCore();
    Configure();
  }

  // Starts the threads (a header pass started them already; both steps are
  // idempotent) and hooks the file reports.
  void StartAll() {
    if (hooked_) return;
    Core().StartWorkers();
    Core().StartControllers();
    hooked_ = true;
    Core().messageDownload->SetFileHook([this](const TMessageDownload::TFileReport& r) {
      if (!r.finished) return;
      std::lock_guard guard(mutex_);
      files_.push_back(r);
    });
  }

  // The records of a group whose subject holds the text.
  std::vector<THeaderRec*> Records(TNewsGroup* group, const std::string& text) {
    std::vector<THeaderRec*> out;
    THeaderManager& h = group->Headers();
    auto lock = h.LockRecords();
    for (THeaderRec* r : h.FlatArray(lock)) {
      if (Core().strings->GetText(r->subject).find(text) != std::string::npos) out.push_back(r);
    }
    return out;
  }
  // Queues the one record whose subject holds the text; false when there is not exactly one.
  bool Pick(TNewsGroup* group, const std::string& text) {
    auto recs = Records(group, text);
    EXPECT_EQ(recs.size(), 1U) << text;
    if (recs.size() != 1) return false;
    THeaderRec* const one[] = {recs[0]};
    return Core().queue->AddHeaders(one, {}, group, 0) == 1;
  }

  // Wakes the controller and runs the loop until n more files have finished.
  std::vector<TMessageDownload::TFileReport> Download(size_t n, uint32_t timeoutMs = 120000,
                                                      const std::function<void()>& during = nullptr) {
    StartAll();
    size_t before;
    {
      std::lock_guard guard(mutex_);
      before = files_.size();
    }
    Core().threads->Wake(thread_number::message_download);
    const bool done = Loop().RunUntil(
        [&] {
          if (during) during();
          std::lock_guard guard(mutex_);
          return files_.size() >= before + n;
        },
        timeoutMs);
    EXPECT_TRUE(done) << "the downloads did not end in time";
    std::lock_guard guard(mutex_);
    return {files_.begin() + static_cast<std::ptrdiff_t>(before), files_.end()};
  }
  // Stops the controller (forced) and waits until it parked.
  void StopDownloads() {
    Core().threads->RequestStop(thread_number::message_download, false);
    Loop().RunUntil(
        [&] { return Core().threads->Snapshot(Core().messageDownload->ThreadRec()).waiting == 1; }, 60000);
  }

  // The *.msg files left in the work folder.
  int MessageFiles() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Core().config->workDir, ec)) {
      if (e.path().extension() == ".msg") ++n;
    }
    return n;
  }
  std::vector<TQueueEntry*> History() { return Core().history->Snapshot(); }
  std::string Text(uint32_t id) { return Core().strings->GetText(id); }

 private:
  void Configure() {
    TConfiguration& c = *Core().config;
    c.retryCount = 2;
    c.connectDelay = 0;
    c.Publish();
  }
  void Unhook() {
    if (Core().messageDownload) {
      Core().messageDownload->SetFileHook(nullptr);
      Core().messageDownload->SetCycleHook(nullptr);
    }
    hooked_ = false;
  }

  bool hooked_ = false;
  std::mutex mutex_;
  std::vector<TMessageDownload::TFileReport> files_;
};

}  // namespace quillet::test
