// Saving the configuration without holding up the main thread: each change
// (a keystroke on the account page) publishes the fields and takes a copy of
// what a save writes; the copy is written on the saver's own thread once no
// further change came for the delay, so a burst of keystrokes costs one
// write of the settings file and at most one call of the password store.
// Flush() writes a waiting save at once; the destructor flushes, so nothing
// is lost at exit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/configuration.h"

namespace quillet {

class TSettingsSaver {
 public:
  explicit TSettingsSaver(TConfiguration& config,
                          std::chrono::milliseconds delay = std::chrono::milliseconds(500));
  // Flushes, then ends the saver thread.
  ~TSettingsSaver();
  TSettingsSaver(const TSettingsSaver&) = delete;
  TSettingsSaver& operator=(const TSettingsSaver&) = delete;

  // Main thread, after the fields changed: publishes them and (re)starts
  // the delay of the save.
  void Changed();
  // Writes a waiting save on the calling thread and waits for one being
  // written; false when the last write failed. Call it before a save of
  // the main thread's own, so an older copy never lands after it.
  bool Flush();
  // True while a save waits for its delay or is being written.
  bool Pending();
  // Saves written so far, and whether the last one succeeded.
  int Written();
  bool LastOk();

  // For tests: runs on the writing thread just before each write.
  void SetWriteHook(std::function<void()> hook);

 private:
  void Loop();
  bool Write(const TConfiguration::TSaveImage& image, std::unique_lock<std::mutex>& lock);

  TConfiguration& config_;
  const std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<TConfiguration::TSaveImage> waiting_;
  std::chrono::steady_clock::time_point due_;
  bool writing_ = false;
  bool stop_ = false;
  int written_ = 0;
  bool lastOk_ = true;
  std::function<void()> hook_;
  std::thread thread_;
};

}  // namespace quillet
