#include "engine/line_buffer.h"

#include <algorithm>
#include <cstring>

namespace quillet {

namespace {

// Copies n bytes from src to dst without their CRs (dst may equal src, or lie
// before it); returns the bytes written.
int DropCR(char* dst, const char* src, int n, bool& hadCR) {
  const char* end = src + n;
  char* out = dst;
  for (;;) {
    const char* cr = static_cast<const char*>(std::memchr(src, '\r', static_cast<size_t>(end - src)));
    const char* stop = cr ? cr : end;
    const auto seg = static_cast<size_t>(stop - src);
    if (out != src && seg > 0) std::memmove(out, src, seg);
    out += seg;
    if (!cr) break;
    hadCR = true;
    src = cr + 1;
  }
  return static_cast<int>(out - dst);
}

}  // namespace

LineBuffer::LineBuffer(LineReadFn reader, void* context, int recvSize)
    : reader_(reader),
      context_(context),
      recvSize_(std::max(recvSize, 1)),
      recvBuf_(new char[static_cast<size_t>(recvSize_)]),
      lineBuf_(new char[kLineSize]) {
  Reset();
}

void LineBuffer::Reset() {
  readPos_ = recvBuf_.get();
  recvLeft_ = 0;
  lineBuf_[0] = '\0';
  line_ = lineBuf_.get();
  lineLength_ = 0;
  lineBytes_ = 0;
  hadCR_ = false;
  endOfStream_ = false;
  timedOut_ = false;
  recvTotal_ = 0;
  recvCount_ = 0;
}

bool LineBuffer::Refill() {
  if (endOfStream_) return false;
  const int n = reader_ ? reader_(context_, recvBuf_.get(), recvSize_) : -1;
  if (n <= 0) {
    endOfStream_ = true;
    return false;
  }
  readPos_ = recvBuf_.get();
  recvLeft_ = n;
  recvTotal_ += n;
  recvCount_ += n;
  return true;
}

void LineBuffer::Append(const char* src, int n) {
  // The budget keeps lineLength_ + n below kLineSize; the CR drop only shrinks.
  lineLength_ += DropCR(lineBuf_.get() + lineLength_, src, n, hadCR_);
}

bool LineBuffer::GetLine() {
  constexpr int kBudget = kLineSize - 1;
  hadCR_ = false;
  lineBytes_ = 0;
  lineLength_ = 0;
  for (;;) {
    if (recvLeft_ == 0 && !Refill()) {
      lineBuf_[0] = '\0';
      line_ = lineBuf_.get();
      lineLength_ = 0;
      return false;
    }
    const int take = std::min(recvLeft_, kBudget - lineBytes_);
    char* lf = static_cast<char*>(std::memchr(readPos_, '\n', static_cast<size_t>(take)));
    if (lf) {
      const int seg = static_cast<int>(lf - readPos_);
      const int consumed = seg + 1;
      if (lineBytes_ == 0) {
        // The whole line is in the receive buffer: hand it out in place.
        const int n = DropCR(readPos_, readPos_, seg, hadCR_);
        readPos_[n] = '\0';
        line_ = readPos_;
        lineLength_ = n;
      } else {
        Append(readPos_, seg);
        lineBuf_[lineLength_] = '\0';
        line_ = lineBuf_.get();
      }
      readPos_ += consumed;
      recvLeft_ -= consumed;
      lineBytes_ += consumed;
      return true;
    }
    Append(readPos_, take);
    readPos_ += take;
    recvLeft_ -= take;
    lineBytes_ += take;
    if (lineBytes_ == kBudget) {
      // No line end within the limit: the rest comes back as a line of its own.
      lineBuf_[lineLength_] = '\0';
      line_ = lineBuf_.get();
      return true;
    }
  }
}

}  // namespace quillet
