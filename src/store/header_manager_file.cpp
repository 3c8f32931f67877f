// The header store's file side: reading and writing record lines, Load, Save
// and DeleteFile.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/ps_table.h"
#include "store/header_file.h"
#include "store/header_manager.h"
#include "store/header_snapshot.h"
#include "store/replace_file.h"

namespace quillet {

namespace {

constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::size_t kWriteChunk = 1 << 20;
// Records written per hold of the record lock while saving, and lines read
// per hold while loading.
constexpr std::size_t kSaveBatch = 256;
constexpr std::size_t kLoadBatch = 256;

// Closes a descriptor when it goes out of scope.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

// A file mapped for reading, unmapped when it goes out of scope.
class TMapped {
 public:
  TMapped(int fd, std::size_t size) : size_(size) {
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return;
    ::madvise(p, size, MADV_SEQUENTIAL);
    data_ = static_cast<const char*>(p);
  }
  TMapped(const TMapped&) = delete;
  TMapped& operator=(const TMapped&) = delete;
  ~TMapped() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  bool Ok() const { return data_ != nullptr || size_ == 0; }
  std::span<const char> Bytes() const { return {data_, data_ != nullptr ? size_ : 0}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_;
};

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

// ---- Record lines -------------------------------------------------------------

THeaderManager::TLineOutcome THeaderManager::AddHeaderLineLocked(std::string_view line, bool lastUnterminated,
                                                                 THeaderRec*& rec) {
  rec = nullptr;
  THeaderFileLine f;
  switch (ParseHeaderFileLine(line, f)) {
    case THeaderLineResult::Blank:
      return TLineOutcome::Skipped;
    case THeaderLineResult::Damaged:
      return TLineOutcome::Damaged;
    case THeaderLineResult::Record:
      break;
  }
  TRecordKey key;
  key.subject = strings_.Intern(f.subject);
  key.author = strings_.Intern(f.author);
  key.partTotal = f.partTotal;
  key.dupIndex = f.dupIndex;
  key.article = f.partTotal < 2 ? f.firstArticle : 0;
  lastKeyArticle_ = key.article;
  if ((rec = FindRecordLocked(key)) != nullptr) return TLineOutcome::Existing;

  scratch_.clear();
  THeaderPartReader reader(f.parts, f.partCount);
  TPartPair pair;
  while (reader.Next(pair)) scratch_.push_back(pair);
  if (reader.Damaged()) return TLineOutcome::Damaged;
  // A last line without its line end that lacks parts was cut off.
  if (lastUnterminated && static_cast<int64_t>(scratch_.size()) < f.partCount) return TLineOutcome::Damaged;

  rec = NewRecordLocked(key);
  rec->date = f.date;
  rec->size = f.size;
  SetPairsLocked(*rec, scratch_);
  partsHeld_ += static_cast<int64_t>(scratch_.size());
  uint32_t set = f.flags & header_flag::kSurvivesFile;
  if (f.partTotal > 0 &&
      std::any_of(scratch_.begin(), scratch_.end(), [](const TPartPair& p) { return p.part == 0; })) {
    set |= header_flag::PartZero;
  }
  for (const TPartPair& p : scratch_) NoteArticleLocked(p.Article());
  if (!scratch_.empty()) {
    uint32_t clear = 0;
    CompletenessFlags(*rec, set, set, clear);
    set &= ~clear;
  }
  rec->flags.store(set, std::memory_order_release);
  return TLineOutcome::Created;
}

THeaderRec* THeaderManager::AddHeaderLine(const TLock&, std::string_view line) {
  THeaderRec* rec = nullptr;
  const TLineOutcome outcome = AddHeaderLineLocked(line, false, rec);
  return (outcome == TLineOutcome::Created || outcome == TLineOutcome::Existing) ? rec : nullptr;
}

bool THeaderManager::WriteHeaderLine(std::string& out, const THeaderRec& rec) const {
  TLock lock(recordMutex_);
  return WriteHeaderLine(lock, out, rec);
}

bool THeaderManager::WriteHeaderLine(const TLock&, std::string& out, const THeaderRec& rec) const {
  if (rec.IsNzb()) return false;
  AppendHeaderFileLine(out, FileLineLocked(rec),
                       std::span<const TPartPair>(rec.Pairs(), static_cast<std::size_t>(rec.PairCount())));
  return true;
}

THeaderFileLine THeaderManager::FileLineLocked(const THeaderRec& rec) const {
  THeaderFileLine f;
  f.firstArticle = rec.PairCount() > 0 ? rec.FirstArticle() : 0;
  f.flags = rec.Flags();
  f.partTotal = rec.partTotal;
  f.dupIndex = rec.dupIndex;
  f.date = rec.date;
  f.size = rec.size;
  f.subject = strings_.TextView(rec.subject);
  f.author = strings_.TextView(rec.author);
  return f;
}

// ---- Load -------------------------------------------------------------------------

THeaderLoadResult THeaderManager::Load() {
  std::lock_guard fileLock(fileMutex_);
  std::string path;
  {
    TLock lock(recordMutex_);
    loaded_ = 0;
    loading_ = 1;
    path = path_;
  }
  saveHeld_.store(false);
  THeaderLoadResult result;
  auto finish = [&] {
    loading_ = 0;
    TLock lock(recordMutex_);
    loaded_ = 1;
  };
  // The file exists but could not be read from its start: keep it from
  // being replaced by a store that lacks its records.
  auto unreadable = [&](int error) {
    result.status = THeaderLoadStatus::ReadError;
    result.error = error;
    result.damagedLine = 1;
    saveHeld_.store(true);
    finish();
    return result;
  };

  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno != ENOENT) return unreadable(errno);
    result.status = THeaderLoadStatus::Missing;
    finish();
    return result;
  }
  bool emptyAtStart = false;
  {
    TLock lock(recordMutex_);
    loadedLow_ = -1;
    loadedHigh_ = -1;
    emptyAtStart = flat_.empty() && recordCount_.load() == 0;
  }
  struct stat textStat {};
  const bool statOk = ::fstat(fd.Get(), &textStat) == 0;
  const auto textSize = static_cast<uint64_t>(textStat.st_size);
  if (statOk && emptyAtStart && LoadSnapshotLocked(fd.Get(), textSize, MtimeNs(textStat), result)) {
    finish();
    return result;
  }
  if (::lseek(fd.Get(), 0, SEEK_SET) != 0) return unreadable(errno);
  // A big file read into an empty store leaves a snapshot of what it gave
  // for the next load; the text's checksum is taken on the way.
  std::unique_ptr<THeaderSnapshotWriter> writer;
  if (statOk && emptyAtStart && textSize >= snapshotMinBytes_) {
    writer = std::make_unique<THeaderSnapshotWriter>(SnapshotPath());
    if (!writer->Open()) writer.reset();
  }
  TSnapshotChecksum textSum;

