#include <atomic>
#include <thread>

#include "app/message_port.h"
#include "app/qt_main_thread.h"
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
  std::thread t([&] {
    handedOver = main.RunSync([&] { value = 42; });
  });
  ASSERT_TRUE(WaitUntil([&] { return handedOver.load(); }));
  t.join();
  EXPECT_EQ(value, 42);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(QtMainThreadTest, ShutdownReleasesAThreadWaitingInAHandOver) {
  app::TQtMainThread main;
  std::atomic<int> result{-1};
  bool ran = false;
  std::thread t([&] { result = main.RunSync([&] { ran = true; }) ? 1 : 0; });
  // The hand-over is queued but the main thread does not run events: a main
  // thread that is closing. Shutdown must release the caller.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  main.Shutdown();
  t.join();
  EXPECT_EQ(result.load(), 0);
  Pump(50);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(main.Post([] {}));
  EXPECT_FALSE(main.RunSync([] {}));
}

class TReceiver final : public QObject {
 public:
  std::vector<TMessage> got;
  bool event(QEvent* e) override {
    if (const TMessage* m = app::AsMessage(e)) {
      got.push_back(*m);
      return true;
    }
    return QObject::event(e);
  }
};

TEST(QtMainThreadTest, WindowMessagesArriveAsEventsAndAClosedWindowGetsNothing) {
  app::TQtMainThread main;
  TWindowTable windows(main);
  TReceiver receiver;
  auto port = std::make_unique<app::TMessagePort>(windows, &receiver);
  const TWnd h = port->Handle();
  std::thread t([&] { windows.Post(h, UM_GROUP_CHANGED, 3, 7); });
  t.join();
  ASSERT_TRUE(WaitUntil([&] { return receiver.got.size() == 1; }));
  EXPECT_EQ(receiver.got[0].msg, UM_GROUP_CHANGED);
  EXPECT_EQ(receiver.got[0].wParam, 3u);
  EXPECT_EQ(receiver.got[0].lParam, 7);
  windows.Post(h, UM_GROUP_CHANGED, 4, 0);
  port.reset();  // closed before the post is delivered
  Pump(50);
  EXPECT_EQ(receiver.got.size(), 1u);
  EXPECT_FALSE(windows.Post(h, UM_GROUP_CHANGED, 5, 0));
}

}  // namespace
}  // namespace quillet::test
