// LineBuffer: splits a byte stream into lines for the socket layer.
//
// Bytes come from a reader callback (the socket's ReadChunk) into a large
// receive buffer; lines are found with memchr over whole chunks, so the cost
// per byte is a bulk scan, not a call. A line that lies wholly inside the
// receive buffer is handed out in place (its LF overwritten by NUL); only a
// line that straddles two refills is copied into the line buffer.
//
// Line rules: at most kLineSize - 1 = 16383 bytes (line end and CRs included)
// are consumed for one line; a longer physical line is cut there and the rest
// comes back as the next line. Every CR is dropped (and noted in HadCR). When a
// refill fails the buffer is at end of stream and every later GetLine fails
// until Reset; a partial line is never delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace quillet {

// Fills buf with up to size bytes. Returns the count (> 0), or <= 0 when no
// data can be had (closed, error, time-out).
using LineReadFn = int (*)(void* context, char* buf, int size);

// The length of the run of clean lines (see LineBuffer::TakeCleanLines) at
// the start of data[0, size), which must be a line start; their count is
// added to lines. The scan is picked for the CPU at run time; the level can
// be named to test each one (an unsupported level runs the scalar scan).
enum class TLineScanLevel { automatic, scalar, sse2, avx2, avx512 };
bool LineScanLevelSupported(TLineScanLevel level);
size_t CleanLinesLength(const char* data, size_t size, int64_t& lines,
                        TLineScanLevel level = TLineScanLevel::automatic);

class LineBuffer {
 public:
  static constexpr int kLineSize = 16384;
  static constexpr int kDefaultRecvSize = 256 * 1024;

  LineBuffer(LineReadFn reader, void* context, int recvSize = kDefaultRecvSize);
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  // Empties both buffers and clears end of stream, time-out and the counters.
  void Reset();

  // true: a line is ready (Line/LineLength); false: the stream failed.
  bool GetLine();

  const char* Line() const { return line_; }
  int LineLength() const { return lineLength_; }
  std::string_view LineView() const { return {line_, static_cast<size_t>(lineLength_)}; }
  // Bytes consumed for the last line, line end and CRs included.
  int LineBytes() const { return lineBytes_; }
  bool HadCR() const { return hadCR_; }

  bool EndOfStream() const { return endOfStream_; }
  bool TimedOut() const { return timedOut_; }
  // Set by the reader when a refill waited its whole time-out.
  void SetTimedOut() { timedOut_ = true; }

  int64_t RecvTotal() const { return recvTotal_; }
  int64_t RecvCount() const { return recvCount_; }
  void ClearRecvCount() { recvCount_ = 0; }
  // Bytes received but not yet consumed as lines.
  int Unread() const { return recvLeft_; }

  // Takes, without a refill, the run of whole lines at the front of the
  // receive buffer that GetLine would hand out unchanged except for their
  // CR LF: each ends in CR LF, holds no other CR, does not start with "." and
  // consumes at most kLineSize - 1 bytes. Returns them as received (CR LF
  // included; empty when the first line is not such a line or is not all
  // there) and adds their count to lines. Call it only at a line start.
  std::string_view TakeCleanLines(int64_t& lines);

 private:
  bool Refill();
  void Append(const char* src, int n);

  LineReadFn reader_;
  void* context_;
  int recvSize_;
  std::unique_ptr<char[]> recvBuf_;
  std::unique_ptr<char[]> lineBuf_;
  char* readPos_ = nullptr;
  int recvLeft_ = 0;
  const char* line_ = nullptr;
  int lineLength_ = 0;
  int lineBytes_ = 0;
  bool hadCR_ = false;
  bool endOfStream_ = false;
  bool timedOut_ = false;
  int64_t recvTotal_ = 0;
  int64_t recvCount_ = 0;
};

}  // namespace quillet
