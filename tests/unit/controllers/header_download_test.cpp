/*
 * Tests the header download controller against three fake worker threads that serve the task
 * master's tasks from a scripted server. Serve answers get_range by setting the group's article
 * range or failing with a connect error. It answers get_headers by optionally calling a hook,
 * optionally failing a chosen chunk, and otherwise writing overview lines for the requested span
 * clipped to the server's range. RunPass starts the controller once, waits for it to park, wakes
 * it for one pass counted through the cycle hook, stops it again and waits for the loader's saves.
 * The cases check the cases listed in their names.
 */
#include "controllers/header_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "common/ps_table.h"
#include "platform/settings_store.h"
#include "store/header_loader.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"
#include "unit/controllers/controller_fixture.h"

namespace quillet {
namespace {

using namespace testing_controllers;
namespace fs = std::filesystem;

// Article n becomes a record with subject file<n>.bin, 1000 bytes and 10 lines.
std::string Overview(int64_t article) {
  return std::to_string(article) + "\tfile" + std::to_string(article) +
         ".bin\tposter@example.com\tTue, 11 Dec 2012 18:40:12 -0500\t<" + std::to_string(article) +
         "@x>\t\t1000\t10";
}

// What the stand-in server holds for a group.
struct TServerGroup {
  // The defaults of 1 and 0 give an empty range, since last is below first.
  int64_t first = 1, last = 0;
  bool rangeFails = false;
  int64_t failingChunkLow = -1;  // get_headers starting here fails
};

class HeaderDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.config.numThreads = 3;
    rig_.config.retryCount = 0;
    // Publish makes the changed values visible through Published(), which is the view Env hands to
    // the controller.
    rig_.config.Publish();
    fs::create_directories(rig_.config.groupDir);
    settings_ = std::make_unique<TSettingsStore>((rig_.dir / "config").string());
    groups_ =
        std::make_unique<TNewsGroups>(*settings_, "qlt\\groups", rig_.config.groupDir, strings_, flagLock_);
    // The loader starts before any controller exists; RunPass later waits on the saves it
    // receives.
    ASSERT_TRUE(loader_.Start());
    for (int i = 0; i < 3; ++i) {
      workers_.push_back(std::make_unique<TFakeWorker>(rig_.tasks, [this](TTask& t, int) { Serve(t); }));
      ASSERT_TRUE(workers_.back()->Start());
    }
  }
  void TearDown() override {
    controller_.reset();
    workers_.clear();
  }

  void Serve(TTask& t) {
    TServerGroup server;
    std::function<void(TTask&)> hook;
    {
      std::lock_guard guard(mutex_);
      // The entry and hook are copied under the lock so the test thread can change them while
      // workers serve. A name missing from server_ gets a default entry, which is an empty range.
      server = server_[t.group->GroupName()];
      hook = onHeaders_;
    }
    if (t.op == task_op::get_range) {
      if (server.rangeFails) {
        t.status = task_status::error_connect;
        t.text.Set("connection refused");
        return;
      }
      // A failed range returns before success is set, so the status stays error_connect.
      t.group->SetArticleRange(server.first, server.last);
    } else if (t.op == task_op::get_headers) {
      if (hook) hook(t);
      if (t.low == server.failingChunkLow) {
        t.status = task_status::error_doxover;
        t.text.Set("503 overview failed");
        return;
      }
      // The chunk is clipped to the server's range. For example, chunk 21002..25000 with last
      // 25000 writes 3999 lines, and a chunk wholly above last writes none.
      for (int64_t n = std::max(t.low, server.first); n <= std::min(t.high, server.last); ++n) {
        t.group->OverviewSink()->AddOverviewLine(Overview(n));
      }
    }
    t.status = task_status::success;
  }

  void SetServer(const std::string& name, TServerGroup g) {
    std::lock_guard guard(mutex_);
    server_[name] = g;
  }

  TNewsGroup* AddGroup(const std::string& name, int64_t storedLow = 0, int64_t storedHigh = -1) {
    TNewsGroup* g = groups_->AddGroup(name);
    // With the default storedHigh of -1 the loop does not run and the store stays empty.
    for (int64_t n = storedLow; n <= storedHigh; ++n) g->Headers().AddOverviewLine(Overview(n));
    return g;
  }

