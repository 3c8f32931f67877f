#include "decode/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "decode/crc32.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace quillet {

namespace {

constexpr const char kUuAlphabet[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
constexpr const char kXxAlphabet[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decode tables: the 6-bit value of every character, -2 outside the alphabet.
struct TSixBitTable {
  int8_t t[256];
  constexpr TSixBitTable(const char* alphabet, bool uuExtras) : t{} {
    for (auto& v : t) v = -2;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    if (uuExtras) {
      t[static_cast<unsigned char>(' ')] = 0;  // a space counts as the grave accent
      for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 32];
    }
  }
};
constexpr TSixBitTable kUuTable(kUuAlphabet, true);
constexpr TSixBitTable kXxTable(kXxAlphabet, false);
constexpr TSixBitTable kBase64Table(kBase64Alphabet, false);

// How far a whole-article yEnc run may read past the room left in the stream
// buffer: its output never passes its input, so the buffer has this much more.
constexpr size_t kRunReach = 1024;
// Output decoded in bulk between two CRC updates.
constexpr size_t kCrcStep = 32 * 1024;
// Room past the stream buffer for the yEnc decoders' wide stores.
constexpr size_t kBufferCapacity = TDecoder::kStreamBufferSize + kRunReach + kYencOutputSlack + 64;

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
inline char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool IStartsWith(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

size_t IFind(std::string_view s, std::string_view needle) {
  if (needle.empty() || s.size() < needle.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= s.size(); ++i) {
    if (IStartsWith(s.substr(i), needle)) return i;
  }
  return std::string_view::npos;
}

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// The name text of a "begin" or "=ybegin" line (see ParseBeginName).
bool ParseNameText(std::string_view rest, std::string& name) {
  std::string_view result;
  if (!rest.empty() && IsQuote(rest[0])) {
    size_t i = 0;
    while (i < rest.size() && IsQuote(rest[i])) ++i;
    i = SkipSpace(rest, i);
    size_t end = i;
    while (end < rest.size() && !IsQuote(rest[end])) ++end;
    result = rest.substr(i, end - i);
  } else {
    result = rest;
    const size_t dot = rest.rfind('.');
    if (dot != std::string_view::npos) {
      size_t end = dot;
      while (end < rest.size() && !IsSpace(rest[end])) ++end;
      result = rest.substr(0, end);
    }
  }
  // Trailing white space is never part of a name (Windows drops it too).
  while (!result.empty() && IsSpace(result.back())) result.remove_suffix(1);
  name.assign(result);
  return !name.empty();
}

// Decodes groups of four base64 characters from line[i] on into out until
// at least `room` bytes are there or the line ends (out holds room + 2);
// i moves past what was read. False on a character outside the alphabet or a
// group cut short. A "=" ends a group, not the line.
bool DecodeBase64Piece(const int8_t* table, std::string_view line, size_t& i, uint8_t* out, size_t room,
                       size_t& n) {
  auto value = [table](char c) { return static_cast<int>(table[static_cast<unsigned char>(c)]); };
  while (i < line.size() && n < room) {
    if (line.size() - i < 4) return false;
    const char c0 = line[i], c1 = line[i + 1], c2 = line[i + 2], c3 = line[i + 3];
    i += 4;
    const int v0 = value(c0), v1 = value(c1);
    if (v0 < 0 || v1 < 0) return false;  // "=" counts as outside here
    out[n++] = static_cast<uint8_t>((v0 << 2) | (v1 >> 4));
    if (c2 == '=') {
      if (c3 != '=' && value(c3) < 0) return false;
      continue;
    }
    const int v2 = value(c2);
    if (v2 < 0) return false;
    out[n++] = static_cast<uint8_t>((v1 << 4) | (v2 >> 2));
    if (c3 == '=') continue;
    const int v3 = value(c3);
    if (v3 < 0) return false;
    out[n++] = static_cast<uint8_t>((v2 << 6) | v3);
  }
  return true;
}

// The first token of a header value: up to white space or ";", quotes
// removed, at most kMaxMimeText characters.
std::string FirstToken(std::string_view rest) {
  std::string token;
  for (char c : rest) {
    if (IsSpace(c) || c == ';') break;
    if (c == '"') continue;
    if (token.size() < TDecoder::kMaxMimeText) token += c;
  }
  return token;
}

}  // namespace

TDecoder::TDecoder()
    : buffer_(new uint8_t[kBufferCapacity]),
      table_(kUuTable.t),
      yencLine_(YencLineDecoder(YencBestIsa())),
      yencRun_(YencRunDecoder(YencBestIsa())) {}

const int8_t* TDecoder::UuTable() {
  return kUuTable.t;
}
const int8_t* TDecoder::XxTable() {
  return kXxTable.t;
}

TDecoder::~TDecoder() {
  CloseOutput();
}

bool TDecoder::OpenPath(std::string_view dir, std::string_view name, bool append) {
  CloseOutput();
  if (dir.size() + name.size() > kMaxPathChars) return false;
  // The name must stay inside dir, whoever calls.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  const std::string path = JoinPath(dir, name);
  const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_CREAT | (append ? O_APPEND : O_EXCL);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  fd_ = fd;
  ResetOutputState();
  return true;
}

void TDecoder::ResetOutputState() {
  bufferLength_ = 0;
  crcMark_ = 0;
  crc_ = 0;
  writeFailed_ = false;
  fileBytes_ = 0;
  lineBytes_ = 0;
  ResetJpegGuard();
}

bool TDecoder::OpenOutput(std::string_view dir, std::string_view name, bool append) {
  if (!OpenPath(dir, name, append)) return false;
  detectAlphabet_ = true;
  return true;
}

bool TDecoder::OpenBase64Output(std::string_view dir, std::string_view name) {
  if (!OpenPath(dir, name, false)) return false;
  table_ = kBase64Table.t;
  alphabetName_ = "base64";
  detectAlphabet_ = false;
  return true;
}

void TDecoder::AttachOutput(int fd, int64_t at, TBeforeWrite beforeWrite) {
  CloseOutput();
  fd_ = fd;
  attached_ = true;
  writeAt_ = at;
  beforeWrite_ = std::move(beforeWrite);
  ResetOutputState();
  detectAlphabet_ = true;
}

void TDecoder::SkipInPlace(int64_t n, uint32_t crc) {
  Flush();
  crc_ = Crc32Combine(crc_, crc, static_cast<uint64_t>(n));
  writeAt_ += n;
  fileBytes_ += n;
}

bool TDecoder::AppendDecoded(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), kStreamBufferSize);
    if (!Reserve(n)) return false;
    std::memcpy(Tail(), bytes.data(), n);
    bufferLength_ += n;
    fileBytes_ += static_cast<int64_t>(n);
    bytes.remove_prefix(n);
  }
  return true;
}

