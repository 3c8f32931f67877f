// TEncoder: turns a file into UUencoded lines for posting and appends them to
// a PostArticle. The caller opens the file, positions it and asks for a
// number of lines; the composer encodes an attachment whole, the multi-part
// poster one slice per article.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

class PostArticle;

class TEncoder {
 public:
  static constexpr int kBytesPerLine = 45;
  static constexpr int kCharsPerLine = 60;  // encoded data, without the length character

  TEncoder() = default;
  ~TEncoder() { Close(); }
  TEncoder(const TEncoder&) = delete;
  TEncoder& operator=(const TEncoder&) = delete;

  // Opens the file for reading as raw bytes and remembers its path and name
  // (after the last '/' or '\'; control characters in it become '_' so the
  // begin line stays one line). False when it cannot be opened.
  bool Open(std::string_view path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Positions the input at offset bytes from the start.
  bool Seek(int64_t offset);
  void SetSink(PostArticle* sink) { sink_ = sink; }

  // "begin 666 <name>".
  void WriteBegin();
  // Encodes from the current position: full lines of 45 bytes; when the input
  // ends, a short last line and the zero-length line ("`"), and stops. Stops
  // as well after maxLines lines. A read error ends the input. Returns the
  // number of lines written.
  int EncodeLines(int maxLines);
  // "end", after the zero-length line when the lines encoded last did not
  // end with it (input that ended exactly at the maximum): a strict decoder
  // would otherwise read "end" as one more data line.
  void WriteEnd();

  int LinesWritten() const { return linesWritten_; }
  const std::string& Path() const { return path_; }
  const std::string& Name() const { return name_; }

  // The encoded form of one line of up to 45 bytes (length character and
  // groups), written to out (at least 61 bytes); returns its length.
  static size_t EncodeLine(const uint8_t* data, size_t n, char* out);
  // The file-name part of a path, as Open keeps it.
  static std::string FileNameOf(std::string_view path);

 private:
  // Up to 45 bytes from the input into line; returns how many.
  size_t ReadLine(uint8_t* line);

  int fd_ = -1;
  PostArticle* sink_ = nullptr;
  int linesWritten_ = 0;
  std::string path_;
  std::string name_;
  // Read-ahead: whole blocks of the file, consumed 45 bytes at a time.
  static constexpr size_t kBlock = 45 * 1456;
  std::string block_;
  size_t blockPos_ = 0;
  size_t blockLen_ = 0;
  bool inputEnded_ = false;
  bool zeroLineLast_ = false;  // the last line encoded was the zero-length line
};

}  // namespace quillet
