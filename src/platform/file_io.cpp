/*
 * Loops over POSIX write, pwrite, pread and writev until a whole buffer has moved, retrying after
 * EINTR and turning a zero-byte result into an EIO failure. ReplaceFileContents builds on
 * WriteAll: it writes and syncs a sibling temporary file, renames it over the target, then syncs
 * the containing directory so the rename itself survives a crash.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace quillet {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte result made no progress and set no errno, so EIO gives the caller a definite
      // error instead of a stale value.
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool PWriteAll(int fd, std::string_view data, int64_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return true;
}

bool PReadAll(int fd, std::string& out, int64_t offset, size_t length) {
  out.resize(length);
  size_t done = 0;
  while (done < length) {
    // Each pass reads at offset + done: after a short read of 3 of 10 bytes the next pread asks
    // for 7 bytes, 3 further on. End of file returns 0 and fails with EIO.
    const ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, std::string_view first, std::string_view second) {
  while (!first.empty()) {
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                      {const_cast<char*>(second.data()), second.size()}};
    const ssize_t n = ::writev(fd, parts, 2);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    const auto done = static_cast<size_t>(n);
    // Example: first 4 bytes, second 100, writev returns 10: first is finished and 6 bytes of
    // second are dropped. A return of 2 leaves 2 bytes of first for the next writev.
    if (done < first.size()) {
      first.remove_prefix(done);
      continue;
    }
    second.remove_prefix(done - first.size());
    first = {};
  }
  // Reached once first is empty, or if it was empty from the start; whatever is left of second
  // goes out alone.
  return WriteAll(fd, second);
}

bool ReplaceFileContents(const std::string& path, std::string_view data, unsigned mode,
                         const std::function<void()>& beforeRename) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  // close runs even after a failed write, so the descriptor is always released, and its own
  // failure also fails the replace.
  ok = ::close(fd) == 0 && ok;
  if (ok && beforeRename) beforeRename();
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace quillet
