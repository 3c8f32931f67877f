#include "store/header_rec_pool.h"

#include <bit>
#include <cstring>

namespace quillet {

namespace {
// Classes hold 2, 3, 4, 6, 8, 12, 16, ... pairs: every power of two and one
// and a half times it, so a grown array wastes at most a third.
constexpr int kClassCount = 64;
}  // namespace

THeaderRecPool::THeaderRecPool() : freeLists_(kClassCount, nullptr) {}
THeaderRecPool::~THeaderRecPool() = default;

THeaderRec* THeaderRecPool::NewRecord() {
  if (recordsUsedInChunk_ == kRecordsPerChunk) {
    recordChunks_.push_back(std::make_unique<THeaderRec[]>(kRecordsPerChunk));
    bytesReserved_ += kRecordsPerChunk * sizeof(THeaderRec);
    recordsUsedInChunk_ = 0;
  }
  ++recordsCreated_;
  return &recordChunks_.back()[recordsUsedInChunk_++];
}

int THeaderRecPool::ClassOf(int32_t count) {
  if (count <= 2) return 0;
  const int b = std::bit_width(static_cast<uint32_t>(count - 1));  // 2^(b-1) < count <= 2^b
  if (static_cast<int64_t>(count) <= 3 * (int64_t{1} << (b - 2))) return 2 * (b - 2) + 1;
  return 2 * (b - 1);
}

int64_t THeaderRecPool::ClassCapacity(int cls) {
  return (cls % 2 == 0) ? (int64_t{1} << (cls / 2 + 1)) : 3 * (int64_t{1} << ((cls - 1) / 2));
}

int32_t THeaderRecPool::Capacity(int32_t count) {
  const int64_t cap = ClassCapacity(ClassOf(count));
  return cap > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cap);
}

std::size_t THeaderRecPool::ClassBytes(int cls) {
  // Rounded to 8 bytes so a free array can hold the free-list link.
  return (static_cast<std::size_t>(ClassCapacity(cls)) * sizeof(TPartPair) + 7) & ~std::size_t{7};
}

TPartPair* THeaderRecPool::AllocPairs(int32_t count) {
  const int cls = ClassOf(count);
  if (void* head = freeLists_[cls]) {
    void* next = nullptr;
    std::memcpy(&next, head, sizeof next);
    freeLists_[cls] = next;
    return static_cast<TPartPair*>(head);
  }
  const std::size_t bytes = ClassBytes(cls);
  if (bytes > bumpLeft_) {
    const std::size_t blockBytes = bytes > kBlockBytes ? bytes : kBlockBytes;
    blocks_.push_back(std::make_unique<std::byte[]>(blockBytes));
    bytesReserved_ += blockBytes;
    // What is left of the old block stays unused; blocks are large enough
    // that this is a small share.
    bump_ = blocks_.back().get();
    bumpLeft_ = blockBytes;
  }
  std::byte* p = bump_;
  bump_ += bytes;
  bumpLeft_ -= bytes;
  return reinterpret_cast<TPartPair*>(p);
}

void THeaderRecPool::FreePairs(TPartPair* pairs, int32_t count) {
  if (pairs == nullptr) return;
  const int cls = ClassOf(count);
  void* next = freeLists_[cls];
  std::memcpy(static_cast<void*>(pairs), &next, sizeof next);
  freeLists_[cls] = pairs;
}

}  // namespace quillet
