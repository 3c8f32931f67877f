/*
 * Tests for TSemaphore, a counting semaphore with an optional maximum, TEvent, an event that stays
 * set until Reset, and WaitAny, which waits on up to 16 TWaitable objects and acquires only the
 * first ready one. Waits take a time limit, and Wait(0) only checks the current state. Running out
 * gives false or kWaitTimeout.
 */
#include "platform/semaphore.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace quillet {
namespace {

// Long enough to never fire on a loaded machine when the wait must succeed.
constexpr uint32_t kGenerous = 20000;

TEST(SemaphoreTest, CountsAndRespectsItsMaximum) {
  // Starts at 0 with a maximum of 3.
  TSemaphore s(0, 3);
  EXPECT_FALSE(s.TryWait());
  EXPECT_TRUE(s.Release(2));
  EXPECT_FALSE(s.Release(2)) << "2 + 2 passes the maximum of 3";
  EXPECT_EQ(s.Count(), 2) << "a refused release changes nothing";
  // Counts of zero or below are refused.
  EXPECT_FALSE(s.Release(0));
  EXPECT_FALSE(s.Release(-1));
  // The count is now 3, and the three waits below take one each, leaving it empty.
  EXPECT_TRUE(s.Release(1));
  EXPECT_TRUE(s.TryWait());
  EXPECT_TRUE(s.Wait(0));
  EXPECT_TRUE(s.Wait(kGenerous));
  EXPECT_FALSE(s.TryWait());
  EXPECT_FALSE(s.Wait(10)) << "empty: the wait times out";
}

TEST(SemaphoreTest, WaitWakesWhenAnotherThreadReleases) {
  TSemaphore s;
  // The release may come before or after Wait starts; either way the wait succeeds.
  std::thread t([&] { s.Release(); });
  EXPECT_TRUE(s.Wait(kGenerous));
  t.join();
  EXPECT_EQ(s.Count(), 0);
}

TEST(SemaphoreTest, EveryReleaseWakesExactlyOneWaiter) {
  TSemaphore s;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (s.Wait(kGenerous)) ++woken;
    });
  }
  // One release of 3 wakes three waiters and the fourth takes the later single count; the final
  // count of 0 shows that no count was lost or handed out twice.
  EXPECT_TRUE(s.Release(3));
  EXPECT_TRUE(s.Release(1));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
  EXPECT_EQ(s.Count(), 0);
}

TEST(EventTest, StaysSetForEveryWaitUntilReset) {
  TEvent e;
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.TryWait()) << "manual reset: looking does not consume";
  e.Reset();
  EXPECT_FALSE(e.TryWait());
}

TEST(WaitAnyTest, ReturnsTheLowestReadyIndexAndTakesOnlyThatOne) {
  TSemaphore a, b, c;
  b.Release();
  c.Release();
  std::array<TWaitable*, 3> all{&a, &b, &c};
  // b and c are both ready; the lower index 1 wins.
  EXPECT_EQ(WaitAny(all, 0), 1);
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(c.Count(), 1) << "only the chosen object is acquired";
  EXPECT_EQ(WaitAny(all, 0), 2);
  // Nothing is ready any longer.
  EXPECT_EQ(WaitAny(all, 20), kWaitTimeout);
}

TEST(WaitAnyTest, SkipsNullEntriesAndRejectsWhatCanNeverFire) {
  TSemaphore s(1);
  std::array<TWaitable*, 3> withNulls{nullptr, nullptr, &s};
  EXPECT_EQ(WaitAny(withNulls, 0), 2);
  std::array<TWaitable*, 2> onlyNulls{nullptr, nullptr};
  EXPECT_EQ(WaitAny(onlyNulls, kInfinite), kWaitTimeout) << "nothing to wait for must not hang";
  std::vector<TSemaphore> many(17);
  std::vector<TWaitable*> tooMany;
  for (auto& m : many) tooMany.push_back(&m);
  many.back().Release();
  // 17 objects are refused even though one of them is ready.
  EXPECT_EQ(WaitAny(tooMany, 0), kWaitTimeout) << "more than 16 objects are refused";
  tooMany.pop_back();
  many[15].Release();
  // Index 15 is the last of 16 objects.
  EXPECT_EQ(WaitAny(tooMany, 0), 15) << "16 objects are accepted";
}

TEST(WaitAnyTest, WakesForAReleaseOnAnyOfSixteenFromAnotherThread) {
  // The first, a middle and the last slot cover both ends of the list.
  for (size_t target : {size_t{0}, size_t{7}, size_t{15}}) {
    std::vector<TSemaphore> sems(16);
    std::vector<TWaitable*> objects;
    for (auto& s : sems) objects.push_back(&s);
    std::thread t([&] { sems[target].Release(); });
    EXPECT_EQ(WaitAny(objects, kGenerous), static_cast<int>(target));
    t.join();
    // The waiter unregistered itself: a later release is not lost elsewhere.
    sems[target].Release();
    // The count stays at 1 because no waiter is left to take it.
    EXPECT_EQ(sems[target].Count(), 1);
  }
}

TEST(WaitAnyTest, ManyThreadsCompetingNeverLoseOrDuplicateACount) {
  TSemaphore a, b;
  std::array<TWaitable*, 2> both{&a, &b};
  constexpr int kRounds = 400;
  std::atomic<int> got{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      for (int r = 0; r < kRounds / 4; ++r) {
        // Each wait takes exactly one count or times out; 400 releases meet 4 × 100 waits, so
        // every wait must succeed.
        if (WaitAny(both, kGenerous) != kWaitTimeout) ++got;
      }
    });
  }
  std::thread releaser([&] {
    // Alternates between b and a, 200 releases each.
    for (int r = 0; r < kRounds; ++r) (r % 2 ? a : b).Release();
  });
  releaser.join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(got.load(), kRounds);
  // Both counts are back at zero: every release was taken exactly once.
  EXPECT_EQ(a.Count() + b.Count(), 0);
}

}  // namespace
}  // namespace quillet