int64_t TDecoder::CloseOutput() {
  if (fd_ < 0) return -1;
  if (attached_) {
    Flush();
    fd_ = -1;
    attached_ = false;
    beforeWrite_ = nullptr;
    bufferLength_ = 0;
    crcMark_ = 0;
    return writeAt_;
  }
  Flush();
  struct stat st {};
  int64_t size = -1;
  if (::fstat(fd_, &st) == 0) size = static_cast<int64_t>(st.st_size);
  if (::close(fd_) != 0 && errno != EINTR) writeFailed_ = true;
  fd_ = -1;
  bufferLength_ = 0;
  crcMark_ = 0;
  return size;
}

uint32_t TDecoder::OpenedCrc() {
  crc_ = Crc32Update(crc_, buffer_.get() + crcMark_, bufferLength_ - crcMark_);
  crcMark_ = bufferLength_;
  return crc_;
}

bool TDecoder::Flush() {
  if (bufferLength_ == 0) return !writeFailed_;
  OpenedCrc();
  const std::string_view data(reinterpret_cast<const char*>(buffer_.get()), bufferLength_);
  bool ok;
  if (attached_) {
    ok = !writeFailed_ && fd_ >= 0 && (!beforeWrite_ || beforeWrite_(writeAt_, data.size())) &&
         PWriteAll(fd_, data, writeAt_);
    if (ok) writeAt_ += static_cast<int64_t>(data.size());
  } else {
    ok = !writeFailed_ && fd_ >= 0 && WriteAll(fd_, data);
  }
  if (!ok) writeFailed_ = true;
  bufferLength_ = 0;
  crcMark_ = 0;
  return ok;
}