  // Starts the controller (once) and runs one pass; returns the groups it
  // processed.
  int RunPass() {
    // The controller is made once per test and reused by every later pass.
    if (!controller_) {
      controller_ = std::make_unique<THeaderDownload>(rig_.Env(), *groups_, loader_);
      controller_->SetLogList(log_);
      controller_->SetGroupHook([this](const THeaderDownload::TGroupReport& r) {
        std::lock_guard guard(mutex_);
        reports_.push_back(r);
      });
      controller_->SetCycleHook([this](int processed) {
        if (processed > 0) {
          lastProcessed_ = processed;
          ++passes_;
        }
      });
      EXPECT_TRUE(controller_->Start());
      // It registers stopped and waits at its stop point until woken.
      EXPECT_TRUE(WaitUntil([&] {
        // A thread record that shows it waiting means the controller has started, registered and
        // parked at its stop point.
        return controller_->ThreadRec() && rig_.threads.Snapshot(controller_->ThreadRec()).waiting == 1;
      }));
    }
    const int before = passes_;
    rig_.threads.Wake(thread_number::header_download);
    // The cycle hook only counts passes that processed at least one group, so a rise in passes_
    // means real work was done.
    EXPECT_TRUE(WaitUntil([&] { return passes_ > before; }));
    // Stopped again, so that the next case can be set up undisturbed.
    rig_.threads.RequestStop(thread_number::header_download, false);
    EXPECT_TRUE(WaitUntil([&] { return rig_.threads.Snapshot(controller_->ThreadRec()).waiting == 1; }));
    EXPECT_TRUE(loader_.WaitForSaves(60000));
    return lastProcessed_;
  }

  // The chunks asked for, in order of their start.
  std::vector<std::pair<int64_t, int64_t>> Chunks() {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (auto& w : workers_) {
      for (const TRun& r : w->Runs()) {
        if (r.op == task_op::get_headers) out.emplace_back(r.low, r.high);
      }
    }
    // Three workers take chunks in any order, so the runs are sorted by their start.
    std::sort(out.begin(), out.end());
    return out;
  }
  void ClearRuns() {
    // Replacing the workers empties the run logs. The old workers are terminated and joined by
    // their destructors before the new ones start.
    workers_.clear();
    for (int i = 0; i < 3; ++i) {
      workers_.push_back(std::make_unique<TFakeWorker>(rig_.tasks, [this](TTask& t, int) { Serve(t); }));
      workers_.back()->Start();
    }
  }
  bool Logged(std::string_view text) const {
    const auto lines = log_->Lines();
    // Only a whole log line equal to text counts.
    return std::find(lines.begin(), lines.end(), std::string(text)) != lines.end();
  }

  // rig_ is declared first, so it is destroyed last, after the controller and workers that use its
  // task master.
  TControllerRig rig_;
  TPSTable strings_;
  THeaderFlagLock flagLock_;
  std::unique_ptr<TSettingsStore> settings_;
  std::unique_ptr<TNewsGroups> groups_;
  THeaderLoader loader_;
  std::vector<std::unique_ptr<TFakeWorker>> workers_;
  std::unique_ptr<THeaderDownload> controller_;
  std::shared_ptr<TLogList> log_ = std::make_shared<TLogList>();
  std::mutex mutex_;
  std::map<std::string, TServerGroup> server_;
  std::function<void(TTask&)> onHeaders_;
  std::vector<THeaderDownload::TGroupReport> reports_;
  std::atomic<int> passes_{0};
  std::atomic<int> lastProcessed_{0};
};