  std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  std::string carry;  // a line that continues in the next chunk
  // The record lock is held over a batch of lines, not taken per line, and
  // never over a read or a notification.
  TLock held(recordMutex_, std::defer_lock);
  std::size_t heldLines = 0;
  auto release = [&] {
    if (held.owns_lock()) held.unlock();
    heldLines = 0;
  };
  int64_t lineNo = 0;
  bool formatChecked = false;
  bool stop = false;
  result.status = THeaderLoadStatus::Loaded;

  // Handles one line (without LF); `terminated` is false for a last line
  // that has no line end, which must be complete to count.
  auto handleLine = [&](std::string_view line, bool terminated) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!formatChecked) {
      formatChecked = true;
      if (!IsHeaderFileFormatLine(line)) {
        result.status = THeaderLoadStatus::NoFormat;
        stop = true;
      }
      return;
    }
    TLineOutcome outcome = TLineOutcome::Damaged;
    THeaderRec* rec = nullptr;
    bool notify = false;
    if (std::memchr(line.data(), '\0', line.size()) == nullptr) {
      if (!held.owns_lock()) held.lock();
      outcome = AddHeaderLineLocked(line, !terminated, rec);
      if (outcome != TLineOutcome::Damaged) {
        if (outcome == TLineOutcome::Created) {
          // Not visible to anyone before the lock is released: nobody is told.
          rec->flags.fetch_or(header_flag::Countable | header_flag::FromDisk, std::memory_order_acq_rel);
          ++result.records;
          if (writer) {
            TSnapshotRecord fields;
            fields.keyArticle = lastKeyArticle_;
            fields.date = rec->date;
            fields.size = rec->size;
            fields.flags = rec->Flags();
            fields.partTotal = rec->partTotal;
            fields.dupIndex = rec->dupIndex;
            writer->Add(fields, rec->subject, strings_.TextView(rec->subject), rec->author,
                        strings_.TextView(rec->author),
                        std::span<const TPartPair>(rec->Pairs(), static_cast<std::size_t>(rec->PairCount())));
          }
        } else if (outcome == TLineOutcome::Existing) {
          flagLock_.SetFlags(*rec, header_flag::Countable | header_flag::FromDisk);
          ++result.records;
        }
        notify = CountLineLocked();
      }
    }
    if (outcome == TLineOutcome::Damaged) {
      result.status = THeaderLoadStatus::Damaged;
      result.damagedLine = lineNo;
      stop = true;
    }
    if (notify || ++heldLines >= kLoadBatch || stop) release();
    if (notify) NotifyGroupChanged();
  };

  while (!stop) {
    release();
    const ssize_t n = ::read(fd.Get(), buffer.get(), kReadChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.status = THeaderLoadStatus::ReadError;
      result.error = errno;
      result.damagedLine = lineNo + 1;
      break;
    }
    if (n == 0) {
      if (!carry.empty()) handleLine(carry, false);
      break;
    }
    if (writer) textSum.Update(buffer.get(), static_cast<std::size_t>(n));
    std::string_view chunk(buffer.get(), static_cast<std::size_t>(n));
    while (!stop && !chunk.empty()) {
      const void* lf = std::memchr(chunk.data(), '\n', chunk.size());
      if (lf == nullptr) {
        carry.append(chunk);
        break;
      }
      const auto len = static_cast<std::size_t>(static_cast<const char*>(lf) - chunk.data());
      if (carry.empty()) {
        handleLine(chunk.substr(0, len), true);
      } else {
        carry.append(chunk.substr(0, len));
        handleLine(carry, true);
        carry.clear();
      }
      chunk.remove_prefix(len + 1);
    }
  }
  release();
  if (result.status == THeaderLoadStatus::Damaged || result.status == THeaderLoadStatus::ReadError) {
    saveHeld_.store(true);
  }
  // The snapshot holds every record only when the load made them all: none
  // came from elsewhere meanwhile, and the file did not change under it.
  bool keepSnapshot = false;
  if (writer && result.status == THeaderLoadStatus::Loaded && !writer->Failed()) {
    struct stat after {};
    TLock lock(recordMutex_);
    keepSnapshot = static_cast<uint64_t>(recordCount_.load()) == writer->Records() &&
                   flat_.size() == writer->Records() && ::fstat(fd.Get(), &after) == 0 &&
                   after.st_size == textStat.st_size && MtimeNs(after) == MtimeNs(textStat);
  }
  finish();
  // Flushed to disk after the store is marked loaded; a snapshot that is
  // not committed leaves no file behind.
  if (keepSnapshot) writer->Commit(textSize, MtimeNs(textStat), textSum.Value(), static_cast<uint64_t>(result.records));
  return result;
}