bool TDecoder::Reserve(size_t n) {
  if (fd_ < 0 || writeFailed_) return false;
  if (bufferLength_ + n > kStreamBufferSize) return Flush();
  return true;
}

void TDecoder::ResetJpegGuard() {
  guardCount_ = 0;
  guardFirst_ = 0;
  guardWindow_ = 0x11111111u;
  guardOff_ = false;
}

// JPEG files (FF D8 ...) must not carry a comment segment (FF FE) whose
// length field is 0 or 1: such a length underflows in some JPEG readers.
bool TDecoder::JpegGuardTrips(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (guardCount_ < 2 && i < n) {
    guardFirst_ = (guardFirst_ << 8) | p[i++];
    if (++guardCount_ == 2 && guardFirst_ != 0xFFD8u) {
      guardOff_ = true;
      return false;
    }
  }
  if (i == n) return false;
  p += i;
  n -= i;
  auto hit = [](uint32_t w) { return (w & 0xFFFFFFFEu) == 0xFFFE0000u; };
  // Matches that end in the first three bytes involve the window.
  uint32_t w = guardWindow_;
  const size_t head = n < 3 ? n : 3;
  for (size_t k = 0; k < head; ++k) {
    w = (w << 8) | p[k];
    if (hit(w)) return true;
  }
  // Matches that lie wholly in the line: FF FE 00 0x around every FE.
  for (size_t k = 1; k + 2 < n;) {
    const void* fe = std::memchr(p + k, 0xFE, n - 2 - k);
    if (!fe) break;
    k = static_cast<size_t>(static_cast<const uint8_t*>(fe) - p);
    if (p[k - 1] == 0xFF && p[k + 1] == 0 && p[k + 2] <= 1) return true;
    ++k;
  }
  // The window keeps the last four bytes seen.
  if (n > head) {
    w = (uint32_t{p[n - 4]} << 24) | (uint32_t{p[n - 3]} << 16) | (uint32_t{p[n - 2]} << 8) | p[n - 1];
  }
  guardWindow_ = w;
  return false;
}

int TDecoder::Commit(size_t n) {
  if (!guardOff_ && JpegGuardTrips(Tail(), n)) return kLineJpegAttack;
  bufferLength_ += n;
  fileBytes_ += static_cast<int64_t>(n);
  lineBytes_ = static_cast<int64_t>(n);
  return kLineDecoded;
}

int TDecoder::DecodeLine(std::string_view line, bool test) {
  lineBytes_ = 0;
  switch (mode_) {
    case kModeYenc:
      return DecodeYenc(line);
    case kModeBase64:
      return DecodeBase64(line, test);
    default:
      return DecodeUuXx(line, test);
  }
}

int TDecoder::DecodeYenc(std::string_view line) {
  if (line.size() > kMaxYencLine) return kLineStop;
  if (line.size() >= 5 && line[0] == '=' && line[1] == 'y') {
    if (StartsWith(line, "=yend")) return kLineEnd;
    if (StartsWith(line, "=ypart")) return kLineDecoded;
  }
  if (!Reserve(line.size())) return kLineStop;
  return Commit(yencLine_(line.data(), line.size(), Tail()));
}

