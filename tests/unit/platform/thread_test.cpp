/*
 * Tests TThread through two small subclasses: one loops with a long sleep that can be interrupted,
 * the other blocks in WaitOr on a semaphore. A thread is created suspended and runs Execute only
 * once, after Start. Terminate sets the flag and wakes a pending sleep or wait, and WaitFor joins.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace quillet {
namespace {

// Milliseconds. A sleep or wait this long can only end early because it was woken.
constexpr uint32_t kGenerous = 20000;

class TCountingThread : public TThread {
 public:
  // Stops and joins the thread even when a failed ASSERT leaves the test early.
  ~TCountingThread() override { TerminateAndWait(); }
  std::atomic<int> runs{0};
  std::atomic<int> loops{0};
  TSemaphore entered;

 protected:
  void Execute() override {
    ++runs;
    while (!Terminated()) {
      ++loops;
      // Released on each pass, so a test can wait until Execute is really running.
      entered.Release();
      Sleep(kGenerous);
    }
  }
};

TEST(ThreadTest, IsCreatedSuspendedAndStartsOnce) {
  TCountingThread t;
  EXPECT_FALSE(t.Started());
  EXPECT_FALSE(t.entered.Wait(30)) << "Execute must not run before Start";
  EXPECT_TRUE(t.Start());
  EXPECT_FALSE(t.Start()) << "a second start is refused";
  ASSERT_TRUE(t.entered.Wait(kGenerous));
  EXPECT_FALSE(t.IsCurrent());
  t.TerminateAndWait();
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.runs.load(), 1);
}

TEST(ThreadTest, TerminateEndsALongSleepAtOnce) {
  TCountingThread t;
  const auto before = std::chrono::steady_clock::now();
  t.Start();
  ASSERT_TRUE(t.entered.Wait(kGenerous));
  t.Terminate();
  EXPECT_TRUE(t.Terminated());
  t.WaitFor();
  t.WaitFor();  // joining twice is harmless
  // The sleep was 20 s; being woken is what ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(kGenerous / 1000));
  // Only one pass: Terminate ended the first sleep, and the loop check then saw the flag.
  EXPECT_EQ(t.loops.load(), 1);
}

TEST(ThreadTest, DestroyingAThreadThatNeverStartedDoesNotHang) {
  // Destroyed on a thread of its own, so that a hang fails this test instead
  // of waiting for the test runner's time-out.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> destroyed = done->get_future();
  std::thread([t = std::make_unique<TCountingThread>(), done]() mutable {
    t.reset();
    done->set_value();
  }).detach();
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(kGenerous)), std::future_status::ready);
}

class TWaitingThread : public TThread {
 public:
  ~TWaitingThread() override { TerminateAndWait(); }
  TSemaphore wake;
  std::atomic<int> result{-1};

 protected:
  void Execute() override { result = WaitOr(wake) ? 1 : 0; }
};

TEST(ThreadTest, WaitOrReturnsTrueForTheObjectAndFalseForTerminate) {
  TWaitingThread woken;
  woken.Start();
  woken.wake.Release();
  woken.WaitFor();
  EXPECT_EQ(woken.result.load(), 1);

  TWaitingThread terminated;
  terminated.Start();
  terminated.Terminate();
  terminated.WaitFor();
  EXPECT_EQ(terminated.result.load(), 0);
  // Terminate wakes WaitOr without releasing the semaphore.
  EXPECT_EQ(terminated.wake.Count(), 0);
}

}  // namespace
}  // namespace quillet
