/*
 * Exercises TQtMainThread, which runs work posted from any thread on the thread that created it,
 * and the window table and message port that turn window messages into Qt signals. Posted work
 * must run in posting order, and a blocking RunSync must return true once its work has run.
 * Shutdown must release a caller still waiting and refuse any later work. Each message raises a
 * raw Received signal, plus a typed signal when the payload type matches; nothing reaches a
 * destroyed port or receiver.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/message_port.h"
#include "app/qt_main_thread.h"
#include "store/news_group.h"
#include "gui/gui_fixture.h"

namespace quillet::test {
namespace {

TEST(QtMainThreadTest, PostedWorkRunsInOrderAndHandOversWait) {
  app::TQtMainThread main;
  EXPECT_TRUE(main.IsMainThread());
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) main.Post([&order, i] { order.push_back(i); });
  std::atomic<bool> handedOver{false};
  int value = 0;
  // RunSync blocks the other thread until this thread runs the work, which happens while WaitUntil
  // processes events here.
  std::thread t([&] {
    handedOver = main.RunSync([&] { value = 42; });
  });
  ASSERT_TRUE(WaitUntil([&] { return handedOver.load(); }));
  t.join();
  EXPECT_EQ(value, 42);
  // The five posts, queued before the hand-over, ran first and in order.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(QtMainThreadTest, ShutdownReleasesAThreadWaitingInAHandOver) {
  app::TQtMainThread main;
  std::atomic<int> result{-1};
  bool ran = false;
  std::promise<void> returned;
  std::thread t([&] {
    result = main.RunSync([&] { ran = true; }) ? 1 : 0;
    returned.set_value();
  });
  // The hand-over is queued but the main thread does not run events: a main
  // thread that is closing. Shutdown must release the caller that waits in
  // the queue (not one that came too late to queue).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Sleeps instead of processing events, for up to 10 seconds, until RunSync has queued its
  // request.
  while (main.Queued() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(main.Queued(), 1u);
  main.Shutdown();
  const bool released = returned.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!released) Pump(100);  // runs the hand-over so that the thread can be joined
  t.join();
  EXPECT_TRUE(released) << "the waiting thread was not released by the shutdown";
  // 0 means RunSync returned false. Since ran stays false even after pumping, the released work is
  // dropped, not run.
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(main.Queued(), 0u) << "the hand-over is dropped";
  Pump(50);
  EXPECT_FALSE(ran);
  // After Shutdown, both entry points refuse at once.
  EXPECT_FALSE(main.Post([] {}));
  EXPECT_FALSE(main.RunSync([] {}));
}

TEST(QtMainThreadTest, WindowMessagesArriveAsTypedSignalsAndAClosedWindowGetsNothing) {
  app::TQtMainThread main;
  TWindowTable windows(main);
  QObject receiver;
  std::vector<TGroupChange> got;
  std::vector<quint32> all;
  auto port = std::make_unique<app::TMessagePort>(windows, nullptr);
  QObject::connect(port.get(), &app::TMessagePort::GroupChanged, &receiver,
                   [&](const TGroupChange& c) { got.push_back(c); });
  QObject::connect(port.get(), &app::TMessagePort::Received, &receiver, [&](quint32 msg) { all.push_back(msg); });
  const TWnd h = port->Handle();
  // Posted from another thread; every message also raises Received with its raw kind.
  std::thread t([&] { windows.Post(h, UM_GROUP_CHANGED, TGroupChange{3, "alt.binaries.three"}); });
  t.join();
  ASSERT_TRUE(WaitUntil([&] { return got.size() == 1; }));
  EXPECT_EQ(all, std::vector<quint32>{UM_GROUP_CHANGED});
  EXPECT_EQ(got[0].index, 3);
  EXPECT_EQ(got[0].name, "alt.binaries.three");
  // A value of another type than the kind's reaches no typed signal.
  windows.Post(h, UM_GROUP_CHANGED, TRowValue{3});
  // Received still fires, so a second raw entry proves the post was delivered while the typed
  // count stays at 1.
  ASSERT_TRUE(WaitUntil([&] { return all.size() == 2; }));
  EXPECT_EQ(got.size(), 1u);
  windows.Post(h, UM_GROUP_CHANGED, TGroupChange{4, "alt.binaries.four"});
  port.reset();  // closed before the post is delivered
  Pump(50);
  EXPECT_EQ(got.size(), 1u);
  // With the port gone its handle is unknown, so Post reports failure.
  EXPECT_FALSE(windows.Post(h, UM_GROUP_CHANGED, TGroupChange{5, "x"}));
}

TEST(QtMainThreadTest, AReceiverDestroyedBeforeDeliveryIsNotCalled) {
  app::TQtMainThread main;
  TWindowTable windows(main);
  app::TMessagePort port(windows, nullptr);
  int calls = 0;
  auto receiver = std::make_unique<QObject>();
  QObject::connect(&port, &app::TMessagePort::GroupListChanged, receiver.get(), [&] { ++calls; });
  int others = 0;
  // This second connection uses the port itself as context, so it shows when delivery has happened
  // and calls == 0 is not checked too early.
  QObject::connect(&port, &app::TMessagePort::GroupListChanged, &port, [&] { ++others; });
  windows.Post(port.Handle(), UM_GROUP_LIST_CHANGED);
  receiver.reset();
  ASSERT_TRUE(WaitUntil([&] { return others == 1; }));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace quillet::test
