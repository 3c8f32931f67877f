/*
 * Collects lines and raw blocks for one file in a fixed 256 KB buffer and sends them out through
 * WriteOut when they would not fit, or at Close. Open must come first; every write is ignored
 * until it succeeds and after any failure, and failed_ with error_ keep that failure for Close to
 * report.
 */
#include "engine/worker_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"

namespace quillet {

TArticleWriter::TArticleWriter() : buffer_(new char[kBufferSize]) {}

TArticleWriter::~TArticleWriter() {
  Close();
}

bool TArticleWriter::Open(const std::string& path) {
  Close();
  error_.clear();
  failed_ = false;
  used_ = 0;
  path_ = path;
  do {
    // Retried on EINTR, so an interrupted open is not reported as a failure.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    error_ = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool TArticleWriter::WriteOut(std::string_view data, std::string_view more) {
  if (more.empty() ? WriteAll(fd_, data) : WriteAll(fd_, data, more)) return true;
  failed_ = true;
  error_ = path_ + ": " + std::strerror(errno);
  return false;
}

bool TArticleWriter::Flush() {
  const size_t n = used_;
  used_ = 0;
  // used_ is cleared before writing so a block that failed is never written again.
  return !failed_ && WriteOut({buffer_.get(), n});
}

void TArticleWriter::WriteLine(std::string_view line) {
  if (fd_ < 0 || failed_) return;
  // The 2 reserves room for the CR LF.
  if (used_ + line.size() + 2 > kBufferSize) {
    if (!Flush()) return;
    if (line.size() + 2 > kBufferSize) {
      // Larger than the buffer (cannot come from the line reader): write it whole.
      if (!WriteOut(line)) return;
      // The oversized line went out without its line end, so its CR LF starts the emptied buffer.
      std::memcpy(buffer_.get(), "\r\n", 2);
      used_ = 2;
      return;
    }
  }
  // An empty line may come without any memory behind it (data() null).
  if (!line.empty()) std::memcpy(buffer_.get() + used_, line.data(), line.size());
  used_ += line.size();
  buffer_[used_++] = '\r';
  buffer_[used_++] = '\n';
}

void TArticleWriter::Write(std::string_view bytes) {
  if (fd_ < 0 || failed_) return;
  // e.g. with 200 KB buffered, a 60 KB block would make 260 KB, so both go out together instead.
  if (bytes.size() < kDirectSize && used_ + bytes.size() <= kBufferSize) {
    if (!bytes.empty()) std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return;
  }
  // At least 64 KB go out (the block, or a buffer that is nearly full).
  const size_t n = used_;
  used_ = 0;
  WriteOut({buffer_.get(), n}, bytes);
}

bool TArticleWriter::Close() {
  if (fd_ < 0) return true;
  Flush();
  // An earlier write failure keeps its own reason; a close error is recorded only when none came
  // before.
  if (::close(fd_) != 0 && !failed_) {
    failed_ = true;
    error_ = path_ + ": " + std::strerror(errno);
  }
  fd_ = -1;
  return !failed_;
}

}  // namespace quillet
