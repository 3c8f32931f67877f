// THeaderManager: the header store of one group. It holds one THeaderRec per
// posted file (all parts of a multi-part post merged), fed by the workers'
// overview lines, by the group's header file and by NZB import, and writes
// the header file back after a header download.
//
// Locks: the file lock serialises Load and Save; the record lock guards the
// record hash, the records' part lists, the counters, the loaded range, the
// flat array and the duplicate set, and is held for one line or one short
// operation only. Lock order: file lock, record lock, then the flag lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/task.h"
#include "platform/relaxed.h"
#include "store/header_rec.h"
#include "store/header_rec_pool.h"

namespace quillet {

struct THeaderFileLine;

class TIntHash;
class TNewsGroup;
class TPSTable;

// The five values that identify a record. The article number is that of
// the part for a single-part post (part total 0 or 1), 0 otherwise.
struct TRecordKey {
  uint32_t subject = 0;
  uint32_t author = 0;
  int32_t partTotal = 0;
  int32_t dupIndex = 0;
  int64_t article = 0;

  // Spreads keys over the record hash's buckets; not stored anywhere.
  uint32_t Hash() const;
};

// What an NZB file record contributes to a store's record (the NZB reader
// fills it from its file record).
struct TNzbHeaderInfo {
  uint32_t subject = 0;  // string-table ids
  uint32_t poster = 0;
  int32_t segments = 0;
  int64_t date = -1;
  int64_t bytes = 0;
};

enum class THeaderLoadStatus {
  Loaded,     // the whole file was read
  Missing,    // no file: an empty store
  NoFormat,   // the first line holds no number above 0: ignored
  Damaged,    // read up to a damaged line (see damagedLine); the file is held
  ReadError,  // reading failed part-way; what was read is kept and the file is held
};

struct THeaderLoadResult {
  THeaderLoadStatus status = THeaderLoadStatus::Missing;
  int64_t records = 0;      // record lines that gave a record
  int64_t damagedLine = 0;  // 1-based line number of the damage (the format line is line 1)
  int error = 0;            // errno of a failed read
  bool fromSnapshot = false;  // read from the binary snapshot beside the file
};

enum class THeaderSaveStatus {
  Saved,
  Held,          // the header file on disk was damaged and is kept until ReleaseSaveHold
  CreateFailed,  // the temporary file could not be created; the old file stays
  WriteFailed,   // writing or renaming failed; the old file stays
};

struct THeaderSaveResult {
  THeaderSaveStatus status = THeaderSaveStatus::Saved;
  int64_t records = 0;
  int error = 0;
};

class THeaderManager {
 public:
  using TLock = std::unique_lock<std::mutex>;

  // Record hash: an open-addressed table of 32-bit record indices, 2^16
  // slots to start with, doubled whenever more than three in four are taken.
  static constexpr int kInitialBucketBits = 16;
  // The group row is refreshed once per this many processed lines.
  static constexpr int kGroupChangedEvery = 1000;

  // bucketBits: the record hash's first size (2^bucketBits slots); a
  // smaller one suits short-lived stores that stay small (the fuzz targets
  // make two or three per input).
  THeaderManager(TPSTable& strings, THeaderFlagLock& flagLock, TNewsGroup* group = nullptr,
                 int bucketBits = kInitialBucketBits);
  THeaderManager(const THeaderManager&) = delete;
  THeaderManager& operator=(const THeaderManager&) = delete;
  ~THeaderManager();

  TNewsGroup* Group() const { return group_; }
  TPSTable& Strings() const { return strings_; }
  THeaderFlagLock& FlagLock() const { return flagLock_; }

  // Header file path (set by the group's SetId).
  void SetPath(std::string path);
  std::string Path() const;
  // Called (without any lock held) when the group's row should be refreshed:
  // every 1001 processed lines.
  void SetGroupChangedHook(std::function<void()> hook);

  // The record lock.
  TLock LockRecords() const { return TLock(recordMutex_); }