TDecoder::TYencBulk TDecoder::DecodeYencLines(std::string_view in) {
  TYencBulk result;
  while (result.consumed < in.size()) {
    // A write that failed: the next line reports it.
    if (fd_ < 0 || writeFailed_) {
      result.stopped = true;
      break;
    }
    // A step of the buffer at a time, whose CRC is then taken while the
    // bytes are still in the cache.
    const size_t bufferRoom = kStreamBufferSize - bufferLength_;
    const size_t room = std::min(bufferRoom, kCrcStep);
    const size_t left = in.size() - result.consumed;
    const size_t view = left < room + kRunReach ? left : room + kRunReach;
    // A line starting with white space continues a MIME header line.
    const bool whiteIsData = headerType_ != kClassContentType && headerType_ != kClassTransferEncoding &&
                             headerType_ != kClassDisposition;
    const TYencRun run = yencRun_(yencLine_, in.data() + result.consumed, view, room, whiteIsData, Tail());
    if (!guardOff_ && run.produced > 0) {
      const unsigned count = guardCount_;
      const uint32_t first = guardFirst_, window = guardWindow_;
      if (JpegGuardTrips(Tail(), run.produced)) {
        guardCount_ = count, guardFirst_ = first, guardWindow_ = window;
        result.lineByLine = run.lines;
        result.stopped = true;
        break;
      }
    }
    bufferLength_ += run.produced;
    OpenedCrc();
    fileBytes_ += static_cast<int64_t>(run.produced);
    result.produced += static_cast<int64_t>(run.produced);
    result.lines += run.lines;
    result.consumed += run.consumed;
    if (run.lines > 0) {
      // What HandleHeaderLine leaves after such lines.
      lineType_ = run.lastWhite ? kClassContinuation : kClassOther;
      if (run.textLine) headerType_ = kClassOther;
    }
    if (run.stop == TYencRunStop::kFull) {
      // As Reserve does before a line that might not fit the buffer (not
      // just the step); a failure shows at the next line.
      if (room == bufferRoom) Flush();
      continue;
    }
    if (run.stop == TYencRunStop::kLine) {
      result.stopped = true;
      break;
    }
    if (view == left || run.consumed == 0) break;  // in ends inside a line
  }
  return result;
}

// Decodes one UU/XX line with the table into out (at least 63 bytes); n gets
// the byte count. kLineDecoded or kLineBogus. strict: every group must be
// whole (used to recognise the alphabet).
int TDecoder::DecodeSixBit(std::string_view line, const int8_t* table, bool strict, uint8_t* out, size_t& n) {
  if (line.empty()) return kLineBogus;
  const int count = table[static_cast<unsigned char>(line[0])];
  if (count < 0) return kLineBogus;
  const size_t groups = (static_cast<size_t>(count) + 2) / 3;
  // Every group but the last must be whole; missing characters of the last
  // one count as 0 (encoders that strip trailing spaces leave it short).
  const size_t needed = strict ? 1 + 4 * groups : (groups > 0 ? 1 + 4 * (groups - 1) : 0);
  if (line.size() < needed) return kLineBogus;
  for (size_t g = 0; g < groups; ++g) {
    int v[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < 4; ++k) {
      const size_t pos = 1 + 4 * g + k;
      if (pos >= line.size()) break;
      v[k] = table[static_cast<unsigned char>(line[pos])];
      if (v[k] < 0) return kLineBogus;
    }
    out[3 * g] = static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4));
    out[3 * g + 1] = static_cast<uint8_t>((v[1] << 4) | (v[2] >> 2));
    out[3 * g + 2] = static_cast<uint8_t>((v[2] << 6) | v[3]);
  }
  // One stray character (a check character) may follow the groups, not two.
  int leftover = 0;
  for (size_t pos = 1 + 4 * groups; pos < line.size(); ++pos) {
    if (!IsSpace(line[pos])) ++leftover;
  }
  if (leftover >= 2) return kLineBogus;
  n = static_cast<size_t>(count);
  return kLineDecoded;
}

