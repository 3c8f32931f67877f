#include "app/qt_main_thread.h"

#include <QCoreApplication>
#include <QEvent>

namespace quillet::app {

namespace {
// One event type wakes the receiver; the work itself waits in our own queue,
// so that Shutdown can drop it and release the threads that wait for it.
const QEvent::Type kJobEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

struct TQtMainThread::TJob {
  std::function<void()> fn;           // posted work (owned)
  const std::function<void()>* sync;  // hand-over: the waiting caller's function
  bool taken = false;                 // guarded by the mutex
  bool done = false;
  bool ran = false;
  std::condition_variable doneCv;
};

TQtMainThread::TQtMainThread() : mainId_(std::this_thread::get_id()) {}

TQtMainThread::~TQtMainThread() {
  Shutdown();
}

bool TQtMainThread::Enqueue(std::shared_ptr<TJob> job) {
  // Called with the mutex held.
  if (shutdown_) return false;
  queue_.push_back(std::move(job));
  QCoreApplication::postEvent(this, new QEvent(kJobEvent));
  return true;
}

bool TQtMainThread::Post(std::function<void()> fn) {
  auto job = std::make_shared<TJob>();
  job->fn = std::move(fn);
  job->sync = nullptr;
  std::lock_guard lock(mutex_);
  return Enqueue(std::move(job));
}

bool TQtMainThread::RunSync(const std::function<void()>& fn) {
  if (IsMainThread()) {
    if (ShuttingDown()) return false;
    fn();
    return true;
  }
  auto job = std::make_shared<TJob>();
  job->sync = &fn;
  std::unique_lock lock(mutex_);
  if (!Enqueue(job)) return false;
  // A job the main thread has taken runs to its end (it uses fn); one still
  // queued at shutdown is dropped and fn is never touched again.
  job->doneCv.wait(lock, [&] { return job->done || (shutdown_ && !job->taken); });
  return job->ran;
}

bool TQtMainThread::IsMainThread() const {
  return mainId_ == std::this_thread::get_id();
}

bool TQtMainThread::ShuttingDown() const {
  std::lock_guard lock(mutex_);
  return shutdown_;
}

void TQtMainThread::Shutdown() {
  std::deque<std::shared_ptr<TJob>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    shutdown_ = true;
    dropped.swap(queue_);
    for (auto& job : dropped) job->doneCv.notify_all();
  }
  // Posted work is destroyed outside the lock: its captures may post again.
}

void TQtMainThread::customEvent(QEvent* event) {
  if (event->type() != kJobEvent) return;
  std::shared_ptr<TJob> job;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return;
    job = std::move(queue_.front());
    queue_.pop_front();
    job->taken = true;
  }
  if (job->sync != nullptr) {
    (*job->sync)();
    std::lock_guard lock(mutex_);
    job->ran = true;
    job->done = true;
    job->doneCv.notify_all();
  } else {
    job->fn();
  }
}

}  // namespace quillet::app
