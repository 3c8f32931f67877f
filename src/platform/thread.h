// Base class of every long-running thread: created suspended, started once,
// asked to end through an atomic terminate flag that Execute() watches.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/semaphore.h"

namespace quillet {

class TThread {
 public:
  TThread() = default;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // Terminates and joins. A subclass whose Execute() uses its own members must
  // call TerminateAndWait() in its own destructor: by the time this base
  // destructor runs, the subclass part is gone.
  virtual ~TThread();

  // Starts Execute() on a new thread; false when it was started before.
  bool Start();
  // Sets the terminate flag and wakes the thread's Sleep and WaitOr calls.
  // Never waits.
  void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Joins the thread when it was started; safe to call more than once and from
  // several threads. Must not be called from the thread itself.
  void WaitFor();
  void TerminateAndWait() {
    Terminate();
    WaitFor();
  }
  bool Started() const { return started_.load(std::memory_order_acquire); }
  // Execute() has returned.
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // True when called from this thread.
  bool IsCurrent() const;

  // Sleeps up to ms milliseconds; returns early (false) when terminated.
  bool Sleep(uint32_t ms);
  // Waits for w; false when terminated first or timeoutMs ran out.
  bool WaitOr(TWaitable& w, uint32_t timeoutMs = kInfinite);

 protected:
  virtual void Execute() = 0;

 private:
  void Run();

  std::atomic<bool> terminated_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  TEvent terminateEvent_;
  std::mutex joinMutex_;
  std::thread thread_;
  std::atomic<std::thread::id> id_{};
};

// Yields the processor (a zero-length sleep).
void YieldThread();
// Plain sleep of the calling thread.
void SleepMs(uint32_t ms);

}  // namespace quillet
