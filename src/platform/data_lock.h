// TDataFolderLock: one process owns a data folder at a time. The owner (the
// desktop program, and every quillet-cli command that downloads or changes
// the lists) holds an exclusive flock on "quillet.lock" in the folder for as
// long as it runs; every other process only reads the folder. The lock goes
// with the process: a crash or kill frees it, and no stale file needs
// cleaning up. The file holds the owner's process id, for the message a
// second process shows.
#pragma once

#include <string>

namespace quillet {

class TDataFolderLock {
 public:
  static constexpr const char* kFileName = "quillet.lock";

  enum class TState {
    kHeld,    // this object owns the folder
    kBusy,    // another process (or another lock object) owns it
    kFailed,  // the lock file could not be opened or locked
  };

  // Tries to take the lock of the folder at once, without waiting.
  explicit TDataFolderLock(const std::string& dir);
  // Gives the lock back (the file stays: removing it could race a process
  // that just opened it).
  ~TDataFolderLock();
  TDataFolderLock(const TDataFolderLock&) = delete;
  TDataFolderLock& operator=(const TDataFolderLock&) = delete;

  bool Held() const { return state_ == TState::kHeld; }
  TState State() const { return state_; }
  const std::string& Path() const { return path_; }
  // The owner's process id as it wrote it (kBusy), or 0 when unknown.
  long HolderPid() const { return holderPid_; }
  // errno of the step that failed (kFailed).
  int Error() const { return error_; }
  // One line on why the folder is not owned: the program is running (with
  // its process id when known), or why the lock file failed; empty when
  // held.
  std::string Reason() const;

 private:
  std::string path_;
  int fd_ = -1;
  TState state_ = TState::kFailed;
  long holderPid_ = 0;
  int error_ = 0;
};

}  // namespace quillet
