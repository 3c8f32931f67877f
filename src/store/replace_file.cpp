/*
 * Carries out TReplaceFile's write-then-rename with POSIX calls; created_ marks a temporary file
 * that still has to be removed, and error_ keeps the errno of the failing step through Fail.
 */
#include "store/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/file_io.h"

namespace quillet {

namespace {

// Gives the folder to flush after the rename: "a/b.txt" gives "a", "/b.txt" gives "/", a bare name
// ".".
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

TReplaceFile::TReplaceFile(std::string path) : path_(std::move(path)), tmp_(path_ + ".tmp") {}

TReplaceFile::~TReplaceFile() {
  if (fd_ >= 0) ::close(fd_);
  if (created_) ::unlink(tmp_.c_str());
}

bool TReplaceFile::Fail() {
  error_ = errno;
  return false;
}

bool TReplaceFile::Open() {
  fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return Fail();
  created_ = true;
  return true;
}

bool TReplaceFile::Write(std::string_view data) {
  if (fd_ < 0) return false;
  return WriteAll(fd_, data) || Fail();
}

bool TReplaceFile::Commit() {
  if (fd_ < 0) return false;
  bool ok = ::fsync(fd_) == 0 || Fail();
  // close reports a delayed write error too.
  if (::close(std::exchange(fd_, -1)) != 0 && ok) ok = Fail();
  // The rename runs only when fsync and close both succeeded, so the old file stays unless the new
  // bytes reached the disk.
  if (ok && std::rename(tmp_.c_str(), path_.c_str()) != 0) ok = Fail();
  created_ = false;
  if (!ok) {
    ::unlink(tmp_.c_str());
    return false;
  }
  // Make the rename itself durable.
  const int dir = ::open(DirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace quillet
