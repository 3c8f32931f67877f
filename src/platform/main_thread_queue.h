// The work queue behind every main thread: posted work and synchronous
// hand-overs wait here, in order, until the main thread runs them. What runs
// the main thread differs (a plain loop in quillet-cli and the tests, the GUI
// toolkit's event loop in the desktop program); the queue, its shutdown and the
// release of waiting threads are the same for all of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quillet {

class TMainThreadQueue {
 public:
  // `queued` is called, with the queue's lock held, after each job is queued:
  // it wakes whatever runs the jobs. It must not call back into the queue.
  explicit TMainThreadQueue(std::function<void()> queued = {});
  ~TMainThreadQueue();
  TMainThreadQueue(const TMainThreadQueue&) = delete;
  TMainThreadQueue& operator=(const TMainThreadQueue&) = delete;

  // Queues fn. False (fn is dropped) after Shutdown().
  bool Post(std::function<void()> fn);
  // Queues a hand-over of fn and waits until the main thread ran it. False
  // when it did not run: shut down before it was queued, or while it still
  // waited in the queue (the waiting thread is released then, and fn is never
  // touched again). A hand-over the main thread has taken runs to its end.
  bool PostAndWait(const std::function<void()>& fn);

  // Runs the oldest job; false when there was none.
  bool RunOne();
  // Runs what is queued now (not what that work queues); returns how many ran.
  int RunQueued();
  // Waits until a job is queued, Shutdown() or Interrupt() is called, or the
  // deadline passes.
  void WaitForJob(std::chrono::steady_clock::time_point deadline);
  // Ends the current or the next WaitForJob early.
  void Interrupt();

  // Stops accepting work, releases every thread waiting in PostAndWait and
  // drops queued work. Idempotent.
  void Shutdown();
  bool ShuttingDown() const;
  // Jobs queued and not yet taken by the main thread.
  size_t Queued() const;

 private:
  struct TJob;
  std::shared_ptr<TJob> PopLocked();
  void Run(TJob& job);

  const std::function<void()> queued_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<TJob>> jobs_;
  bool interrupted_ = false;
  bool shutdown_ = false;
};

}  // namespace quillet
