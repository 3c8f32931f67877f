// A window's place in the window table: the handle threads post to, and the
// delivery of their messages to the window as Qt events (TMessageEvent) on
// the GUI thread. Closing the port (or destroying it with its window) drops
// whatever is still on its way.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>

#include "platform/messages.h"

namespace quillet::app {

// A posted window message; its type is the same for every number.
class TMessageEvent final : public QEvent {
 public:
  static QEvent::Type EventType();
  explicit TMessageEvent(const TMessage& m) : QEvent(EventType()), message(m) {}
  TMessage message;
};

class TMessagePort {
 public:
  // Opens a handle whose messages reach target->event() as TMessageEvent.
  TMessagePort(TWindowTable& windows, QObject* target);
  ~TMessagePort();
  TMessagePort(const TMessagePort&) = delete;
  TMessagePort& operator=(const TMessagePort&) = delete;

  TWnd Handle() const { return handle_; }
  TWindowTable& Windows() const { return windows_; }
  void Close();

 private:
  TWindowTable& windows_;
  TWnd handle_ = kNoWnd;
};

// The message inside an event, or null when it is not a window message.
inline const TMessage* AsMessage(QEvent* e) {
  return e->type() == TMessageEvent::EventType() ? &static_cast<TMessageEvent*>(e)->message : nullptr;
}

}  // namespace quillet::app
