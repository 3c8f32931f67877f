/*
 * Holds a mutex-guarded deque of shared jobs. Each job is either owned posted work or a pointer to
 * a caller's function for a synchronous hand-over. The main thread pops a job, marks it taken and
 * runs it outside the lock. A hand-over's caller sleeps on the job's own condition variable until
 * Run marks it done, or until Shutdown releases it while it is still untaken.
 */
#include "platform/main_thread_queue.h"

#include <utility>

namespace quillet {

struct TMainThreadQueue::TJob {
  std::function<void()> fn;                     // posted work (owned)
  // Points at the function of the thread blocked in PostAndWait, so it is valid only while that
  // thread waits.
  const std::function<void()>* sync = nullptr;  // hand-over: the waiting caller's function
  bool taken = false;                           // the main thread has it
  bool done = false;
  bool ran = false;
  std::condition_variable doneCv;
};

TMainThreadQueue::TMainThreadQueue(std::function<void()> queued) : queued_(std::move(queued)) {}

TMainThreadQueue::~TMainThreadQueue() {
  Shutdown();
}

bool TMainThreadQueue::Post(std::function<void()> fn) {
  auto job = std::make_shared<TJob>();
  job->fn = std::move(fn);
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return false;
    jobs_.push_back(std::move(job));
    if (queued_) queued_();
  }
  cv_.notify_all();
  return true;
}

bool TMainThreadQueue::PostAndWait(const std::function<void()>& fn) {
  auto job = std::make_shared<TJob>();
  job->sync = &fn;
  std::unique_lock lock(mutex_);
  if (shutdown_) return false;
  jobs_.push_back(job);
  if (queued_) queued_();
  cv_.notify_all();
  // A hand-over the main thread has taken keeps its caller waiting even after shutdown, because fn
  // may still be running on data owned by the caller.
  job->doneCv.wait(lock, [&] { return job->done || (shutdown_ && !job->taken); });
  return job->ran;
}

std::shared_ptr<TMainThreadQueue::TJob> TMainThreadQueue::PopLocked() {
  if (jobs_.empty()) return nullptr;
  auto job = std::move(jobs_.front());
  jobs_.pop_front();
  job->taken = true;
  return job;
}

void TMainThreadQueue::Run(TJob& job) {
  if (job.sync == nullptr) {
    job.fn();
    return;
  }
  (*job.sync)();
  // ran and done change under the lock so the waiting thread's predicate reads them consistently.
  std::lock_guard lock(mutex_);
  job.ran = true;
  job.done = true;
  job.doneCv.notify_all();
}

size_t TMainThreadQueue::Queued() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

bool TMainThreadQueue::RunOne() {
  std::shared_ptr<TJob> job;
  {
    std::lock_guard lock(mutex_);
    job = PopLocked();
  }
  if (!job) return false;
  Run(*job);
  return true;
}

int TMainThreadQueue::RunQueued() {
  std::deque<std::shared_ptr<TJob>> batch;
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return 0;
    batch.swap(jobs_);
    for (auto& job : batch) job->taken = true;
  }
  for (auto& job : batch) Run(*job);
  return static_cast<int>(batch.size());
}

void TMainThreadQueue::WaitForJob(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  cv_.wait_until(lock, deadline, [&] { return shutdown_ || interrupted_ || !jobs_.empty(); });
  // Cleared after every wait, so one Interrupt ends only one wait. An Interrupt that arrives
  // before the wait makes it return at once.
  interrupted_ = false;
}

void TMainThreadQueue::Interrupt() {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

void TMainThreadQueue::Shutdown() {
  std::deque<std::shared_ptr<TJob>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    shutdown_ = true;
    dropped.swap(jobs_);
    // Waking each dropped hand-over lets its PostAndWait see shutdown_ with taken false and return
    // false.
    for (auto& job : dropped) job->doneCv.notify_all();
  }
  cv_.notify_all();
  // Posted work is destroyed here, outside the lock: its captures may post again.
}

bool TMainThreadQueue::ShuttingDown() const {
  std::lock_guard lock(mutex_);
  return shutdown_;
}

}  // namespace quillet
