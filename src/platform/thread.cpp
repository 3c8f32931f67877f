/*
 * Runs a subclass's Execute() on one std::thread, with atomic flags for the started, finished and
 * terminated states and an event that lets Terminate wake the thread's waits.
 */
#include "platform/thread.h"

#include <chrono>

namespace quillet {

TThread::~TThread() {
  TerminateAndWait();
}

bool TThread::Start() {
  bool expected = false;
  // Only the first caller swaps false to true; every later call returns false and starts no second
  // thread.
  if (!started_.compare_exchange_strong(expected, true)) return false;
  std::lock_guard lock(joinMutex_);
  // thread_ is assigned under joinMutex_, so a concurrent WaitFor never sees it half set.
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TThread::Run() {
  // The id is stored before Execute runs, so IsCurrent already holds inside Execute.
  id_.store(std::this_thread::get_id(), std::memory_order_release);
  Execute();
  finished_.store(true, std::memory_order_release);
}

void TThread::Terminate() {
  terminated_.store(true, std::memory_order_release);
  terminateEvent_.Set();
}

void TThread::WaitFor() {
  std::lock_guard lock(joinMutex_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TThread::IsCurrent() const {
  return id_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool TThread::Sleep(uint32_t ms) {
  // Wait returns true when the terminate event was set, hence the negation.
  return !terminateEvent_.Wait(ms);
}

bool TThread::WaitOr(TWaitable& w, uint32_t timeoutMs) {
  TWaitable* objects[] = {&w, &terminateEvent_};
  return WaitAny(objects, timeoutMs) == 0;
}

void YieldThread() {
  std::this_thread::yield();
}

void SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace quillet
