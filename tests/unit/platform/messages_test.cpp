#include "platform/messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace quillet {
namespace {

constexpr uint32_t kGenerous = 20000;

class MessagesTest : public ::testing::Test {
 protected:
  THeadlessMainLoop loop;
  TWindowTable table{loop};
  std::vector<TMessage> got;
  TWnd OpenRecorder() {
    return table.Open([this](const TMessage& m) { got.push_back(m); });
  }
};

TEST_F(MessagesTest, APostReachesItsTargetOnTheMainThreadWithBothWords) {
  const TWnd w = OpenRecorder();
  ASSERT_TRUE(IsWnd(w));
  int payload = 0;
  std::thread sender([&] {
    EXPECT_TRUE(table.Post(w, UM_WORKER_STATUS, 7, ToLParam(&payload)));
    EXPECT_TRUE(table.Post(w, UM_THREAD_STATE, ~TWParam{0}, -5));
  });
  sender.join();
  EXPECT_TRUE(got.empty());
  loop.ProcessPending();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].msg, 1125u);
  EXPECT_EQ(got[0].wParam, 7u);
  EXPECT_EQ(FromLParam<int>(got[0].lParam), &payload);
  EXPECT_EQ(got[1].msg, 1131u);
  EXPECT_EQ(got[1].wParam, ~TWParam{0}) << "a full machine word travels";
  EXPECT_EQ(got[1].lParam, -5);
}

TEST_F(MessagesTest, PostsToNoneOrAClosedTargetAreDropped) {
  const TWnd w = OpenRecorder();
  EXPECT_FALSE(table.Post(kNoWnd, 1125, 0, 0));
  EXPECT_FALSE(table.Post(0, 1125, 0, 0));
  EXPECT_FALSE(table.Post(w + 1000, 1125, 0, 0)) << "a handle never handed out";
  // Queued while open, closed before delivery: dropped at delivery.
  EXPECT_TRUE(table.Post(w, 1125, 1, 0));
  table.Close(w);
  EXPECT_FALSE(table.IsOpen(w));
  EXPECT_FALSE(table.Post(w, 1125, 2, 0));
  loop.ProcessPending();
  EXPECT_TRUE(got.empty());
  // Handles are never reused, so a new target does not get an old one's mail.
  const TWnd w2 = OpenRecorder();
  EXPECT_NE(w2, w);
}

TEST_F(MessagesTest, AHandlerCanCloseItsOwnTargetAndPostAgain) {
  TWnd w = kNoWnd;
  int calls = 0;
  w = table.Open([&](const TMessage& m) {
    ++calls;
    if (m.msg == 1) table.Post(w, 2, 0, 0);
    if (m.msg == 2) table.Close(w);
  });
  table.Post(w, 1, 0, 0);
  loop.ProcessPending();
  loop.ProcessPending();
  table.Post(w, 1, 0, 0);
  loop.ProcessPending();
  EXPECT_EQ(calls, 2);
}

TEST_F(MessagesTest, SendWaitsForTheHandlerFromAnotherThread) {
  const TWnd w = OpenRecorder();
  bool sent = false;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    sent = table.Send(w, UM_IPC_COPYDATA, 136, 0);
    done = true;
  });
  ASSERT_TRUE(loop.RunUntil([&] { return done.load(); }, kGenerous));
  sender.join();
  EXPECT_TRUE(sent);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, 136u);
}

TEST(MessagesTableLifeTest, DeliveryQueuedWhenTheTableGoesAwayIsDropped) {
  THeadlessMainLoop loop;
  int calls = 0;
  {
    TWindowTable table(loop);
    const TWnd w = table.Open([&](const TMessage&) { ++calls; });
    table.Post(w, 1125, 0, 0);
  }
  EXPECT_EQ(loop.ProcessPending(), 1);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace quillet
