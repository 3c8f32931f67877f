// The main thread: where every window-facing piece of work runs. Threads hand
// work to it asynchronously (Post) or synchronously (RunSync, the "run this on
// the main thread and wait" hand-over). The desktop program plugs in its own
// implementation over the GUI toolkit's event loop; tests and quillet-cli use
// THeadlessMainLoop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/main_thread_queue.h"

namespace quillet {

class TMainThread {
 public:
  virtual ~TMainThread() = default;

  // Queues fn to run on the main thread, in order of posting. False (fn is
  // dropped) once the main thread is shutting down.
  virtual bool Post(std::function<void()> fn) = 0;
  // Runs fn on the main thread and waits until it has run. Called on the main
  // thread it runs fn at once. False when fn did not run because the main thread
  // is shutting down, also when the shutdown began while the caller waited: a
  // thread blocked here is released then, so a main thread that joins its
  // threads after Shutdown() never deadlocks with them.
  virtual bool RunSync(const std::function<void()>& fn) = 0;
  virtual bool IsMainThread() const = 0;
  // True once Shutdown() began.
  virtual bool ShuttingDown() const = 0;
};

// A main loop without a window system: runs posted work and synchronous
// hand-overs on the thread that created it (or that calls Run).
class THeadlessMainLoop final : public TMainThread {
 public:
  // The creating thread becomes the main thread.
  THeadlessMainLoop();
  ~THeadlessMainLoop() override;
  THeadlessMainLoop(const THeadlessMainLoop&) = delete;
  THeadlessMainLoop& operator=(const THeadlessMainLoop&) = delete;

  bool Post(std::function<void()> fn) override;
  bool RunSync(const std::function<void()>& fn) override;
  bool IsMainThread() const override;
  bool ShuttingDown() const override;

  // Runs queued work until Quit() or Shutdown(). Makes the calling thread the
  // main thread.
  void Run();
  // Asks Run() to return after the item in hand; work stays queued.
  void Quit();
  // Runs what is queued now (not what that work queues); returns how many ran.
  int ProcessPending();
  // Runs work until pred() is true (checked after every item and at the start)
  // or timeoutMs passed; returns pred()'s last value.
  bool RunUntil(const std::function<bool()>& pred, uint32_t timeoutMs);
  // Stops accepting work, releases every thread waiting in RunSync (they get
  // false) and drops queued work. Call it before joining threads that may hand
  // work over. Idempotent.
  void Shutdown();

 private:
  TMainThreadQueue queue_;
  std::atomic<std::thread::id> mainId_;
  std::atomic<bool> quit_{false};
};

}  // namespace quillet
