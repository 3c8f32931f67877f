// THeaderRec: one posted file of a group (all parts of a multi-part post
// merged), its packed part pairs and its flag word; THeaderFlagLock: the one
// lock of the process for the flag words of all records, with the rate limit
// of the header-changed message.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/tick.h"

namespace quillet {

class TMsgReflector;
struct TNzbFile;

// One part of a record: part number and article number. The article number
// is 64-bit, kept as two 32-bit halves so a pair packs into 12 bytes (parts
// dominate the store's memory).
struct TPartPair {
  int32_t part = 0;
  uint32_t articleLow = 0;
  uint32_t articleHigh = 0;

  TPartPair() = default;
  TPartPair(int32_t partNumber, int64_t article) : part(partNumber) { SetArticle(article); }
  int64_t Article() const {
    return static_cast<int64_t>((static_cast<uint64_t>(articleHigh) << 32) | articleLow);
  }
  void SetArticle(int64_t article) {
    const auto bits = static_cast<uint64_t>(article);
    articleLow = static_cast<uint32_t>(bits);
    articleHigh = static_cast<uint32_t>(bits >> 32);
  }
  bool operator==(const TPartPair& o) const { return part == o.part && Article() == o.Article(); }
};
static_assert(sizeof(TPartPair) == 12);

// Flag bits of THeaderRec::flags.
namespace header_flag {
inline constexpr uint32_t OnDisk = 0x1;
inline constexpr uint32_t InQueue = 0x2;
inline constexpr uint32_t Downloading = 0x4;
inline constexpr uint32_t Done = 0x8;
inline constexpr uint32_t ReDownload = 0x10;
inline constexpr uint32_t Error = 0x20;
inline constexpr uint32_t Success = 0x40;
inline constexpr uint32_t Incomplete = 0x80;
inline constexpr uint32_t Deleted = 0x100;
inline constexpr uint32_t History = 0x200;
inline constexpr uint32_t Countable = 0x400;
inline constexpr uint32_t PartZero = 0x800;
inline constexpr uint32_t FromNzb = 0x1000;
inline constexpr uint32_t Finished = 0x4000;
inline constexpr uint32_t PZOrphan = 0x8000;
inline constexpr uint32_t FromDisk = 0x10000;
inline constexpr uint32_t FromServer = 0x20000;
inline constexpr uint32_t FromHistory = 0x40000;
inline constexpr uint32_t FromQueue = 0x80000;
inline constexpr uint32_t DelIncomplete = 0x100000;
// The bits a header file keeps: Error, Success, Deleted, DelIncomplete.
inline constexpr uint32_t kSurvivesFile = 0x100160;
// The origin bits (FromDisk, FromServer, FromHistory, FromQueue).
inline constexpr uint32_t kOrigin = 0xF0000;
}  // namespace header_flag

// One file of a group. Records live in the store's arena until the store is
// destroyed (never while the program runs); lists and queue entries hold
// plain pointers. Everything but the flag word is guarded by the owning
// store's record lock; the flag word only changes through THeaderFlagLock.
struct THeaderRec {
  union {
    TPartPair* many;      // partCount > 1: sorted by part number, ascending
    const TNzbFile* nzb;  // FromNzb: the NZB file record
  } ext{nullptr};
  int64_t size = 0;   // sum of the overview byte counts, or from the file
  int64_t date = -1;  // seconds since 1970 UTC; -1 when not parsable
  TPartPair one;      // the pair itself while partCount <= 1
  std::atomic<uint32_t> flags{0};
  uint32_t subject = 0;   // string-table id of the base subject
  uint32_t author = 0;    // string-table id of the from field
  int32_t partTotal = 0;  // parts the subject announces; 0 without a counter
  int32_t dupIndex = 0;   // 0 for the first record of a file, 1, 2... for repeats
  int32_t partCount = 0;  // pairs held (segments for FromNzb)
  uint32_t keyHash = 0;   // hash of the record key, kept for rehashing