TEST_F(HeaderDownloadTest, ChoosesAndChunksTheRangeStillToFetch) {
  using TChunks = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    const char* name;
    int64_t storedLow, storedHigh;  // held before the pass (high -1: empty)
    int64_t first, last;            // the server's range
    bool limit;
    int limitCount;
    bool reload;
    TChunks chunks;
    int64_t records;  // held afterwards
  };
  // Chunks span 10001 articles, so 1000..25000 splits into 1000..11000, 11001..21001 and
  // 21002..25000, holding 24001 records. A limit of 5000 with last 20000 sets the low to 15000 and
  // drops older stored articles, while a limit of 1000 is not applied. One new article refetches
  // the highest held one (5000..5001), and the store grows by one, to 12. A server range of 21..20
  // is empty and empties the store.
  const std::vector<Case> cases{
      {"empty store",
       0,
       -1,
       1000,
       25000,
       false,
       0,
       false,
       {{1000, 11000}, {11001, 21001}, {21002, 25000}},
       24001},
      {"up to date", 4990, 5000, 1, 5000, false, 0, false, {}, 11},
      {"one new article refetches the highest", 4990, 5000, 1, 5001, false, 0, false, {{5000, 5001}}, 12},
      {"header limit", 0, -1, 1, 20000, true, 5000, false, {{15000, 20000}}, 5001},
      {"limit drops older headers", 100, 200, 1, 20000, true, 5000, false, {{15000, 20000}}, 5001},
      {"a limit of 1000 does not apply", 0, -1, 1, 3000, true, 1000, false, {{1, 3000}}, 3000},
      {"reload fetches everything again", 1, 50, 1, 50, false, 0, true, {{1, 50}}, 50},
      {"a single article", 0, -1, 7, 7, false, 0, false, {{7, 7}}, 1},
      {"the last article after a full chunk",
       0,
       -1,
       1,
       10002,
       false,
       0,
       false,
       {{1, 10001}, {10002, 10002}},
       10002},
      {"an empty group empties the store", 1, 20, 21, 20, false, 0, false, {}, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "range.g" + std::to_string(n++);
    TNewsGroup* g = AddGroup(name, c.storedLow, c.storedHigh);
    g->reloadRequested = c.reload ? 1 : 0;
    rig_.config.limitHeadersEnabled = c.limit ? 1 : 0;
    rig_.config.limitHeadersPerGroup = c.limitCount;
    rig_.config.Publish();
    SetServer(name, {c.first, c.last});
    // Clears every group's request so only this case's group is due, then marks that group.
    groups_->RequestUpdateAll(0);
    g->updateRequested = 1;
    ClearRuns();
    log_->Clear();
    // Each pass processes exactly the one due group.
    ASSERT_EQ(RunPass(), 1);
    EXPECT_EQ(Chunks(), c.chunks);
    EXPECT_EQ(g->Headers().RecordCount(), c.records);
    EXPECT_EQ(g->updateRequested.load(), 0);
    EXPECT_EQ(g->reloadRequested.load(), 0);
    // The group's first and last article take the server's range.
    EXPECT_EQ(g->firstArt.load(), c.first);
    EXPECT_EQ(g->lastArt.load(), c.last);
    EXPECT_TRUE(Logged("processing group " + name));
    EXPECT_TRUE(Logged("article range: " + std::to_string(c.first) + " - " + std::to_string(c.last)));
    EXPECT_TRUE(Logged("finished with group " + name));
    // Only limits above 1000 log this line. The one such case has a limit of 5000 and last 20000,
    // hence the low of 15000.
    if (c.limit && c.limitCount > 1000) {
      EXPECT_TRUE(Logged("limiting low article to 15000 due to user-set header limit of 5000"));
    }
    // A store file exists after each pass, even for the group emptied to 0 records.
    EXPECT_TRUE(fs::exists(g->Headers().Path()));
  }
}

TEST_F(HeaderDownloadTest, AFailedChunkEndsTheGroupButKeepsWhatArrived) {
  rig_.config.numThreads = 1;  // chunks run one after another
  rig_.config.Publish();
  TNewsGroup* g = AddGroup("fail.chunk");
  // Chunks start at 1, 10002 and 20003. The one starting at 10002 fails, so the third is never
  // asked for and the 10001 records of the first remain.
  SetServer("fail.chunk", {1, 40000, false, 10002});
  ASSERT_EQ(RunPass(), 1);
  EXPECT_EQ(Chunks(), (std::vector<std::pair<int64_t, int64_t>>{{1, 10001}, {10002, 20002}}));
  EXPECT_TRUE(Logged("Error: failed to retrieve headers"));
  EXPECT_EQ(g->Headers().RecordCount(), 10001);
  EXPECT_EQ(g->updateRequested.load(), 0);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].failedChunks, 1);
  // The status text joins the status name, its code in parentheses and the server's text.
  EXPECT_EQ(reports_[0].chunkStatus, "error_doxover (-12): 503 overview failed");
  // What arrived was saved.
  auto check = std::make_unique<THeaderManager>(strings_, flagLock_);
  check->SetPath(g->Headers().Path());
  // A separate manager reads the saved file, which confirms the 10001 records reached disk.
  EXPECT_EQ(check->Load().records, 10001);
}

