/*
 * Tests TBaseDownload through TUnitController, whose unit of work is a number of tasks scheduled
 * by the test. A test starts the controller and wakes its thread id 121. RunCycle then puts each
 * task in a free slot, waits for room, logs once all are submitted, and waits for every task to
 * finish. Worker threads from the controller fixture run each task with a script that sets its
 * status; this drives the retry policy, stop handling and slot bound, which the tests check
 * through log lines and counters. The remaining tests cover the debug log: where it is opened, how
 * it moves beside an output file or into the aborted folder, and which file names result.
 */
#include "controllers/base_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "unit/controllers/controller_fixture.h"

namespace quillet {
namespace {

using namespace testing_controllers;
namespace fs = std::filesystem;

// A controller whose unit of work is "n tasks"; the test schedules units.
class TUnitController final : public TBaseDownload {
 public:
  // 121 is the thread id that the tests wake, stop and read the page of. The log list collects
  // every Log line so tests can search it.
  explicit TUnitController(const TControllerEnv& env) : TBaseDownload(env, 121, thread_kind::msgdl) {
    SetLogList(log_);
  }
  // Stops and joins the thread while the members it uses still exist.
  ~TUnitController() override { TerminateAndWait(); }

  // RunCycle takes this count with exchange(0), so each Schedule starts at most one unit.
  void Schedule(int tasks) { pending_ = tasks; }
  int UnitsDone() const { return unitsDone_.load(); }
  int LastFailedCount() const { return lastFailed_.load(); }
  // Copied under the same lock that OnTaskFailed appends under.
  std::vector<int32_t> FailedIds() const {
    std::lock_guard guard(mutex_);
    return failedIds_;
  }
  bool Logged(std::string_view text) const {
    for (const std::string& line : log_->Lines()) {
      if (line == text) return true;
    }
    return false;
  }
  int CountLogged(std::string_view text) const {
    const auto lines = log_->Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), std::string(text)));
  }

 protected:
  // Returns 0 when nothing was scheduled and 1 after a finished unit. A stop request ends the
  // submitting early, but the tasks already submitted are still waited for.
  int RunCycle() override {
    const int n = pending_.exchange(0);
    if (n == 0) return 0;
    ResetSlots();
    for (int i = 0; i < n && !StopRequested(); ++i) {
      TTask record;
      // Each task gets a done semaphore and its index as articleNum, which the scripts use to tell
      // tasks apart.
      tasks_.InitTask(record, kNoWnd, 0, task_op::get_msg, nullptr);
      TTaskMaster::CreateDoneSemaphore(record);
      record.articleNum = i;
      SubmitToSlot(FreeSlot(), record);
      // Blocks until a slot is free, which is how numThreads bounds the tasks in flight.
      WaitForRoom();
    }
    Log("all tasks have been submitted");
    // Waits for every submitted task, retries included, before the failed count is read.
    WaitAll();
    lastFailed_ = FailedCount();
    ++unitsDone_;
    return 1;
  }
  // Records the id of each task reported here as failed.
  void OnTaskFailed(TTask* task, int) override {
    std::lock_guard guard(mutex_);
    failedIds_.push_back(task->id);
  }

 private:
  std::shared_ptr<TLogList> log_ = std::make_shared<TLogList>();
  std::atomic<int> pending_{0};
  std::atomic<int> unitsDone_{0};
  // Stays -1 until the first unit completes.
  std::atomic<int> lastFailed_{-1};
  mutable std::mutex mutex_;
  std::vector<int32_t> failedIds_;
};

class BaseDownloadTest : public ::testing::Test {
 protected:
  // Starts the controller and wakes it, as Connect does.
  void Start(TUnitController& c) {
    ASSERT_TRUE(c.Start());
    // Waits for the thread record, so that Wake reaches a registered thread.
    ASSERT_TRUE(WaitUntil([&] { return c.ThreadRec() != nullptr; }));
    rig_.threads.Wake(121);
  }
  // Counts the runs of one task across its retries.
  int RunsOf(const TFakeWorker& w, int32_t taskId) {
    const auto runs = w.Runs();
    return static_cast<int>(
        std::count_if(runs.begin(), runs.end(), [&](const TRun& r) { return r.taskId == taskId; }));
  }

  TControllerRig rig_;
};

TEST_F(BaseDownloadTest, AControllerDestroyedBeforeTheThreadManagerIsLeftAloneByTerminateAll) {
  // quillet-cli postfile ends its poster before the core shuts down, and the
  // shutdown terminates every registered thread.
  const TThreadRec* rec = nullptr;
  {
    TUnitController c(rig_.Env());
    Start(c);
    rec = c.ThreadRec();
  }
  ASSERT_NE(rec, nullptr);
  // The record keeps its row but no longer points at the controller's thread.
  EXPECT_EQ(rec->thread, nullptr);
  rig_.threads.TerminateAll();  // touched the destroyed controller before
  EXPECT_EQ(rig_.threads.FillThreadList().size(), 1u);  // the row stays
}

