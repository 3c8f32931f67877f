/*
 * Places the yEnc parts of one file straight into a shared hidden temporary file at their offsets,
 * beside a checksummed record of finished parts that a later start can take back. TYencAssembly
 * owns both files. Each TYencArticleSink claims the byte range named by its article, decodes into
 * it and reports what it wrote with Done; Bind finally moves the temporary file to its real name.
 * The sink reads an article line by line and keeps the raw text until =ybegin (and =ypart) settle
 * the range. When an article does not fit that path, it writes the whole message to messagePath,
 * or asks for the article to be fetched again for the file decoder.
 */
#include "decode/article_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "decode/crc32.h"
#include "decode/file_decoder.h"
#include "decode/message_file_reader.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace quillet {

namespace {

// Half-open ranges [a, a+alen) and [b, b+blen) meet, and empty ones never do: 0/10 and 10/5 do not
// overlap, while 0/10 and 9/5 do.
bool Overlaps(int64_t a, int64_t alen, int64_t b, int64_t blen) {
  return alen > 0 && blen > 0 && a < b + blen && b < a + alen;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The first line of whole CR LF ended lines, without its line end.
std::string_view FirstLine(std::string_view bytes, size_t& taken) {
  // Without a line feed, all the rest is one line and all of it is taken; "ab\r\ncd" gives "ab"
  // with taken 4.
  const size_t lf = bytes.find('\n');
  taken = lf == std::string_view::npos ? bytes.size() : lf + 1;
  std::string_view line = bytes.substr(0, lf == std::string_view::npos ? bytes.size() : lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// ---- The record of finished parts: little-endian integers, strings with
// their length before them, the CRC-32 of everything before it at the end.

constexpr std::string_view kRecordMagic = "quillet finished parts 1\n";
// A record larger than this is not one of ours.
constexpr size_t kMaxRecordBytes = 256u << 20;

// The least significant byte comes first, so 258 is written as 02 01 followed by six zero bytes.
void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// The length goes first as eight bytes, then the raw bytes with no terminator.
void PutString(std::string& out, std::string_view s) {
  PutU64(out, s.size());
  out.append(s);
}
void PutLines(std::string& out, const std::vector<std::string>& lines) {
  PutU64(out, lines.size());
  for (const std::string& line : lines) PutString(out, line);
}

// Reads the record layout back. After the first short read, every later read fails and yields zero
// or empty, so a caller checks Ok() once after a run of reads.
class TRecordReader {
 public:
  explicit TRecordReader(std::string_view bytes) : rest_(bytes) {}
  bool Ok() const { return ok_; }
  bool AtEnd() const { return rest_.empty(); }
  uint64_t U64() { return Number(8); }
  uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  std::string String() {
    const uint64_t n = U64();
    // A length beyond the remaining bytes fails the reader instead of copying.
    if (!ok_ || n > rest_.size()) return Fail<std::string>();
    std::string s(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return s;
  }
  std::vector<std::string> Lines() {
    const uint64_t n = U64();
    std::vector<std::string> lines;
    // Every line takes at least its length's 8 bytes.
    if (!ok_ || n > rest_.size() / 8) return Fail<std::vector<std::string>>();
    lines.reserve(n);
    for (uint64_t i = 0; i < n && ok_; ++i) lines.push_back(String());
    return lines;
  }

 private:
  template <class T>
  T Fail() {
    ok_ = false;
    // Emptying rest_ also makes AtEnd true after a failure, so a caller must test Ok() as well as
    // AtEnd().
    rest_ = {};
    return T{};
  }
  uint64_t Number(int bytes) {
    if (!ok_ || rest_.size() < static_cast<size_t>(bytes)) return Fail<uint64_t>();
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(static_cast<size_t>(bytes));
    return v;
  }
  std::string_view rest_;
  bool ok_ = true;
};

bool ReadSmallFile(const std::string& path, std::string& out) {
  // O_NOFOLLOW refuses a symbolic link at the path.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  // Only a regular file of at most kMaxRecordBytes is read, whole, in one call.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxRecordBytes &&
            PReadAll(fd, out, 0, static_cast<size_t>(st.st_size));
  ::close(fd);
  return ok;
}

}  // namespace

// ---- TYencAssembly ----

TYencAssembly::TYencAssembly(std::string dir, std::string key)
    : dir_(std::move(dir)),
      tempPath_(JoinPath(dir_.empty() ? "." : dir_, ".quillet-" + key + ".part")),
      recordPath_(JoinPath(dir_.empty() ? "." : dir_, ".quillet-" + key + ".resume")),
      lastSave_(std::chrono::steady_clock::now()) {}

// A throwaway assembly built with the same dir and key yields the same two paths to unlink; its
// constructor opens nothing.
void TYencAssembly::Forget(const std::string& dir, const std::string& key) {
  TYencAssembly gone(dir, key);
  ::unlink(gone.tempPath_.c_str());
  ::unlink(gone.recordPath_.c_str());
}

// The layout is the magic, identity_, name_ and the part count. Each part follows with its index,
// message path, stored size, the head, before and after lines, data line count, flags (lastWhite
// 1, textLine 2, guard.off 4), offset, length, CRC and guard numbers. The CRC-32 of all of it ends
// the record.
std::string TYencAssembly::RecordBytes() const {
  std::string out(kRecordMagic);
  PutString(out, identity_);
  PutString(out, name_);
  PutU64(out, sunk_.size());
  for (const auto& [index, a] : sunk_) {
    PutU32(out, static_cast<uint32_t>(index));
    PutString(out, a.messagePath);
    PutU64(out, static_cast<uint64_t>(a.storedSize));
    PutLines(out, a.head);
    PutLines(out, a.before);
    PutLines(out, a.after);
    PutU64(out, static_cast<uint64_t>(a.dataLines));
    PutU32(out, (a.lastWhite ? 1u : 0u) | (a.textLine ? 2u : 0u) | (a.guard.off ? 4u : 0u));
    PutU64(out, static_cast<uint64_t>(a.offset));
    PutU64(out, static_cast<uint64_t>(a.length));
    PutU32(out, a.crc);
    PutU32(out, a.guard.count);
    PutU32(out, a.guard.first);
    PutU32(out, a.guard.window);
  }
  // The sum covers the magic as well; ParseRecord checks it over the same bytes.
  PutU32(out, Crc32Update(0, out.data(), out.size()));
  return out;
}

bool TYencAssembly::ParseRecord(std::string_view bytes, std::string& name,
                                std::map<int32_t, TSunkArticle>& parts) const {
  if (bytes.size() < kRecordMagic.size() + 4 || bytes.substr(0, kRecordMagic.size()) != kRecordMagic) return false;
  const std::string_view body = bytes.substr(0, bytes.size() - 4);
  // The last four bytes are the stored sum; body is everything before them.
  TRecordReader sum(bytes.substr(body.size()));
  if (sum.U32() != Crc32Update(0, body.data(), body.size())) return false;
  TRecordReader r(body.substr(kRecordMagic.size()));
  // A record whose identity differs from identity_ is refused as a whole.
  if (r.String() != identity_ || !r.Ok()) return false;
  name = r.String();
  const uint64_t count = r.U64();
  // r.Ok() in the condition stops a huge count from looping once the bytes run out.
  for (uint64_t i = 0; i < count && r.Ok(); ++i) {
    const auto index = static_cast<int32_t>(r.U32());
    TSunkArticle a;
    a.messagePath = r.String();
    a.storedSize = r.I64();
    a.head = r.Lines();
    a.before = r.Lines();
    a.after = r.Lines();
    a.dataLines = r.I64();
    const uint32_t flags = r.U32();
    a.lastWhite = (flags & 1u) != 0;
    a.textLine = (flags & 2u) != 0;
    a.guard.off = (flags & 4u) != 0;
    a.offset = r.I64();
    a.length = r.I64();
    a.crc = r.U32();
    a.guard.count = r.U32();
    a.guard.first = r.U32();
    a.guard.window = r.U32();
    // Offsets and sizes come back through a signed cast, so a negative value rejects the whole
    // record.
    if (!r.Ok() || index < 0 || a.offset < 0 || a.length < 0 || a.storedSize < 0 || a.dataLines < 0) return false;
    parts[index] = std::move(a);
  }
  // Trailing bytes after the last part reject the record too.
  return r.Ok() && r.AtEnd();
}

// Takes back parts from an earlier run's record into a fresh assembly. A part counts only if
// wanted accepts it, it clashes with no part already taken, it lies inside the temporary file, and
// its bytes still match the recorded CRC. Returns the indexes taken; when none are, both files are
// removed.
std::vector<int32_t> TYencAssembly::Resume(const TWantedPart& wanted) {
  std::vector<int32_t> taken;
  std::string bytes;
  std::string name;
  std::map<int32_t, TSunkArticle> parts;
  // Both files are read before mutex_ is taken, so the lock is not held over a read of up to
  // kMaxRecordBytes.
  const bool usable = ReadSmallFile(recordPath_, bytes) && ParseRecord(bytes, name, parts);
  std::lock_guard lock(mutex_);
  if (fd_ >= 0 || openFailed_ || discarded_ || !claims_.empty()) return taken;  // only before the first part
  int fd = -1;
  if (usable) {
    do {
      fd = ::open(tempPath_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
  }
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    // Nothing to resume from: what a download cut off left goes.
    if (!usable) ::unlink(tempPath_.c_str());
    ::unlink(recordPath_.c_str());
    return taken;
  }
  std::string data;
  for (auto& [index, part] : parts) {
    if (!wanted(index, part.messagePath)) continue;
    // A part reaching past the temporary file's size is skipped: a part at offset 1000 with length
    // 500 in a 1200-byte file does not count.
    if (ClashesLocked(index, part.offset, part.length) || part.offset + part.length > st.st_size) continue;
    // Only bytes still as they were written count (a crash may have lost some).
    if (!PReadAll(fd, data, part.offset, static_cast<size_t>(part.length)) ||
        Crc32Update(0, data.data(), data.size()) != part.crc)
      continue;
    TRange range;
    range.offset = part.offset;
    range.length = part.length;
    claims_[index] = std::move(range);
    // Indexing the taken claim by offset lets later Claim calls see it through ClashesLocked.
    IndexLocked(index);
    sunk_[index] = std::move(part);
    taken.push_back(index);
  }
  if (taken.empty()) {
    ::close(fd);
    ::unlink(tempPath_.c_str());
    ::unlink(recordPath_.c_str());
    return taken;
  }
  // The record stays as it is until it is written again: what it lists
  // beyond the parts taken back is checked against its CRC at every start.
  fd_ = fd;
  // name_ from the record makes Claim refuse parts carrying a different yEnc name.
  name_ = name;
  return taken;
}

// saveMutex_ orders record writes against Bind and Discard, so no record is written after the
// temporary file was renamed or deleted. mutex_ is held only while the bytes are built.
bool TYencAssembly::SaveRecord() {
  std::lock_guard save(saveMutex_);
  std::string bytes;
  {
    std::lock_guard lock(mutex_);
    // There is nothing to save before the file is opened, or once it is discarded or bound.
    if (fd_ < 0 || discarded_ || !boundPath_.empty()) return false;
    lastSave_ = std::chrono::steady_clock::now();
    bytes = RecordBytes();
    // recordBytes_ sets how many bytes Done must sink before it saves again.
    recordBytes_ = static_cast<int64_t>(bytes.size());
    sinceSave_ = 0;
  }
  // The write happens outside mutex_, so other parts can keep finishing while the record goes to
  // disk.
  return ReplaceFileContents(recordPath_, bytes, 0600);
}

// Leaves the temporary file and its record for the next start. With no finished part, or when the
// record cannot be written, both are discarded instead.
void TYencAssembly::Keep() {
  bool any = false;
  {
    std::lock_guard lock(mutex_);
    any = !sunk_.empty();
  }
  if (!any || !SaveRecord()) return Discard();
  std::lock_guard lock(mutex_);
  // kept_ makes any later Discard leave both files in place.
  kept_ = true;
}

TYencAssembly::~TYencAssembly() {
  if (fd_ >= 0) ::close(fd_);
}

// Tells whether [offset, offset+length) meets another part's claimed range. The part's own claim
// is passed over, so a part may claim again over its old place.
bool TYencAssembly::ClashesLocked(int32_t partIndex, int64_t offset, int64_t length) const {
  if (length <= 0) return false;
  // The ranges are disjoint: one that meets [offset, offset + length) is the
  // last that starts before offset, or the first that starts at or after it.
  auto next = byOffset_.lower_bound(offset);
  auto meets = [&](std::map<int64_t, int32_t>::const_iterator it) {
    if (it->second == partIndex) return false;
    const TRange& range = claims_.at(it->second);
    return Overlaps(range.offset, range.length, offset, length);
  };
  if (next != byOffset_.begin()) {
    auto before = std::prev(next);
    // The part's own range may lie between: look one further back.
    if (before->second == partIndex && before != byOffset_.begin()) before = std::prev(before);
    if (meets(before)) return true;
  }
  // The part's own entry is likewise skipped going forward.
  if (next != byOffset_.end() && next->second == partIndex) ++next;
  return next != byOffset_.end() && meets(next);
}

// Zero-length claims stay out of byOffset_, so they never clash and hold no offset slot.
void TYencAssembly::IndexLocked(int32_t partIndex) {
  const TRange& range = claims_.at(partIndex);
  if (range.length > 0) byOffset_[range.offset] = partIndex;
}

void TYencAssembly::UnindexLocked(int32_t partIndex) {
  const auto claim = claims_.find(partIndex);
  if (claim == claims_.end()) return;
  const auto it = byOffset_.find(claim->second.offset);
  // The entry is erased only when the one at that offset names this part.
  if (it != byOffset_.end() && it->second == partIndex) byOffset_.erase(it);
}

// Reserves [offset, offset+length) for a part and returns the shared descriptor, or -1 on refusal.
// The first claim creates the folder and the file, truncating any leftover, and fixes name_. A
// claim for another name, an overlapping range, or any claim after Bind, Discard or a failed open
// is refused. Claiming again drops the part's finished state.
int TYencAssembly::Claim(int32_t partIndex, const std::string& name, int64_t offset, int64_t length) {
  std::lock_guard lock(mutex_);
  if (openFailed_ || discarded_ || !boundPath_.empty() || offset < 0 || length < 0) return -1;
  if (!name_.empty() && name_ != name) return -1;
  if (ClashesLocked(partIndex, offset, length)) return -1;
  if (fd_ < 0) {
    if (!MakeDirs(dir_.empty() ? std::string(".") : dir_, 0777)) {
      // openFailed_ makes every later claim fail at once instead of retrying.
      openFailed_ = true;
      return -1;
    }
    do {
      fd_ = ::open(tempPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
      openFailed_ = true;
      return -1;
    }
  }
  if (name_.empty()) name_ = name;
  TRange range;
  range.offset = offset;
  range.length = length;
  // Unindexing first means a part claiming a new offset leaves no stale entry at its old one.
  UnindexLocked(partIndex);
  claims_[partIndex] = std::move(range);
  IndexLocked(partIndex);
  sunk_.erase(partIndex);
  return fd_;
}

// Gives up a part's claim and finished state, freeing its range for other parts.
void TYencAssembly::Release(int32_t partIndex) {
  std::lock_guard lock(mutex_);
  UnindexLocked(partIndex);
  claims_.erase(partIndex);
  sunk_.erase(partIndex);
}

// Records a finished part and shrinks its claim to the bytes actually written. A part with no
// claim, released or never claimed, is ignored.
void TYencAssembly::Done(int32_t partIndex, TSunkArticle article) {
  std::unique_lock lock(mutex_);
  auto claim = claims_.find(partIndex);
  if (claim == claims_.end()) return;
  // What was written, which may be less than the range claimed.
  UnindexLocked(partIndex);
  claim->second.length = article.length;
  IndexLocked(partIndex);
  sinceSave_ += article.length;
  sunk_[partIndex] = std::move(article);
  const auto now = std::chrono::steady_clock::now();
  // Saving happens only when saveEvery_ is not negative, the interval since the last save has
  // passed, and the bytes sunk since then reach kBytesPerRecordByte times the last record's size.
  if (saveEvery_.count() < 0 || now - lastSave_ < saveEvery_ || sinceSave_ < kBytesPerRecordByte * recordBytes_)
    return;
  lastSave_ = now;
  // SaveRecord takes saveMutex_ and then mutex_, so mutex_ must be let go first.
  lock.unlock();
  // A crash from here on costs at most the parts of one interval.
  SaveRecord();
}

// The pointer points into sunk_ and holds only until that part's entry is replaced or erased by a
// new claim, Release or Done.
const TSunkArticle* TYencAssembly::Sunk(int32_t partIndex) const {
  std::lock_guard lock(mutex_);
  const auto it = sunk_.find(partIndex);
  return it == sunk_.end() ? nullptr : &it->second;
}

// Moves the temporary file to path without replacing a file already there, then drops the record.
// The open descriptor keeps writing to the renamed file, while later Claim and SaveRecord calls
// refuse.
bool TYencAssembly::Bind(const std::string& path) {
  std::lock_guard save(saveMutex_);
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || !boundPath_.empty()) return false;
  // Never over a file that is there: the decoder creates its files new.
  if (::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    // File systems that cannot rename that way: a link, which never replaces either.
    if ((errno != EINVAL && errno != ENOSYS) || ::link(tempPath_.c_str(), path.c_str()) != 0) return false;
    ::unlink(tempPath_.c_str());
  }
  ::unlink(recordPath_.c_str());  // nothing is left to resume under the hidden name
  // A bound path also makes Discard leave the file alone.
  boundPath_ = path;
  return true;
}

// Before a write of n bytes at at, copies the current bytes of every pending finished part that
// the write would cover into that range's memory, so TakeBytes can still return them. Returns
// false if a read fails.
bool TYencAssembly::BeforeWrite(int64_t at, size_t n) {
  std::lock_guard lock(mutex_);
  for (auto& [index, range] : claims_) {
    if (!range.pending || range.saved || !sunk_.count(index)) continue;
    if (!Overlaps(range.offset, range.length, at, static_cast<int64_t>(n))) continue;
    if (!PReadAll(fd_, range.bytes, range.offset, static_cast<size_t>(range.length))) return false;
    range.saved = true;
  }
  return true;
}

// Clears pending only when the part is pending, its bytes were not copied aside, and its range
// starts exactly at at.
bool TYencAssembly::TakeInPlace(int32_t partIndex, int64_t at) {
  std::lock_guard lock(mutex_);
  const auto it = claims_.find(partIndex);
  if (it == claims_.end() || !it->second.pending || it->second.saved || it->second.offset != at) return false;
  it->second.pending = false;
  return true;
}

// Hands over a part's bytes: either the copy BeforeWrite saved or a fresh read of its range.
// Either way, pending and saved are cleared.
bool TYencAssembly::TakeBytes(int32_t partIndex, std::string& bytes) {
  std::lock_guard lock(mutex_);
  const auto it = claims_.find(partIndex);
  if (it == claims_.end()) return false;
  TRange& range = it->second;
  bool ok = true;
  if (range.saved) {
    bytes = std::move(range.bytes);
    range.bytes.clear();
  } else {
    ok = PReadAll(fd_, bytes, range.offset, static_cast<size_t>(range.length));
  }
  range.pending = false;
  range.saved = false;
  return ok;
}

void TYencAssembly::Truncate(int64_t length) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) (void)::ftruncate(fd_, static_cast<off_t>(length));
}

// After Keep, nothing happens. Otherwise later claims fail, the temporary file is unlinked unless
// Bind already moved it, and the record goes.
void TYencAssembly::Discard() {
  std::lock_guard save(saveMutex_);
  std::lock_guard lock(mutex_);
  if (kept_) return;  // left for the next start
  discarded_ = true;
  if (fd_ >= 0 && boundPath_.empty()) ::unlink(tempPath_.c_str());
  ::unlink(recordPath_.c_str());
}

// ---- TYencArticleSink ----

TYencArticleSink::TYencArticleSink(std::shared_ptr<TYencAssembly> assembly, int32_t partIndex,
                                   std::string messagePath)
    : assembly_(std::move(assembly)), partIndex_(partIndex), messagePath_(std::move(messagePath)) {}

TYencArticleSink::~TYencArticleSink() = default;

std::string TYencArticleSink::ReaderLine(std::string_view line) {
  // The message file reader keeps at most this much of a line.
  return std::string(line.substr(0, TMessageFileReader::kMaxLine));
}

// Clears all per-article state except fileNext_, so a refetched article still goes straight to a
// file.
void TYencArticleSink::Reset() {
  if (decoder_) decoder_->CloseOutput();
  decoder_.reset();
  file_.Close();
  mode_ = kHead;
  mimeSeen_ = false;
  yencBegun_ = false;
  yencName_.clear();
  yencPart_ = yencSize_ = -1;
  bytesBefore_ = 0;
  raw_.clear();
  article_ = TSunkArticle{};
  claimEnd_ = 0;
  overflow_ = false;
  error_.clear();
}

// When the last try asked for a fetch again, the whole message is written to messagePath from its
// first line.
void TYencArticleSink::BeginArticle() {
  Reset();
  if (fileNext_) {
    mode_ = kFile;
    if (!file_.Open(messagePath_)) error_ = file_.Error();
  }
}

// storedSize counts each line plus its CR LF, as the message is stored.
void TYencArticleSink::HeaderLine(std::string_view line) {
  article_.storedSize += static_cast<int64_t>(line.size()) + 2;
  if (mode_ == kFile) return file_.WriteLine(line);
  if (mode_ != kHead) return;
  // raw_ keeps the header as received, so ToFile can still write the whole message if placement is
  // given up.
  raw_.append(line).append("\r\n");
  article_.head.push_back(ReaderLine(line));
  // A transfer encoding stays with the file decoder into the next articles.
  if (TDecoder::ClassifyLine(line) == TDecoder::kClassTransferEncoding) mimeSeen_ = true;
}

void TYencArticleSink::HeaderEnd() {
  article_.storedSize += 2;
  if (mode_ == kFile) return file_.WriteLine({});
  if (mode_ != kHead) return;
  raw_.append("\r\n");
  mode_ = kBefore;
}

// Gives up placing the article and writes it to messagePath instead, starting with the text kept
// in raw_.
void TYencArticleSink::ToFile() {
  mode_ = kFile;
  if (!file_.Open(messagePath_)) {
    error_ = file_.Error();
    return;
  }
  file_.Write(raw_);
  raw_.clear();
  // shrink_to_fit releases the buffer, which may have grown up to the before-data limits.
  raw_.shrink_to_fit();
}

// Called for each line before the data. The first =ybegin fixes the name, part and size. A
// single-part post starts its data right after that line; a part of several waits for the =ypart
// line.
void TYencArticleSink::Decide(std::string_view line) {
  const bool usableLength = line.size() < TFileDecoder::kMaxLineChars;
  if (!yencBegun_) {
    if (TDecoder::ClassifyLine(line) == TDecoder::kClassYbegin) {
      yencBegun_ = true;
      yencPart_ = TDecoder::YencNumber(line, "part=");
      yencSize_ = TDecoder::YencNumber(line, "size=");
      // Any doubt sends the article to the file: a line too long, a transfer encoding seen, no
      // size, or a name that does not parse or reduce.
      if (!usableLength || mimeSeen_ || yencSize_ < 0 || !TDecoder::ParseYencName(line, yencName_) ||
          !TFileDecoder::ReduceName(yencName_))
        return ToFile();
      // A file posted as one part: its data follows.
      if (yencPart_ < 0) {
        article_.offset = 0;
        claimEnd_ = yencSize_;
        StartData();
      }
      return;
    }
    // Too many lines or bytes before =ybegin also give up placement.
    if (article_.before.size() > kMaxLinesBefore || bytesBefore_ > kMaxBytesBefore) ToFile();
    return;
  }
  // A part of several: "=ypart" with its place comes next.
  if (!StartsWith(line, "=ypart") || line.size() > TDecoder::kMaxYencLine) return ToFile();
  const int64_t begin = TDecoder::YencNumber(line, "begin=");
  const int64_t end = TDecoder::YencNumber(line, "end=");
  // begin and end are 1-based and inclusive: begin=1 end=1000 becomes offset 0 with claimEnd_
  // 1000, a range of 1000 bytes. An end beyond the yEnc size is refused.
  if (begin < 1 || end < begin || end > yencSize_) return ToFile();
  article_.offset = begin - 1;
  claimEnd_ = end;
  StartData();
}

void TYencArticleSink::StartData() {
  // A refused claim (a clash, another name, or a closed or bound assembly) sends the article to
  // the file.
  const int fd = assembly_->Claim(partIndex_, yencName_, article_.offset, claimEnd_ - article_.offset);
  if (fd < 0) return ToFile();
  decoder_ = std::make_unique<TDecoder>();
  // The callback refuses any write reaching past claimEnd_, so a part cannot spill into a
  // neighbour's range; overflow_ marks that case apart from a disk error.
  decoder_->AttachOutput(fd, article_.offset, [this](int64_t at, size_t n) {
    if (at + static_cast<int64_t>(n) <= claimEnd_) return true;
    overflow_ = true;  // more than the part's place holds
    return false;
  });
  decoder_->SetMode(TDecoder::kModeYenc);
  // From here on, a failure leads to a fetch again rather than ToFile, since the raw text is gone.
  raw_.clear();
  mode_ = kData;
}

void TYencArticleSink::BodyLine(std::string_view line) {
  article_.storedSize += static_cast<int64_t>(line.size()) + 2;
  switch (mode_) {
    case kFile:
      return file_.WriteLine(line);
    case kHead:  // no empty line came: the header went on into the body
    case kBefore:
      mode_ = kBefore;
      raw_.append(line).append("\r\n");
      article_.before.push_back(ReaderLine(line));
      bytesBefore_ += line.size() + 2;
      return Decide(line);
    case kData: {
      // The decoder works on whole lines, so the CR LF the caller stripped is put back.
      std::string whole;
      whole.reserve(line.size() + 2);
      whole.append(line).append("\r\n");
      return DecodeData(whole);
    }
    case kAfter:
      article_.after.push_back(ReaderLine(line));
      return;
    case kBroken:
      return;
  }
}

// Takes a run of body bytes. In file, data or after mode the whole run goes in one call. Before
// the data, the run is split into lines for BodyLine, and the loop carries on with the rest once a
// line has switched the mode, for example from =ypart into kData.
void TYencArticleSink::BodyRun(std::string_view bytes) {
  while (!bytes.empty()) {
    switch (mode_) {
      case kFile:
        article_.storedSize += static_cast<int64_t>(bytes.size());
        return file_.Write(bytes);
      case kData:
        article_.storedSize += static_cast<int64_t>(bytes.size());
        return DecodeData(bytes);
      case kAfter:
        article_.storedSize += static_cast<int64_t>(bytes.size());
        return AddAfter(bytes);
      case kBroken:
        return;
      case kHead:
      case kBefore: {
        size_t taken = 0;
        const std::string_view line = FirstLine(bytes, taken);
        BodyLine(line);
        bytes.remove_prefix(taken);
        break;
      }
    }
  }
}

// Bulk-decodes plain data lines. Left-over bytes must start with =yend; anything else, or any line
// the decoder had to take one by one, marks the article broken, which EndArticle turns into a
// fetch again.
void TYencArticleSink::DecodeData(std::string_view bytes) {
  const TDecoder::TYencBulk bulk = decoder_->DecodeYencLines(bytes);
  article_.dataLines += static_cast<int64_t>(bulk.lines);
  if (bulk.lines > 0) article_.lastWhite = decoder_->LineType() == TDecoder::kClassContinuation;
  if (decoder_->WriteFailed()) {
    // An overflow is the claim's bound rather than a disk error, so error_ stays empty and the
    // part is fetched again.
    if (!overflow_) error_ = messagePath_ + ": " + std::strerror(errno);
    mode_ = kBroken;
    return;
  }
  // When every byte was data, =yend is still to come in a later call.
  if (bulk.consumed >= bytes.size()) return;
  size_t taken = 0;
  const std::string_view next = FirstLine(bytes.substr(bulk.consumed), taken);
  // The data ends at "=yend"; any other line that is not plain data (or the
  // JPEG guard) is left to the file decoder, line by line.
  if (bulk.lineByLine > 0 || !StartsWith(next, "=yend")) {
    mode_ = kBroken;
    return;
  }
  if (!EndData()) return;
  // The =yend line and whatever follows it become after lines.
  AddAfter(bytes.substr(bulk.consumed));
}

// Closes the decoder's output and fills in the part's length, CRC and guard state, which are read
// before the close.
bool TYencArticleSink::EndData() {
  const TDecoder::TGuardState guard = decoder_->GuardState();
  const int64_t length = decoder_->FileBytes();
  decoder_->CloseOutput();
  if (decoder_->WriteFailed()) {
    if (!overflow_) error_ = messagePath_ + ": " + std::strerror(errno);
    mode_ = kBroken;
    return false;
  }
  // Done shrinks the claim to this length.
  article_.length = length;
  article_.crc = decoder_->OpenedCrc();
  article_.guard = guard;
  article_.textLine = true;
  decoder_.reset();
  mode_ = kAfter;
  return true;
}

// Each piece up to a line feed becomes one after line, cut to what the message reader keeps; a
// last piece without a line feed counts as a line too.
void TYencArticleSink::AddAfter(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t taken = 0;
    article_.after.push_back(ReaderLine(FirstLine(bytes, taken)));
    bytes.remove_prefix(taken);
  }
}

// An article ending before its data goes whole to the file, and one still in data is closed as if
// =yend had come. File mode reports done or a failed write, and after mode hands the part to Done.
// Anything else releases the claim and, without a write error, asks for a fetch again, with
// fileNext_ set so the next try writes to the file.
TArticleSink::TEnd TYencArticleSink::EndArticle() {
  if (mode_ == kHead || mode_ == kBefore) ToFile();
  if (mode_ == kData) EndData();
  switch (mode_) {
    case kFile: {
      const bool ok = file_.Close() && error_.empty();
      if (!ok && error_.empty()) error_ = file_.Error();
      return ok ? kDone : kWriteFailed;
    }
    case kAfter:
      article_.messagePath = messagePath_;
      assembly_->Done(partIndex_, std::move(article_));
      article_ = TSunkArticle{};
      return kDone;
    default:
      assembly_->Release(partIndex_);
      if (!error_.empty()) return kWriteFailed;
      fileNext_ = true;
      return kFetchAgain;
  }
}

void TYencArticleSink::ArticleFailed() {
  // Only these modes hold a claim from StartData, so only they release one before the state
  // resets.
  if (mode_ == kData || mode_ == kAfter || mode_ == kBroken) assembly_->Release(partIndex_);
  Reset();
}

}  // namespace quillet
