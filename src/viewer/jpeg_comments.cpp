/*
 * Reads a file's head into memory and walks its JPEG markers up to the first scan, collecting COM
 * segment payloads. Read caches by path, so a second call with the same path returns the earlier
 * result without touching the disk; Parse resets the state and empties the comments whenever the
 * walk fails, so a partial list is never kept.
 */
#include "viewer/jpeg_comments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace quillet::viewer {

namespace {

// The markers end at the first scan; no header runs for megabytes.
constexpr size_t kMaxHeaderBytes = 16 * 1024 * 1024;

}  // namespace

bool TJpegComments::Read(const std::string& path) {
  if (path == path_ && !path_.empty()) return ok_;
  path_ = path;
  comments_.clear();
  error_.clear();
  ok_ = false;
  // O_NONBLOCK keeps the open from waiting on a FIFO; such a file fails the S_ISREG test below and
  // leaves bytes empty, which Parse reports as a missing SOI marker.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error_ = "cannot open the file";
    return false;
  }
  struct stat st {};
  std::string bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.resize(std::min<size_t>(static_cast<size_t>(st.st_size), kMaxHeaderBytes));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      // A short read ends the loop; only the bytes got are parsed, and a cut-off stream then fails
      // as premature EOF.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  ok_ = Parse(bytes);
  return ok_;
}

bool TJpegComments::Parse(std::string_view b) {
  comments_.clear();
  error_.clear();
  const bool ok = ParseMarkers(b);
  // A stream that is not sound gives no comments.
  if (!ok) comments_.clear();
  return ok;
}

bool TJpegComments::ParseMarkers(std::string_view b) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() < 2 || byte(0) != 0xFF || byte(1) != 0xD8) {
    error_ = "Expected SOI marker first";
    return false;
  }
  size_t pos = 2;
  for (;;) {
    // Next marker: fill bytes (0xFF) before the code are skipped.
    while (pos < b.size() && byte(pos) != 0xFF) ++pos;
    while (pos < b.size() && byte(pos) == 0xFF) ++pos;
    if (pos >= b.size()) {
      error_ = "Premature EOF in JPEG file";
      return false;
    }
    const unsigned marker = byte(pos++);
    if (marker == 0xDA || marker == 0xD9) return true;  // SOS, EOI
    // Markers without a segment.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (pos + 2 > b.size()) {
      error_ = "Premature EOF in JPEG file";
      return false;
    }
    // The big-endian length counts its own two bytes: FF FE 00 05 'a' 'b' 'c' gives length 5 and
    // the comment "abc".
    const size_t length = (static_cast<size_t>(byte(pos)) << 8) | byte(pos + 1);
    if (length < 2) {
      error_ = "Erroneous JPEG marker length";
      return false;
    }
    if (pos + length > b.size()) {
      error_ = "Premature EOF in JPEG file";
      return false;
    }
    if (marker == 0xFE) comments_.emplace_back(b.substr(pos + 2, length - 2));
    pos += length;
  }
}

std::string TJpegComments::TitleComment() const {
  if (comments_.empty() || comments_.front().size() >= 1024) return {};
  std::string_view c = comments_.front();
  constexpr std::string_view kId = "comment-id: cv-namevalue";
  if (c.substr(0, kId.size()) == kId) c.remove_prefix(kId.size());
  std::string out;
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i] == '\r') continue;
    if (c[i] == '\n') {
      out += ", ";
      continue;
    }
    // A NUL ends the title; "a\r\nb" becomes "a, b".
    if (c[i] == '\0') break;
    out += c[i];
  }
  return out;
}

}  // namespace quillet::viewer
