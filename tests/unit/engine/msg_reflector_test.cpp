/*
 * Tests TMsgReflector, which keeps window and message-number pairs and posts a message to each
 * subscribed window through the TWindowTable. Posts queue on the headless loop and reach the
 * window callbacks only on ProcessPending, in the order they were reflected.
 */
#include "engine/msg_reflector.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillet {
namespace {

TEST(MsgReflectorTest, PostsToEverySubscriberOfTheNumberOnly) {
  THeadlessMainLoop loop;
  TWindowTable windows(loop);
  TMsgReflector reflector(windows);
  std::vector<std::pair<int, TMessage>> got;
  const TWnd main = windows.Open([&](const TMessage& m) { got.push_back({1, m}); });
  const TWnd post = windows.Open([&](const TMessage& m) { got.push_back({2, m}); });
  reflector.Subscribe(main, UM_THREAD_STATE);
  reflector.Subscribe(main, UM_GROUP_CHANGED);
  reflector.Subscribe(post, UM_THREAD_STATE);

  // Reflect returns how many posts it made, one per subscribed window.
  EXPECT_EQ(reflector.Reflect(UM_THREAD_STATE), 2);
  EXPECT_EQ(reflector.Reflect(UM_GROUP_CHANGED, TRowValue{4}), 1);
  EXPECT_EQ(reflector.Reflect(UM_QUEUE_STATS), 0) << "nobody subscribed: nothing posted";
  loop.ProcessPending();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, 1);
  EXPECT_EQ(got[1].first, 2);
  EXPECT_EQ(got[2].first, 1);
  EXPECT_EQ(got[2].second.msg, UM_GROUP_CHANGED);
  // A value given to Reflect travels with the message and is read back by its type.
  ASSERT_NE(got[2].second.Value<TRowValue>(), nullptr);
  EXPECT_EQ(got[2].second.Value<TRowValue>()->row, 4);

  // Unsubscribing removes every number of that window; a closed window that
  // is still subscribed is skipped.
  got.clear();
  reflector.UnsubscribeWindow(main);
  windows.Close(post);
  EXPECT_EQ(reflector.Reflect(UM_THREAD_STATE), 0);
  EXPECT_EQ(reflector.Reflect(UM_GROUP_CHANGED, TRowValue{0}), 0);
  loop.ProcessPending();
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace quillet
