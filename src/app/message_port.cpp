#include "app/message_port.h"

#include <QCoreApplication>

namespace quillet::app {

QEvent::Type TMessageEvent::EventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

TMessagePort::TMessagePort(TWindowTable& windows, QObject* target) : windows_(windows) {
  QPointer<QObject> guard(target);
  // The table delivers on the main thread; the event goes to the window at once.
  handle_ = windows_.Open([guard](const TMessage& m) {
    if (!guard) return;
    TMessageEvent event(m);
    QCoreApplication::sendEvent(guard.data(), &event);
  });
}

TMessagePort::~TMessagePort() {
  Close();
}

void TMessagePort::Close() {
  if (IsWnd(handle_)) windows_.Close(handle_);
  handle_ = kNoWnd;
}

}  // namespace quillet::app
