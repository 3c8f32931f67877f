/*
 * UU-encodes a file for posting. Open sets up the descriptor and the cleaned file name, and
 * WriteBegin adds the begin line. EncodeLines reads 45-byte slices through a block read-ahead and
 * turns each slice into one text line. WriteEnd closes with the zero-length line when it is still
 * missing, then "end". Seek drops the read-ahead so that a slice can start anywhere in the file.
 */
#include "post/encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "post/post_article.h"

namespace quillet {

namespace {
// Value 0 is the back-quote, 1..63 are '!'..'_'.
constexpr char Alphabet(unsigned v) {
  // The line length 45 gives 0x20 + 45 = 'M', the length character of every full line; callers
  // pass only values below 64.
  return v == 0 ? '`' : static_cast<char>(0x20 + v);
}
// The line of length 0 that closes the data.
constexpr char kZeroLine = Alphabet(0);
}  // namespace

std::string TEncoder::FileNameOf(std::string_view path) {
  // Both separators count, so "dir/a.bin" and "dir\a.bin" both give "a.bin"; a path that ends in a
  // separator gives an empty name.
  const size_t slash = path.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '_';
  }
  return name;
}

bool TEncoder::Open(std::string_view path) {
  // Any earlier file is closed and the read-ahead reset, so one encoder can serve one file after
  // another.
  Close();
  path_.assign(path);
  name_ = FileNameOf(path);
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  block_.resize(kBlock);
  blockPos_ = blockLen_ = 0;
  inputEnded_ = false;
  return true;
}

void TEncoder::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TEncoder::Seek(int64_t offset) {
  // The buffered block must be dropped; otherwise bytes read before the seek would be encoded
  // first.
  blockPos_ = blockLen_ = 0;
  inputEnded_ = false;
  return fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void TEncoder::WriteBegin() {
  zeroLineLast_ = false;
  if (sink_) sink_->AddLine("begin 666 " + name_);
}

void TEncoder::WriteEnd() {
  // zeroLineLast_ is true when EncodeLines already wrote the "`" line, so the line appears only
  // once.
  if (sink_ && !zeroLineLast_) sink_->AddLine(std::string_view(&kZeroLine, 1));
  zeroLineLast_ = true;
  if (sink_) sink_->AddLine("end");
}

size_t TEncoder::ReadLine(uint8_t* line) {
  size_t got = 0;
  while (got < static_cast<size_t>(kBytesPerLine)) {
    if (blockPos_ == blockLen_) {
      // After read returned 0 or failed, the file is not read again until Seek or Open.
      if (inputEnded_ || fd_ < 0) break;
      blockPos_ = blockLen_ = 0;
      // Fill the block; a short read is not the end until read returns 0.
      while (blockLen_ < kBlock) {
        const ssize_t r = ::read(fd_, block_.data() + blockLen_, kBlock - blockLen_);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          inputEnded_ = true;
          break;
        }
        blockLen_ += static_cast<size_t>(r);
      }
      // Nothing more came, so the line stays short or empty.
      if (blockLen_ == 0) break;
    }
    const size_t take = std::min(static_cast<size_t>(kBytesPerLine) - got, blockLen_ - blockPos_);
    std::memcpy(line + got, block_.data() + blockPos_, take);
    blockPos_ += take;
    got += take;
  }
  return got;
}

size_t TEncoder::EncodeLine(const uint8_t* data, size_t n, char* out) {
  // The zeroed padding matters because the last group of a short line reads up to two bytes past
  // n. Those bytes encode as zero bits: n = 1 gives one group of four characters.
  uint8_t buf[kBytesPerLine + 2] = {};
  std::memcpy(buf, data, n);
  char* o = out;
  *o++ = Alphabet(static_cast<unsigned>(n));
  // The group count rounds up: 45 bytes give 15 groups and 1 + 60 = 61 characters, and 5 bytes
  // give 2 groups.
  const size_t groups = (n + 2) / 3;
  for (size_t g = 0; g < groups; ++g) {
    const unsigned b0 = buf[3 * g], b1 = buf[3 * g + 1], b2 = buf[3 * g + 2];
    *o++ = Alphabet(b0 >> 2);
    *o++ = Alphabet(((b0 << 4) | (b1 >> 4)) & 63);
    *o++ = Alphabet(((b1 << 2) | (b2 >> 6)) & 63);
    *o++ = Alphabet(b2 & 63);
  }
  return static_cast<size_t>(o - out);
}

int TEncoder::EncodeLines(int maxLines) {
  linesWritten_ = 0;
  uint8_t data[kBytesPerLine];
  char out[kCharsPerLine + 4];
  while (linesWritten_ < maxLines) {
    const size_t n = ReadLine(data);
    const size_t len = EncodeLine(data, n, out);
    if (sink_) sink_->AddLine(std::string_view(out, len));
    ++linesWritten_;
    // A short line with data is not the last line: for a 50-byte file the lines are one of 45
    // bytes, one of 5, then "`". The zero-length line also counts toward maxLines.
    zeroLineLast_ = n == 0;
    if (n == 0) break;
  }
  return linesWritten_;
}

}  // namespace quillet