TEST_F(BaseDownloadTest, RetryPolicyCountsRunsPerFailureKind) {
  using task_status::error_connect;
  using task_status::error_dogetmessage;
  struct Case {
    const char* name;
    std::array<int32_t, 6> statuses;  // status of run 1, 2, ...; the last repeats; 2 = success
    int retryCount, connectRetryCount;
    int runs, failed;
  };
  // Runs equal the limit of the latest failure's kind plus one. Connect failures use
  // connectRetryCount, so 3 gives 4 runs; other failures use retryCount. In the mixed case the
  // third run fails as error_dogetmessage, and with retryCount 2 no fourth run follows.
  constexpr std::array cases{
      Case{"two retries give three runs", {error_dogetmessage}, 2, 16, 3, 1},
      Case{"no retries", {error_dogetmessage}, 0, 16, 1, 1},
      Case{"a retry that succeeds", {error_dogetmessage, 2}, 2, 16, 2, 0},
      Case{"connect failures have their own limit", {error_connect}, 2, 3, 4, 1},
      Case{"the latest failure's limit applies",
           {error_connect, error_connect, error_dogetmessage},
           2,
           5,
           3,
           1},
      Case{"a connect retry that succeeds", {error_connect, 2}, 0, 3, 2, 0},
  };
  for (const auto& [name, statuses, retryCount, connectRetryCount, runs, failed] : cases) {
    SCOPED_TRACE(name);
    rig_.config.retryCount = retryCount;
    rig_.config.connectRetryCount = connectRetryCount;
    // No connect delay, so connect retries don't slow the loop.
    rig_.config.connectDelay = 0;
    rig_.config.Publish();
    // Run r, counted from 1, takes the last nonzero status among the first r entries. The last
    // status listed therefore repeats, because unlisted entries are zero.
    TFakeWorker worker(rig_.tasks, [&statuses](TTask& t, int run) {
      int32_t s = statuses[0];
      for (int i = 0; i < run && i < static_cast<int>(statuses.size()); ++i) {
        if (statuses[static_cast<size_t>(i)] != 0) s = statuses[static_cast<size_t>(i)];
      }
      t.status = s;
    });
    ASSERT_TRUE(worker.Start());
    TUnitController c(rig_.Env());
    Start(c);
    c.Schedule(1);
    ASSERT_TRUE(WaitUntil([&] { return c.UnitsDone() == 1; }));
    const auto all = worker.Runs();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(RunsOf(worker, all[0].taskId), runs);
    EXPECT_EQ(c.LastFailedCount(), failed);
    EXPECT_EQ(c.FailedIds().size(), static_cast<size_t>(failed));
    // No task is left in the done list after the unit.
    EXPECT_EQ(rig_.tasks.CountInList(task_list::done), 0u);  // every task was freed
  }
}

TEST_F(BaseDownloadTest, RetriesAreLoggedAndUseTheAccountAsItIsNow) {
  rig_.config.retryCount = 2;
  rig_.config.Publish();
  TFakeWorker worker(rig_.tasks, [this](TTask& t, int run) {
    // The host changes during run 1, so run 2 shows whether a retry reads the account again.
    if (run == 1) rig_.SetHost("other.example.com");  // the settings change while the task runs
    t.status = task_status::error_dogetmessage;
    t.text.Set("430 no such article");
  });
  ASSERT_TRUE(worker.Start());
  TUnitController c(rig_.Env());
  Start(c);
  c.Schedule(1);
  ASSERT_TRUE(WaitUntil([&] { return c.UnitsDone() == 1; }));
  const auto runs = worker.Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].host, "news.example.com");
  EXPECT_EQ(runs[1].host, "other.example.com");
  // count starts at 0 and resubmitting stops once it reaches retryCount. That gives two resubmits,
  // three failures and one discard.
  EXPECT_TRUE(c.Logged("  resubmitting -- count=0, Config->retryCount=2"));
  EXPECT_TRUE(c.Logged("  resubmitting -- count=1, Config->retryCount=2"));
  EXPECT_FALSE(c.Logged("  resubmitting -- count=2, Config->retryCount=2"));
  EXPECT_EQ(c.CountLogged("  task failure detected"), 3);
  EXPECT_EQ(c.CountLogged("  failed task was discarded"), 1);
  EXPECT_TRUE(c.Logged("  return status: error_dogetmessage (-15): 430 no such article"));
  // Every line also went to the controller's page and its status text.
  EXPECT_FALSE(rig_.Page(121).empty());
  // The thread's status text equals the last line on page 121.
  EXPECT_EQ(rig_.threads.Snapshot(c.ThreadRec()).statusText, rig_.Page(121).back());
}

