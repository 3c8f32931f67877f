/*
 * Tests for TWindowTable, which maps TWnd handles to handler callbacks and delivers messages to
 * them through a THeadlessMainLoop. Post copies an optional value into a TMessage and queues its
 * delivery on the loop, so the handler runs only when the main thread pumps. Send does the same
 * and blocks until delivery. Handles are not reused, and a message whose target is closed, or
 * whose table is destroyed, before delivery is dropped.
 */
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace quillet {
namespace {

// Upper bound for waits that must succeed; it only runs out when something hangs.
constexpr uint32_t kGenerous = 20000;

class MessagesTest : public ::testing::Test {
 protected:
  THeadlessMainLoop loop;
  // The table queues its deliveries on loop, so loop is declared first and outlives it.
  TWindowTable table{loop};
  std::vector<TMessage> got;
  // Opens a target whose handler appends every message it receives to got.
  TWnd OpenRecorder() {
    return table.Open([this](const TMessage& m) { got.push_back(m); });
  }
};

TEST_F(MessagesTest, APostReachesItsTargetOnTheMainThreadWithACopyOfItsValue) {
  const TWnd w = OpenRecorder();
  ASSERT_TRUE(IsWnd(w));
  std::thread sender([&] {
    auto text = std::make_unique<TCopyDataValue>(TCopyDataValue{136, "a file.nzb"});
    // Post keeps its own copy of the value, so the sender may free its object right after.
    EXPECT_TRUE(table.Post(w, UM_IPC_COPYDATA, *text));
    text.reset();  // the sender's copy is gone before the delivery
    EXPECT_TRUE(table.Post(w, UM_GROUP_CHANGED, TRowValue{-5}));
    EXPECT_TRUE(table.Post(w, UM_THREAD_STATE));
  });
  sender.join();
  EXPECT_TRUE(got.empty());
  // Delivery happens only here, in the order the posts were made.
  loop.ProcessPending();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].msg, 1161u);
  ASSERT_NE(got[0].Value<TCopyDataValue>(), nullptr);
  EXPECT_EQ(got[0].Value<TCopyDataValue>()->id, 136u);
  EXPECT_EQ(got[0].Value<TCopyDataValue>()->text, "a file.nzb");
  EXPECT_EQ(got[0].Value<TRowValue>(), nullptr) << "a value is read only as its own type";
  EXPECT_EQ(got[1].msg, 1129u);
  ASSERT_NE(got[1].Value<TRowValue>(), nullptr);
  EXPECT_EQ(got[1].Value<TRowValue>()->row, -5);
  EXPECT_EQ(got[2].msg, 1131u);
  EXPECT_FALSE(got[2].value.has_value()) << "a kind that carries nothing";
}

TEST_F(MessagesTest, PostsToNoneOrAClosedTargetAreDropped) {
  const TWnd w = OpenRecorder();
  // kNoWnd, 0 and a handle never opened are all refused at post time.
  EXPECT_FALSE(table.Post(kNoWnd, 1125));
  EXPECT_FALSE(table.Post(0, 1125));
  EXPECT_FALSE(table.Post(w + 1000, 1125)) << "a handle never handed out";
  // Queued while open, closed before delivery: dropped at delivery, and the
  // value it carried is freed with it.
  auto owned = std::make_shared<int>(1);
  // A shared_ptr value shows when the queued copy is freed: use_count falls back to 1 once the
  // dropped delivery is released.
  EXPECT_TRUE(table.Post(w, 1125, owned));
  table.Close(w);
  EXPECT_FALSE(table.IsOpen(w));
  // Once the target is closed, Post refuses at once.
  EXPECT_FALSE(table.Post(w, 1125, TRowValue{2}));
  loop.ProcessPending();
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(owned.use_count(), 1);
  // Handles are never reused, so a new target does not get an old one's mail.
  const TWnd w2 = OpenRecorder();
  EXPECT_NE(w2, w);
}

TEST_F(MessagesTest, AHandlerCanCloseItsOwnTargetAndPostAgain) {
  TWnd w = kNoWnd;
  int calls = 0;
  w = table.Open([&](const TMessage& m) {
    ++calls;
    if (m.msg == 1) table.Post(w, 2);
    if (m.msg == 2) table.Close(w);
  });
  table.Post(w, 1);
  loop.ProcessPending();
  // The second pump makes sure the message re-posted from inside the handler is delivered, whether
  // or not ProcessPending runs items queued during its own run.
  loop.ProcessPending();
  // The handler closed its own target on message 2, so this post is refused and calls stays at 2.
  table.Post(w, 1);
  loop.ProcessPending();
  EXPECT_EQ(calls, 2);
}

TEST_F(MessagesTest, SendWaitsForTheHandlerFromAnotherThread) {
  const TWnd w = OpenRecorder();
  bool sent = false;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    // Send blocks until the handler has run on the main thread and returns true once it was
    // delivered.
    sent = table.Send(w, UM_IPC_COPYDATA, TCopyDataValue{136, "x.nzb"});
    done = true;
  });
  ASSERT_TRUE(loop.RunUntil([&] { return done.load(); }, kGenerous));
  sender.join();
  EXPECT_TRUE(sent);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_NE(got[0].Value<TCopyDataValue>(), nullptr);
  EXPECT_EQ(got[0].Value<TCopyDataValue>()->id, 136u);
}

TEST(MessagesTableLifeTest, DeliveryQueuedWhenTheTableGoesAwayIsDropped) {
  THeadlessMainLoop loop;
  int calls = 0;
  {
    TWindowTable table(loop);
    const TWnd w = table.Open([&](const TMessage&) { ++calls; });
    table.Post(w, 1125);
  }
  // The queued item still runs and is counted, but it finds the table gone and calls no handler.
  EXPECT_EQ(loop.ProcessPending(), 1);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace quillet