  // ---- Filling ------------------------------------------------------------
  // One overview line of an XOVER reply for the group. Returns the record the
  // part joined, or nullptr for a rejected line or an article already in the
  // duplicate set.
  THeaderRec* AddOverviewLine(std::string_view line);
  // The engine's view of AddOverviewLine.
  TOverviewSink& OverviewSink() { return sink_; }

  // One header-file line without its line end; the caller holds the record
  // lock. An existing record with the same key is returned unchanged.
  THeaderRec* AddHeaderLine(const TLock& lock, std::string_view line);

  // Appends the record's header-file line (with CR LF) to out; takes the
  // record lock. FromNzb records have no line: their parts live in the NZB
  // file, so nothing is appended and the result is false.
  bool WriteHeaderLine(std::string& out, const THeaderRec& rec) const;
  bool WriteHeaderLine(const TLock& lock, std::string& out, const THeaderRec& rec) const;

  // Adds a record for an NZB file unless one with its key exists; returns
  // the record of that key.
  THeaderRec* AddNzbHeader(const TNzbFile* file, const TNzbHeaderInfo& info, int64_t article);

  // ---- Range and duplicates --------------------------------------------------
  // Takes out every record with a part outside [low, high], or every record
  // when high is -1. FromNzb records carry no article numbers of the group
  // and only leave with high = -1. Then RecomputeLoadedRange. Records taken
  // out stay valid (queue entries may point at them).
  void DeleteOutsideRange(int64_t low, int64_t high);
  // Rebuilds the flat array; the loaded range becomes the smallest and
  // largest article number of all Countable records (-1 when none).
  void RecomputeLoadedRange();
  int64_t LoadedLow() const;
  int64_t LoadedHigh() const;

  // The set of article numbers already held, present while the header
  // download controller fetches the group: overview lines for these are
  // ignored.
  void BuildDuplicateSet();
  void DropDuplicateSet();
  bool HasDuplicateSet() const;

  // A copy of the record's pairs, taken under the record lock.
  std::vector<TPartPair> CopyParts(const THeaderRec& rec) const;

  // ---- Records ---------------------------------------------------------------
  // Caller holds the record lock. The first record in the key's bucket that
  // matches (see FindRecord in multipart.h).
  THeaderRec* FindRecord(const TLock& lock, const TRecordKey& key) const;
  // Adds a pair (see AddPart in multipart.h); caller holds the record lock.
  void AddPart(const TLock& lock, THeaderRec& rec, int32_t part, int64_t article, int64_t bytes);
  // All records in the order they were added, which is the order the pool
  // laid them out in, so a scan over every record reads memory front to
  // back instead of jumping around the hash; caller holds the lock.
  std::span<THeaderRec* const> FlatArray(const TLock& lock);

  int64_t RecordCount() const { return recordCount_.load(); }
  int64_t PartsHeld() const { return partsHeld_.load(); }
  bool Loading() const { return loading_.load() != 0; }
  bool Loaded() const { return loaded_.load() != 0; }
  // Cleared by LoadAllHeaders until the loader has read the file.
  void SetLoaded(bool loaded);

  // ---- Header file -------------------------------------------------------------
  // Reads the header file (on the loader thread). A file damaged part-way
  // keeps every record before the damage and holds the file: Save leaves it
  // alone until ReleaseSaveHold.
  THeaderLoadResult Load();
  // Writes the header file: a temporary file, flushed and renamed over the
  // old one, so the old file is never missing.
  THeaderSaveResult Save();
  // Deletes the header file (the group was removed); a missing file is fine.
  bool DeleteFile();

  // The binary snapshot beside the header file (see header_snapshot.h): a
  // load into an empty store reads it instead of the text when it matches
  // the text file, and a load of a text file of at least SnapshotMinBytes
  // writes it as it goes. Save removes it.
  std::string SnapshotPath() const;
  static constexpr uint64_t kSnapshotMinBytes = 2 << 20;
  void SetSnapshotMinBytes(uint64_t bytes) { snapshotMinBytes_ = bytes; }

  // True while a damaged header file is kept from being overwritten.
  bool SaveHeld() const { return saveHeld_.load(); }
  // Called after a successful header download of the group: the store is
  // complete again and the next Save may replace the damaged file.
  void ReleaseSaveHold() { saveHeld_.store(false); }

