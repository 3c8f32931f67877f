// Memory of one header store: records come from chunks and are never freed
// while the store lives; part arrays come from size classes (2, 3, 4, 6, 8,
// 12, ... pairs) carved from large blocks, and an array given back goes onto
// its class's free list for the next record that grows into that size. No
// lock: the store's record lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "store/header_rec.h"

namespace quillet {

class THeaderRecPool {
 public:
  THeaderRecPool();
  THeaderRecPool(const THeaderRecPool&) = delete;
  THeaderRecPool& operator=(const THeaderRecPool&) = delete;
  ~THeaderRecPool();

  // A new, default-initialised record; its index is RecordsCreated() - 1.
  THeaderRec* NewRecord();
  // The record of an index NewRecord handed out.
  THeaderRec* RecordAt(uint32_t index) const {
    return &recordChunks_[index / kRecordsPerChunk][index % kRecordsPerChunk];
  }

  // Room for the pairs of a record holding `count` pairs (count >= 2): the
  // array's capacity is Capacity(count), so a record's array is found again
  // from its partCount alone.
  TPartPair* AllocPairs(int32_t count);
  void FreePairs(TPartPair* pairs, int32_t count);
  static int32_t Capacity(int32_t count);

  // Bytes taken from the system for records and part arrays.
  std::size_t BytesReserved() const { return bytesReserved_; }
  std::size_t RecordsCreated() const { return recordsCreated_; }

 private:
  static int ClassOf(int32_t count);
  // Pairs an array of the class holds: 2, 3, 4, 6, 8, 12, ...
  static int64_t ClassCapacity(int cls);
  static std::size_t ClassBytes(int cls);

  static constexpr std::size_t kRecordsPerChunk = 1024;
  static constexpr std::size_t kBlockBytes = 256 * 1024;

  std::vector<std::unique_ptr<THeaderRec[]>> recordChunks_;
  std::size_t recordsUsedInChunk_ = kRecordsPerChunk;
  std::size_t recordsCreated_ = 0;

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* bump_ = nullptr;
  std::size_t bumpLeft_ = 0;
  std::vector<void*> freeLists_;  // one head per class; next pointer in the array's first bytes
  std::size_t bytesReserved_ = 0;
};

}  // namespace quillet
