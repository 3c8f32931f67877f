#include <algorithm>
#include <chrono>

#include "platform/main_thread.h"

namespace quillet {

struct THeadlessMainLoop::TJob {
  std::function<void()> fn;           // posted work (owned)
  const std::function<void()>* sync;  // hand-over: the caller's function
  bool taken = false;                 // the main thread has it; guarded by the loop's mutex
  bool done = false;
  bool ran = false;
  std::condition_variable doneCv;
};

THeadlessMainLoop::THeadlessMainLoop() : mainId_(std::this_thread::get_id()) {}

THeadlessMainLoop::~THeadlessMainLoop() {
  Shutdown();
}

bool THeadlessMainLoop::Post(std::function<void()> fn) {
  auto job = std::make_shared<TJob>();
  job->fn = std::move(fn);
  job->sync = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return false;
    queue_.push_back(std::move(job));
  }
  cv_.notify_all();
  return true;
}

bool THeadlessMainLoop::RunSync(const std::function<void()>& fn) {
  if (IsMainThread()) {
    if (ShuttingDown()) return false;
    fn();
    return true;
  }
  auto job = std::make_shared<TJob>();
  job->sync = &fn;
  std::unique_lock lock(mutex_);
  if (shutdown_) return false;
  queue_.push_back(job);
  cv_.notify_all();
  // A job the main thread has taken runs to its end (it uses fn); one still
  // queued at shutdown is removed and fn is never touched again.
  job->doneCv.wait(lock, [&] { return job->done || (shutdown_ && !job->taken); });
  if (!job->done) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (*it == job) {
        queue_.erase(it);
        break;
      }
    }
  }
  return job->ran;
}

bool THeadlessMainLoop::IsMainThread() const {
  std::lock_guard lock(mutex_);
  return mainId_ == std::this_thread::get_id();
}

bool THeadlessMainLoop::ShuttingDown() const {
  std::lock_guard lock(mutex_);
  return shutdown_;
}

std::shared_ptr<THeadlessMainLoop::TJob> THeadlessMainLoop::PopLocked() {
  if (queue_.empty()) return nullptr;
  auto job = std::move(queue_.front());
  queue_.pop_front();
  job->taken = true;
  return job;
}

void THeadlessMainLoop::RunJob(TJob& job) {
  if (job.sync != nullptr) {
    (*job.sync)();
    std::lock_guard lock(mutex_);
    job.ran = true;
    job.done = true;
    job.doneCv.notify_all();
  } else {
    job.fn();
  }
}

void THeadlessMainLoop::Run() {
  std::unique_lock lock(mutex_);
  mainId_ = std::this_thread::get_id();
  quit_ = false;
  while (!quit_ && !shutdown_) {
    auto job = PopLocked();
    if (!job) {
      cv_.wait(lock, [&] { return quit_ || shutdown_ || !queue_.empty(); });
      continue;
    }
    lock.unlock();
    RunJob(*job);
    lock.lock();
  }
}

void THeadlessMainLoop::Quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
}

int THeadlessMainLoop::ProcessPending() {
  std::deque<std::shared_ptr<TJob>> batch;
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return 0;
    batch.swap(queue_);
    for (auto& job : batch) job->taken = true;
  }
  int count = 0;
  for (auto& job : batch) {
    RunJob(*job);
    ++count;
  }
  return count;
}

bool THeadlessMainLoop::RunUntil(const std::function<bool()>& pred, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(mutex_);
  mainId_ = std::this_thread::get_id();
  for (;;) {
    lock.unlock();
    if (pred()) return true;
    lock.lock();
    if (shutdown_) break;
    auto job = PopLocked();
    if (job) {
      lock.unlock();
      RunJob(*job);
      lock.lock();
      continue;
    }
    // pred() may turn true without any work arriving (another thread set it):
    // look again at short intervals until the deadline.
    const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    cv_.wait_until(lock, slice, [&] { return shutdown_ || !queue_.empty(); });
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  lock.unlock();
  return pred();
}

void THeadlessMainLoop::Shutdown() {
  std::deque<std::shared_ptr<TJob>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    shutdown_ = true;
    dropped.swap(queue_);
    for (auto& job : dropped) job->doneCv.notify_all();
  }
  cv_.notify_all();
  // Posted work is destroyed outside the lock: its captures may post again.
}

}  // namespace quillet