std::string THeaderManager::SnapshotPath() const {
  const std::string path = Path();
  return path.empty() ? path : path + ".snap";
}

namespace {

// Reads a snapshot body in two walks: first its texts, interned a batch at
// a time (far faster than one at a time), then its records.
class TSnapshotFill final : public THeaderSnapshotVisitor {
 public:
  using TAdd = std::function<void(const TSnapshotRecord&, std::span<const TPartPair>, uint32_t, uint32_t)>;
  TSnapshotFill(TAdd add, TPSTable& strings, std::size_t texts) : add_(std::move(add)), strings_(strings) {
    ids_.reserve(texts);
    batch_.reserve(kBatch);
  }
  void Text(std::string_view text) override {
    if (interned_) return;
    batch_.push_back(text);
    if (batch_.size() == kBatch) Flush();
  }
  void Record(const TSnapshotRecord& rec, std::span<const TPartPair> pairs) override {
    if (interned_) add_(rec, pairs, ids_[rec.subject], ids_[rec.author]);
  }
  // Between the walks.
  void EndTexts() {
    Flush();
    interned_ = true;
  }

 private:
  static constexpr std::size_t kBatch = 4096;
  void Flush() {
    const std::size_t at = ids_.size();
    ids_.resize(at + batch_.size());
    strings_.InternMany(batch_, ids_.data() + at);
    batch_.clear();
  }
  TAdd add_;
  TPSTable& strings_;
  std::vector<std::string_view> batch_;
  std::vector<uint32_t> ids_;
  bool interned_ = false;
};

}  // namespace

