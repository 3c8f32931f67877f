// TMessageFileReader: reads a message file (one downloaded article) for the
// file decoder, line by line or as raw bytes for decoding in bulk.
//
// Lines end at LF and lose every CR; a line keeps at most kMaxLine
// characters (the rest of a longer line is skipped); bytes after the last LF
// of the file are not a line. Pending() shows the unread bytes, starting at
// the start of a line, for a caller that takes whole lines itself (Skip).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quillet {

class TMessageFileReader {
 public:
  static constexpr size_t kMaxLine = 4095;
  static constexpr size_t kBufferSize = 256 * 1024;

  TMessageFileReader();
  ~TMessageFileReader();
  TMessageFileReader(const TMessageFileReader&) = delete;
  TMessageFileReader& operator=(const TMessageFileReader&) = delete;

  // false when the file cannot be opened.
  bool Open(const std::string& path);
  void Close();

  // true: the next line is in Line() (valid until the next call); false: end
  // of file or read error.
  bool ReadLine();
  std::string_view Line() const { return line_; }

  // The unread bytes, at least want of them when the file still has them
  // (never more than the buffer holds).
  std::string_view Pending(size_t want);
  // Takes n bytes of Pending() as read.
  void Skip(size_t n) { begin_ += n; }

 private:
  // Moves the unread bytes to the front and reads more; false when nothing
  // more came.
  bool Fill();
  // Appends text to the kept line, without CRs, up to kMaxLine characters.
  void Append(const char* text, size_t n);

  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;
  std::string kept_;
  std::string_view line_;
};

}  // namespace quillet