  THeaderRec() = default;
  THeaderRec(const THeaderRec&) = delete;
  THeaderRec& operator=(const THeaderRec&) = delete;

  uint32_t Flags() const { return flags.load(std::memory_order_acquire); }
  bool IsNzb() const { return (Flags() & header_flag::FromNzb) != 0; }
  // The held pairs (none for FromNzb records). Caller holds the record lock.
  const TPartPair* Pairs() const {
    if (IsNzb()) return nullptr;
    return partCount > 1 ? ext.many : &one;
  }
  int32_t PairCount() const { return IsNzb() ? 0 : partCount; }
  // Article number of the first pair; -1 without pairs.
  int64_t FirstArticle() const { return PairCount() > 0 ? Pairs()[0].Article() : -1; }
};

// Whether any bit of the mask is set.
inline bool TestFlags(const THeaderRec& rec, uint32_t mask) {
  return (rec.Flags() & mask) != 0;
}
// Whether (flags AND mask) == value.
inline bool TestFlagsEqual(const THeaderRec& rec, uint32_t mask, uint32_t value) {
  return (rec.Flags() & mask) == value;
}
// The Status column text, by the first rule that matches.
std::string_view StatusText(const THeaderRec& rec);
// Image index in the chooser: 3 InQueue, 2 Incomplete, else -1.
int ImageIndex(const THeaderRec& rec);
// Parts held not counting a part 0 (a description, not a piece of the file).
int32_t HeldPartCount(const THeaderRec& rec);

// Receives a record whose flags changed, or nullptr for "many records
// changed, refresh every row".
using THeaderChangedPoster = std::function<void(const THeaderRec* record)>;

// The value of UM_HEADER_CHANGED. `record` names the record whose flags
// changed, for comparison with the rows a list shows; null when many changed
// (refresh every row). A receiver never reads through it: the record may be
// gone by the time the message arrives.
struct THeaderChange {
  const THeaderRec* record = nullptr;
};

// Posts UM_HEADER_CHANGED with a THeaderChange through the reflector.
THeaderChangedPoster PostThroughReflector(TMsgReflector& reflector);

// The process-wide guard of all flag words. Created at start-up and handed to
// every store and queue; tests build their own. Flag words are atomic, so
// readers never wait; a change that posts takes the lock for the rate limit,
// which may be taken while a record lock or a queue lock is held, never the
// other way round. The message itself is posted after the lock is released.
class THeaderFlagLock {
 public:
  // At most this many record messages per second; then one for many records.
  static constexpr uint32_t kMessagesPerSecond = 100;

  explicit THeaderFlagLock(THeaderChangedPoster poster = nullptr, TTickClock clock = {});
  THeaderFlagLock(const THeaderFlagLock&) = delete;
  THeaderFlagLock& operator=(const THeaderFlagLock&) = delete;

  // flags |= mask; "changed" (and posted) when none of the mask's bits was set.
  bool SetFlags(THeaderRec& rec, uint32_t mask);
  // flags &= ~mask; "changed" (and posted) when any of the mask's bits was set.
  bool ClearFlags(THeaderRec& rec, uint32_t mask);
  // Sets and clears in one step; posts once when the word changed.
  bool UpdateFlags(THeaderRec& rec, uint32_t set, uint32_t clear);

  bool TestFlags(const THeaderRec& rec, uint32_t mask) const { return quillet::TestFlags(rec, mask); }
  bool TestFlagsEqual(const THeaderRec& rec, uint32_t mask, uint32_t value) const {
    return quillet::TestFlagsEqual(rec, mask, value);
  }

  // Counts one change against the rate limit and posts what it allows.
  void NotifyChanged(const THeaderRec& rec);

 private:
  std::mutex mutex_;
  THeaderChangedPoster poster_;
  TTickClock clock_;
  uint32_t second_ = 0xFFFFFFFFu;
  uint32_t counter_ = 0;
  bool suppressed_ = false;
};

}  // namespace quillet
