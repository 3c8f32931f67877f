// The process-wide string table: subjects, authors, file names, directories
// and error texts are held as 32-bit ids so that millions of header records
// share them. Id 0 means "no text"; ids are never written to files. Texts are
// never removed, and a stored text never moves, so a pointer to it stays valid
// as long as the table lives. One instance is created at start-up and handed
// to its users; every operation is thread-safe.
//
// Look-ups are one hash (eight bytes per step), one short chain (about one
// bucket per entry; each record keeps the full hash, so texts are compared
// only on a hash match) and no allocation. The table doubles when it is full.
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
      return r ? std::string_view(r->Text(), r->length) : std::string_view();
    }

   private:
    const TPSTable& table_;
    std::lock_guard<std::mutex> lock_;
  };

  // Statistics.
  uint32_t Used() const;
  uint32_t Capacity() const;
  uint32_t BucketCount() const;
  // References handed out for the id (saturates at 2^24 - 1).
  uint32_t RefCount(uint32_t id) const;
  // Longest bucket chain (walks the table; for tests and benchmarks).
  uint32_t LongestChain() const;

 private:
  // One stored text: its header and the text right after it, in the arena.
  // The chain runs through the records themselves, so a look-up touches the
  // bucket and the record, and nothing else.
  struct TRecord {
    TRecord* next;  // hash chain
    uint32_t hash;
    uint32_t id;
    uint32_t flags;  // bits 8..31: references (bit 0, "free", is never set on a record)
    uint32_t length;
    const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
  };
  class TArena;

  void Grow(uint32_t newCapacity);
  uint32_t InternLocked(std::string_view text, uint32_t hash);
  const TRecord* Record(uint32_t id) const { return id < capacity_ ? entries_[id] : nullptr; }

  mutable std::mutex mutex_;
  std::vector<TRecord*> entries_;   // by id; nullptr while free (and for id 0)
  std::vector<uint32_t> freeList_;  // free ids, the next one to hand out last
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
  uint32_t mask_ = 0;
  std::vector<TRecord*> buckets_;
  std::unique_ptr<TArena> arena_;
};

}  // namespace quillet