int TDecoder::DecodeUuXx(std::string_view line, bool test) {
  if (line.find("http://") != std::string_view::npos) return kLineBogus;
  if (StartsWith(line, "end")) return kLineEnd;
  size_t n = 0;
  if (detectAlphabet_) {
    // "M" and "h" start a full line of UU and XX. A file shorter than one
    // full line starts with a short line: take the alphabet in which that
    // line is well-formed.
    bool uu;
    if (!line.empty() && line[0] == 'M') {
      uu = true;
    } else if (!line.empty() && line[0] == 'h') {
      uu = false;
    } else if (DecodeSixBit(line, UuTable(), true, scratch_, n) == kLineDecoded) {
      uu = true;
    } else if (DecodeSixBit(line, XxTable(), true, scratch_, n) == kLineDecoded) {
      uu = false;
    } else {
      return kLineStop;
    }
    table_ = uu ? UuTable() : XxTable();
    alphabetName_ = uu ? "UUdecode" : "XXdecode";
    fullLineChar_ = uu ? 'M' : 'h';
    detectAlphabet_ = false;
  }
  if (DecodeSixBit(line, table_, false, scratch_, n) != kLineDecoded) return kLineBogus;
  if (test) return kLineDecoded;
  if (!Reserve(n)) return kLineStop;
  std::memcpy(Tail(), scratch_, n);
  return Commit(n);
}

int TDecoder::DecodeBase64(std::string_view line, bool test) {
  if (StartsWith(line, "--")) return kLineEnd;
  // A line may hold more than the scratch buffer: it is decoded in pieces,
  // after a first pass has checked all of it, so a bad line writes nothing.
  size_t total = 0;
  for (size_t i = 0; i < line.size();) {
    size_t n = 0;
    if (!DecodeBase64Piece(table_, line, i, scratch_, kMaxBase64LineBytes, n)) return kLineBogus;
    total += n;
  }
  if (test || total == 0) return kLineDecoded;
  for (size_t i = 0; i < line.size();) {
    size_t n = 0;
    DecodeBase64Piece(table_, line, i, scratch_, kMaxBase64LineBytes, n);
    if (!Reserve(n)) return kLineStop;
    std::memcpy(Tail(), scratch_, n);
    const int result = Commit(n);
    if (result != kLineDecoded) return result;
  }
  lineBytes_ = static_cast<int64_t>(total);
  return kLineDecoded;
}

bool TDecoder::IsDataLine(std::string_view line) {
  if (mode_ == kModeBase64) return DecodeLine(line, true) == kLineDecoded;
  return fullLineChar_ >= 0 && !line.empty() && static_cast<unsigned char>(line[0]) == fullLineChar_;
}

int TDecoder::ClassifyLine(std::string_view line, std::string_view* rest) {
  if (line.empty()) return kClassOther;
  const char c = line[0];
  int cls = kClassOther;
  size_t skip = 0;
  if (IsSpace(c)) {
    cls = kClassContinuation;
  } else if (c == 'b') {
    if (StartsWith(line, "begin ")) cls = kClassBegin, skip = 6;
  } else if (c == 'C' || c == 'c') {
    if (IStartsWith(line, "Content-Type:"))
      cls = kClassContentType, skip = 13;
    else if (IStartsWith(line, "Content-Transfer-Encoding:"))
      cls = kClassTransferEncoding, skip = 26;
    else if (IStartsWith(line, "Content-Disposition:"))
      cls = kClassDisposition, skip = 20;
  } else if (c == '=') {
    if (IStartsWith(line, "=ybegin ")) cls = kClassYbegin, skip = 8;
  }
  if (rest && cls != kClassOther) *rest = line.substr(SkipSpace(line, skip));
  return cls;
}

void TDecoder::StartPartHeaders() {
  mimeName_.clear();
  contentType_ = "unknown";
  transferEncoding_ = kTeOther;
  mimeState_ = kMimeHeaders;
}