TEST_F(HeaderDownloadTest, AFailedRangeEndsTheGroupAndTheNextOneStillRuns) {
  TNewsGroup* bad = AddGroup("bad.range", 1, 5);
  TNewsGroup* good = AddGroup("good.range");
  // bad.range fails its range request and is listed before good.range, so its report comes first.
  SetServer("bad.range", {1, 100, true});
  SetServer("good.range", {1, 10});
  ASSERT_EQ(RunPass(), 2);
  EXPECT_TRUE(Logged("Error: Failed to get group range"));
  // The failed group keeps its five stored records, yet its request is still cleared.
  EXPECT_EQ(bad->Headers().RecordCount(), 5);  // untouched
  EXPECT_EQ(bad->updateRequested.load(), 0);
  EXPECT_EQ(good->Headers().RecordCount(), 10);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_FALSE(reports_[0].Ok());
  EXPECT_EQ(reports_[0].rangeCode, task_status::error_connect);
  EXPECT_TRUE(reports_[1].Ok());
}

TEST_F(HeaderDownloadTest, GroupsThatAreNotDueAreSkipped) {
  TNewsGroup* off = AddGroup("off.group");
  TNewsGroup* temp = groups_->AddGroup("temp.group", kGroupNoHeaderDownload);
  TNewsGroup* loading = AddGroup("loading.group");
  TNewsGroup* due = AddGroup("due.group");
  for (const char* n : {"off.group", "temp.group", "loading.group", "due.group"}) SetServer(n, {1, 3});
  TNewsGroup* const disable[] = {off};
  // off.group is disabled here; temp.group was added with kGroupNoHeaderDownload, and
  // loading.group is marked as not loaded.
  groups_->SetEnabled(disable, 0);
  loading->Headers().SetLoaded(false);
  ASSERT_EQ(RunPass(), 1);
  EXPECT_EQ(due->Headers().RecordCount(), 3);
  for (TNewsGroup* g : {off, temp, loading}) {
    EXPECT_EQ(g->Headers().RecordCount(), 0) << g->Name();
    // The skipped groups keep the update request they had when added.
    EXPECT_EQ(g->updateRequested.load(), 1) << g->Name();
  }
}

TEST_F(HeaderDownloadTest, StopsTakeEffectBetweenGroups) {
  for (bool graceful : {true, false}) {
    SCOPED_TRACE(graceful ? "graceful" : "forced");
    const std::string prefix = graceful ? "graceful." : "forced.";
    std::vector<TNewsGroup*> made;
    for (const char* n : {"a", "b", "c"}) {
      made.push_back(AddGroup(prefix + n));
      SetServer(prefix + n, {1, 30000});
    }
    groups_->RequestUpdateAll(0);
    // Only these three groups are due in this pass.
    for (TNewsGroup* g : made) g->updateRequested = 1;
    rig_.config.numThreads = 1;
    rig_.config.Publish();
    // The stop arrives while the first group's first chunk is fetched.
    std::atomic<bool> asked{false};
    {
      std::lock_guard guard(mutex_);
      onHeaders_ = [&, graceful](TTask&) {
        // Only the first get_headers task requests the stop; exchange turns later calls into
        // no-ops.
        if (!asked.exchange(true)) rig_.threads.RequestStop(thread_number::header_download, graceful);
      };
    }
    ClearRuns();
    reports_.clear();
    ASSERT_EQ(RunPass(), 1);
    {
      std::lock_guard guard(mutex_);
      onHeaders_ = nullptr;
    }
    // Only made[0]'s first chunk was fetched. Its group is nevertheless marked done and reported
    // as stopped, while made[1] and made[2] keep their requests.
    EXPECT_EQ(Chunks(), (std::vector<std::pair<int64_t, int64_t>>{{1, 10001}}));
    EXPECT_EQ(made[0]->updateRequested.load(), 0);  // the group in hand is finished
    EXPECT_EQ(made[0]->Headers().RecordCount(), 10001);
    EXPECT_TRUE(fs::exists(made[0]->Headers().Path()));
    EXPECT_EQ(made[1]->updateRequested.load(), 1);
    EXPECT_EQ(made[2]->updateRequested.load(), 1);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_TRUE(reports_[0].stopped);
    ASSERT_TRUE(WaitUntil([&] { return rig_.threads.Snapshot(controller_->ThreadRec()).waiting == 1; }));
    // The graceful request has been consumed, so none is pending once the controller parks.
    EXPECT_EQ(rig_.threads.GracefulPending(), 0);
    // Connect again: the rest of the list is updated.
    ClearRuns();
    // The next pass processes the two groups that were left.
    ASSERT_EQ(RunPass(), 2);
    EXPECT_EQ(made[1]->Headers().RecordCount(), 30000);
    EXPECT_EQ(made[2]->updateRequested.load(), 0);
    // The three groups are removed so the second iteration starts with only its own.
    for (TNewsGroup* g : made) groups_->RemoveGroups(std::span<TNewsGroup* const>(&g, 1));
  }
}

