/*
 * Reads a message file through one fixed heap buffer, where begin_ and end_ mark the unread bytes.
 * A line is handed out as a view into that buffer, or as a copy in kept_ when it holds CRs, spans
 * a refill or exceeds kMaxLine. Fill slides the unread bytes to the front before reading more, so
 * any later read can move what earlier Line() and Pending() views point at. Open resets everything
 * through Close, which the destructor also calls.
 */
#include "decode/message_file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillet {

TMessageFileReader::TMessageFileReader() : buffer_(new char[kBufferSize]) {
  // kept_ never grows past kMaxLine, so it never reallocates and line_ views of it stay put.
  kept_.reserve(kMaxLine);
}

TMessageFileReader::~TMessageFileReader() {
  Close();
}

bool TMessageFileReader::Open(const std::string& path) {
  Close();
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  return fd_ >= 0;
}

void TMessageFileReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  begin_ = end_ = 0;
  atEnd_ = false;
  line_ = {};
}

bool TMessageFileReader::Fill() {
  if (fd_ < 0 || atEnd_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Reached only when the unread bytes already fill the buffer, as when Pending wants more than
  // kBufferSize. atEnd_ stays false, so later reads still work.
  if (end_ == kBufferSize) return false;
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.get() + end_, kBufferSize - end_);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    atEnd_ = true;
    return false;
  }
  end_ += static_cast<size_t>(n);
  return true;
}

std::string_view TMessageFileReader::Pending(size_t want) {
  while (end_ - begin_ < want && Fill()) {
  }
  return {buffer_.get() + begin_, end_ - begin_};
}

void TMessageFileReader::Append(const char* text, size_t n) {
  const char* end = text + n;
  while (text < end && kept_.size() < kMaxLine) {
    const auto* cr = static_cast<const char*>(std::memchr(text, '\r', static_cast<size_t>(end - text)));
    const char* stop = cr ? cr : end;
    const size_t take = std::min(static_cast<size_t>(stop - text), kMaxLine - kept_.size());
    kept_.append(text, take);
    if (!cr) break;
    text = cr + 1;
  }
}

bool TMessageFileReader::ReadLine() {
  kept_.clear();
  bool partial = false;
  for (;;) {
    const char* start = buffer_.get() + begin_;
    const size_t avail = end_ - begin_;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
    const size_t seg = lf ? static_cast<size_t>(lf - start) : avail;
    // The fast path needs the whole line in view, within kMaxLine and with no CR, and no earlier
    // piece in kept_.
    if (lf && !partial && seg <= kMaxLine && !std::memchr(start, '\r', seg)) {
      line_ = {start, seg};  // the usual case: the line as it stands in the buffer
      begin_ += seg + 1;
      return true;
    }
    Append(start, seg);
    begin_ += seg;
    if (lf) {
      ++begin_;
      line_ = kept_;
      return true;
    }
    // Everything up to the buffer's end is already in kept_ and consumed, so Fill can reuse the
    // whole buffer. If the file ends here, the unterminated tail is dropped.
    partial = true;
    if (!Fill()) {
      line_ = {};
      return false;
    }
  }
}

}  // namespace quillet
