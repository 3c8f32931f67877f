#include "common/ps_table.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "common/string_hash.h"

namespace quillet {

namespace {

constexpr uint32_t kFree = 1u;
constexpr uint32_t kOneRef = 256u;
constexpr uint32_t kMaxRefs = 0xFFFFFFu;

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

// Texts live in large blocks that are never moved or freed before the table,
// so a text pointer stays valid while entry records move on growth.
class TPSTable::TArena {
 public:
  const char* Copy(std::string_view text) {
    const size_t need = text.size() + 1;
    if (left_ < need) {
      const size_t size = std::max(kBlock, need);
      blocks_.push_back(std::make_unique<char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
    }
    char* p = next_;
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    next_ += need;
    left_ -= need;
    return p;
  }

 private:
  static constexpr size_t kBlock = 256 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

TPSTable::TPSTable() : arena_(std::make_unique<TArena>()) {
  Grow(16);
}

TPSTable::~TPSTable() = default;

void TPSTable::Grow(uint32_t newCapacity) {
  uint32_t old = capacity_;
  entries_.resize(newCapacity);
  freeList_ = 0;
  if (old == 0) {
    entries_[0] = TEntry{nullptr, 0, 0, 0, 0};  // id 0 stays reserved
    old = 1;
  }
  for (uint32_t i = old; i < newCapacity; ++i) {
    entries_[i] = TEntry{nullptr, freeList_, kFree, 0, 0};
    freeList_ = i;
  }
  capacity_ = newCapacity;
  uint32_t bits = 4;
  while ((uint64_t{1} << (bits + 1)) <= newCapacity) ++bits;
  bits_ = bits;
  buckets_.assign(size_t{1} << bits, 0);
  mask_ = (1u << bits) - 1;
  for (uint32_t i = 1; i < capacity_; ++i) {
    TEntry& e = entries_[i];
    if (e.flags & kFree) continue;
    uint32_t& head = buckets_[e.hash & mask_];
    e.next = head;
    head = i;
  }
}

uint32_t TPSTable::Intern(std::string_view text) {
  if (text.size() > kMaxText) text = text.substr(0, kMaxText);
  const uint32_t hash = TextHash(text);
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint32_t i = buckets_[hash & mask_]; i != 0; i = entries_[i].next) {
    TEntry& e = entries_[i];
    if (e.hash == hash && e.length == text.size() && std::memcmp(e.text, text.data(), text.size()) == 0) {
      if ((e.flags >> 8) < kMaxRefs) e.flags += kOneRef;
      return i;
    }
  }
  if (freeList_ == 0) Grow(capacity_ * 2);
  const uint32_t id = freeList_;
  TEntry& e = entries_[id];
  freeList_ = e.next;
  e.text = arena_->Copy(text);
  e.flags = kOneRef;
  e.hash = hash;
  e.length = static_cast<uint32_t>(text.size());
  uint32_t& head = buckets_[hash & mask_];
  e.next = head;
  head = id;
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
  if (Valid(id))
    out.assign(entries_[id].text, entries_[id].length);
  else
    out.clear();
}

std::string TPSTable::GetTextOrNull(uint32_t id) const {
  if (id == 0) return std::string(kNullText);
  return GetText(id);
}

const char* TPSTable::TextPointer(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Valid(id) ? entries_[id].text : "";
}

std::string_view TPSTable::TextView(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Valid(id)) return {};
  return {entries_[id].text, entries_[id].length};
}

int TPSTable::CompareTexts(uint32_t id1, uint32_t id2) const {
  // Fetch both under the lock; compare after it (texts never move or change).
  std::string_view a, b;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Valid(id1)) a = {entries_[id1].text, entries_[id1].length};
    if (Valid(id2)) b = {entries_[id2].text, entries_[id2].length};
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
  std::string_view text = TextView(id);
  auto eq = [](char x, char y) {
    return Lower(static_cast<unsigned char>(x)) == Lower(static_cast<unsigned char>(y));
  };
  return std::search(text.begin(), text.end(), search.begin(), search.end(), eq) != text.end();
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
  return Valid(id) ? entries_[id].flags >> 8 : 0;
}

uint32_t TPSTable::LongestChain() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t longest = 0;
  for (uint32_t head : buckets_) {
    uint32_t n = 0;
    for (uint32_t i = head; i != 0; i = entries_[i].next) ++n;
    longest = std::max(longest, n);
  }
  return longest;
}

}  // namespace quillet
