// The download queue and the history: THeaderQueue (one class, isHistory
// makes the few differences) and its entries, TQueueEntry. The message
// download controller works the queue off from the top (TakeNext, Finish);
// the views read it row by row (GetAt, IndexOf); finished entries are copied
// into the history. Both lists are kept in text files ("queue.txt",
// "history.txt") between runs.
//
// Lock order: the queue's lock, then a header store's record lock, then the
// header flag lock. Finish takes the history's lock while holding no queue
// lock. Messages are posted, never sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/task.h"
#include "platform/relaxed.h"
#include "platform/user_interface.h"

namespace quillet {

class THeaderFlagLock;
class THeaderQueue;
class TIntHash;
class TMsgReflector;
class TNewsGroup;
class TNewsGroups;
class TPSTable;
struct THeaderRec;
struct TNzbFile;
struct TNzbHeaderInfo;

// Download states kept in TQueueEntry::status besides the task status codes
// (1 running, 2 success, negative errors).
inline constexpr int32_t kQueueStatusNone = 3;  // not started yet; shown as ""

// One entry of the queue or the history. The list holds one reference;
// GetAt and TakeNext hand out one more each, given back with Release (or
// through TQueueEntryRef). An entry outlives its removal from the list while
// someone still holds a reference.
struct TQueueEntry final : public TReceivedBytesSink {
  // Written by the controller on the entry it holds, read by the views.
  TRelaxed<int32_t> status{kQueueStatusNone};
  TRelaxed<uint32_t> errorMessage{0};  // string ids; 0: none
  TRelaxed<uint32_t> fileName{0};      // name of the decoded file
  TRelaxed<uint32_t> path{0};          // folder it was written to
  // The post-processing result of the set the file belongs to (history
  // entries): "verified", "unpacked", "password needed"...; 0: none.
  TRelaxed<uint32_t> postStatus{0};
  // Held back: TakeNext passes it by and the totals leave it out until it
  // is let go (par2 volumes of an NZB import, fetched only when a repair
  // needs their blocks). Changed under the owner's lock (SetPaused).
  TRelaxed<bool> paused{false};
  // The post-processing service took the notice of this file's last
  // download (the queue marks a file finished before that notice arrives).
  // Set by the service under the owner's lock; cleared when it is taken.
  TRelaxed<bool> postNoticed{false};
  // Raw article bytes received; changed under the owner's lock (AddBytes,
  // ResetBytes), readable at any time.
  TRelaxed<int64_t> bytesDown{0};

  THeaderRec* header = nullptr;  // shared with the other list's entries of the same file
  TNewsGroup* group = nullptr;   // the group the file was picked from
  THeaderQueue* owner = nullptr;

  // TReceivedBytesSink: the workers credit received bytes (owner's AddBytes).
  void AddBytes(int64_t delta) override;
  std::string Subject() const override;

  // Position in the list after the owner's last Reindex.
  int32_t Index() const { return index; }
  int32_t RefCount() const { return refCount; }
  // Whether the entry is still linked into its list.
  bool Linked() const { return next != this; }

 private:
  friend class THeaderQueue;
  TQueueEntry() = default;

  // Guarded by the owner's lock.
  int32_t refCount = 1;
  int32_t index = 0;
  TQueueEntry* next = this;
  TQueueEntry* prev = this;
  // The header of an NZB file, which lives in no header store; shared with
  // the history's copy so the copy keeps it alive.
  std::shared_ptr<THeaderRec> ownedHeader;
};

// Gives back a reference when it goes out of scope.
struct TQueueEntryRelease {
  void operator()(TQueueEntry* entry) const;
};
using TQueueEntryRef = std::unique_ptr<TQueueEntry, TQueueEntryRelease>;

// Entries chosen in a view, in view order. Holds no references: use it at
// once, on the main thread.
struct TQueueSelection {
  std::vector<TQueueEntry*> entries;
  TQueueEntry* focused = nullptr;
};

// The three totals of a list, in bytes.
struct TQueueTotals {
  int64_t totalBytes = 0;
  int64_t downloadedBytes = 0;
  int64_t errorBytes = 0;
};

// What a queue works with; every object outlives the queue.
struct TQueueEnv {
  TPSTable& strings;
  THeaderFlagLock& flagLock;
  TNewsGroups* groups = nullptr;        // resolves the group ids of the list file
  TMsgReflector* reflector = nullptr;   // null: nothing is posted
  TUserInterface* ui = nullptr;         // null: no questions (answered Yes) and no boxes
};

// How the history file names the entries of NZB imports, whose files live
// in no header store: by the NZB store's document number and File #.
class TNzbLinks {
 public:
  virtual ~TNzbLinks() = default;
  // The document number and File # of a file record; false when its
  // document is not kept on disk (the entry is then left out of the file).
  virtual bool LinkOf(const TNzbFile* file, int64_t& document, int32_t& fileId) = 0;
  // The file record again, with its header texts and its first group; null
  // when the document or the file is gone.
  virtual const TNzbFile* Resolve(int64_t document, int32_t fileId, TNzbHeaderInfo& info,
                                  TNewsGroup*& group) = 0;
};

// AddHeaders flags.
inline constexpr uint32_t kAddAtTop = 0x1;           // "Pick To Top"
inline constexpr uint32_t kAddWarnIncomplete = 0x2;  // the "warnIncomplete" setting

// Flags cleared when a file is queued again: DelIncomplete, Finished,
// History, Deleted, Success, Error, Done.
inline constexpr uint32_t kRequeueMask = 0x104368;

class THeaderQueue {
 public:
  using TLock = std::unique_lock<std::recursive_mutex>;