bool THeaderManager::LoadSnapshotLocked(int textFd, uint64_t textSize, int64_t textMtimeNs,
                                        THeaderLoadResult& result) {
  const std::string snapPath = SnapshotPath();
  if (snapPath.empty()) return false;
  TFd snap(::open(snapPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (snap.Get() < 0 || ::fstat(snap.Get(), &st) != 0) return false;
  const auto snapSize = static_cast<uint64_t>(st.st_size);
  if (snapSize < sizeof(THeaderSnapshotTrailer)) return false;
  THeaderSnapshotTrailer t;
  if (::pread(snap.Get(), &t, sizeof t, static_cast<off_t>(snapSize - sizeof t)) != static_cast<ssize_t>(sizeof t))
    return false;
  if (std::memcmp(t.magic, kSnapshotMagic, sizeof t.magic) != 0 || t.version != kSnapshotVersion ||
      t.byteOrder != kSnapshotByteOrder || t.textSize != textSize || t.textMtimeNs != textMtimeNs ||
      t.bodyBytes != snapSize - sizeof t) {
    return false;
  }
  {
    // Read, not mapped: the text's pages would count in the process's
    // memory next to the snapshot's.
    std::unique_ptr<char[]> buffer(new char[kReadChunk]);
    TSnapshotChecksum sum;
    uint64_t read = 0;
    for (;;) {
      const ssize_t n = ::read(textFd, buffer.get(), kReadChunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      sum.Update(buffer.get(), static_cast<std::size_t>(n));
      read += static_cast<uint64_t>(n);
    }
    if (read != textSize || sum.Value() != t.textChecksum) return false;
  }
  const TMapped mapped(snap.Get(), snapSize);
  if (!mapped.Ok()) return false;
  const std::span<const char> body = mapped.Bytes().first(t.bodyBytes);
  TSnapshotChecksum sum;
  sum.Update(body.data(), body.size());
  if (sum.Value() != t.bodyChecksum || !ParseHeaderSnapshot(body, t.records, t.texts, nullptr)) return false;
  strings_.Reserve(static_cast<std::size_t>(t.texts));

  // Trusted from here on. Records are made without looking for their key
  // (the snapshot holds each key once) while nobody else adds any; once
  // another thread has, each key is looked up as the text load would.
  TLock held(recordMutex_, std::defer_lock);
  std::size_t heldRecords = 0;
  int64_t made = 0;
  TSnapshotFill fill(
      [&](const TSnapshotRecord& f, std::span<const TPartPair> pairs, uint32_t subject, uint32_t author) {
        if (!held.owns_lock()) held.lock();
        TRecordKey key;
        key.subject = subject;
        key.author = author;
        key.partTotal = f.partTotal;
        key.dupIndex = f.dupIndex;
        key.article = f.keyArticle;
        THeaderRec* rec = recordCount_.load() != made ? FindRecordLocked(key) : nullptr;
        if (rec != nullptr) {
          flagLock_.SetFlags(*rec, header_flag::Countable | header_flag::FromDisk);
        } else {
          rec = NewRecordLocked(key);
          ++made;
          rec->date = f.date;
          rec->size = f.size;
          SetPairsLocked(*rec, pairs);
          partsHeld_ += static_cast<int64_t>(pairs.size());
          for (const TPartPair& p : pairs) NoteArticleLocked(p.Article());
          rec->flags.store(f.flags, std::memory_order_release);
        }
        const bool notify = CountLineLocked();
        if (notify || ++heldRecords >= kLoadBatch) {
          held.unlock();
          heldRecords = 0;
        }
        if (notify) NotifyGroupChanged();
      },
      strings_, static_cast<std::size_t>(t.texts));
  ParseHeaderSnapshot(body, t.records, t.texts, &fill);
  fill.EndTexts();
  {
    TLock lock(recordMutex_);
    ReserveRecordsLocked(static_cast<std::size_t>(t.records));
  }
  if (t.records > 0) ParseHeaderSnapshot(body, t.records, t.texts, &fill);
  if (held.owns_lock()) held.unlock();
  result.status = THeaderLoadStatus::Loaded;
  result.records = static_cast<int64_t>(t.lineRecords);
  result.fromSnapshot = true;
  return true;
}

// ---- Save -------------------------------------------------------------------------

THeaderSaveResult THeaderManager::Save() {
  std::lock_guard fileLock(fileMutex_);
  THeaderSaveResult result;
  if (saveHeld_.load()) {
    result.status = THeaderSaveStatus::Held;
    return result;
  }
  const std::string path = Path();
  if (path.empty()) {
    result.status = THeaderSaveStatus::CreateFailed;
    result.error = ENOENT;
    return result;
  }
  TReplaceFile file(path);
  if (!file.Open()) {
    result.status = THeaderSaveStatus::CreateFailed;
    result.error = file.Error();
    return result;
  }

  // Snapshot in article order; the first article is read under the lock
  // because a part arriving meanwhile may move a record's pairs.
  std::vector<std::pair<int64_t, const THeaderRec*>> snapshot;
  {
    TLock lock(recordMutex_);
    const auto flat = FlatArray(lock);
    snapshot.reserve(flat.size());
    for (const THeaderRec* rec : flat) {
      if (!rec->IsNzb()) snapshot.emplace_back(rec->FirstArticle(), rec);
    }
  }
  std::sort(snapshot.begin(), snapshot.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // Lines are formatted straight into one large buffer, written whenever it
  // holds a chunk; a record too long for the buffer goes through a string.
  const std::size_t capacity = kWriteChunk + 64 * 1024;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  std::memcpy(buffer.get(), kHeaderFileFormatLine.data(), kHeaderFileFormatLine.size());
  std::size_t used = kHeaderFileFormatLine.size();
  std::string longLine;
  bool ok = true;
  for (std::size_t i = 0; ok && i < snapshot.size();) {
    bool full = false;
    {
      TLock lock(recordMutex_);
      for (const std::size_t end = std::min(snapshot.size(), i + kSaveBatch); i < end; ++i) {
        const THeaderRec& rec = *snapshot[i].second;
        const THeaderFileLine f = FileLineLocked(rec);
        const std::span<const TPartPair> pairs(rec.Pairs(), static_cast<std::size_t>(rec.PairCount()));
        const std::size_t bound = HeaderFileLineBound(f, pairs.size());
        if (bound > capacity) {
          AppendHeaderFileLine(longLine, f, pairs);
          ++i;
          break;
        }
        if (used + bound > capacity) {
          full = true;  // written first, outside the lock
          break;
        }
        used = static_cast<std::size_t>(FormatHeaderFileLine(buffer.get() + used, f, pairs) - buffer.get());
      }
    }
    if (full || used >= kWriteChunk || !longLine.empty()) {
      ok = file.Write(std::string_view(buffer.get(), used));
      used = 0;
      if (ok && !longLine.empty()) ok = file.Write(longLine);
      longLine.clear();
    }
  }
  if (!(ok && file.Write(std::string_view(buffer.get(), used)) && file.Commit())) {
    result.status = THeaderSaveStatus::WriteFailed;
    result.error = file.Error();
    return result;
  }
  result.records = static_cast<int64_t>(snapshot.size());
  // The snapshot described the file just replaced.
  ::unlink(SnapshotPath().c_str());
  return result;
}

bool THeaderManager::DeleteFile() {
  std::lock_guard fileLock(fileMutex_);
  const std::string path = Path();
  if (path.empty()) return true;
  ::unlink((path + ".tmp").c_str());
  ::unlink((path + ".snap").c_str());
  ::unlink((path + ".snap.tmp").c_str());
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace quillet
