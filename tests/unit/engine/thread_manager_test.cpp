/*
 * Tests TThreadManager, which keeps one record per registered thread number with its state, stop
 * flags and status text, and lets the UI start and stop those threads. A thread calls StopPoint to
 * block while its stop flag is set, HonourGracefulStop to turn a pending graceful stop into a real
 * one, and SetState to report progress; Wake and RequestStop act by number. Changes post to the
 * record's own notify window and announce the state message through the reflector, while a change
 * observer hears of row changes. The fixture collects everything posted to one window.
 */
#include "engine/thread_manager.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

namespace quillet {
namespace {

constexpr uint32_t kGenerous = 20000;

class ThreadManagerTest : public ::testing::Test {
 protected:
  THeadlessMainLoop loop;
  TWindowTable windows{loop};
  TMsgReflector reflector{windows};
  TThreadManager manager{&windows, &reflector};
  std::vector<TMessage> got;
  TWnd window = windows.Open([this](const TMessage& m) { got.push_back(m); });

  void SetUp() override {
    // The manager reflects this message on changes, and the window subscribes to it so those posts
    // land in got.
    manager.SetStateMessage(UM_THREAD_STATE);
    reflector.Subscribe(window, UM_THREAD_STATE);
  }
  // Runs the loop first so queued posts are included; got is emptied, so each call sees only what
  // arrived since the last.
  std::vector<uint32_t> Messages() {
    loop.ProcessPending();
    std::vector<uint32_t> out;
    for (const auto& m : got) out.push_back(m.msg);
    got.clear();
    return out;
  }
};

// A controller-like thread: stops at its stop point whenever the flag is set,
// otherwise counts units of work.
class TStoppableThread : public TThread {
 public:
  // Registering in the constructor makes the record exist, stopped, before Start.
  explicit TStoppableThread(TThreadManager& m, int32_t number, int32_t kind) : manager_(m) {
    rec = manager_.RegisterThread(number, kind, this);
  }
  ~TStoppableThread() override { TerminateAndWait(); }
  TThreadRec* rec;
  std::atomic<int> units{0};
  TSemaphore unitDone{0, 1 << 20};

 protected:
  void Execute() override {
    while (!Terminated()) {
      // While the stop flag is set the thread parks at StopPoint; continue re-checks Terminated
      // and the flag after it returns.
      if (manager_.StopRequested(rec)) {
        manager_.StopPoint(rec);
        continue;
      }
      // A pending graceful stop becomes a real stop here, between units, so the next pass parks.
      manager_.HonourGracefulStop(rec);
      manager_.SetState(rec, thread_state::running);
      ++units;
      // The semaphore's 1 << 20 maximum keeps releases from hitting the ceiling while the test
      // lags behind.
      unitDone.Release();
      Sleep(2);
    }
  }

