// TArticleWriter: the message file a worker writes an article into. Lines are
// gathered in a large buffer and written in big blocks; every line ends in
// CR LF. A failed write is remembered and reported by Close, so an article
// cut short by a full disk never passes as complete.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quillet {

class TArticleWriter {
 public:
  static constexpr size_t kBufferSize = 256 * 1024;
  // Blocks from this size on are written straight from the caller's memory.
  static constexpr size_t kDirectSize = 64 * 1024;

  TArticleWriter();
  ~TArticleWriter();
  TArticleWriter(const TArticleWriter&) = delete;
  TArticleWriter& operator=(const TArticleWriter&) = delete;

  // Creates (or truncates) the file. false with the reason in Error().
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // Appends the line and CR LF.
  void WriteLine(std::string_view line);
  // Appends bytes as they are (whole lines with their line ends). A large
  // block goes out together with what is buffered, without a copy.
  void Write(std::string_view bytes);
  // Writes what is buffered and closes; false when any write or the close
  // failed (the reason in Error()). Nothing happens when not open.
  bool Close();
  const std::string& Error() const { return error_; }

 private:
  bool Flush();
  // Writes data, then more, to the file; a failure is remembered with its
  // reason.
  bool WriteOut(std::string_view data, std::string_view more = {});

  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  bool failed_ = false;
  std::string path_;
  std::string error_;
};

}  // namespace quillet
