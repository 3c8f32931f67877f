// Counting semaphores, manual-reset events and a wait for any of several.
// The engine's blocking waits (a controller on its tasks, a thread at its stop
// point) are built on these; they are plain mutex + condition variable types.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace quillet {

// Wait forever.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// WaitAny's result when the time ran out (or nothing could ever fire).
inline constexpr int kWaitTimeout = -1;
// WaitAny accepts at most this many objects.
inline constexpr size_t kMaxWaitObjects = 16;

struct TWaiter;

// Something a thread can wait for. Acquiring it is defined by the subclass: a
// semaphore consumes one count, an event only looks.
class TWaitable {
 public:
  TWaitable() = default;
  TWaitable(const TWaitable&) = delete;
  TWaitable& operator=(const TWaitable&) = delete;
  virtual ~TWaitable() = default;

  // Waits until acquired; false when timeoutMs passed first (kInfinite: never).
  bool Wait(uint32_t timeoutMs = kInfinite);
  // Acquires without waiting; false when not signalled.
  bool TryWait();

 protected:
  // Called with mutex_ held: take the signal if there is one.
  virtual bool TryAcquireLocked() = 0;
  // Called with mutex_ held after the signal changed: wakes single waiters and
  // every WaitAny that watches this object.
  void SignalLocked(bool all);

  mutable std::mutex mutex_;

 private:
  friend int WaitAny(std::span<TWaitable* const> objects, uint32_t timeoutMs);
  std::condition_variable cv_;
  std::vector<TWaiter*> waiters_;
};

// Counting semaphore with a maximum count, like the system's: a release that
// would pass the maximum fails and changes nothing.
class TSemaphore final : public TWaitable {
 public:
  explicit TSemaphore(int32_t initial = 0, int32_t maximum = INT32_MAX);

  // Adds count; false (and no change) when the result would exceed the maximum
  // or count is not positive.
  bool Release(int32_t count = 1);
  int32_t Count() const;
  int32_t Maximum() const { return maximum_; }

 protected:
  bool TryAcquireLocked() override;

 private:
  int32_t count_;
  const int32_t maximum_;
};

// Manual-reset event: once set, every wait succeeds until Reset.
class TEvent final : public TWaitable {
 public:
  explicit TEvent(bool initiallySet = false) : set_(initiallySet) {}
  void Set();
  void Reset();
  bool IsSet() const;

 protected:
  bool TryAcquireLocked() override { return set_; }

 private:
  bool set_;
};

// Waits until any of the objects can be acquired and acquires that one (the
// lowest index when several are ready). Null entries are skipped. Returns the
// index, or kWaitTimeout when timeoutMs passed, when there are no non-null
// objects, or when more than kMaxWaitObjects were given.
int WaitAny(std::span<TWaitable* const> objects, uint32_t timeoutMs = kInfinite);

}  // namespace quillet