 private:
  TThreadManager& manager_;
};

bool WaitFor(const std::function<bool()>& pred) {
  // Polls every 5 ms for up to 4000 tries, about 20 seconds.
  for (int i = 0; i < 4000 && !pred(); ++i) SleepMs(5);
  return pred();
}

TEST_F(ThreadManagerTest, ARecordStartsStoppedWithItsStopFlagSet) {
  TThreadRec* rec = manager.RegisterThread(thread_number::header_download, thread_kind::headdl, nullptr);
  const TThreadRecView v = manager.Snapshot(rec);
  EXPECT_EQ(v.state, thread_state::stopped);
  // A new record has its stop flag set, so its thread parks at the first stop point.
  EXPECT_EQ(v.stopFlag, 1);
  EXPECT_EQ(v.gracefulStop, 0);
  EXPECT_EQ(v.waiting, 0);
  EXPECT_FALSE(IsWnd(rec->notifyWnd));
  // 101 is header_download's number; nothing was registered as 121.
  EXPECT_TRUE(manager.IsRegistered(101));
  EXPECT_FALSE(manager.IsRegistered(121));
}

TEST_F(ThreadManagerTest, DisconnectTwiceIsGracefulThenForced) {
  TThreadRec* head = manager.RegisterThread(101, thread_kind::headdl, nullptr);
  TThreadRec* msg = manager.RegisterThread(121, thread_kind::msgdl, nullptr);
  manager.SetNotify(msg, window, UM_MSGDL_STATE);
  manager.Wake(101);
  manager.Wake(121);

  // First Disconnect: nothing pending, so graceful.
  bool graceful = manager.GracefulPending() == 0;
  manager.RequestStop(101, graceful);
  manager.RequestStop(121, graceful);
  EXPECT_EQ(manager.GracefulPending(), 2);
  EXPECT_EQ(manager.Snapshot(msg).state, thread_state::graceful_stop);
  EXPECT_EQ(manager.StateText(msg, manager.Snapshot(msg).state),
            "graceful stop in progress... <disconnect> again to force");
  // A graceful request sets gracefulStop and leaves stopFlag clear until the thread honours it.
  EXPECT_EQ(manager.Snapshot(msg).stopFlag, 0) << "graceful: the unit in hand is finished first";
  const auto posts = Messages();
  // Only msg has a notify window, and across the Wakes and both requests it receives a single
  // UM_MSGDL_STATE post.
  EXPECT_EQ(posts, std::vector<uint32_t>{UM_MSGDL_STATE});

  // A repeated graceful request changes nothing.
  manager.RequestStop(121, true);
  EXPECT_EQ(manager.GracefulPending(), 2);

  // Second Disconnect while pending: forced, and the count returns to 0.
  graceful = manager.GracefulPending() == 0;
  manager.RequestStop(101, graceful);
  manager.RequestStop(121, graceful);
  // The forced request sets stopFlag, clears gracefulStop and takes both records off the pending
  // count.
  EXPECT_EQ(manager.GracefulPending(), 0);
  for (TThreadRec* r : {head, msg}) {
    EXPECT_EQ(manager.Snapshot(r).stopFlag, 1);
    EXPECT_EQ(manager.Snapshot(r).gracefulStop, 0);
  }
  // Stopping what is stopped does nothing.
  manager.RequestStop(121, true);
  EXPECT_EQ(manager.GracefulPending(), 0);
  manager.RequestStop(999, false);  // a number without records
}

TEST_F(ThreadManagerTest, ConnectWhileAGracefulStopIsPendingClearsIt) {
  TThreadRec* rec = manager.RegisterThread(121, thread_kind::msgdl, nullptr);
  manager.Wake(121);
  manager.RequestStop(121, true);
  ASSERT_EQ(manager.GracefulPending(), 1);
  // Wake clears the pending graceful stop and its count, so the next Disconnect starts gracefully
  // again.
  manager.Wake(121);
  EXPECT_EQ(manager.GracefulPending(), 0);
  EXPECT_EQ(manager.Snapshot(rec).gracefulStop, 0);
  manager.RequestStop(121, manager.GracefulPending() == 0);
  EXPECT_EQ(manager.Snapshot(rec).gracefulStop, 1) << "the next Disconnect is graceful again";
  manager.HonourGracefulStop(rec);
  EXPECT_EQ(manager.Snapshot(rec).stopFlag, 1);
  EXPECT_EQ(manager.GracefulPending(), 0);
}

TEST_F(ThreadManagerTest, AThreadBlocksAtItsStopPointUntilWoken) {
  TStoppableThread t(manager, 121, thread_kind::msgdl);
  manager.SetNotify(t.rec, window, UM_MSGDL_STATE);
  t.Start();
  ASSERT_TRUE(WaitFor([&] { return manager.Snapshot(t.rec).waiting == 1; }));
  EXPECT_EQ(t.units.load(), 0) << "registered stopped: no work before the first Wake";
  // A thread parked at its stop point does not count as active of its kind.
  EXPECT_EQ(manager.ActiveOfKind(thread_kind::msgdl), 0);
  EXPECT_EQ(manager.Snapshot(t.rec).state, thread_state::stopped);

  manager.Wake(121);
  // The first unit proves the Wake released the stop point.
  ASSERT_TRUE(t.unitDone.Wait(kGenerous));
  EXPECT_EQ(manager.ActiveOfKind(thread_kind::msgdl), 1);

  // Graceful, then honoured at the next unit: the thread ends up at its stop point.
  manager.RequestStop(121, true);
  ASSERT_TRUE(WaitFor([&] { return manager.Snapshot(t.rec).waiting == 1; }));
  // The pending count drops once the thread honours the graceful stop.
  EXPECT_EQ(manager.GracefulPending(), 0);
  const int unitsWhenStopped = t.units.load();
  SleepMs(50);
  EXPECT_EQ(t.units.load(), unitsWhenStopped) << "a stopped thread does no work";

  manager.Wake(121);
  ASSERT_TRUE(t.unitDone.Wait(kGenerous));
  t.TerminateAndWait();
  // The main window saw stopped, woke-up and running posts for this thread.
  loop.ProcessPending();
  std::vector<int32_t> states;
  for (const auto& m : got) {
    if (m.msg == UM_MSGDL_STATE) {
      const auto* notice = m.Value<TThreadStateNotice>();
      ASSERT_NE(notice, nullptr);
      EXPECT_EQ(notice->number, t.rec->number);
      states.push_back(notice->state);
    }
  }
  const auto has = [&](int32_t s) { return std::find(states.begin(), states.end(), s) != states.end(); };
  EXPECT_TRUE(has(thread_state::stopped));
  EXPECT_TRUE(has(thread_state::woke_up));
  EXPECT_TRUE(has(thread_state::running));
  EXPECT_TRUE(has(thread_state::graceful_stop));
}

TEST_F(ThreadManagerTest, AThreadWokenBeforeItsStopPointDoesNotBlockThere) {
  TThreadRec* rec = manager.RegisterThread(101, thread_kind::headdl, nullptr);
  manager.Wake(101);       // the flag is cleared before the thread gets there
  manager.StopPoint(rec);  // returns at once (a block here would hang the test)
  const TThreadRecView v = manager.Snapshot(rec);
  // Having passed the stop point, the record reports woke_up rather than stopped.
  EXPECT_EQ(v.state, thread_state::woke_up);
  EXPECT_EQ(manager.StateText(rec, v.state), "woke-up");
  EXPECT_EQ(v.waiting, 0);
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{UM_THREAD_STATE, UM_THREAD_STATE}))
      << "both halves of the stop point are announced";
}

