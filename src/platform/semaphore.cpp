/*
 * Gives every waitable object its own mutex and condition variable, with the subclass's
 * TryAcquireLocked deciding what acquiring means. Wait sleeps on the object's own condition
 * variable. WaitAny instead puts one stack TWaiter in the waiters_ list of every object it
 * watches, and SignalLocked flags each registered waiter. WaitAny then loops: it tries each object
 * in index order, and if none is ready it sleeps on the waiter until flagged or out of time. It
 * removes the waiter from every list before returning.
 */
#include "platform/semaphore.h"

#include <algorithm>
#include <chrono>

namespace quillet {

// One WaitAny in progress: every watched object flags it when signalled.
struct TWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  // Set by SignalLocked under this mutex and cleared by WaitAny after each wake, so a signal that
  // arrives while WaitAny is trying the objects is still seen.
  bool signalled = false;
};

namespace {

using Clock = std::chrono::steady_clock;

// A timeout of 0 gives a deadline of now, so a timed wait checks its predicate once and returns.
Clock::time_point DeadlineAfter(uint32_t timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

bool TWaitable::Wait(uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (timeoutMs == kInfinite) {
    cv_.wait(lock, [this] { return TryAcquireLocked(); });
    return true;
  }
  // The predicate acquires, so a true result has already taken a semaphore count; at the deadline
  // the predicate's last value is returned.
  return cv_.wait_until(lock, DeadlineAfter(timeoutMs), [this] { return TryAcquireLocked(); });
}

bool TWaitable::TryWait() {
  std::lock_guard lock(mutex_);
  return TryAcquireLocked();
}

// Every registered WaitAny is flagged even when only one count was added; the ones that lose the
// race find nothing in their next pass and sleep again.
void TWaitable::SignalLocked(bool all) {
  if (all) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
  for (TWaiter* waiter : waiters_) {
    std::lock_guard wl(waiter->mutex);
    waiter->signalled = true;
    waiter->cv.notify_one();
  }
}

TSemaphore::TSemaphore(int32_t initial, int32_t maximum)
    : count_(std::clamp(initial, 0, std::max(maximum, 0))), maximum_(std::max(maximum, 0)) {}

bool TSemaphore::Release(int32_t count) {
  std::lock_guard lock(mutex_);
  // Comparing with maximum_ - count_ avoids overflowing count_ + count. With maximum 3 and count_
  // 2, Release(2) fails because 2 > 1.
  if (count <= 0 || count > maximum_ - count_) return false;
  count_ += count;
  // More than one count may satisfy several Wait callers, so all are woken.
  SignalLocked(count > 1);
  return true;
}

int32_t TSemaphore::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool TSemaphore::TryAcquireLocked() {
  if (count_ == 0) return false;
  --count_;
  return true;
}

void TEvent::Set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  SignalLocked(true);
}

// No signal: nothing waits for an event to become unset.
void TEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool TEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

int WaitAny(std::span<TWaitable* const> objects, uint32_t timeoutMs) {
  // An oversized set fails at once, without waiting.
  if (objects.size() > kMaxWaitObjects) return kWaitTimeout;
  if (std::none_of(objects.begin(), objects.end(), [](TWaitable* w) { return w != nullptr; })) {
    return kWaitTimeout;
  }
  TWaiter waiter;
  // Lock order everywhere: object mutex, then waiter mutex. Registration and
  // the try-acquire pass take only the object mutexes, the sleep only the
  // waiter's, so a release between the pass and the sleep is never missed.
  for (TWaitable* w : objects) {
    if (w == nullptr) continue;
    std::lock_guard lock(w->mutex_);
    w->waiters_.push_back(&waiter);
  }
  // The deadline is only used for finite timeouts.
  const auto deadline = DeadlineAfter(timeoutMs == kInfinite ? 0 : timeoutMs);
  int result = kWaitTimeout;
  for (;;) {
    // The loop stops at the first success, so at most one object is acquired, and it is the lowest
    // ready index.
    for (size_t i = 0; i < objects.size() && result == kWaitTimeout; ++i) {
      if (objects[i] != nullptr && objects[i]->TryWait()) result = static_cast<int>(i);
    }
    if (result != kWaitTimeout) break;
    std::unique_lock wl(waiter.mutex);
    // A flag set since the last pass means something changed, so the objects are tried again
    // without sleeping.
    if (!waiter.signalled) {
      if (timeoutMs == kInfinite) {
        waiter.cv.wait(wl, [&] { return waiter.signalled; });
      } else if (!waiter.cv.wait_until(wl, deadline, [&] { return waiter.signalled; })) {
        // Timed out with nothing acquired: result is still kWaitTimeout.
        break;
      }
    }
    waiter.signalled = false;
  }
  // The waiter lives on this stack frame, so it must leave every list before returning, or a later
  // SignalLocked would touch a dead object.
  for (TWaitable* w : objects) {
    if (w == nullptr) continue;
    std::lock_guard lock(w->mutex_);
    auto& list = w->waiters_;
    list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
  }
  return result;
}

}  // namespace quillet
