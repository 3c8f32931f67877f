// The process-wide string table: subjects, authors, file names, directories
// and error texts are held as 32-bit ids so that millions of header records
// share them. Id 0 means "no text"; ids are never written to files. Texts are
// never removed, and a stored text never moves, so a pointer to it stays valid
// as long as the table lives. One instance is created at start-up and handed
// to its users; every operation is thread-safe.
//
// Look-ups are one hash (eight bytes per step), one short chain (about one
// bucket per two entries; each record keeps the full hash, so texts are
// compared only on a hash match) and no allocation. The table doubles when
// it is full.
//
// Memory: a text costs its bytes, a zero, a 16-byte header and padding to
// four bytes in the arena, plus four bytes per id and two per bucket. Chains
// and buckets hold 32-bit arena handles (a block number and a word offset in
// the block) instead of pointers, and the ids still to hand out are a range,
// not a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class TPSTable {
 public:
  // Longest text kept; longer texts are cut to their first kMaxText bytes.
  static constexpr size_t kMaxText = 1023;
  // The text that stands for id 0 in files.
  static constexpr std::string_view kNullText = "(NULL)";

  TPSTable();
  TPSTable(const TPSTable&) = delete;
  TPSTable& operator=(const TPSTable&) = delete;
  ~TPSTable();

  // The id of the text (cut to kMaxText first), added when new. Every call
  // adds a reference. Case matters.
  uint32_t Intern(std::string_view text);
  // Intern of each text, ids[i] for texts[i]; one growth of the table for
  // all of them and look-ups whose memory reads overlap: several times
  // faster than one Intern per text for a large batch of new texts.
  void InternMany(std::span<const std::string_view> texts, uint32_t* ids);
  // Room for `more` new texts without growing the table step by step.
  void Reserve(size_t more);
  // "(NULL)" gives 0; anything else as Intern.
  uint32_t InternOrNull(std::string_view text);

  // The text of the id; id 0 (and an id never handed out) gives "".
  std::string GetText(uint32_t id) const;
  void GetText(uint32_t id, std::string& out) const;
  // As GetText, but id 0 gives "(NULL)".
  std::string GetTextOrNull(uint32_t id) const;
  // The stored zero-terminated text itself, valid while the table lives;
  // "" for id 0 and unknown ids.
  const char* TextPointer(uint32_t id) const;
  std::string_view TextView(uint32_t id) const;

  // Compares two texts without regard to (ASCII) case: negative, 0, positive.
  int CompareTexts(uint32_t id1, uint32_t id2) const;
  // Whether the lower-cased text contains the lower-cased search text; a
  // search text longer than kMaxText never matches.
  bool TextContains(uint32_t id, std::string_view search) const;

  // Reads many texts with one hold of the table lock, for scans over many
  // records. While a reader lives, no other call of this table may be made
  // on its thread, and other threads wait to add texts: keep it short-lived
  // (a few thousand look-ups).
  class TReader {
   public:
    explicit TReader(const TPSTable& table) : table_(table), lock_(table.mutex_) {}
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;
    // As TPSTable::TextView.
    std::string_view TextView(uint32_t id) const {
      const TRecord* r = table_.Record(id);
      return r ? std::string_view(r->Text(), r->Length()) : std::string_view();
    }

   private:
    const TPSTable& table_;
    std::lock_guard<std::mutex> lock_;
  };

  // Statistics.
  uint32_t Used() const;
  uint32_t Capacity() const;
  uint32_t BucketCount() const;
  // References handed out for the id (saturates at 2^22 - 1).
  uint32_t RefCount(uint32_t id) const;
  // Longest bucket chain (walks the table; for tests and benchmarks).
  uint32_t LongestChain() const;
  // Bytes taken from the system for texts, ids and buckets.
  size_t MemoryBytes() const;

 private:
  // One stored text: its header and the text right after it, in the arena.
  // The chain runs through the records themselves, so a look-up touches the
  // bucket and the record, and nothing else.
  struct TRecord {
    uint32_t next;  // arena handle of the next record in the chain; 0 ends it
    uint32_t hash;
    uint32_t id;
    uint32_t word;  // bits 0..9: the length; bits 10..31: references
    const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
    uint32_t Length() const { return word & kLengthMask; }
  };
  static constexpr uint32_t kLengthMask = 0x3FF;
  static_assert(kMaxText <= kLengthMask);
  // Arena blocks: 256 KB, so a handle's low 16 bits address a block's 4-byte
  // words and its high 16 bits the block (plus one, so that 0 is no handle):
  // up to 65535 blocks, 16 GB of texts.
  static constexpr size_t kBlockBytes = 256 * 1024;
  static constexpr size_t kMaxBlocks = 0xFFFF;

  const TRecord* At(uint32_t handle) const {
    return reinterpret_cast<const TRecord*>(blocks_[(handle >> 16) - 1].get() + (handle & 0xFFFFu));
  }
  TRecord* At(uint32_t handle) {
    return reinterpret_cast<TRecord*>(blocks_[(handle >> 16) - 1].get() + (handle & 0xFFFFu));
  }
  const TRecord* Record(uint32_t id) const {
    if (id >= capacity_) return nullptr;
    const uint32_t handle = entries_[id];
    return handle != 0 ? At(handle) : nullptr;
  }
  // Room for a record of `bytes` (a multiple of 4) in the arena: its handle.
  uint32_t Allocate(size_t bytes);

  void Grow(uint32_t newCapacity);
  uint32_t InternLocked(std::string_view text, uint32_t hash);
  // Ids not yet handed out: nextId_ down to rangeLow_ (none when nextId_ <
  // rangeLow_).
  uint32_t FreeIds() const { return nextId_ + 1 - rangeLow_; }

  mutable std::mutex mutex_;
  std::vector<uint32_t> entries_;  // arena handle by id; 0 while free (and for id 0)
  // Each growth adds the ids from the old capacity up and hands them out
  // from the top of that range down.
  uint32_t nextId_ = 0;
  uint32_t rangeLow_ = 1;
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
  uint32_t mask_ = 0;
  std::vector<uint32_t> buckets_;  // arena handle of each chain's first record
  // The arena: blocks never move or go before the table, so a text pointer
  // stays valid while the id and bucket arrays grow.
  std::vector<std::unique_ptr<uint32_t[]>> blocks_;
  size_t blockUsed_ = kBlockBytes;  // bytes used in the last block
};

}  // namespace quillet