TEST_F(ThreadManagerTest, TwoWakesWhileWaitingDoNotLetALaterStopPointPass) {
  TStoppableThread t(manager, 101, thread_kind::headdl);
  manager.SetNotify(t.rec, window, UM_HEADDL_STATE);
  t.Start();
  ASSERT_TRUE(WaitFor([&] { return manager.Snapshot(t.rec).waiting == 1; }));
  manager.Wake(101);
  manager.Wake(101);  // a second Connect before the thread saw the first
  // Both Wakes landed while the thread was parked; the rest checks that the second was not kept to
  // let the next stop point pass.
  ASSERT_TRUE(t.unitDone.Wait(kGenerous));
  loop.ProcessPending();
  got.clear();
  // A forced stop: the thread must park at its next stop point and stay there.
  manager.RequestStop(101, false);
  ASSERT_TRUE(WaitFor([&] { return manager.Snapshot(t.rec).waiting == 1; }));
  SleepMs(50);
  loop.ProcessPending();
  for (const auto& m : got) {
    const auto* notice = m.Value<TThreadStateNotice>();
    if (notice == nullptr) continue;  // the reflected announcements carry no state
    EXPECT_NE(notice->state, thread_state::woke_up) << "the stop point passed without a Wake";
  }
  EXPECT_EQ(manager.Snapshot(t.rec).state, thread_state::stopped);
}

TEST_F(ThreadManagerTest, TerminateAllReleasesAThreadWaitingAtItsStopPoint) {
  TStoppableThread t(manager, 121, thread_kind::msgdl);
  t.Start();
  ASSERT_TRUE(WaitFor([&] { return manager.Snapshot(t.rec).waiting == 1; }));
  // TerminateAll releases the parked thread, so its Execute loop sees Terminated and ends.
  manager.TerminateAll();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
}

TEST_F(ThreadManagerTest, ThreadListShowsAWorkerWaitingAtItsStopPoint) {
  TStoppableThread t(manager, 7, thread_kind::worker);
  t.Start();
  ASSERT_TRUE(WaitFor([&] { return manager.Snapshot(t.rec).waiting == 1; }));
  const auto rows = manager.FillThreadList();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].number, "7");
  EXPECT_EQ(rows[0].type, "worker");
  // A stopped record shows this text, and its gss, ss and stopped columns read "0", "1" and "1".
  EXPECT_EQ(rows[0].state, "stopped -- press <connect> to start");
  EXPECT_EQ(rows[0].gss, "0");
  EXPECT_EQ(rows[0].ss, "1");
  EXPECT_EQ(rows[0].stopped, "1");
  manager.TerminateAll();
}

