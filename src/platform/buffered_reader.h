// TBufferedReader: a buffered line reader for local files (the downloaded
// article files the file decoder reads).
//
// Lines end at LF. With strip-CR (default on) every CR is dropped; with
// strip-LF (default on) the LF is not stored. A line keeps at most
// kLineCapacity - 1 = 4095 characters; the rest of a longer line is skipped and
// reading goes on with the next line. Bytes after the last LF of the file are
// not returned (the files this reads always end with a line end).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quillet {

class TBufferedReader {
 public:
  static constexpr int kLineCapacity = 4096;
  static constexpr int kReadSize = 64 * 1024;

  TBufferedReader();
  ~TBufferedReader();
  TBufferedReader(const TBufferedReader&) = delete;
  TBufferedReader& operator=(const TBufferedReader&) = delete;

  // Opens the file read-only (closing any file open before). false when it
  // cannot be opened.
  bool Open(const std::string& path);
  // true: the next line is in Line(); false: end of file or read error.
  bool ReadLine();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  void SetStripCR(bool on) { stripCR_ = on; }
  void SetStripLF(bool on) { stripLF_ = on; }

  // The current line, NUL-terminated; valid until the next ReadLine.
  const char* Line() const { return line_; }
  int LineLength() const { return lineLength_; }
  std::string_view LineView() const { return {line_, static_cast<size_t>(lineLength_)}; }

 private:
  bool Refill();
  void Take(const char* src, int n);

  int fd_ = -1;
  bool stripCR_ = true;
  bool stripLF_ = true;
  std::unique_ptr<char[]> readBuf_;
  const char* readPos_ = nullptr;
  int readLeft_ = 0;
  char line_[kLineCapacity];
  int lineLength_ = 0;
};

}  // namespace quillet
