#include "common/ps_table.h"

#include "common/no_case_search.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace quillet {

namespace {

// References count in the record word above the length.
constexpr uint32_t kOneRef = 1u << 10;
constexpr uint32_t kMaxRefs = 0x3FFFFFu;

// The bucket hash: 64-bit murmur from the standard library, folded to 32 bits.
// Header texts share long prefixes and differ in a few digits; this hash
// spreads them evenly and reads eight bytes per step.
inline uint32_t TextHash(std::string_view text) {
  const uint64_t h = std::hash<std::string_view>{}(text);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

inline unsigned char Lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

}  // namespace

TPSTable::TPSTable() {
  Grow(16);
}

TPSTable::~TPSTable() = default;

uint32_t TPSTable::Allocate(size_t bytes) {
  if (kBlockBytes - blockUsed_ < bytes) {
    // The largest record (a header and 1024 bytes) fits a block many times.
    if (blocks_.size() >= kMaxBlocks) throw std::bad_alloc();
    blocks_.push_back(std::make_unique<uint32_t[]>(kBlockBytes / 4));
    blockUsed_ = 0;
  }
  const auto handle = static_cast<uint32_t>((blocks_.size() << 16) | (blockUsed_ / 4));
  blockUsed_ += bytes;
  return handle;
}

void TPSTable::Grow(uint32_t newCapacity) {
  const uint32_t old = capacity_;
  entries_.resize(newCapacity, 0);
  // The new ids, handed out from the top down; ids of the old range not yet
  // handed out are given up (id 0 stays reserved).
  rangeLow_ = old == 0 ? 1 : old;
  nextId_ = newCapacity - 1;
  capacity_ = newCapacity;
  uint32_t bits = 4;
  while ((uint64_t{1} << (bits + 1)) <= newCapacity) ++bits;
  buckets_.assign(size_t{1} << bits, 0);
  mask_ = (1u << bits) - 1;
  for (uint32_t i = 1; i < capacity_; ++i) {
    const uint32_t handle = entries_[i];
    if (handle == 0) continue;
    TRecord* r = At(handle);
    uint32_t& head = buckets_[r->hash & mask_];
    r->next = head;
    head = handle;
  }
}

uint32_t TPSTable::Intern(std::string_view text) {
  if (text.size() > kMaxText) text = text.substr(0, kMaxText);
  const uint32_t hash = TextHash(text);
  std::lock_guard<std::mutex> lock(mutex_);
  return InternLocked(text, hash);
}

void TPSTable::InternMany(std::span<const std::string_view> texts, uint32_t* ids) {
  // Per hold of the lock; other threads wait for at most one batch.
  constexpr size_t kBatch = 4096;
  // How far ahead the bucket (then its first record) is fetched into the
  // cache, so that the look-ups' memory reads overlap instead of queueing.
  constexpr size_t kAhead = 8;
  Reserve(texts.size());
  std::vector<std::string_view> cut(std::min(kBatch, texts.size()));
  std::vector<uint32_t> hashes(cut.size());
  for (size_t first = 0; first < texts.size(); first += kBatch) {
    const size_t n = std::min(kBatch, texts.size() - first);
    for (size_t i = 0; i < n; ++i) {
      cut[i] = texts[first + i].substr(0, kMaxText);
      hashes[i] = TextHash(cut[i]);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(&buckets_[hashes[i + kAhead] & mask_]);
      if (i + kAhead / 2 < n) {
        if (const uint32_t head = buckets_[hashes[i + kAhead / 2] & mask_]) __builtin_prefetch(At(head));
      }
      ids[first + i] = InternLocked(cut[i], hashes[i]);
    }
  }
}

void TPSTable::Reserve(size_t more) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t want = uint64_t{used_} + more + 1;
  uint64_t capacity = capacity_;
  while (capacity < want) capacity *= 2;
  // Only when the free ids would run out: then one growth instead of several.
  if (capacity != capacity_ && FreeIds() < more && capacity <= UINT32_MAX)
    Grow(static_cast<uint32_t>(capacity));
}

uint32_t TPSTable::InternLocked(std::string_view text, uint32_t hash) {
  for (uint32_t handle = buckets_[hash & mask_]; handle != 0;) {
    TRecord* r = At(handle);
    if (r->hash == hash && r->Length() == text.size() && std::memcmp(r->Text(), text.data(), text.size()) == 0) {
      if ((r->word >> 10) < kMaxRefs) r->word += kOneRef;
      return r->id;
    }
    handle = r->next;
  }
  if (FreeIds() == 0) Grow(capacity_ * 2);
  const uint32_t id = nextId_--;
  const uint32_t handle = Allocate((sizeof(TRecord) + text.size() + 1 + 3) & ~size_t{3});
  TRecord* r = At(handle);
  char* copy = reinterpret_cast<char*>(r + 1);
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  r->hash = hash;
  r->id = id;
  r->word = kOneRef | static_cast<uint32_t>(text.size());
  uint32_t& head = buckets_[hash & mask_];
  r->next = head;
  head = handle;
  entries_[id] = handle;
  ++used_;
  return id;
}

uint32_t TPSTable::InternOrNull(std::string_view text) {
  return text == kNullText ? 0 : Intern(text);
}

std::string TPSTable::GetText(uint32_t id) const {
  std::string out;
  GetText(id, out);
  return out;
}

void TPSTable::GetText(uint32_t id, std::string& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const TRecord* r = Record(id))
    out.assign(r->Text(), r->Length());
  else
    out.clear();
}

std::string TPSTable::GetTextOrNull(uint32_t id) const {
  if (id == 0) return std::string(kNullText);
  return GetText(id);
}

const char* TPSTable::TextPointer(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const TRecord* r = Record(id);
  return r ? r->Text() : "";
}

std::string_view TPSTable::TextView(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const TRecord* r = Record(id);
  return r ? std::string_view(r->Text(), r->Length()) : std::string_view();
}

int TPSTable::CompareTexts(uint32_t id1, uint32_t id2) const {
  // Fetch both under the lock; compare after it (texts never move or change).
  std::string_view a, b;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const TRecord* r = Record(id1)) a = {r->Text(), r->Length()};
    if (const TRecord* r = Record(id2)) b = {r->Text(), r->Length()};
  }
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int ca = Lower(static_cast<unsigned char>(a[i]));
    const int cb = Lower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool TPSTable::TextContains(uint32_t id, std::string_view search) const {
  if (search.size() > kMaxText) return false;
  if (search.empty()) return true;
  return ContainsNoCase(TextView(id), search);
}

uint32_t TPSTable::Used() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

uint32_t TPSTable::Capacity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return capacity_;
}

uint32_t TPSTable::BucketCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint32_t>(buckets_.size());
}

uint32_t TPSTable::RefCount(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const TRecord* r = Record(id);
  return r ? r->word >> 10 : 0;
}

uint32_t TPSTable::LongestChain() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t longest = 0;
  for (const uint32_t head : buckets_) {
    uint32_t n = 0;
    for (uint32_t handle = head; handle != 0; handle = At(handle)->next) ++n;
    longest = std::max(longest, n);
  }
  return longest;
}

size_t TPSTable::MemoryBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size() * kBlockBytes + entries_.capacity() * sizeof(uint32_t) +
         buckets_.capacity() * sizeof(uint32_t);
}

}  // namespace quillet
