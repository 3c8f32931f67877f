// Change notices of the core (called on any thread, often under the core's
// own lock) turned into one queued call on a receiver's thread: notices that
// arrive before that call ran are folded into it, and a receiver destroyed
// before then gets nothing (Qt drops the events of a deleted object).
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <utility>

namespace quillet::app {

class TChangeNotice {
 public:
  // Lives as a member of receiver.
  TChangeNotice(QObject* receiver, std::function<void()> onChange)
      : receiver_(receiver), onChange_(std::move(onChange)) {}
  TChangeNotice(const TChangeNotice&) = delete;
  TChangeNotice& operator=(const TChangeNotice&) = delete;

  // Any thread. Cheap while a call is already on its way.
  void Notify() {
    if (pending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        receiver_,
        [this] {
          pending_ = false;
          onChange_();
        },
        Qt::QueuedConnection);
  }

 private:
  QObject* receiver_;
  std::function<void()> onChange_;
  std::atomic<bool> pending_{false};
};

}  // namespace quillet::app