  THeaderQueue(const TQueueEnv& env, bool isHistory, std::string filePath);
  ~THeaderQueue();
  THeaderQueue(const THeaderQueue&) = delete;
  THeaderQueue& operator=(const THeaderQueue&) = delete;

  // Where Finish copies finished entries (the queue's history).
  void SetHistory(THeaderQueue* history) { history_ = history; }
  // Message numbers (kNoMessage: do not post): entry changed, list changed,
  // active entry changed, totals changed.
  void SetMessages(uint32_t entryChanged, uint32_t listChanged, uint32_t activeChanged, uint32_t statsChanged);
  void SetUserInterface(TUserInterface* ui) { ui_ = ui; }
  // Posts the list-changed and statistics messages once, so views that just
  // registered fill; nothing is marked modified.
  void Announce();

  bool IsHistory() const { return isHistory_; }
  TPSTable& Strings() const { return strings_; }
  THeaderFlagLock& FlagLock() const { return flagLock_; }
  TUserInterface* UserInterface() const { return ui_; }
  const std::string& FilePath() const { return filePath_; }
  int32_t Count() const;
  bool Modified() const;

  // ---- The list file -------------------------------------------------------
  // Replaces nothing: appends the file's entries (a missing or unreadable
  // file, or a first line without a number above 0, adds none). Posts list
  // changed in every case. Returns the number of entries added.
  int Load();
  // Writes the list file (a temporary file, flushed and renamed over the old
  // one) when modified, or always when onlyIfModified is false. False when
  // the file could not be written; modified then stays set.
  bool Save(bool onlyIfModified);
  // Runs after every list file written by Save (the NZB entries kept beside
  // it); false from it makes Save fail and leaves the list modified.
  void SetSaveHook(std::function<bool()> hook) { saveHook_ = std::move(hook); }
  // The history's NZB entries are written and read through links (the NZB
  // store); without them they are left out of the file, as in the queue's
  // file, whose NZB entries the store keeps itself.
  void SetNzbLinks(TNzbLinks* links) { nzbLinks_ = links; }
  // Runs in Finish (on the caller's thread) for every entry finished, after
  // it was copied into the history.
  void SetFinishHook(std::function<void(const THeaderRec&)> hook) { finishHook_ = std::move(hook); }
  // The category of an NZB file's entry (the service's job it belongs to),
  // "" for none; shown as a column. Any thread may set it.
  using TCategoryHook = std::function<std::string(const TNzbFile* file)>;
  void SetCategoryHook(TCategoryHook hook);
  std::string CategoryOf(const TQueueEntry& entry) const;

  // ---- Filling ----------------------------------------------------------------
  // Queues picked files in their order, at the bottom or (kAddAtTop) at the
  // top. groups holds one group per header, or is empty and `group` is the
  // group of all. With kAddWarnIncomplete every Incomplete header is
  // confirmed first: No leaves it out, Cancel adds nothing at all. Headers
  // already InQueue are skipped. Returns the number added, -1 on Cancel.
  int AddHeaders(std::span<THeaderRec* const> headers, std::span<TNewsGroup* const> groups, TNewsGroup* group,
                 uint32_t flags);
  // The NZB import's way in: appends an entry for one NZB file record with a
  // header of its own (in no header store, FromNzb). `group` is the first
  // group of the file's part list. The returned entry carries no extra
  // reference (the list's keeps it alive until the user removes it).
  // position: where it goes (0 the top); at the bottom when negative or
  // past the end.
  // paused: held back (see TQueueEntry::paused).
  TQueueEntry* AddNzbFile(const TNzbFile* file, const TNzbHeaderInfo& info, TNewsGroup* group,
                          int32_t position = -1, bool paused = false);
  // Appends a copy of an entry of another list (the history's side of Finish).
  void AppendCopy(const TQueueEntry& entry);
  // Records the post-processing status (a string id) on entries of this
  // list that are still in it; the views are told, the list is modified.
  void SetPostStatus(std::span<TQueueEntry* const> entries, uint32_t status);
  // Holds entries back or lets them go (entries no longer in the list are
  // passed by); the views are told, the list is modified.
  void SetPaused(std::span<TQueueEntry* const> entries, bool paused);

