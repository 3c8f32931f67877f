/*
 * Reads a file in 64 KB blocks and copies each LF-terminated line into a fixed 4096-byte array,
 * dropping CRs when asked and clipping overlong lines. Refill loads blocks, Take copies the pieces
 * of one line, and ReadLine joins them until an LF.
 */
#include "platform/buffered_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillet {

TBufferedReader::TBufferedReader() : readBuf_(new char[kReadSize]) {
  line_[0] = '\0';
}

TBufferedReader::~TBufferedReader() {
  Close();
}

bool TBufferedReader::Open(const std::string& path) {
  Close();
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  return fd_ >= 0;
}

void TBufferedReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  readPos_ = nullptr;
  readLeft_ = 0;
  lineLength_ = 0;
  line_[0] = '\0';
}

bool TBufferedReader::Refill() {
  if (fd_ < 0) return false;
  ssize_t n;
  do {
    n = ::read(fd_, readBuf_.get(), kReadSize);
  } while (n < 0 && errno == EINTR);
  // Zero (end of file) and an error both end reading.
  if (n <= 0) return false;
  readPos_ = readBuf_.get();
  readLeft_ = static_cast<int>(n);
  return true;
}

// Appends src to the line, dropping CRs when asked and everything beyond the
// line's capacity.
void TBufferedReader::Take(const char* src, int n) {
  const char* end = src + n;
  while (src < end && lineLength_ < kLineCapacity - 1) {
    const char* cr =
        stripCR_ ? static_cast<const char*>(std::memchr(src, '\r', static_cast<size_t>(end - src))) : nullptr;
    const char* stop = cr ? cr : end;
    // One byte stays free for the NUL; e.g. with 4090 stored and 20 bytes to go, only 5 are copied
    // and the rest is skipped.
    const int seg = std::min(static_cast<int>(stop - src), kLineCapacity - 1 - lineLength_);
    std::memcpy(line_ + lineLength_, src, static_cast<size_t>(seg));
    lineLength_ += seg;
    if (!cr) break;
    src = cr + 1;
  }
}

bool TBufferedReader::ReadLine() {
  lineLength_ = 0;
  for (;;) {
    // A line still missing its LF when the file ends is discarded.
    if (readLeft_ == 0 && !Refill()) {
      lineLength_ = 0;
      line_[0] = '\0';
      return false;
    }
    const char* lf = static_cast<const char*>(std::memchr(readPos_, '\n', static_cast<size_t>(readLeft_)));
    const int seg = lf ? static_cast<int>(lf - readPos_) : readLeft_;
    Take(readPos_, seg);
    readPos_ += seg;
    readLeft_ -= seg;
    if (lf) {
      ++readPos_;
      --readLeft_;
      // The LF is kept only while room is left.
      if (!stripLF_ && lineLength_ < kLineCapacity - 1) line_[lineLength_++] = '\n';
      line_[lineLength_] = '\0';
      return true;
    }
  }
}

}  // namespace quillet
