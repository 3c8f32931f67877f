/*
 * Tests for THeadlessMainLoop, a work queue that runs items only when its main thread pumps it
 * with ProcessPending, Run or RunUntil. Post queues work from any thread. RunSync hands work to
 * the main thread, blocks until it has run and reports whether it did. Shutdown makes later Post
 * and RunSync calls fail and releases callers still blocked. The test thread counts as the main
 * thread until Run is called on another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/main_thread.h"
#include "platform/semaphore.h"

namespace quillet {
namespace {

// Upper bound for waits that are expected to succeed; it only runs out when something hangs.
constexpr uint32_t kGenerous = 20000;

TEST(MainLoopTest, RunsPostedWorkInOrderOnTheMainThread) {
  THeadlessMainLoop loop;
  EXPECT_TRUE(loop.IsMainThread());
  std::vector<int> order;
  std::thread producer([&] {
    EXPECT_FALSE(loop.IsMainThread());
    // Each item captures i by value, so order records the sequence in which items were posted.
    for (int i = 0; i < 5; ++i) loop.Post([&order, i] { order.push_back(i); });
  });
  // Joining before pumping shows that Post only queues: all five items are still waiting when
  // ProcessPending runs.
  producer.join();
  EXPECT_TRUE(order.empty()) << "nothing runs until the loop runs";
  // ProcessPending returns how many items it ran, here all five, in posting order.
  EXPECT_EQ(loop.ProcessPending(), 5);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MainLoopTest, HandOverRunsOnTheMainThreadAndWaits) {
  THeadlessMainLoop loop;
  const auto mainId = std::this_thread::get_id();
  std::atomic<bool> returned{false};
  bool ranOnMain = false;
  bool result = false;
  std::thread worker([&] {
    // RunSync blocks the worker until the main thread has pumped and run the lambda, then returns
    // true.
    result = loop.RunSync([&] { ranOnMain = std::this_thread::get_id() == mainId; });
    returned = true;
  });
  // Without this pumping, RunSync would never return; RunUntil returns true when the predicate
  // held before the limit.
  EXPECT_TRUE(loop.RunUntil([&] { return returned.load(); }, kGenerous));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(ranOnMain);
}

TEST(MainLoopTest, HandOverFromTheMainThreadRunsAtOnce) {
  THeadlessMainLoop loop;
  int ran = 0;
  // Called on the main thread, RunSync runs the work at once, since waiting for its own pump could
  // never end.
  EXPECT_TRUE(loop.RunSync([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

TEST(MainLoopTest, ShutdownReleasesAThreadWaitingForAHandOver) {
  // The main thread is closing and never pumps again: the worker blocked in
  // the hand-over must come back (with false) so that it can be joined.
  THeadlessMainLoop loop;
  TSemaphore queued;
  std::atomic<int> result{-1};
  bool ran = false;
  std::thread worker([&] {
    // The release comes just before the call, so Shutdown may land before or after the item is
    // queued, and both orders must give false.
    queued.Release();
    result = loop.RunSync([&] { ran = true; }) ? 1 : 0;
  });
  ASSERT_TRUE(queued.Wait(kGenerous));
  // Shutdown is called without pumping, so the queued hand-over is dropped rather than run.
  loop.Shutdown();
  worker.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(loop.ShuttingDown());
  EXPECT_FALSE(loop.RunSync([&] { ran = true; }))
      << "no hand-over runs after shutdown, not even on the main thread";
  EXPECT_FALSE(loop.Post([&] { ran = true; }));
  EXPECT_EQ(loop.ProcessPending(), 0);
  EXPECT_FALSE(ran);
}

TEST(MainLoopTest, ShutdownFromAnotherThreadWaitsForAHandOverInProgress) {
  // A hand-over the main thread already runs is finished, and its caller
  // learns that it ran; the one still queued is dropped.
  THeadlessMainLoop loop;
  TSemaphore inside, release;
  std::atomic<int> first{-1};
  std::thread worker([&] {
    // The work stays on the main thread until the closer has called Shutdown, so Shutdown arrives
    // while the hand-over is running.
    first = loop.RunSync([&] {
      inside.Release();
      release.Wait(kGenerous);
    })
                ? 1
                : 0;
  });
  std::thread closer([&] {
    inside.Wait(kGenerous);
    loop.Shutdown();
    release.Release();
  });
  // Pumping ends when the worker has its answer or shutdown is seen; either end is acceptable, so
  // the result is not checked.
  loop.RunUntil([&] { return first.load() != -1 || loop.ShuttingDown(); }, kGenerous);
  worker.join();
  closer.join();
  EXPECT_EQ(first.load(), 1);
}

TEST(MainLoopTest, RunReturnsOnQuitAndRunUntilOnTimeout) {
  THeadlessMainLoop loop;
  int ran = 0;
  loop.Post([&] { ++ran; });
  // Quit stops Run after the item that called it, so the third item stays queued.
  loop.Post([&] { loop.Quit(); });
  loop.Post([&] { ++ran; });
  loop.Run();
  EXPECT_EQ(ran, 1) << "work after Quit stays queued";
  EXPECT_EQ(loop.ProcessPending(), 1);
  EXPECT_EQ(ran, 2);
  // The predicate never holds, so RunUntil gives up at the limit and returns false.
  EXPECT_FALSE(loop.RunUntil([] { return false; }, 30));
}

TEST(MainLoopTest, RunOnAnotherThreadMakesThatThreadTheMainThread) {
  THeadlessMainLoop loop;
  std::thread mainThread([&] { loop.Run(); });
  TSemaphore running;
  // Posted work runs only once Run has started, so this release proves the other thread is pumping
  // before RunSync is tried.
  loop.Post([&] { running.Release(); });
  ASSERT_TRUE(running.Wait(kGenerous));
  std::atomic<bool> onMain{false};
  EXPECT_TRUE(loop.RunSync([&] { onMain = loop.IsMainThread(); }));
  EXPECT_TRUE(onMain.load());
  EXPECT_FALSE(loop.IsMainThread());
  // Quit from a non-main thread makes Run return, so the thread can be joined.
  loop.Quit();
  mainThread.join();
}

}  // namespace
}  // namespace quillet