  // ---- Changing -----------------------------------------------------------------
  void RemoveEntries(const TQueueSelection& selection);
  void ClearAll();
  void MoveUp(const TQueueSelection& selection);
  void MoveDown(const TQueueSelection& selection);
  void MoveToTop(const TQueueSelection& selection);
  void MoveToBottom(const TQueueSelection& selection);
  // Re-arms done entries (flags ReDownload, re-queue mask cleared); others
  // are left alone.
  void MarkForRedownload(const TQueueSelection& selection);

  // ---- The downloader's side ----------------------------------------------------------
  // The first entry neither Done nor Downloading nor paused, now
  // Downloading, with a reference for the caller; null when there is none.
  TQueueEntry* TakeNext();
  // The header size of the entry TakeNext would return, or -1.
  int64_t PeekNextSize();
  // What the space check before a download needs of that entry.
  struct TNextFile {
    int64_t size = -1;    // -1: no entry
    int32_t parts = 0;    // parts its header holds
    uint32_t subject = 0; // string id
  };
  TNextFile PeekNext();
  // Marks the entry done, copies it into the history and gives back the
  // caller's reference: the caller must not touch the entry afterwards.
  void Finish(TQueueEntry* entry);
  void AddBytes(TQueueEntry* entry, int64_t delta);
  void ResetBytes(TQueueEntry* entry);
  TQueueTotals GetStats();

  // ---- The views' side ---------------------------------------------------------------
  // The entry at a position with a reference, or null outside the list.
  TQueueEntry* GetAt(int32_t position);
  TQueueEntryRef GetRefAt(int32_t position) { return TQueueEntryRef(GetAt(position)); }
  // Position of the entry of a header, or -1.
  int32_t IndexOf(const THeaderRec* header);
  // Without a view (or, when quiet, with no selected row): every entry in
  // list order. Otherwise the entries at the selected rows, or none when
  // nothing is selected or the view's row count differs from the list
  // (then, unless quiet, "Please select a header first"). Returns the count.
  int GetSelection(const TViewSelection* view, TQueueSelection& out, bool quiet);
  // The entry at the view's first selected row (no reference added), or null
  // after "Please select a header first".
  TQueueEntry* GetSelected(const TViewSelection& view);
  // Whether the entry is still in this list (not removed meanwhile).
  bool Holds(const TQueueEntry* entry) const;
  // Drops one reference; the entry is freed at 0.
  void Release(TQueueEntry* entry);
  // The entries in list order (no references; for tests and the CLI).
  std::vector<TQueueEntry*> Snapshot();

  // The lock, for callers reading several entries as one picture.
  TLock Lock() const { return TLock(lock_); }

 private:
  // The steps below expect the lock to be held.
  TQueueEntry* NewEntry();
  TQueueEntry* NewNzbEntry(const TNzbFile* file, const TNzbHeaderInfo& info, TNewsGroup* group,
                           uint32_t flags);
  void InsertAfter(TQueueEntry* after, TQueueEntry* entry);
  void RemoveEntry(TQueueEntry* entry);
  void ReleaseLocked(TQueueEntry* entry);
  void Reindex();
  void SwapWithNext(TQueueEntry* first);
  void MoveToEnd(const TQueueSelection& selection, bool top);
  TQueueEntry* FindNextLocked();
  void RecountLocked();
  void EntryChanged(TQueueEntry* entry);
  void TotalsChanged();
  void ListChanged();
  void Post(uint32_t msg, const std::any& value = {});
  void ShowNoSelection();
  void BuildFileLocked(std::string& out);

  TPSTable& strings_;
  THeaderFlagLock& flagLock_;
  TNewsGroups* groups_;
  TMsgReflector* reflector_;
  TUserInterface* ui_;
  THeaderQueue* history_ = nullptr;
  const bool isHistory_;
  const std::string filePath_;

  mutable std::recursive_mutex lock_;
  std::mutex saveMutex_;  // one Save at a time
  std::function<bool()> saveHook_;
  std::function<void(const THeaderRec&)> finishHook_;
  TNzbLinks* nzbLinks_ = nullptr;
  mutable std::mutex categoryMutex_;
  TCategoryHook categoryHook_;
  TQueueEntry sentinel_;
  int32_t count_ = 0;
  bool statsDirty_ = true;
  TQueueTotals totals_;
  std::vector<TQueueEntry*> positions_;
  std::unique_ptr<TIntHash> headerMap_;
  bool indexDirty_ = true;
  bool modified_ = false;
  uint64_t changeCount_ = 0;  // every change that sets modified
  uint32_t msgEntryChanged_;
  uint32_t msgListChanged_;
  uint32_t msgActiveChanged_;
  uint32_t msgStatsChanged_;
};

}  // namespace quillet
