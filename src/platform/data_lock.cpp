#include "platform/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/paths.h"

namespace quillet {

namespace {

// The process id written in the lock file, or 0.
long ReadPid(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(buf, &end, 10);
  return pid > 0 && end != buf ? pid : 0;
}

}  // namespace

TDataFolderLock::TDataFolderLock(const std::string& dir) : path_(JoinPath(dir, kFileName)) {
  // Close-on-exec: a program started from here (a viewer, xdg-open) must not
  // keep the folder locked after this process ends.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    error_ = errno;
    state_ = error_ == EWOULDBLOCK ? TState::kBusy : TState::kFailed;
    if (state_ == TState::kBusy) holderPid_ = ReadPid(fd_);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  state_ = TState::kHeld;
  // Only a note for the message of a second process; the lock is what counts.
  const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
  if (::ftruncate(fd_, 0) == 0) {
    const ssize_t written = ::pwrite(fd_, pid.data(), pid.size(), 0);
    (void)written;
  }
}

TDataFolderLock::~TDataFolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the flock
}

std::string TDataFolderLock::Reason() const {
  switch (state_) {
    case TState::kHeld:
      return {};
    case TState::kBusy:
      return "Quillet is already running with this data folder" +
             (holderPid_ > 0 ? " (process " + std::to_string(holderPid_) + ")" : std::string()) + ": " +
             path_.substr(0, path_.size() - std::strlen(kFileName) - 1);
    case TState::kFailed:
      break;
  }
  return "the data folder cannot be locked (" + path_ + ": " + std::strerror(error_) + ")";
}

}  // namespace quillet
