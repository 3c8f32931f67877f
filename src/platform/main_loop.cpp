/*
 * Runs a TMainThreadQueue on whichever thread last entered Run or RunUntil, with no window system.
 * Post and ProcessPending forward to the queue. RunSync runs fn at once on the main thread and
 * otherwise blocks in PostAndWait. Run sleeps between jobs until new work, Quit or Shutdown wakes
 * the queue.
 */
#include <algorithm>
#include <chrono>

#include "platform/main_thread.h"

namespace quillet {

using TClock = std::chrono::steady_clock;

THeadlessMainLoop::THeadlessMainLoop() : mainId_(std::this_thread::get_id()) {}

THeadlessMainLoop::~THeadlessMainLoop() {
  Shutdown();
}

bool THeadlessMainLoop::Post(std::function<void()> fn) {
  return queue_.Post(std::move(fn));
}

bool THeadlessMainLoop::RunSync(const std::function<void()>& fn) {
  if (IsMainThread()) {
    if (ShuttingDown()) return false;
    fn();
    return true;
  }
  return queue_.PostAndWait(fn);
}

bool THeadlessMainLoop::IsMainThread() const {
  return mainId_.load() == std::this_thread::get_id();
}

bool THeadlessMainLoop::ShuttingDown() const {
  return queue_.ShuttingDown();
}

void THeadlessMainLoop::Run() {
  mainId_ = std::this_thread::get_id();
  quit_ = false;
  while (!quit_ && !queue_.ShuttingDown()) {
    // The one-hour deadline only bounds the wait; Post, Interrupt and Shutdown all notify the
    // queue and end it sooner.
    if (!queue_.RunOne()) queue_.WaitForJob(TClock::now() + std::chrono::hours(1));
  }
}

void THeadlessMainLoop::Quit() {
  quit_ = true;
  queue_.Interrupt();
}

int THeadlessMainLoop::ProcessPending() {
  return queue_.RunQueued();
}

bool THeadlessMainLoop::RunUntil(const std::function<bool()>& pred, uint32_t timeoutMs) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  mainId_ = std::this_thread::get_id();
  for (;;) {
    if (pred()) return true;
    if (queue_.ShuttingDown()) break;
    if (queue_.RunOne()) continue;
    // pred() may turn true without any work arriving (another thread set it):
    // look again at short intervals until the deadline.
    queue_.WaitForJob(std::min(deadline, TClock::now() + std::chrono::milliseconds(5)));
    if (TClock::now() >= deadline) break;
  }
  return pred();
}

void THeadlessMainLoop::Shutdown() {
  queue_.Shutdown();
}

}  // namespace quillet
