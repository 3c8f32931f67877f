// THeaderQueue: the list, its entries and every operation except the list
// file (header_queue_file.cpp).
#include "queue/header_queue.h"

#include <algorithm>
#include <string>

#include "common/int_hash.h"
#include "common/ps_table.h"
#include "engine/msg_reflector.h"
#include "platform/messages.h"
#include "store/header_manager.h"
#include "store/header_rec.h"

namespace quillet {

namespace {
// Passed to the TIntHash constructor when Reindex first builds the header-to-position map.
constexpr int kHeaderMapBits = 16;
}  // namespace

// ---- TQueueEntry --------------------------------------------------------------

void TQueueEntry::AddBytes(int64_t delta) {
  // Forwards to the owner so that the entry's count and the list's running total change together
  // under the owner's lock.
  owner->AddBytes(this, delta);
}

std::string TQueueEntry::Subject() const {
  // An entry without a header yields an empty subject instead of a string-table lookup.
  return header ? owner->Strings().GetText(header->subject) : std::string();
}

void TQueueEntryRelease::operator()(TQueueEntry* entry) const {
  // This is the deleter behind TQueueEntryRef, so a null reference costs nothing and a held entry
  // gives back exactly one reference.
  if (entry) entry->owner->Release(entry);
}

// ---- THeaderQueue ---------------------------------------------------------------

THeaderQueue::THeaderQueue(const TQueueEnv& env, bool isHistory, std::string filePath)
    : strings_(env.strings),
      flagLock_(env.flagLock),
      groups_(env.groups),
      reflector_(env.reflector),
      ui_(env.ui),
      isHistory_(isHistory),
      filePath_(std::move(filePath)),
      msgEntryChanged_(kNoMessage),
      msgListChanged_(kNoMessage),
      msgActiveChanged_(kNoMessage),
      msgStatsChanged_(kNoMessage) {
  // The sentinel is the head of the circular list: its next is the first entry and its prev the
  // last. Its next and prev start pointing at itself, so an empty list needs no special case in
  // any walk.
  sentinel_.owner = this;
}

THeaderQueue::~THeaderQueue() {
  // The list's references; entries still held elsewhere at this point would
  // outlive their owner, which the program never does (the lists live until
  // the process ends).
  TQueueEntry* e = sentinel_.next;
  while (e != &sentinel_) {
    // The successor is read before the delete, because the delete frees e and its links with it.
    TQueueEntry* next = e->next;
    delete e;
    e = next;
  }
}

void THeaderQueue::SetMessages(uint32_t entryChanged, uint32_t listChanged, uint32_t activeChanged,
                               uint32_t statsChanged) {
  // These are set under the lock so that a Post running on another thread sees either the old
  // numbers or the new ones.
  TLock lock(lock_);
  msgEntryChanged_ = entryChanged;
  msgListChanged_ = listChanged;
  msgActiveChanged_ = activeChanged;
  msgStatsChanged_ = statsChanged;
}

int32_t THeaderQueue::Count() const {
  TLock lock(lock_);
  return count_;
}

bool THeaderQueue::Modified() const {
  TLock lock(lock_);
  return modified_;
}

// ---- Notifications -------------------------------------------------------------------

void THeaderQueue::Post(uint32_t msg, const std::any& value) {
  // An unset message number or a missing reflector drops the notice silently, so lists without
  // views work unchanged.
  if (msg == kNoMessage || !reflector_) return;
  reflector_->Reflect(msg, value);
}

void THeaderQueue::EntryChanged(TQueueEntry* entry) {
  // The row is the index as last set by Reindex or SwapWithNext.
  const TRowValue row{entry->index};
  Post(msgEntryChanged_, row);
  // Only entries flagged Downloading also reach the active-entry receiver.
  if (entry->header && TestFlags(*entry->header, header_flag::Downloading)) Post(msgActiveChanged_, row);
  // Every per-entry change marks the list dirty, so the next Save(true) writes it.
  modified_ = true;
  ++changeCount_;
}

// Only posts. Callers that changed sizes or paused states set statsDirty_ themselves, and GetStats
// recounts.
void THeaderQueue::TotalsChanged() {
  // The receiver reads the totals (GetStats): a recount may be due first.
  Post(msgStatsChanged_);
}

void THeaderQueue::Announce() {
  // Unlike ListChanged, this neither sets modified_ nor counts a change, so filling new views does
  // not force a save.
  Post(msgListChanged_);
  TotalsChanged();
}

void THeaderQueue::ListChanged() {
  Post(msgListChanged_);
  modified_ = true;
  ++changeCount_;
  TotalsChanged();
}

// ---- Entries and links ------------------------------------------------------------------

TQueueEntry* THeaderQueue::NewEntry() {
  // The default refCount of 1 is the list's own reference, which RemoveEntry gives back.
  auto* e = new TQueueEntry();
  e->owner = this;
  return e;
}

void THeaderQueue::InsertAfter(TQueueEntry* after, TQueueEntry* entry) {
  // Only the queue marks the header InQueue; AddHeaders uses that mark to skip files already
  // queued. The header must be non-null here.
  if (!isHistory_) flagLock_.SetFlags(*entry->header, header_flag::InQueue);
  entry->prev = after;
  entry->next = after->next;
  after->next->prev = entry;
  after->next = entry;
  ++count_;
  entry->owner = this;
  // Both caches go stale: positions shift, and the totals include the new entry.
  indexDirty_ = true;
  statsDirty_ = true;
  EntryChanged(entry);
}

void THeaderQueue::RemoveEntry(TQueueEntry* entry) {
  // Gives back the list's mark on the shared header: History for the history list, InQueue for the
  // queue.
  flagLock_.ClearFlags(*entry->header, isHistory_ ? header_flag::History : header_flag::InQueue);
  entry->prev->next = entry->next;
  entry->next->prev = entry->prev;
  // Self-linking makes Linked() false, so callers that check it skip a second removal of the same
  // entry.
  entry->next = entry->prev = entry;
  --count_;
  indexDirty_ = true;
  statsDirty_ = true;
  EntryChanged(entry);
  // The entry survives while a view or the downloader still holds a reference. For example, after
  // TakeNext the count is 2; removal leaves 1, and Finish's Release frees it.
  ReleaseLocked(entry);
}

void THeaderQueue::Release(TQueueEntry* entry) {
  if (!entry) return;
  TLock lock(lock_);
  ReleaseLocked(entry);
}

void THeaderQueue::ReleaseLocked(TQueueEntry* entry) {
  // An entry is freed as soon as its count reaches 0, from any holder.
  if (--entry->refCount <= 0) delete entry;
}

void THeaderQueue::Reindex() {
  // The walk runs only after a change. Repeated GetAt calls between changes reuse positions_ and
  // the map.
  if (!indexDirty_) return;
  positions_.clear();
  if (count_ == 0) {
    // An empty list drops the map entirely; IndexOf returns -1 before consulting it.
    headerMap_.reset();
    indexDirty_ = false;
    return;
  }
  positions_.reserve(static_cast<size_t>(count_));
  if (!headerMap_) {
    headerMap_ = std::make_unique<TIntHash>(kHeaderMapBits);
    headerMap_->SetValueMode(true);
  } else {
    headerMap_->Clear();
  }
  int32_t i = 0;
  for (TQueueEntry* e = sentinel_.next; e != &sentinel_; e = e->next, ++i) {
    e->index = i;
    positions_.push_back(e);
    // The key is the header's address. For the list A,B,C the walk gives indices 0,1,2, and
    // header(B) maps to 1.
    headerMap_->Insert(reinterpret_cast<uintptr_t>(e->header), static_cast<uint64_t>(i));
  }
  indexDirty_ = false;
}

std::vector<TQueueEntry*> THeaderQueue::Snapshot() {
  TLock lock(lock_);
  Reindex();
  // Returns a copy of the vector, not the live positions.
  return positions_;
}

// ---- Filling ---------------------------------------------------------------------------------

int THeaderQueue::AddHeaders(std::span<THeaderRec* const> headers, std::span<TNewsGroup* const> groups,
                             TNewsGroup* group, uint32_t flags) {
  // Which headers stay after the incomplete warning; asked before the lock
  // is taken, since the question waits for the user.
  std::vector<size_t> keep;
  keep.reserve(headers.size());
  // Runs without the lock, because Ask blocks on the user.
  for (size_t i = 0; i < headers.size(); ++i) {
    THeaderRec* h = headers[i];
    if (!h) continue;
    if ((flags & kAddWarnIncomplete) && ui_ && TestFlags(*h, header_flag::Incomplete)) {
      const std::string text =
          "The message '" + strings_.GetText(h->subject) + "' is incomplete. Are you sure you wish to download it ?";
      const TAnswer answer = ui_->Ask("Confirm incomplete message", text, TButtons::YesNoCancel);
      // Cancel aborts before anything has been inserted, so no partial batch remains.
      if (answer == TAnswer::Cancel) return -1;
      // Any answer other than Yes leaves only this header out.
      if (answer != TAnswer::Yes) continue;
    }
    keep.push_back(i);
  }

  int added = 0;
  {
    TLock lock(lock_);
    // Each new entry goes after the previous one, so the pick order is kept. For example, with X,Y
    // queued, adding A,B at the top gives A,B,X,Y.
    TQueueEntry* at = (flags & kAddAtTop) ? &sentinel_ : sentinel_.prev;
    for (size_t i : keep) {
      THeaderRec* h = headers[i];
      // In the queue, InsertAfter sets InQueue, so a header named twice in one call is added only
      // once.
      if (TestFlags(*h, header_flag::InQueue)) continue;
      TQueueEntry* e = NewEntry();
      // Uses the per-header group when groups covers index i, otherwise the common group.
      e->group = i < groups.size() ? groups[i] : group;
      e->header = h;
      // Clears stale Done or Error flags from an earlier run, which would otherwise make
      // FindNextLocked pass the file by.
      flagLock_.ClearFlags(*h, kRequeueMask);
      InsertAfter(at, e);
      at = e;
      ++added;
    }
    // Posts even when nothing was added.
    ListChanged();
  }
  return added;
}

TQueueEntry* THeaderQueue::AddNzbFile(const TNzbFile* file, const TNzbHeaderInfo& info, TNewsGroup* group,
                                      int32_t position, bool paused) {
  TLock lock(lock_);
  TQueueEntry* e = NewNzbEntry(file, info, group, header_flag::FromNzb);
  e->paused = paused;
  TQueueEntry* after = sentinel_.prev;
  // Walks from the sentinel. Position 0 stays after the sentinel (the top), and position 2 lands
  // after the second entry. A negative position, or one not below count_, appends.
  if (position >= 0 && position < count_) {
    after = &sentinel_;
    for (int32_t i = 0; i < position; ++i) after = after->next;
  }
  InsertAfter(after, e);
  ListChanged();
  return e;
}

TQueueEntry* THeaderQueue::NewNzbEntry(const TNzbFile* file, const TNzbHeaderInfo& info, TNewsGroup* group,
                                       uint32_t flags) {
  TQueueEntry* e = NewEntry();
  // The header lives only in this entry's ownedHeader. AppendCopy shares it, so the history copy
  // keeps it alive.
  auto header = std::make_shared<THeaderRec>();
  header->subject = info.subject;
  header->author = info.poster;
  header->date = info.date;
  header->size = info.bytes;
  header->partTotal = info.segments;
  // partCount equals partTotal, so the file counts as having every segment.
  header->partCount = info.segments;
  header->dupIndex = 0;
  header->ext.nzb = file;
  // Nobody sees the header yet: no flag message.
  header->flags.store(flags, std::memory_order_release);
  e->ownedHeader = header;
  e->header = header.get();
  e->group = group;
  return e;
}

bool THeaderQueue::Holds(const TQueueEntry* entry) const {
  TLock lock(lock_);
  return entry && entry->owner == this && entry->Linked();
}

void THeaderQueue::AppendCopy(const TQueueEntry& entry) {
  TLock lock(lock_);
  TQueueEntry* e = NewEntry();
  // Only the download results are copied. paused and postNoticed keep their defaults, and the copy
  // starts with the history's single reference.
  e->bytesDown = entry.bytesDown.load();
  e->status = entry.status.load();
  e->errorMessage = entry.errorMessage.load();
  e->fileName = entry.fileName.load();
  e->path = entry.path.load();
  e->postStatus = entry.postStatus.load();
  e->header = entry.header;
  e->group = entry.group;
  // Shares the NZB header, if any, so it outlives the queue entry being released by Finish.
  e->ownedHeader = entry.ownedHeader;
  InsertAfter(sentinel_.prev, e);
  ListChanged();
}

void THeaderQueue::SetPostStatus(std::span<TQueueEntry* const> entries, uint32_t status) {
  TLock lock(lock_);
  for (TQueueEntry* e : entries) {
    // Entries of another list, or entries removed since the selection was taken, are passed by.
    if (!e || e->owner != this || !e->Linked()) continue;
    e->postStatus = status;
    EntryChanged(e);
  }
}

void THeaderQueue::SetPaused(std::span<TQueueEntry* const> entries, bool paused) {
  TLock lock(lock_);
  bool changed = false;
  for (TQueueEntry* e : entries) {
    // Entries already in the requested state send no message and do not count as a change.
    if (!e || e->owner != this || !e->Linked() || e->paused == paused) continue;
    e->paused = paused;
    EntryChanged(e);
    changed = true;
  }
  if (!changed) return;
  // Paused entries are left out of the totals, so they must be recounted.
  statsDirty_ = true;
  TotalsChanged();
}

// ---- Changing ----------------------------------------------------------------------------------

void THeaderQueue::RemoveEntries(const TQueueSelection& selection) {
  TLock lock(lock_);
  for (TQueueEntry* e : selection.entries) {
    // An entry named twice is removed once; an unlinked one has no list
    // reference left to give back.
    if (e && e->owner == this && e->Linked()) RemoveEntry(e);
  }
  // Posts and marks modified even when nothing was removed.
  ListChanged();
}

void THeaderQueue::ClearAll() {
  TQueueSelection all;
  // A null view selects every entry in list order; quiet suppresses the no-selection box.
  GetSelection(nullptr, all, true);
  RemoveEntries(all);
}

void THeaderQueue::SwapWithNext(TQueueEntry* a) {
  TQueueEntry* b = a->next;
  // There is nothing to swap when a is the head or the last entry.
  if (a == &sentinel_ || b == &sentinel_) return;
  TQueueEntry* before = a->prev;
  TQueueEntry* after = b->next;
  before->next = b;
  b->prev = before;
  b->next = a;
  a->prev = b;
  a->next = after;
  after->prev = a;
  // Swapping the indices keeps row numbers right for the two messages. indexDirty_ still forces
  // positions_ to be rebuilt. For example, P,A,B,Q becomes P,B,A,Q.
  std::swap(a->index, b->index);
  indexDirty_ = true;
  EntryChanged(a);
  EntryChanged(b);
}

void THeaderQueue::MoveUp(const TQueueSelection& selection) {
  TLock lock(lock_);
  // If the first selected entry is already at the top, the whole move is refused, so the block
  // keeps its shape. The selection must be in list order.
  if (selection.entries.empty() || selection.entries.front()->prev == &sentinel_) return;
  for (TQueueEntry* e : selection.entries) {
    // Going front to back, each entry swaps with its predecessor. With A,B,C and B,C selected, B
    // swaps with A to give B,A,C, then C swaps with A to give B,C,A.
    if (e->Linked() && e->prev != &sentinel_) SwapWithNext(e->prev);
  }
}

void THeaderQueue::MoveDown(const TQueueSelection& selection) {
  TLock lock(lock_);
  if (selection.entries.empty() || selection.entries.back()->next == &sentinel_) return;
  // Going back to front keeps adjacent selected entries from swapping with each other. With A,B,C
  // and A,B selected, the result is C,A,B.
  for (auto it = selection.entries.rbegin(); it != selection.entries.rend(); ++it) {
    TQueueEntry* e = *it;
    if (e->Linked() && e->next != &sentinel_) SwapWithNext(e);
  }
}

void THeaderQueue::MoveToEnd(const TQueueSelection& selection, bool top) {
  TLock lock(lock_);
  std::vector<TQueueEntry*> moved;
  moved.reserve(selection.entries.size());
  for (TQueueEntry* e : selection.entries) {
    if (!e || e->owner != this || !e->Linked()) continue;
    // All selected entries are unlinked first, so reinsertion cannot anchor on an entry that is
    // itself moving.
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = e->prev = e;
    moved.push_back(e);
  }
  // The bottom is the last entry that remains once the selection has been unlinked. count_ and the
  // header flags are untouched, because nothing leaves the list.
  TQueueEntry* at = top ? &sentinel_ : sentinel_.prev;
  for (TQueueEntry* e : moved) {
    e->prev = at;
    e->next = at->next;
    at->next->prev = e;
    at->next = e;
    at = e;
  }
  indexDirty_ = true;
  // Reindexes at once so that receivers of the list message read current rows.
  Reindex();
  ListChanged();
}

void THeaderQueue::MoveToTop(const TQueueSelection& selection) {
  MoveToEnd(selection, true);
}

void THeaderQueue::MoveToBottom(const TQueueSelection& selection) {
  MoveToEnd(selection, false);
}

void THeaderQueue::MarkForRedownload(const TQueueSelection& selection) {
  TLock lock(lock_);
  for (TQueueEntry* e : selection.entries) {
    if (e && e->header && TestFlags(*e->header, header_flag::Done)) {
      // ReDownload is set and the re-queue mask cleared, Done included, so FindNextLocked offers
      // the file again.
      flagLock_.UpdateFlags(*e->header, header_flag::ReDownload, kRequeueMask);
    }
  }
  statsDirty_ = true;
  ListChanged();
}

// ---- The downloader's side ------------------------------------------------------------------------

TQueueEntry* THeaderQueue::FindNextLocked() {
  for (TQueueEntry* e = sentinel_.next; e != &sentinel_; e = e->next) {
    // The first eligible entry in list order. Entries must carry a header.
    if (!e->paused && !TestFlags(*e->header, header_flag::Done | header_flag::Downloading)) return e;
  }
  return nullptr;
}

TQueueEntry* THeaderQueue::TakeNext() {
  TLock lock(lock_);
  TQueueEntry* e = FindNextLocked();
  if (!e) return nullptr;
  // Downloading is set before the lock drops, so a concurrent TakeNext passes this entry by.
  flagLock_.SetFlags(*e->header, header_flag::Downloading);
  e->postNoticed = false;
  // This reference belongs to the caller and is given back by Finish.
  ++e->refCount;
  EntryChanged(e);
  return e;
}

int64_t THeaderQueue::PeekNextSize() {
  TLock lock(lock_);
  TQueueEntry* e = FindNextLocked();
  return e ? e->header->size : -1;
}

THeaderQueue::TNextFile THeaderQueue::PeekNext() {
  TLock lock(lock_);
  TQueueEntry* e = FindNextLocked();
  if (!e) return {};
  return {e->header->size, e->header->partCount, e->header->subject};
}

void THeaderQueue::Finish(TQueueEntry* entry) {
  // The flags change before the lock is taken; the flag lock stands apart from the queue lock.
  flagLock_.UpdateFlags(*entry->header, header_flag::Done | header_flag::Finished, header_flag::Downloading);
  {
    TLock lock(lock_);
    statsDirty_ = true;
    TotalsChanged();
    EntryChanged(entry);
  }
  flagLock_.SetFlags(*entry->header, header_flag::History);
  // The history's lock is taken while no queue lock is held, as the lock order requires. The entry
  // stays in the queue, marked Done.
  if (history_) history_->AppendCopy(*entry);
  if (finishHook_) finishHook_(*entry->header);
  // Drops TakeNext's reference. If the user removed the entry meanwhile, it is freed here.
  Release(entry);
}

void THeaderQueue::AddBytes(TQueueEntry* entry, int64_t delta) {
  TLock lock(lock_);
  entry->bytesDown += delta;
  // The running total is adjusted in place, without a recount.
  totals_.downloadedBytes += delta;
  EntryChanged(entry);
  TotalsChanged();
}

void THeaderQueue::ResetBytes(TQueueEntry* entry) {
  TLock lock(lock_);
  entry->bytesDown = 0;
  // A reset cannot be subtracted from the running total, so a recount is scheduled instead.
  statsDirty_ = true;
  EntryChanged(entry);
  TotalsChanged();
}

void THeaderQueue::RecountLocked() {
  totals_ = {};
  for (TQueueEntry* e = sentinel_.next; e != &sentinel_; e = e->next) {
    if (e->paused) continue;
    const int64_t size = e->header->size;
    totals_.totalBytes += size;
    if (TestFlags(*e->header, header_flag::Error)) {
      // Errored files count toward the total and the error bytes, never toward the downloaded
      // bytes.
      totals_.errorBytes += size;
    } else {
      const int64_t down = e->bytesDown;
      // Credited bytes include article headers and line ends, so a whole
      // file counts a little more than its size: within 1 % it is whole.
      totals_.downloadedBytes += down + down / 100 > size ? size : down;
    }
  }
  statsDirty_ = false;
}

TQueueTotals THeaderQueue::GetStats() {
  TLock lock(lock_);
  if (statsDirty_) RecountLocked();
  return totals_;
}

// ---- The views' side ----------------------------------------------------------------------------------

TQueueEntry* THeaderQueue::GetAt(int32_t position) {
  TLock lock(lock_);
  // Reindexes so that positions_ matches the current list before the lookup.
  Reindex();
  if (position < 0 || position >= count_) return nullptr;
  TQueueEntry* e = positions_[static_cast<size_t>(position)];
  // The caller owns this reference and must Release it, or wrap it with GetRefAt.
  ++e->refCount;
  return e;
}

int32_t THeaderQueue::IndexOf(const THeaderRec* header) {
  TLock lock(lock_);
  if (count_ == 0) return -1;
  Reindex();
  if (!headerMap_) return -1;
  const TIntHash::TNode* node = headerMap_->Find(reinterpret_cast<uintptr_t>(header));
  // The stored value is the position recorded by Reindex.
  return node ? static_cast<int32_t>(node->value) : -1;
}

void THeaderQueue::ShowNoSelection() {
  if (ui_) ui_->ShowError("Please select a header first");
}

int THeaderQueue::GetSelection(const TViewSelection* view, TQueueSelection& out, bool quiet) {
  out.entries.clear();
  out.focused = nullptr;
  int result = 0;
  {
    TLock lock(lock_);
    Reindex();
    // With no view, or when quiet and nothing is selected, the result is the whole list.
    if (!view || (quiet && view->selectedRows.empty())) {
      out.entries = positions_;
      return static_cast<int>(out.entries.size());
    }
    // Rows are trusted only while the view shows exactly this many entries; otherwise the
    // selection stays empty.
    if (!view->selectedRows.empty() && view->rowCount == count_) {
      std::vector<bool> seen(static_cast<size_t>(count_), false);
      for (int32_t row : view->selectedRows) {
        // Out-of-range or repeated rows are skipped. For example, rows {2,0,2} yield the entries
        // at 2 and 0.
        if (row < 0 || row >= count_ || seen[static_cast<size_t>(row)]) continue;
        seen[static_cast<size_t>(row)] = true;
        out.entries.push_back(positions_[static_cast<size_t>(row)]);
      }
      if (view->focusedRow >= 0 && view->focusedRow < count_) {
        out.focused = positions_[static_cast<size_t>(view->focusedRow)];
      }
      result = static_cast<int>(out.entries.size());
    }
  }
  // The box is shown after the lock is released, since it waits on the user.
  if (result == 0 && !quiet) ShowNoSelection();
  return result;
}

TQueueEntry* THeaderQueue::GetSelected(const TViewSelection& view) {
  TQueueEntry* e = nullptr;
  {
    TLock lock(lock_);
    Reindex();
    if (count_ > 0 && !view.selectedRows.empty()) {
      // Only the first selected row counts.
      const int32_t row = view.selectedRows.front();
      if (row >= 0 && row < count_) e = positions_[static_cast<size_t>(row)];
    }
  }
  if (!e) ShowNoSelection();
  return e;
}

void THeaderQueue::SetCategoryHook(TCategoryHook hook) {
  // This uses its own mutex, so the hook can change without taking the queue lock. CategoryOf
  // holds the mutex while the hook runs.
  std::lock_guard guard(categoryMutex_);
  categoryHook_ = std::move(hook);
}

std::string THeaderQueue::CategoryOf(const TQueueEntry& entry) const {
  // Entries that are not NZB return "" without taking the mutex.
  if (!entry.header || !entry.header->IsNzb() || !entry.header->ext.nzb) return {};
  std::lock_guard guard(categoryMutex_);
  return categoryHook_ ? categoryHook_(entry.header->ext.nzb) : std::string();
}

}  // namespace quillet
