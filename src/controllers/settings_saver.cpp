/*
 * Debounces configuration saves. Changed publishes the fields at once and stores a captured image
 * with a deadline. Loop, on the saver thread, writes that image once the deadline passes with no
 * newer change, while Flush writes it at once on the caller's thread. mutex_ guards the waiting
 * image, the deadline and the counters. writing_ keeps a second write from starting while one runs
 * with the lock let go.
 */
#include "controllers/settings_saver.h"

#include <utility>

namespace quillet {

TSettingsSaver::TSettingsSaver(TConfiguration& config, std::chrono::milliseconds delay)
    : config_(config), delay_(delay), thread_([this] { Loop(); }) {}

TSettingsSaver::~TSettingsSaver() {
  // Flush runs before stop_ is set, so an image still inside its delay is written rather than
  // dropped.
  Flush();
  {
    std::lock_guard guard(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TSettingsSaver::Changed() {
  config_.Publish();
  TConfiguration::TSaveImage image = config_.Capture();
  {
    std::lock_guard guard(mutex_);
    // A newer image replaces one still waiting, so a burst of changes leaves only the last copy to
    // write.
    waiting_ = std::move(image);
    due_ = std::chrono::steady_clock::now() + delay_;
  }
  changed_.notify_all();
}

bool TSettingsSaver::Write(const TConfiguration::TSaveImage& image, std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  const auto hook = hook_;
  // The write runs without the lock, so Changed and the query methods do not wait on the disk;
  // writing_ covers the gap.
  lock.unlock();
  if (hook) hook();
  const bool ok = config_.WriteCaptured(image);
  lock.lock();
  writing_ = false;
  ++written_;
  lastOk_ = ok;
  // This wakes Flush waiting for writing_ to clear, and Loop waiting while a write was in hand.
  changed_.notify_all();
  return ok;
}

void TSettingsSaver::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    // While Flush is writing on another thread, Loop waits here rather than take a newer image and
    // write it out of order.
    if (!waiting_ || writing_) {
      changed_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < due_) {
      // A later change moves due_ on; the wait starts over then.
      changed_.wait_until(lock, due_);
      continue;
    }
    TConfiguration::TSaveImage image = std::move(*waiting_);
    waiting_.reset();
    Write(image, lock);
  }
}

bool TSettingsSaver::Flush() {
  std::unique_lock lock(mutex_);
  // A write in hand finishes first: it holds an older copy.
  changed_.wait(lock, [this] { return !writing_; });
  if (waiting_) {
    TConfiguration::TSaveImage image = std::move(*waiting_);
    waiting_.reset();
    Write(image, lock);
  }
  return lastOk_;
}

bool TSettingsSaver::Pending() {
  std::lock_guard guard(mutex_);
  return waiting_.has_value() || writing_;
}

int TSettingsSaver::Written() {
  std::lock_guard guard(mutex_);
  return written_;
}

bool TSettingsSaver::LastOk() {
  std::lock_guard guard(mutex_);
  return lastOk_;
}

void TSettingsSaver::SetWriteHook(std::function<void()> hook) {
  std::lock_guard guard(mutex_);
  hook_ = std::move(hook);
}

}  // namespace quillet
