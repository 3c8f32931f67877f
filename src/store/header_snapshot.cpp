/*
 * Reads and writes the binary header snapshot. Every body byte goes through Put, which feeds the
 * running checksum and byte count and buffers it, and the buffer is written out about each
 * megabyte. Commit appends the trailer outside Put, so bodyChecksum and bodyBytes cover the body
 * only. ParseHeaderSnapshot walks a body using the trailer's record and text counts. A write
 * failure is sticky: later Adds do nothing and Commit returns false.
 */
#include "store/header_snapshot.h"

#include <cstring>

#include "common/ps_table.h"

namespace quillet {

namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kP3 = 0x165667B19E3779F9ull;
constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63ull;

inline uint64_t Rotl(uint64_t x, int r) {
  return (x << r) | (x >> (64 - r));
}
inline uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}

constexpr std::size_t kWriteChunk = 1 << 20;
constexpr std::size_t kRecentSlots = 1 << 13;

}  // namespace

// ---- Checksum ---------------------------------------------------------------------

TSnapshotChecksum::TSnapshotChecksum() : lanes_{kP1 + kP2, kP2, 0, 0 - kP1} {}

void TSnapshotChecksum::Block(const unsigned char* p) {
  // Four independent lanes of 8 bytes each, so the multiplies overlap.
  for (int i = 0; i < 4; ++i) lanes_[i] = Rotl(lanes_[i] + Load64(p + 8 * i) * kP2, 31) * kP1;
}

// A partial block waits in tail_ until later input fills it, so how the input is split does not
// change the result. For example, 40 bytes then 30: the first call runs one block and keeps 8; the
// second takes 24 to fill the tail, runs it, and keeps the last 6.
void TSnapshotChecksum::Update(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  total_ += size;
  if (tailSize_ > 0) {
    const std::size_t take = std::min(size, sizeof tail_ - tailSize_);
    std::memcpy(tail_ + tailSize_, p, take);
    tailSize_ += take;
    p += take;
    size -= take;
    if (tailSize_ < sizeof tail_) return;
    Block(tail_);
    tailSize_ = 0;
  }
  for (; size >= 32; p += 32, size -= 32) Block(p);
  std::memcpy(tail_, p, size);
  tailSize_ = size;
}

// Reads without changing state: it folds the lanes, the total length and the pending tail bytes,
// so input may continue afterwards.
uint64_t TSnapshotChecksum::Value() const {
  uint64_t h = Rotl(lanes_[0], 1) + Rotl(lanes_[1], 7) + Rotl(lanes_[2], 12) + Rotl(lanes_[3], 18);
  for (uint64_t lane : lanes_) h = (h ^ Mix(lane)) * kP1 + kP4;
  h += total_;
  std::size_t i = 0;
  for (; i + 8 <= tailSize_; i += 8) h = Rotl(h ^ Mix(Load64(tail_ + i)), 27) * kP1 + kP4;
  for (; i < tailSize_; ++i) h = Rotl(h ^ (tail_[i] * kP3), 11) * kP1;
  return Mix(h);
}

// ---- Reading ----------------------------------------------------------------------

bool ParseHeaderSnapshot(std::span<const char> body, uint64_t records, uint64_t textCount,
                         THeaderSnapshotVisitor* visitor) {
  const char* p = body.data();
  const char* const end = p + body.size();
  uint64_t texts = 0;
  std::vector<TPartPair> pairs;
  // A text announced by the entry: its 16-bit length and bytes.
  auto text = [&](uint32_t index) {
    // An index above the count so far was never announced, and one below refers back. Only an
    // index equal to the count reads a new text, and only while the trailer's count allows
    // another.
    if (index > texts) return false;
    if (index < texts) return true;
    if (texts == textCount) return false;
    uint16_t length = 0;
    if (end - p < 2) return false;
    std::memcpy(&length, p, 2);
    p += 2;
    if (length > TPSTable::kMaxText || end - p < length) return false;
    if (visitor) visitor->Text(std::string_view(p, length));
    p += length;
    ++texts;
    return true;
  };
  for (uint64_t n = 0; n < records; ++n) {
    TSnapshotRecord rec;
    if (static_cast<std::size_t>(end - p) < sizeof rec) return false;
    std::memcpy(&rec, p, sizeof rec);
    p += sizeof rec;
    if ((rec.flags & header_flag::FromNzb) != 0 || rec.partCount < 0) return false;
    if (!text(rec.subject) || !text(rec.author)) return false;
    const auto count = static_cast<std::size_t>(rec.partCount);
    // Dividing the bytes left, rather than multiplying the count, keeps a huge partCount from
    // overflowing the check.
    if (static_cast<std::size_t>(end - p) / sizeof(TPartPair) < count) return false;
    pairs.resize(count);
    if (count > 0) std::memcpy(static_cast<void*>(pairs.data()), p, count * sizeof(TPartPair));
    p += count * sizeof(TPartPair);
    for (std::size_t i = 0; i < count; ++i) {
      if (pairs[i].part < 0 || pairs[i].Article() < 1) return false;
      // Equal part numbers pass; only a descending step fails.
      if (i > 0 && pairs[i].part < pairs[i - 1].part) return false;
    }
    if (visitor) visitor->Record(rec, pairs);
  }
  // Leftover bytes or texts fewer than the trailer announced fail the whole body.
  return p == end && texts == textCount;
}

