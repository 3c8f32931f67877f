// The main-thread interface over Qt's event loop: posted work and hand-overs
// become events of one receiver object living on the GUI thread, so they run
// in order with every other event of the program.
#pragma once

#include <QObject>
#include <thread>

#include "platform/main_thread.h"
#include "platform/main_thread_queue.h"

namespace quillet::app {

class TQtMainThread final : public QObject, public TMainThread {
  Q_OBJECT

 public:
  // Created on the GUI thread, which becomes the main thread.
  TQtMainThread();
  ~TQtMainThread() override;

  bool Post(std::function<void()> fn) override;
  bool RunSync(const std::function<void()>& fn) override;
  bool IsMainThread() const override;
  bool ShuttingDown() const override;

  // Stops accepting work, releases every thread waiting in RunSync (a
  // hand-over already running finishes first) and drops queued work.
  // Idempotent; called before the core's threads are joined.
  void Shutdown();
  // Work and hand-overs queued that the event loop has not run yet.
  size_t Queued() const { return queue_.Queued(); }

 protected:
  void customEvent(QEvent* event) override;

 private:
  // Each queued job posts one wake-up event; the work itself waits in the
  // queue, so that Shutdown can drop it and release the threads that wait.
  TMainThreadQueue queue_;
  const std::thread::id mainId_;
};

}  // namespace quillet::app