  // Bytes the store took from the system for records, part arrays, the
  // record hash and the flat array (for the benchmarks).
  std::size_t MemoryBytes() const;

 private:
  class TSink final : public TOverviewSink {
   public:
    explicit TSink(THeaderManager& store) : store_(store) {}
    void AddOverviewLine(std::string_view line) override { store_.AddOverviewLine(line); }

   private:
    THeaderManager& store_;
  };

  enum class TLineOutcome { Created, Existing, Skipped, Damaged };
  // The fields of a record's header-file line (views into the store).
  THeaderFileLine FileLineLocked(const THeaderRec& rec) const;
  TLineOutcome AddHeaderLineLocked(std::string_view line, bool lastUnterminated, THeaderRec*& rec);
  THeaderRec* FindRecordLocked(const TRecordKey& key) const;
  THeaderRec* NewRecordLocked(const TRecordKey& key);
  void InsertPairLocked(THeaderRec& rec, const TPartPair& pair);
  void SetPairsLocked(THeaderRec& rec, std::span<const TPartPair> pairs);
  void AddPairLocked(THeaderRec& rec, int32_t part, int64_t article, int64_t bytes, uint32_t extraSet,
                     bool fresh);
  // The completeness flags after the record's pairs changed.
  static void CompletenessFlags(const THeaderRec& rec, uint32_t base, uint32_t& set, uint32_t& clear);
  void NoteArticleLocked(int64_t article);
  bool CountLineLocked();
  // Puts every record not taken out into a record hash of `slots` slots.
  void RebuildHashLocked(std::size_t slots);
  // The first slot to look at for a hash, and the slot after one.
  std::size_t HomeSlot(uint32_t hash) const {
    return static_cast<std::size_t>((uint64_t{hash} * slots_.size()) >> 32);
  }
  std::size_t NextSlot(std::size_t slot) const { return slot + 1 == slots_.size() ? 0 : slot + 1; }
  bool TakenOut(uint32_t index) const {
    return index / 64 < takenOut_.size() && ((takenOut_[index / 64] >> (index % 64)) & 1) != 0;
  }
  // Room for n more records: the record hash at the size they will need and
  // the flat array's capacity.
  void ReserveRecordsLocked(std::size_t n);
  void NotifyGroupChanged();
  // Load's snapshot path: true when the snapshot matched the text file
  // (size, time, checksum), was whole and filled the (empty) store.
  bool LoadSnapshotLocked(int textFd, uint64_t textSize, int64_t textMtimeNs, THeaderLoadResult& result);

  TPSTable& strings_;
  THeaderFlagLock& flagLock_;
  TNewsGroup* group_;
  TSink sink_{*this};

  mutable std::mutex fileMutex_;
  mutable std::mutex recordMutex_;

  std::string path_;  // guarded by recordMutex_
  std::function<void()> groupChanged_;

  THeaderRecPool pool_;
  // The record hash: each slot 0 (free) or a pool index plus one; linear
  // probing from HomeSlot. Records are never unlinked one by one: a removal
  // marks them taken out and rebuilds the table.
  std::vector<uint32_t> slots_;
  std::size_t slotsUsed_ = 0;
  std::vector<uint64_t> takenOut_;  // one bit per pool index
  std::vector<THeaderRec*> flat_;  // every record, in the order added
  std::unique_ptr<TIntHash> duplicates_;
  int64_t loadedLow_ = -1;
  int64_t loadedHigh_ = -1;
  int addCounter_ = 0;
  std::vector<TPartPair> scratch_;  // pairs of the header line being read
  int64_t lastKeyArticle_ = 0;      // key article of the header line read last

  TRelaxed<int64_t> recordCount_{0};
  TRelaxed<int64_t> partsHeld_{0};
  TRelaxed<int> loading_{0};
  TRelaxed<int> loaded_{1};
  std::atomic<bool> saveHeld_{false};
  uint64_t snapshotMinBytes_ = kSnapshotMinBytes;
};

}  // namespace quillet