TEST_F(BaseDownloadTest, ConnectFailuresWaitTheConnectDelayBeforeEachRetry) {
  rig_.config.connectRetryCount = 2;
  rig_.config.connectDelay = 1;
  rig_.config.Publish();
  TFakeWorker worker(rig_.tasks, [](TTask& t, int) { t.status = task_status::error_connect; });
  ASSERT_TRUE(worker.Start());
  TUnitController c(rig_.Env());
  Start(c);
  c.Schedule(1);
  ASSERT_TRUE(WaitUntil([&] { return c.UnitsDone() == 1; }));
  const auto runs = worker.Runs();
  ASSERT_EQ(runs.size(), 3u);
  // With a connect delay of 1 second, successive runs must be at least 950 ticks apart.
  for (size_t i = 1; i < runs.size(); ++i) EXPECT_GE(runs[i].tick - runs[i - 1].tick, 950u) << i;
  EXPECT_EQ(c.CountLogged("  delaying for connect delay (1 seconds)"), 2);
  EXPECT_TRUE(c.Logged("  resubmitting -- count=1, Config->connectRetryCount=2"));
}

TEST_F(BaseDownloadTest, AStopWhileATaskFailsEndsItsRetriesButStillWaitsForTheOthers) {
  rig_.config.retryCount = 5;
  rig_.config.Publish();
  std::atomic<bool> releaseSlow{false};
  std::atomic<bool> slowRunning{false};
  // Task 1 (article 0) fails once task 2 (article 1) is under way on the
  // other worker; task 2 runs until released. (Failing before the other
  // worker took task 2 would take it back unstarted, which is another case.)
  auto script = [&](TTask& t, int) {
    if (t.articleNum == 0) {
      while (!slowRunning) SleepMs(2);
      // A non-graceful stop of thread 121 while the first task fails, so that task is not
      // resubmitted.
      rig_.threads.RequestStop(121, /*graceful=*/false);
      t.status = task_status::error_dogetmessage;
    } else {
      slowRunning = true;
      while (!releaseSlow) SleepMs(2);
      t.status = task_status::success;
    }
  };
  TFakeWorker w1(rig_.tasks, script), w2(rig_.tasks, script);
  ASSERT_TRUE(w1.Start());
  ASSERT_TRUE(w2.Start());
  TUnitController c(rig_.Env());
  Start(c);
  c.Schedule(2);
  ASSERT_TRUE(WaitUntil([&] { return c.Logged("  failed task was discarded"); }));
  EXPECT_TRUE(c.Logged("  stop signal pending... task not resubmitted"));
  EXPECT_EQ(c.UnitsDone(), 0);  // still waiting for the slow task
  releaseSlow = true;
  ASSERT_TRUE(WaitUntil([&] { return c.UnitsDone() == 1; }));
  EXPECT_EQ(c.LastFailedCount(), 1);
  // Each task ran exactly once, since no retry followed the stop.
  EXPECT_EQ(w1.Runs().size() + w2.Runs().size(), 2u);
  // The controller then waits at its stop point.
  ASSERT_TRUE(WaitUntil([&] { return rig_.threads.Snapshot(c.ThreadRec()).waiting == 1; }));
  EXPECT_EQ(rig_.threads.Snapshot(c.ThreadRec()).state, thread_state::stopped);
}

TEST_F(BaseDownloadTest, NumThreadsBoundsTheTasksInFlight) {
  struct Case {
    int numThreads;
    int maxOutstanding;
  };
  // 0 is out of range; one task still runs at a time.
  constexpr std::array cases{Case{1, 1}, Case{0, 1}};
  for (const auto& [numThreads, maxOutstanding] : cases) {
    rig_.config.numThreads = numThreads;
    rig_.config.Publish();
    auto slow = [](TTask& t, int) {
      SleepMs(5);
      t.status = task_status::success;
    };
    TFakeWorker w1(rig_.tasks, slow), w2(rig_.tasks, slow);
    ASSERT_TRUE(w1.Start());
    ASSERT_TRUE(w2.Start());
    TUnitController c(rig_.Env());
    Start(c);
    c.Schedule(8);
    ASSERT_TRUE(WaitUntil([&] { return c.UnitsDone() == 1; }));
    EXPECT_EQ(w1.Runs().size() + w2.Runs().size(), 8u);
    // Two workers are available, so the larger per-worker maximum of outstanding tasks shows the
    // bound that numThreads sets.
    EXPECT_EQ(std::max(w1.MaxOutstanding(), w2.MaxOutstanding()), maxOutstanding) << numThreads;
    EXPECT_EQ(c.LastFailedCount(), 0);
  }
}