// ---- Writing ----------------------------------------------------------------------

THeaderSnapshotWriter::THeaderSnapshotWriter(std::string path) : file_(std::move(path)) {}

bool THeaderSnapshotWriter::Open() {
  // The extra room covers the entry appended after the buffer crosses the threshold, since Add
  // flushes only after a whole entry.
  buffer_.reserve(kWriteChunk + 4096);
  recent_.assign(kRecentSlots, TSlot{});
  failed_ = !file_.Open();
  return !failed_;
}

// The buffer is cleared even after a failure, so bytes are dropped rather than piling up.
void THeaderSnapshotWriter::Flush() {
  if (!failed_ && !buffer_.empty() && !file_.Write(buffer_)) failed_ = true;
  buffer_.clear();
}

void THeaderSnapshotWriter::Put(const void* data, std::size_t size) {
  sum_.Update(data, size);
  bodyBytes_ += size;
  buffer_.append(static_cast<const char*>(data), size);
}

uint32_t THeaderSnapshotWriter::TextIndex(uint32_t id, std::string_view) {
  // The top 13 bits of the product pick one of the 8192 slots. A slot holding another id is
  // overwritten, so that text is announced again next time; id 0 never hits. A miss returns the
  // next index, and Add does the counting.
  TSlot& slot = recent_[(id * 0x9E3779B1u) >> 19];
  if (id != 0 && slot.id == id) return slot.index;
  slot.id = id;
  slot.index = texts_;
  return texts_;
}

void THeaderSnapshotWriter::Add(const TSnapshotRecord& fields, uint32_t subjectId, std::string_view subject,
                                uint32_t authorId, std::string_view author, std::span<const TPartPair> pairs) {
  if (failed_) return;
  // Cut to the limit ParseHeaderSnapshot enforces when reading.
  if (subject.size() > TPSTable::kMaxText) subject = subject.substr(0, TPSTable::kMaxText);
  if (author.size() > TPSTable::kMaxText) author = author.substr(0, TPSTable::kMaxText);
  TSnapshotRecord rec = fields;
  rec.partCount = static_cast<int32_t>(pairs.size());
  // The subject's index is settled (and announced) before the author's, so
  // an author equal to the subject refers back to it.
  rec.subject = TextIndex(subjectId, subject);
  const bool newSubject = rec.subject == texts_;
  if (newSubject) ++texts_;
  rec.author = TextIndex(authorId, author);
  const bool newAuthor = rec.author == texts_;
  if (newAuthor) ++texts_;
  // The order matches the reader: the fixed record, then the new subject and author texts in that
  // order, then the pairs.
  Put(&rec, sizeof rec);
  for (const auto& [isNew, text] : {std::pair{newSubject, subject}, std::pair{newAuthor, author}}) {
    if (!isNew) continue;
    const auto length = static_cast<uint16_t>(text.size());
    Put(&length, sizeof length);
    Put(text.data(), text.size());
  }
  if (!pairs.empty()) Put(pairs.data(), pairs.size_bytes());
  ++records_;
  if (buffer_.size() >= kWriteChunk) Flush();
}

// byteOrder is stored in native order, so on a machine of the other byte order it reads with its
// bytes reversed.
bool THeaderSnapshotWriter::Commit(uint64_t textSize, int64_t textMtimeNs, uint64_t textChecksum,
                                   uint64_t lineRecords) {
  THeaderSnapshotTrailer t;
  std::memcpy(t.magic, kSnapshotMagic, sizeof t.magic);
  t.version = kSnapshotVersion;
  t.byteOrder = kSnapshotByteOrder;
  t.textSize = textSize;
  t.textMtimeNs = textMtimeNs;
  t.textChecksum = textChecksum;
  t.records = records_;
  t.lineRecords = lineRecords;
  t.texts = texts_;
  t.bodyBytes = bodyBytes_;
  t.bodyChecksum = sum_.Value();
  buffer_.append(reinterpret_cast<const char*>(&t), sizeof t);
  Flush();
  // The file is put in place only if every flush succeeded.
  return !failed_ && file_.Commit();
}

}  // namespace quillet