void TDecoder::ApplyParameters(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size()) {
    i = SkipSpace(rest, i);
    size_t valueAt = std::string_view::npos;
    if (IStartsWith(rest.substr(i), "name="))
      valueAt = i + 5;
    else if (IStartsWith(rest.substr(i), "filename="))
      valueAt = i + 9;
    if (valueAt != std::string_view::npos) {
      i = valueAt;
      std::string value;
      if (i < rest.size() && rest[i] == '"') {
        const size_t close = rest.find('"', i + 1);
        const size_t end = close == std::string_view::npos ? rest.size() : close;
        value.assign(rest.substr(i + 1, end - i - 1));
        i = end;
      } else {
        const size_t start = i;
        while (i < rest.size() && !IsSpace(rest[i]) && rest[i] != ';') ++i;
        value.assign(rest.substr(start, i - start));
      }
      if (value.size() > kMaxMimeText) value.resize(kMaxMimeText);
      if (!value.empty()) mimeName_ = value;
    }
    // On to the next item, past quoted text.
    bool quoted = false;
    while (i < rest.size() && (quoted || rest[i] != ';')) {
      if (rest[i] == '"') quoted = !quoted;
      ++i;
    }
    ++i;
  }
}

bool TDecoder::HandleHeaderLine(std::string_view line) {
  std::string_view rest;
  const int cls = ClassifyLine(line, &rest);
  lineType_ = cls;
  bool taken = false;
  if (cls == kClassContentType || cls == kClassTransferEncoding || cls == kClassDisposition) {
    if (mimeState_ != kMimeHeaders) StartPartHeaders();
    if (cls == kClassContentType) {
      contentType_ = FirstToken(rest);
      ApplyParameters(rest);
    } else if (cls == kClassDisposition) {
      // "attachment" or "inline" is no content type: only the parameters count.
      ApplyParameters(rest);
    } else {
      const std::string token = FirstToken(rest);
      transferEncoding_ = kTeOther;
      if (IStartsWith(token, "base64") && token.size() == 6) transferEncoding_ = kTeBase64;
      if (IStartsWith(token, "x-uu") && token.size() == 4) transferEncoding_ = kTeUu;
      if (IStartsWith(token, "x-xx") && token.size() == 4) transferEncoding_ = kTeXx;
    }
    taken = true;
  } else if (cls == kClassContinuation &&
             (headerType_ == kClassContentType || headerType_ == kClassTransferEncoding ||
              headerType_ == kClassDisposition)) {
    ApplyParameters(rest);
    taken = true;
  }
  if (cls != kClassContinuation) headerType_ = cls;
  return taken;
}

void TDecoder::EndOfHeaders() {
  if (mimeState_ == kMimeHeaders) mimeState_ = kMimeHeadersDone;
}

bool TDecoder::ParseBeginName(std::string_view line, std::string& name) {
  name.clear();
  if (!StartsWith(line, "begin")) return false;
  size_t i = SkipSpace(line, 5);
  while (i < line.size() && !IsSpace(line[i])) ++i;  // the file mode
  i = SkipSpace(line, i);
  return ParseNameText(line.substr(i), name);
}

bool TDecoder::ParseYencName(std::string_view line, std::string& name) {
  name.clear();
  const size_t at = IFind(line, "name=");
  if (at == std::string_view::npos) return false;
  return ParseNameText(line.substr(SkipSpace(line, at + 5)), name);
}

int64_t TDecoder::YencNumber(std::string_view line, std::string_view keyword) {
  // "name=" is the last keyword of the line: what follows it is the name,
  // even when it looks like a keyword.
  const size_t name = IFind(line, "name=");
  if (name != std::string_view::npos && !IStartsWith(keyword, "name=")) line = line.substr(0, name);
  const size_t at = IFind(line, keyword);
  if (at == std::string_view::npos) return -1;
  size_t i = SkipSpace(line, at + keyword.size());
  int64_t value = 0;
  size_t digits = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
    if (digits >= 18) return -1;  // too long to be a size
    value = value * 10 + (line[i] - '0');
  }
  return digits ? value : -1;
}

}  // namespace quillet
