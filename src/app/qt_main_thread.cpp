/*
 * Runs work from other threads on the GUI thread: each job the queue takes in wakes this object
 * with one custom event, and customEvent then runs one queued job.
 */
#include "app/qt_main_thread.h"

#include <QCoreApplication>
#include <QEvent>

namespace quillet::app {

namespace {
const QEvent::Type kJobEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

// The queue's wake-up posts a kJobEvent to this object, and the constructing thread is recorded as
// the main thread.
TQtMainThread::TQtMainThread()
    : queue_([this] { QCoreApplication::postEvent(this, new QEvent(kJobEvent)); }),
      mainId_(std::this_thread::get_id()) {}

TQtMainThread::~TQtMainThread() {
  Shutdown();
}

bool TQtMainThread::Post(std::function<void()> fn) {
  return queue_.Post(std::move(fn));
}

bool TQtMainThread::RunSync(const std::function<void()>& fn) {
  if (IsMainThread()) {
    // On the main thread the work runs inline, because waiting on its own event loop would never
    // return.
    if (ShuttingDown()) return false;
    fn();
    return true;
  }
  return queue_.PostAndWait(fn);
}

bool TQtMainThread::IsMainThread() const {
  return mainId_ == std::this_thread::get_id();
}

bool TQtMainThread::ShuttingDown() const {
  return queue_.ShuttingDown();
}

void TQtMainThread::Shutdown() {
  queue_.Shutdown();
}

void TQtMainThread::customEvent(QEvent* event) {
  if (event->type() == kJobEvent) queue_.RunOne();
}

}  // namespace quillet::app