TEST_F(ThreadManagerTest, EveryChangeOfAListRowIsNoticedAndNothingElse) {
  int notices = 0;
  manager.SetChangeObserver([&] { ++notices; });
  TThreadRec* rec = manager.RegisterThread(7, thread_kind::worker, nullptr);
  struct Step {
    const char* what;
    std::function<void()> change;
    bool noticed;
  };
  // State, status text, Wake and both halves of a graceful stop change a row; stopping a stopped
  // thread, an unregistered number and reading the list change nothing.
  const Step steps[] = {
      {"state", [&] { manager.SetState(rec, thread_state::running); }, true},
      {"status text", [&] { manager.SetStatusText(rec, "reading"); }, true},
      {"wake", [&] { manager.Wake(7); }, true},
      {"graceful stop", [&] { manager.RequestStop(7, true); }, true},
      {"graceful stop honoured", [&] { manager.HonourGracefulStop(rec); }, true},
      {"stop of a stopped thread", [&] { manager.RequestStop(7, false); }, false},
      {"another number", [&] { manager.RequestStop(8, false); }, false},
      {"reading", [&] { (void)manager.FillThreadList(); }, false},
  };
  // The observer was set before registering, so registration itself counted as one notice.
  EXPECT_EQ(notices, 1) << "registering adds a row";
  for (const Step& step : steps) {
    const int before = notices;
    step.change();
    EXPECT_EQ(notices > before, step.noticed) << step.what;
  }
  manager.SetChangeObserver(nullptr);
  const int before = notices;
  manager.SetState(rec, thread_state::idle);
  EXPECT_EQ(notices, before) << "a removed observer hears nothing";
}

TEST_F(ThreadManagerTest, StateTextsAndColours) {
  struct TCase {
    int32_t state;
    const char* idleText;
    const char* text;
    TColour colour;
  };
  // Uninitialized, stopped, graceful-stop and unknown states show red, running and woke-up green,
  // idle purple.
  constexpr TColour red{255, 0, 0}, green{0, 128, 0}, purple{128, 0, 128};
  const std::array<TCase, 8> cases{{
      {-1, "", "uninitialized", red},
      {0, "", "stopped -- press <connect> to start", red},
      {1, "", "running", green},
      {2, "", "idle", purple},
      {2, "Low disk space", "Low disk space", purple},
      {3, "", "woke-up", green},
      {4, "", "graceful stop in progress... <disconnect> again to force", red},
      {5, "", "unknown", red},
  }};
  for (const auto& [state, idle, text, colour] : cases) {
    TColour c;
    // The static StateText takes the idle text directly; a non-empty idle text replaces "idle".
    EXPECT_EQ(TThreadManager::StateText(idle, state, &c), text);
    EXPECT_EQ(c, colour) << state;
  }
  // KindName maps 0 to 6 to these names, and 7 gives "unknown".
  constexpr std::array<const char*, 8> kinds{"worker",    "headdl", "msgdl",  "multipost",
                                             "validator", "xpat",   "mapper", "unknown"};
  for (size_t k = 0; k < kinds.size(); ++k)
    EXPECT_STREQ(TThreadManager::KindName(static_cast<int32_t>(k)), kinds[k]);
}

TEST_F(ThreadManagerTest, IdleShowsItsTextAndStatusTextTooLongIsDropped) {
  TStoppableThread t(manager, 3, thread_kind::worker);  // never started: Idle's sleep is cut short
  t.Terminate();
  manager.Idle(t.rec, "Waiting for disk space");
  EXPECT_EQ(manager.Snapshot(t.rec).state, thread_state::idle);
  EXPECT_EQ(manager.StateText(t.rec, thread_state::idle), "Waiting for disk space");
  // Idle without a text falls back to "idle".
  manager.Idle(t.rec);
  EXPECT_EQ(manager.StateText(t.rec, thread_state::idle), "idle");

  manager.SetStatusText(t.rec, std::string(1023, 'a'));
  EXPECT_EQ(manager.Snapshot(t.rec).statusText.size(), 1023u);
  manager.SetStatusText(t.rec, std::string(1024, 'b'));
  // The too-long text also replaces the 1023 a's, so the field ends empty instead of keeping its
  // last value.
  EXPECT_EQ(manager.Snapshot(t.rec).statusText, "") << "1024 characters or more are not stored";
}

TEST_F(ThreadManagerTest, NoneRunningAndActiveOfKindCountTheRightRecords) {
  TThreadRec* a = manager.RegisterThread(101, thread_kind::headdl, nullptr);
  TThreadRec* b = manager.RegisterThread(121, thread_kind::msgdl, nullptr);
  manager.RegisterThread(0, thread_kind::worker, nullptr);
  EXPECT_TRUE(manager.NoneRunning());
  manager.SetState(b, thread_state::running);
  EXPECT_FALSE(manager.NoneRunning());
  // a counts towards ActiveOfKind though only b was set running, so ActiveOfKind and NoneRunning
  // count records by different criteria.
  EXPECT_EQ(manager.ActiveOfKind(thread_kind::headdl) + manager.ActiveOfKind(thread_kind::msgdl), 2);
  (void)a;
}

}  // namespace
}  // namespace quillet
