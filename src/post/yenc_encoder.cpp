/*
 * TYencEncoder reads the open file with pread in 256 KiB blocks, passes each block to the chosen
 * encode function, and hands the resulting lines to the sink between the =ybegin, =ypart and =yend
 * lines. Open must come first; without a sink set, WritePart and WriteWhole still encode and
 * return true but append nothing. Open resets a running CRC that parts encoded in order from
 * offset 0 keep extending, so the last part's whole-file CRC needs no second pass over the file.
 */
#include "post/yenc_encoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "decode/crc32.h"
#include "post/encoder.h"
#include "post/post_article.h"

namespace quillet {

namespace {
// Only the final block is encoded with endsData set; column carries over between blocks, so the
// lines come out as if the range were encoded at once.
constexpr size_t kBlock = 256 * 1024;

std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}
}  // namespace

// A line length of zero or less falls back to 128, and a null encode function to the scalar loop.
TYencEncoder::TYencEncoder(int lineLength, TYencEncodeFn encode)
    : lineLength_(lineLength > 0 ? lineLength : kYencLineLength),
      encode_(encode ? encode : &YencEncodeScalar) {}

bool TYencEncoder::Open(std::string_view path) {
  // Closing first keeps a second Open from leaking the previous descriptor.
  Close();
  path_.assign(path);
  name_ = TEncoder::FileNameOf(path);
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st {};
  fileSize_ = ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  // crcEnd_ = 0 means nothing summed yet, so a first range at offset 0 starts the running CRC.
  runningCrc_ = 0;
  crcEnd_ = 0;
  return true;
}

void TYencEncoder::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TYencEncoder::ReadAt(int64_t offset, size_t n, uint8_t* into) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r =
        ::pread(fd_, into + got, n - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
    // A return of 0 means the file ended before n bytes (it has shrunk), which counts as failure.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool TYencEncoder::EncodeRange(int64_t offset, int64_t size, std::string& out, uint32_t& crc) {
  out.clear();
  crc = 0;
  if (fd_ < 0 || offset < 0 || size < 0) return false;
  const auto total = static_cast<size_t>(size);
  // The kernels may store up to kYencEncodeSlack bytes past what they report, so the string is
  // sized to the worst case plus slack and cut back to the real length afterwards.
  out.resize(YencEncodedBound(total, lineLength_) + kYencEncodeSlack);
  buffer_.resize(kBlock);
  auto* block = reinterpret_cast<uint8_t*>(buffer_.data());
  size_t done = 0, written = 0;
  int column = 0;
  // The running CRC follows ranges that come one after the other from the start.
  const bool extend = offset == crcEnd_;
  while (done < total) {
    const size_t n = std::min(kBlock, total - done);
    if (!ReadAt(offset + static_cast<int64_t>(done), n, block)) {
      // -1 matches no offset or size, so WholeCrc will reread the file instead of trusting a CRC
      // with a gap in it.
      if (extend) crcEnd_ = -1;
      return false;
    }
    crc = Crc32Update(crc, block, n);
    if (extend) runningCrc_ = Crc32Update(runningCrc_, block, n);
    done += n;
    written += encode_(block, n, out.data() + written, lineLength_, column, done == total);
  }
  out.resize(written);
  if (extend) crcEnd_ = offset + size;
  return true;
}

bool TYencEncoder::WholeCrc(int64_t size, uint32_t& crc) {
  // Example: parts [0,100) and [100,200) each began at crcEnd_, leaving it at 200, so
  // WholeCrc(200) returns runningCrc_ directly.
  if (crcEnd_ == size) {
    crc = runningCrc_;
    return true;
  }
  buffer_.resize(kBlock);
  auto* block = reinterpret_cast<uint8_t*>(buffer_.data());
  crc = 0;
  for (int64_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kBlock), size - at));
    if (!ReadAt(at, n, block)) return false;
    crc = Crc32Update(crc, block, n);
    at += static_cast<int64_t>(n);
  }
  return true;
}

void TYencEncoder::AppendLines(std::string_view header, std::string_view second, const std::string& data,
                               std::string_view trailer) {
  // The count covers data lines only; it is reset even when there is no sink.
  linesWritten_ = 0;
  if (!sink_) return;
  sink_->AddLine(header);
  if (!second.empty()) sink_->AddLine(second);
  const char* p = data.data();
  const char* end = p + data.size();
  // The encoders never write a trailing "\n", so the final line runs to the end of data; empty
  // data gives no data lines.
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    const char* lineEnd = nl ? static_cast<const char*>(nl) : end;
    sink_->AddLine(std::string_view(p, static_cast<size_t>(lineEnd - p)));
    ++linesWritten_;
    p = nl ? lineEnd + 1 : end;
  }
  sink_->AddLine(trailer);
}

bool TYencEncoder::WritePart(int32_t part, int32_t total, int64_t fileSize, int64_t offset, int64_t size) {
  std::string data;
  uint32_t crc = 0;
  if (!EncodeRange(offset, size, data, crc)) return false;
  std::string trailer =
      "=yend size=" + std::to_string(size) + " part=" + std::to_string(part) + " pcrc32=" + Hex8(crc);
  // Only the last part carries crc32; if that reread fails, the part is not appended and lastCrc_
  // is left unchanged.
  if (part == total) {
    uint32_t whole = 0;
    if (!WholeCrc(fileSize, whole)) return false;
    trailer += " crc32=" + Hex8(whole);
  }
  lastCrc_ = crc;
  AppendLines(
      "=ybegin part=" + std::to_string(part) + " total=" + std::to_string(total) +
          " line=" + std::to_string(lineLength_) + " size=" + std::to_string(fileSize) + " name=" + name_,
      "=ypart begin=" + std::to_string(offset + 1) + " end=" + std::to_string(offset + size), data, trailer);
  return true;
}

bool TYencEncoder::WriteWhole() {
  std::string data;
  uint32_t crc = 0;
  if (!EncodeRange(0, fileSize_, data, crc)) return false;
  lastCrc_ = crc;
  AppendLines(
      "=ybegin line=" + std::to_string(lineLength_) + " size=" + std::to_string(fileSize_) + " name=" + name_,
      {}, data, "=yend size=" + std::to_string(fileSize_) + " crc32=" + Hex8(crc));
  return true;
}

}  // namespace quillet
