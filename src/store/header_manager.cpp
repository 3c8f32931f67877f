/*
 * Implements one group's header store: overview lines are parsed into a record key whose strings
 * are interned, then looked up under the record lock in an open-addressed hash of pool indices. A
 * new record is added to the pool, the hash and the flat array, and each part goes into the
 * record's pair list, kept sorted by part number, with its completeness flags recomputed. Removal
 * never unlinks: it marks pool indices in a bit set and rebuilds the hash. Counters and the loaded
 * range change under the record lock, while the group-changed hook always runs outside it.
 */
#include "store/header_manager.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/int_hash.h"
#include "common/ps_table.h"
#include "store/article_date.h"
#include "store/header_file.h"
#include "store/multipart.h"
#include "store/overview.h"

namespace quillet {

uint32_t TRecordKey::Hash() const {
  // A multiply-xorshift mix of the five values: it only spreads records over
  // buckets (nothing stored depends on it) and costs a few cycles where a
  // byte-wise hash of the key costs a serial chain of 24 table look-ups.
  uint64_t h = (static_cast<uint64_t>(subject) << 32 | author) * 0x9E3779B97F4A7C15ull;
  // Part total and duplicate index share a second 64-bit word and the article a third; the closing
  // shifts fold the high bits into the 32 that are returned.
  h ^= (static_cast<uint64_t>(static_cast<uint32_t>(partTotal)) << 32 | static_cast<uint32_t>(dupIndex)) *
       0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<uint64_t>(article) * 0x165667B19E3779F9ull;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 29;
  return static_cast<uint32_t>(h);
}

THeaderManager::THeaderManager(TPSTable& strings, THeaderFlagLock& flagLock, TNewsGroup* group,
                               int bucketBits)
    : strings_(strings), flagLock_(flagLock), group_(group) {
  // Every slot starts at 0 (free). Probe loops end only because growth keeps at most three in four
  // slots taken, so a free slot always exists.
  slots_.assign(std::size_t{1} << bucketBits, 0);
}

THeaderManager::~THeaderManager() = default;

void THeaderManager::SetPath(std::string path) {
  TLock lock(recordMutex_);
  path_ = std::move(path);
}

std::string THeaderManager::Path() const {
  TLock lock(recordMutex_);
  return path_;
}

void THeaderManager::SetGroupChangedHook(std::function<void()> hook) {
  TLock lock(recordMutex_);
  groupChanged_ = std::move(hook);
}

void THeaderManager::SetLoaded(bool loaded) {
  TLock lock(recordMutex_);
  loaded_ = loaded ? 1 : 0;
}

void THeaderManager::NotifyGroupChanged() {
  std::function<void()> hook;
  {
    TLock lock(recordMutex_);
    hook = groupChanged_;
  }
  if (hook) hook();
}

bool THeaderManager::CountLineLocked() {
  // Resets only after the counter passes 1000, so the first true comes on the 1001st call and
  // every 1001 calls after that.
  if (++addCounter_ > kGroupChangedEvery) {
    addCounter_ = 0;
    return true;
  }
  return false;
}

void THeaderManager::NoteArticleLocked(int64_t article) {
  // -1 means no article noted yet, so the first article sets both ends.
  if (loadedLow_ < 0 || article < loadedLow_) loadedLow_ = article;
  if (loadedHigh_ < 0 || article > loadedHigh_) loadedHigh_ = article;
}

// ---- Records ------------------------------------------------------------------

THeaderRec* THeaderManager::FindRecord(const TLock&, const TRecordKey& key) const {
  return FindRecordLocked(key);
}

THeaderRec* THeaderManager::FindRecordLocked(const TRecordKey& key) const {
  const uint32_t hash = key.Hash();
  // Linear probing stops at the first free slot, so a record can be found only while nothing
  // between its home slot and its own slot has been freed; this is why removals rebuild the whole
  // table.
  for (std::size_t slot = HomeSlot(hash); slots_[slot] != 0; slot = NextSlot(slot)) {
    THeaderRec* rec = pool_.RecordAt(slots_[slot] - 1);
    // NZB records hold no pairs of their own; parts never join them.
    if (rec->keyHash != hash || rec->IsNzb()) continue;
    // Multi-part keys match on all four fields. A single-part key matches on the hash and the
    // first article alone.
    if (key.article == 0) {
      if (rec->subject == key.subject && rec->author == key.author && rec->partTotal == key.partTotal &&
          rec->dupIndex == key.dupIndex) {
        return rec;
      }
    } else if (rec->FirstArticle() == key.article) {
      return rec;
    }
  }
  return nullptr;
}

THeaderRec* THeaderManager::NewRecordLocked(const TRecordKey& key) {
  // Grows before inserting. With 65536 slots, the 49153rd record gives 4*49153 = 196612 > 196608,
  // so the table doubles to 131072.
  if (4 * (slotsUsed_ + 1) > 3 * slots_.size()) RebuildHashLocked(2 * slots_.size());
  THeaderRec* rec = pool_.NewRecord();
  rec->subject = key.subject;
  rec->author = key.author;
  rec->partTotal = key.partTotal;
  rec->dupIndex = key.dupIndex;
  rec->keyHash = key.Hash();
  std::size_t slot = HomeSlot(rec->keyHash);
  while (slots_[slot] != 0) slot = NextSlot(slot);
  slots_[slot] = static_cast<uint32_t>(pool_.RecordsCreated());  // its index plus one
  ++slotsUsed_;
  recordCount_ += 1;
  flat_.push_back(rec);
  return rec;
}

void THeaderManager::ReserveRecordsLocked(std::size_t n) {
  const std::size_t total = slotsUsed_ + n;
  // Room for them all at three in four slots taken, made at once.
  if (4 * total > 3 * slots_.size()) RebuildHashLocked(total + total / 3 + 1);
  flat_.reserve(flat_.size() + n);
}

void THeaderManager::RebuildHashLocked(std::size_t slots) {
  std::vector<uint32_t> fresh(slots, 0);
  slots_.swap(fresh);
  // Frees the old table before reinserting, so the two never coexist for longer than the swap.
  fresh = {};
  slotsUsed_ = 0;
  const auto created = static_cast<uint32_t>(pool_.RecordsCreated());
  for (uint32_t index = 0; index < created; ++index) {
    if (TakenOut(index)) continue;
    std::size_t slot = HomeSlot(pool_.RecordAt(index)->keyHash);
    while (slots_[slot] != 0) slot = NextSlot(slot);
    slots_[slot] = index + 1;
    ++slotsUsed_;
  }
}

void THeaderManager::InsertPairLocked(THeaderRec& rec, const TPartPair& pair) {
  const int32_t n = rec.partCount;
  // A record's only pair lives inline in rec.one; two or more live in a pool array at
  // rec.ext.many.
  if (n == 0) {
    rec.one = pair;
    rec.partCount = 1;
    return;
  }
  TPartPair* src = n == 1 ? &rec.one : rec.ext.many;
  // Before the first pair with a greater part number; parts mostly arrive in
  // order, so try the end first.
  std::size_t pos = static_cast<std::size_t>(n);
  if (src[n - 1].part > pair.part) {
    pos = static_cast<std::size_t>(
        std::upper_bound(src, src + n, pair.part, [](int32_t p, const TPartPair& e) { return p < e.part; }) -
        src);
  }
  const auto count = static_cast<std::size_t>(n);
  // A new array is needed when leaving the inline slot or when n+1 needs a larger pool capacity
  // class; otherwise the pairs shift in place within the existing capacity.
  if (n == 1 || THeaderRecPool::Capacity(n + 1) != THeaderRecPool::Capacity(n)) {
    TPartPair* dst = pool_.AllocPairs(n + 1);
    std::memcpy(static_cast<void*>(dst), src, pos * sizeof(TPartPair));
    dst[pos] = pair;
    std::memcpy(static_cast<void*>(dst + pos + 1), src + pos, (count - pos) * sizeof(TPartPair));
    // The inline slot is not pool memory, so only an array is returned to the pool.
    if (n > 1) pool_.FreePairs(src, n);
    rec.ext.many = dst;
  } else {
    std::memmove(static_cast<void*>(src + pos + 1), src + pos, (count - pos) * sizeof(TPartPair));
    src[pos] = pair;
  }
  rec.partCount = n + 1;
}

void THeaderManager::SetPairsLocked(THeaderRec& rec, std::span<const TPartPair> pairs) {
  const auto n = static_cast<int32_t>(pairs.size());
  // An empty list leaves the record untouched.
  if (n == 0) return;
  TPartPair* dst = n == 1 ? &rec.one : pool_.AllocPairs(n);
  std::memcpy(static_cast<void*>(dst), pairs.data(), pairs.size() * sizeof(TPartPair));
  // Same order as adding one by one: by part number, equal parts in arrival
  // order. Files this program wrote are sorted already.
  const auto byPart = [](const TPartPair& a, const TPartPair& b) { return a.part < b.part; };
  if (!std::is_sorted(dst, dst + n, byPart)) std::stable_sort(dst, dst + n, byPart);
  if (n > 1) rec.ext.many = dst;
  rec.partCount = n;
}

void THeaderManager::CompletenessFlags(const THeaderRec& rec, uint32_t base, uint32_t& set, uint32_t& clear) {
  using namespace header_flag;
  const bool partZero = ((base | set) & PartZero) != 0;
  // Part zero does not count towards the total. Example: total 3 and four pairs including part 0
  // gives held 3, so the record is complete.
  const int64_t held = int64_t{rec.partCount} - (partZero ? 1 : 0);
  if (held >= rec.partTotal) {
    clear |= Incomplete | PZOrphan;
  } else if (partZero && rec.partTotal == 1) {
    clear |= Incomplete;
    set |= PZOrphan;
  } else {
    set |= Incomplete;
    clear |= PZOrphan;
  }
}

void THeaderManager::AddPairLocked(THeaderRec& rec, int32_t part, int64_t article, int64_t bytes,
                                   uint32_t extraSet, bool fresh) {
  InsertPairLocked(rec, TPartPair(part, article));
  // Byte counts come from the server: a sum past the largest size stays there.
  if (__builtin_add_overflow(rec.size, bytes, &rec.size)) rec.size = bytes > 0 ? INT64_MAX : INT64_MIN;
  partsHeld_ += 1;
  // PartZero is set only when the subject gave a part total.
  uint32_t set = extraSet | ((part == 0 && rec.partTotal > 0) ? header_flag::PartZero : 0);
  uint32_t clear = 0;
  const uint32_t base = rec.Flags();
  CompletenessFlags(rec, base, set, clear);
  if (fresh) {
    // Nobody else can reach a record before the lock that created it is
    // released, so its flags are set directly and nobody is told.
    rec.flags.store((base | set) & ~clear, std::memory_order_release);
  } else {
    flagLock_.UpdateFlags(rec, set, clear);
  }
}

void THeaderManager::AddPart(const TLock&, THeaderRec& rec, int32_t part, int64_t article, int64_t bytes) {
  AddPairLocked(rec, part, article, bytes, 0, false);
}

THeaderRec* THeaderManager::AddOverviewLine(std::string_view line) {
  TOverviewLine ov;
  if (!ParseOverviewLine(line, ov)) return nullptr;
  TSubjectBuffer buffer;
  TSubjectParts subject;
  ParseSubject(ov.subject, buffer, subject);
  // Interned outside the record lock: the string table has its own. Held
  // as the header file writes them, so two records that would read back as
  // one are one already.
  std::string subjectScratch, authorScratch;
  TRecordKey key;
  key.subject = strings_.Intern(HeaderFileText(subject.base, subjectScratch));
  key.author = strings_.Intern(HeaderFileText(ov.from, authorScratch));
  key.partTotal = subject.total;
  // Every part of a multi-part post shares article 0 in the key, so all its parts reach the same
  // record.
  key.article = subject.total <= 1 ? ov.article : 0;

  THeaderRec* rec = nullptr;
  bool notify = false;
  {
    TLock lock(recordMutex_);
    // The line joins a record only when no duplicate set exists or InsertIfAbsent returns false.
    // The range note and the line count still run in every case.
    if (duplicates_ == nullptr || !duplicates_->InsertIfAbsent(static_cast<uint64_t>(ov.article))) {
      for (;;) {
        rec = FindRecordLocked(key);
        // A record that already holds this part number belongs to an earlier post. Example: a
        // second "2 of 5" with the same subject and author moves on to dupIndex 1.
        if (rec == nullptr || !HoldsPart(*rec, subject.part)) break;
        ++key.dupIndex;
      }
      const bool fresh = rec == nullptr;
      if (fresh) {
        rec = NewRecordLocked(key);
        // The date is taken from the first part seen; later parts leave it unchanged.
        rec->date = ParseArticleDate(ov.date);
      }
      AddPairLocked(*rec, subject.part, ov.article, ov.bytes,
                    header_flag::FromServer | (fresh ? header_flag::Countable : 0), fresh);
    }
    NoteArticleLocked(ov.article);
    notify = CountLineLocked();
  }
  // The hook is read under the lock but called after it is released.
  if (notify) NotifyGroupChanged();
  return rec;
}

THeaderRec* THeaderManager::AddNzbHeader(const TNzbFile* file, const TNzbHeaderInfo& info, int64_t article) {
  TRecordKey key;
  key.subject = info.subject;
  key.author = info.poster;
  key.partTotal = info.segments;
  key.article = info.segments <= 1 ? article : 0;
  const uint32_t hash = key.Hash();
  TLock lock(recordMutex_);
  for (std::size_t slot = HomeSlot(hash); slots_[slot] != 0; slot = NextSlot(slot)) {
    THeaderRec* rec = pool_.RecordAt(slots_[slot] - 1);
    // Only NZB records match, and only at dupIndex 0 with the same stored article, so an overview
    // record with an equal key is never reused here.
    if (rec->IsNzb() && rec->keyHash == hash && rec->subject == key.subject && rec->author == key.author &&
        rec->partTotal == key.partTotal && rec->dupIndex == 0 && rec->one.Article() == key.article) {
      return rec;
    }
  }
  THeaderRec* rec = NewRecordLocked(key);
  rec->one = TPartPair(0, key.article);  // the key's article number; an NZB record holds no pairs
  rec->ext.nzb = file;
  // For an NZB record, partCount holds the segment count and not a number of stored pairs.
  rec->partCount = info.segments;
  rec->date = info.date;
  rec->size = info.bytes;
  // Replaces every flag rather than adding to them; the record is not reachable until the lock is
  // released.
  rec->flags.store(header_flag::FromNzb, std::memory_order_release);
  return rec;
}

// ---- Range and duplicates -------------------------------------------------------

void THeaderManager::DeleteOutsideRange(int64_t low, int64_t high) {
  const auto outside = [&](const THeaderRec& rec) {
    if (high == -1) return true;
    if (rec.IsNzb()) return false;
    int64_t smallest = -1, largest = -1;
    ArticleRange(rec, smallest, largest);
    // A record is outside if any of its parts falls below low or above high.
    return smallest < low || largest > high;
  };
  TLock lock(recordMutex_);
  // Taken out in the pool's bit set, then the record hash is made again
  // without them.
  const auto created = static_cast<uint32_t>(pool_.RecordsCreated());
  // The bit set grows to cover every pool index; bits already set stay set.
  takenOut_.resize((created + 63) / 64, 0);
  bool any = false;
  for (uint32_t index = 0; index < created; ++index) {
    if (TakenOut(index)) continue;
    const THeaderRec* rec = pool_.RecordAt(index);
    if (!outside(*rec)) continue;
    takenOut_[index / 64] |= uint64_t{1} << (index % 64);
    recordCount_ += -1;
    partsHeld_ += -int64_t{rec->PairCount()};
    any = true;
  }
  // Rebuilds at the same size, since the occupancy has only dropped.
  if (any) RebuildHashLocked(slots_.size());
  // Only records that were in the flat array and are still outside are dropped, and the hash has
  // already lost them too.
  std::erase_if(flat_, [&](const THeaderRec* rec) { return outside(*rec); });
  // Released first because RecomputeLoadedRange takes the same non-recursive mutex.
  lock.unlock();
  RecomputeLoadedRange();
}

void THeaderManager::RecomputeLoadedRange() {
  TLock lock(recordMutex_);
  FlatArray(lock);
  loadedLow_ = -1;
  loadedHigh_ = -1;
  for (const THeaderRec* rec : flat_) {
    if (!TestFlags(*rec, header_flag::Countable)) continue;
    const TPartPair* pairs = rec->Pairs();
    // Every pair counts, so a record's lowest and highest parts both widen the range.
    for (int32_t i = 0; i < rec->PairCount(); ++i) NoteArticleLocked(pairs[i].Article());
  }
}

int64_t THeaderManager::LoadedLow() const {
  TLock lock(recordMutex_);
  return loadedLow_;
}

int64_t THeaderManager::LoadedHigh() const {
  TLock lock(recordMutex_);
  return loadedHigh_;
}

void THeaderManager::BuildDuplicateSet() {
  TLock lock(recordMutex_);
  const auto parts = static_cast<uint64_t>(std::max<int64_t>(partsHeld_.load(), 1));
  // One less than the bit width of the part count, clamped to 16..20. Example: 300000 parts gives
  // bit width 19, so 18 bits.
  const int bits = std::clamp(static_cast<int>(std::bit_width(parts)) - 1, 16, 20);
  auto set = std::make_unique<TIntHash>(bits);
  for (const THeaderRec* rec : flat_) {
    const TPartPair* pairs = rec->Pairs();
    for (int32_t i = 0; i < rec->PairCount(); ++i) {
      set->InsertIfAbsent(static_cast<uint64_t>(pairs[i].Article()));
    }
  }
  // Any earlier set is replaced and freed while the lock is still held.
  duplicates_ = std::move(set);
}

void THeaderManager::DropDuplicateSet() {
  std::unique_ptr<TIntHash> old;
  TLock lock(recordMutex_);
  old.swap(duplicates_);
  lock.unlock();  // the chunks are freed outside the lock
}

bool THeaderManager::HasDuplicateSet() const {
  TLock lock(recordMutex_);
  return duplicates_ != nullptr;
}

std::vector<TPartPair> THeaderManager::CopyParts(const THeaderRec& rec) const {
  TLock lock(recordMutex_);
  const TPartPair* pairs = rec.Pairs();
  // A record with no pairs gives an empty vector.
  return pairs == nullptr ? std::vector<TPartPair>{} : std::vector<TPartPair>(pairs, pairs + rec.PairCount());
}

std::span<THeaderRec* const> THeaderManager::FlatArray(const TLock&) {
  // The span is valid only while the caller holds the lock, because adding a record may reallocate
  // flat_.
  return flat_;
}

std::size_t THeaderManager::MemoryBytes() const {
  TLock lock(recordMutex_);
  // Capacities rather than sizes, so reserved but unused room counts as well.
  return pool_.BytesReserved() + slots_.capacity() * sizeof(uint32_t) + takenOut_.capacity() * sizeof(uint64_t) +
         flat_.capacity() * sizeof(THeaderRec*) + scratch_.capacity() * sizeof(TPartPair);
}

}  // namespace quillet