// A store read from a damaged header file keeps that file until a header
// download has fetched the group's whole range again; a download cut short
// because the controller was told to end is not such a download.
TEST_F(HeaderDownloadTest, OnlyACompleteDownloadReplacesADamagedHeaderFile) {
  // This content is reported as Damaged by the loader, as the assertion below checks.
  const std::string damaged = "1\r\n7\t0\t0\t0\t-1\t0\tt\ta\t1\t0:7\r\n\x01garbage\r\n";
  for (const bool terminated : {false, true}) {
    SCOPED_TRACE(terminated ? "terminated while the last chunk is out" : "complete");
    const std::string name = terminated ? "damaged.cut" : "damaged.whole";
    TNewsGroup* g = AddGroup(name);
    { std::ofstream(g->Headers().Path(), std::ios::binary) << damaged; }
    ASSERT_EQ(g->Headers().Load().status, THeaderLoadStatus::Damaged);
    // After a damaged load the store holds back saves, so the damaged file is not overwritten.
    ASSERT_TRUE(g->Headers().SaveHeld());
    SetServer(name, {1, 50});
    groups_->RequestUpdateAll(0);
    g->updateRequested = 1;
    reports_.clear();
    if (!terminated) {
      ASSERT_EQ(RunPass(), 1);
      // A complete download lifts the hold, and the file now loads cleanly with all 50 records.
      EXPECT_FALSE(g->Headers().SaveHeld());
      THeaderManager check(strings_, flagLock_);
      check.SetPath(g->Headers().Path());
      const THeaderLoadResult result = check.Load();
      EXPECT_EQ(result.status, THeaderLoadStatus::Loaded);
      EXPECT_EQ(result.records, 50);
      continue;
    }
    // The group's only chunk stays with its worker until the controller has
    // been told to end and has given the chunk up.
    std::atomic<bool> taken{false};
    std::atomic<bool> release{false};
    {
      std::lock_guard guard(mutex_);
      // The worker blocks inside get_headers until release is set, which keeps the group's only
      // chunk out.
      onHeaders_ = [&](TTask&) {
        taken = true;
        WaitUntil([&] { return release.load(); });
      };
    }
    // The controller is woken directly rather than through RunPass, because RunPass waits for a
    // pass that finishes.
    rig_.threads.Wake(thread_number::header_download);
    ASSERT_TRUE(WaitUntil([&] { return taken.load(); }));
    controller_->Terminate();
    // The result is asserted only after the worker is released and the controller joined, so a
    // failed wait cannot leave the worker stuck in the hook.
    const bool reported = WaitUntil([&] {
      std::lock_guard guard(mutex_);
      return !reports_.empty();
    });
    release = true;
    controller_->TerminateAndWait();
    {
      std::lock_guard guard(mutex_);
      onHeaders_ = nullptr;
    }
    ASSERT_TRUE(reported);
    ASSERT_TRUE(loader_.WaitForSaves(60000));
    EXPECT_TRUE(reports_[0].stopped);
    EXPECT_TRUE(g->Headers().SaveHeld());
    std::ifstream in(g->Headers().Path(), std::ios::binary);
    // The file is still, byte for byte, the damaged one: the cut-short download saved nothing over
    // it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
  }
}

}  // namespace
}  // namespace quillet