TEST_F(BaseDownloadTest, DebugLogsCollectTheLinesAndMoveWhereTheyBelong) {
  TUnitController c(rig_.Env());
  ASSERT_TRUE(c.OpenDebugLog());
  // The debug log opens in workDir under the thread id, as 121.debug.
  EXPECT_EQ(c.DebugPath(), rig_.config.workDir + "/121.debug");
  c.Log("line %d", 1);
  c.Log("line %d", 2);

  // An older log of the same name is replaced.
  fs::create_directories(rig_.config.abortedLogDir);
  // The name is the id, an underscore, and the subject with each character file names can't hold
  // turned into an underscore: a/b: "c"?*|x becomes a_b___c____x.
  const fs::path aborted = fs::path(rig_.config.abortedLogDir) / "4711_a_b___c____x.debug";
  std::ofstream(aborted) << "old";
  ASSERT_TRUE(c.MoveDebugLogToAborted(4711, "a/b: \"c\"?*|x"));
  EXPECT_FALSE(c.DebugLogOpen());
  EXPECT_FALSE(fs::exists(c.DebugPath()));
  std::ifstream in(aborted);
  std::stringstream text;
  text << in.rdbuf();
  // Both lines are in the moved file, each ending in a newline, and the old content is gone.
  EXPECT_EQ(text.str(), "line 1\nline 2\n");

  // A long subject is cut to a name the file system takes.
  ASSERT_TRUE(c.OpenDebugLog());
  ASSERT_TRUE(c.MoveDebugLogToAborted(1, std::string(600, 's')));
  // 600 characters are cut to 247, so with the "1_" prefix and ".debug" suffix the name is 2 + 247
  // + 6 = 255 bytes.
  EXPECT_TRUE(fs::exists(fs::path(rig_.config.abortedLogDir) / ("1_" + std::string(247, 's') + ".debug")));

  ASSERT_TRUE(c.OpenDebugLog());
  c.Log("done");
  const std::string output = (rig_.dir / "file.zip").string();
  ASSERT_TRUE(c.MoveDebugLogToOutput(output));
  // The log moves beside the output, with ".debug" appended to the output's name.
  EXPECT_TRUE(fs::exists(output + ".debug"));
}

TEST_F(BaseDownloadTest, DebugLogBesideTheOutputTakesAUniqueName) {
  TUnitController c(rig_.Env());
  const fs::path dir = rig_.dir / "out";
  fs::create_directories(dir);
  const std::string output = (dir / "file.zip").string();
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // Names taken before: "file.zip.debug", then that and "file.zip(1).debug".
  const struct {
    std::vector<std::string> taken;
    std::string expected;
  } cases[] = {
      {{}, "file.zip.debug"},
      {{"file.zip.debug"}, "file.zip(1).debug"},
      {{"file.zip.debug", "file.zip(1).debug"}, "file.zip(2).debug"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.expected);
    // Each case starts from an empty folder and creates its taken names first.
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    for (const auto& name : t.taken) std::ofstream(dir / name) << "older " << name;
    ASSERT_TRUE(c.OpenDebugLog());
    c.Log("this file");
    std::string moved;
    // moved receives the chosen path, and the files already there keep their content.
    ASSERT_TRUE(c.MoveDebugLogToOutput(output, &moved));
    EXPECT_EQ(moved, (dir / t.expected).string());
    EXPECT_EQ(read(dir / t.expected), "this file\n");
    for (const auto& name : t.taken) EXPECT_EQ(read(dir / name), "older " + name);
    EXPECT_FALSE(fs::exists(c.DebugPath()));
  }
  // The move itself refuses a taken name.
  std::ofstream(rig_.dir / "from") << "new";
  std::ofstream(rig_.dir / "to") << "old";
  // An existing target gives EEXIST and stays untouched. A free target gets the file, the source
  // is gone, and 0 is returned.
  EXPECT_EQ(TBaseDownload::MoveFileNoReplace((rig_.dir / "from").string(), (rig_.dir / "to").string()),
            EEXIST);
  EXPECT_EQ(read(rig_.dir / "to"), "old");
  EXPECT_EQ(TBaseDownload::MoveFileNoReplace((rig_.dir / "from").string(), (rig_.dir / "to2").string()), 0);
  EXPECT_EQ(read(rig_.dir / "to2"), "new");
  EXPECT_FALSE(fs::exists(rig_.dir / "from"));
}

TEST(BaseDownloadNames, SafeFileSubjectReplacesWhatFileNamesCannotHold) {
  struct Case {
    std::string_view in, out;
  };
  constexpr std::array cases{
      Case{"plain-name.part01.rar", "plain-name.part01.rar"},
      Case{"a b\"c&d*e/f:g<h>i?j\\k|l", "a_b_c_d_e_f_g_h_i_j_k_l"},
      Case{"tab\there\x01", "tab_here_"},
      Case{"..", ".."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TBaseDownload::SafeFileSubject(in), out);
}

}  // namespace
}  // namespace quillet
