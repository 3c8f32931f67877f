/*
 * Slices a file into numbered parts and keeps the per-process queue that hands the resulting
 * entries to posting workers. A TPostEntry is filled by Prepare and SetDescription, each of which
 * ends in Recount so that partsToPost and linesToPost follow the part flags. AddEntry copies the
 * entry into the queue, which holds one reference to it. Workers take entries with TakeNext,
 * credit progress through AddLinesSent, which is routed through owner_ to the queue's lock, and
 * return them with Finish. Every change is announced through the reflector, and a message set to
 * kNoMessage or a missing reflector drops it.
 */
#include "post/post_queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "engine/msg_reflector.h"
#include "platform/text.h"
#include "platform/user_interface.h"
#include "post/encoder.h"
#include "post/yenc_encode.h"

namespace quillet {

// ---- TPostEntry ------------------------------------------------------------

TPostEntry::TPostEntry() : partEnabled(kMaxPart + 1, 1) {}

// flags_, refCount_, owner_, index, status, statusText and linesSent start at their defaults, so
// the copy is unowned and unqueued until AddEntry sets it up.
TPostEntry::TPostEntry(const TPostEntry& o)
    : TSentLinesSink(),
      group(o.group),
      filePath(o.filePath),
      fileName(o.fileName),
      shortDescription(o.shortDescription),
      from(o.from),
      descriptionText(o.descriptionText),
      encoding(o.encoding),
      fileSize(o.fileSize),
      totalLines(o.totalLines),
      linesPerPart(o.linesPerPart),
      partCount(o.partCount),
      partDigits(o.partDigits),
      hasDescription(o.hasDescription),
      partEnabled(o.partEnabled),
      partsToPost(o.partsToPost),
      linesToPost(o.linesToPost.load()) {
  // The description is rebuilt line by line, so only its body lines carry over; its header texts
  // and any counted range stay at their defaults.
  for (size_t i = 0; i < o.description.BodyLineCount(); ++i) description.AddLine(o.description.BodyLine(i));
}

// Examples: 9 parts gives 1 digit, 10 gives 2, and 150 gives 3.
int32_t PartDigits(int32_t n) {
  return n < 10 ? 1 : n < 100 ? 2 : 3;
}

bool TPostEntry::Prepare(std::string_view path, int32_t lpp, std::string* error) {
  filePath.assign(path);
  fileName = TEncoder::FileNameOf(path);
  linesPerPart = std::clamp(lpp, kMinLinesPerPart, kMaxLinesPerPart);
  // The figures are zeroed first, so a failed call leaves partCount 0 and Recount then yields zero
  // parts and lines.
  fileSize = totalLines = 0;
  partCount = 0;
  struct stat st {};
  // A directory or a missing path fails here just like an unreadable file.
  if (::stat(filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = "Failed to open " + filePath;
    Recount();
    return false;
  }
  fileSize = static_cast<int64_t>(st.st_size);
  // Rounded up, so a file holding two and a half lines' worth of bytes needs 3 lines.
  totalLines = (fileSize + TEncoder::kBytesPerLine - 1) / TEncoder::kBytesPerLine;
  // An empty file is still one part: the begin line, the zero-length line and end.
  const int64_t parts = std::max<int64_t>(1, (totalLines + linesPerPart - 1) / linesPerPart);
  if (parts > kMaxPart) {
    if (error) {
      // This is the ceiling of totalLines / kMaxPart, the smallest lines per part that keeps the
      // count at kMaxPart. For example, 200000 lines gives 21, because 20 × 9999 = 199980 falls
      // short.
      const int64_t fits = (totalLines + kMaxPart - 1) / kMaxPart;
      *error = "The file " + filePath + " would need " + std::to_string(parts) + " parts at " +
               std::to_string(linesPerPart) + " lines per part; at most " + std::to_string(kMaxPart) +
               " parts can be posted. ";
      *error += fits <= kMaxLinesPerPart
                    ? "Use at least " + std::to_string(fits) + " lines per part."
                    : "The file is too large even at " + std::to_string(kMaxLinesPerPart) + " lines per part.";
    }
    Recount();
    return false;
  }
  // Here parts is at most kMaxPart, so it fits in int32_t.
  partCount = static_cast<int32_t>(parts);
  partDigits = PartDigits(partCount);
  Recount();
  return true;
}

void TPostEntry::SetDescription(std::string_view text) {
  description.ClearBody();
  description.AddText(text);
  descriptionText.assign(text);
  // Part 0 exists only when some line has more than one character after trimming. A text of only
  // blanks and one-letter lines clears the body, so PartLines(0) returns 0.
  hasDescription = 0;
  for (size_t i = 0; i < description.BodyLineCount(); ++i) {
    if (TrimLeft(description.BodyLine(i)).size() > 1) hasDescription = 1;
  }
  if (hasDescription) {
    description.AddFooter();
  } else {
    description.ClearBody();
  }
  // hasDescription decides whether Recount starts at part 0, so the counts must be redone here.
  Recount();
}

int64_t TPostEntry::PartOffset(int32_t p) const {
  // p is widened before multiplying, so the product is 64-bit (9998 × 32000 lines already exceeds
  // int32_t before the bytes factor). Parts 0 and 1 both start at byte 0.
  return static_cast<int64_t>(std::max(p - 1, 0)) * linesPerPart * TEncoder::kBytesPerLine;
}

int64_t TPostEntry::PartBytes(int32_t p) const {
  if (p < 1) return 0;
  // The clamp shortens the last part and gives 0 to parts past the end. With a file of two and a
  // half parts' bytes, part 3 gets half a part and part 4 gets nothing.
  return std::clamp<int64_t>(fileSize - PartOffset(p), 0,
                             static_cast<int64_t>(linesPerPart) * TEncoder::kBytesPerLine);
}

int64_t TPostEntry::PartLines(int32_t p) const {
  if (p == 0) return static_cast<int64_t>(description.BodyLineCount());
  if (encoding == TPostEncoding::kYenc) {
    // A byte takes 1 + 4/256 characters on average (NUL, LF, CR and "=" are
    // escaped), 128 characters a line.
    const int64_t chars = (PartBytes(p) * 260 + 255) / 256;
    return (chars + kYencLineLength - 1) / kYencLineLength;
  }
  const int64_t lpp = linesPerPart;
  // Example with totalLines 35000 and lpp 16000: parts 1 and 2 get 16000, part 3 gets min(48000,
  // 35000) − 32000 = 3000, and part 4 gets max(0, −13000) = 0.
  return std::max<int64_t>(0, std::min<int64_t>(p * lpp, totalLines) - (p - 1) * lpp);
}

void TPostEntry::SetPartEnabled(int32_t p, bool on) {
  // An out-of-range part is ignored without changing the counts.
  if (p < 0 || p > kMaxPart) return;
  partEnabled[static_cast<size_t>(p)] = on ? 1 : 0;
  Recount();
}

void TPostEntry::Recount() {
  partsToPost = 0;
  linesToPost = 0;
  if (partCount == 0) return;
  // Part 0 is counted only when a description exists; disabled parts add neither a part nor lines.
  for (int32_t p = hasDescription ? 0 : 1; p <= partCount; ++p) {
    if (!PartEnabled(p)) continue;
    ++partsToPost;
    linesToPost += PartLines(p);
  }
}

std::string TPostEntry::PartSubject(int32_t p) const {
  if (encoding == TPostEncoding::kYenc) {
    return shortDescription + " - \"" + fileName + "\" yEnc (" + std::to_string(p) + "/" +
           std::to_string(partCount) + ")";
  }
  char numbers[48];
  // UU numbers are zero-padded to partDigits, so part 7 of 150 reads " (007/150)"; the 48-byte
  // buffer holds two padded int32 values.
  std::snprintf(numbers, sizeof numbers, " (%0*d/%0*d)", partDigits, p, partDigits, partCount);
  return shortDescription + " - \"" + fileName + "\"" + numbers;
}

const char* TPostEntry::StatusText() const {
  // The checks run in priority order, so a posting entry with Error set still reads "Posting".
  // Cancel and Editing alone give "".
  const int32_t f = Flags();
  if (f & post_flag::Posting) return "Posting";
  if (f & post_flag::Error) return "Error";
  if (f & post_flag::Success) return "Success";
  if (f & post_flag::Done) return "Done";
  if (f & post_flag::Disabled) return "Disabled";
  return "";
}

void TPostEntry::AddLinesSent(int32_t lines) {
  // Once the entry is queued, credit goes through the queue so that it happens under lock_ and
  // posts entry changed. Before AddEntry, owner_ is null and the counter is bumped directly.
  if (owner_) {
    owner_->AddLinesSent(this, lines);
  } else {
    linesSent += lines;
  }
}

// ---- TPostQueue -----------------------------------------------------------

TPostQueue::TPostQueue(TMsgReflector* reflector, TUserInterface* ui) : reflector_(reflector), ui_(ui) {}

TPostQueue::~TPostQueue() {
  std::lock_guard lock(lock_);
  for (TPostEntry* e : order_) delete e;  // any other reference ends with the process
  order_.clear();
}

void TPostQueue::SetMessages(uint32_t entryChanged, uint32_t listChanged, uint32_t activeChanged,
                             uint32_t flagsChanged) {
  msgEntryChanged_ = entryChanged;
  msgListChanged_ = listChanged;
  msgActiveChanged_ = activeChanged;
  msgFlagsChanged_ = flagsChanged;
}

void TPostQueue::Post(uint32_t msg, const std::any& value) {
  if (msg == kNoMessage || !reflector_) return;
  reflector_->Reflect(msg, value);
}

void TPostQueue::EntryChanged(TPostEntry* e) {
  // Callers hold lock_; the message carries the row position, and a posting entry also sends
  // active changed.
  const TRowValue row{e->index.load()};
  Post(msgEntryChanged_, row);
  if (e->HasFlag(post_flag::Posting)) Post(msgActiveChanged_, row);
}

void TPostQueue::ListChanged() {
  Post(msgListChanged_);
}

void TPostQueue::ChangeFlags(TPostEntry* e, int32_t set, int32_t clear) {
  int32_t before, after;
  {
    std::lock_guard lock(flagLock_);
    before = e->flags_.load();
    // The set bits are applied before the clear bits, so a bit in both ends up cleared; for
    // example, Posting with set Done and clear Posting gives Done.
    after = (before | set) & ~clear;
    e->flags_ = after;
  }
  // The message goes out after flagLock_ is released, and only when some bit actually changed.
  if (before != after) Post(msgFlagsChanged_, TRowValue{e->index.load()});
}

void TPostQueue::Reindex() {
  // Callers hold lock_; index mirrors the position so row messages and GetAt agree.
  for (size_t i = 0; i < order_.size(); ++i) order_[i]->index = static_cast<int32_t>(i);
}

TPostEntry* TPostQueue::AddEntry(TPostEntry& prepared) {
  auto* e = new TPostEntry(prepared);
  // The copy now owns the description lines; clearing the source makes them move over, as the
  // header promises.
  prepared.description.ClearBody();
  e->status = task_status::queue_initial;
  e->owner_ = this;
  {
    std::lock_guard lock(lock_);
    // This is the list's reference; the returned pointer carries none, so the caller must not
    // Release it.
    e->refCount_ = 1;
    order_.push_back(e);
    Reindex();
    EntryChanged(e);
  }
  // List changed is posted after lock_ is released.
  ListChanged();
  return e;
}

void TPostQueue::RemoveEntries(const std::vector<TPostEntry*>& entries) {
  {
    std::lock_guard lock(lock_);
    for (TPostEntry* e : entries) {
      auto it = std::find(order_.begin(), order_.end(), e);
      // An entry already removed, or listed twice, is skipped.
      if (it == order_.end()) continue;
      order_.erase(it);
      // Cancel lets a worker still holding the entry stop at its next part; index −1 keeps Finish
      // and AddLinesSent from posting row messages for it.
      ChangeFlags(e, post_flag::Cancel, 0);
      e->index = -1;
      // This drops the list's reference; the entry lives on while a worker or the UI still holds
      // one.
      ReleaseLocked(e);
    }
    Reindex();
  }
  ListChanged();
}

void TPostQueue::MoveUp(const std::vector<TPostEntry*>& entries) {
  std::lock_guard lock(lock_);
  // With entries in list order, the whole move is refused when the first one is already on top, so
  // a selected block keeps its shape.
  if (entries.empty() || order_.empty() || entries.front() == order_.front()) return;
  for (TPostEntry* e : entries) {
    auto it = std::find(order_.begin(), order_.end(), e);
    if (it == order_.end() || it == order_.begin()) continue;
    // Front to back: rows 2 and 3 move to 1 and 2. Going in the other order, row 3 would first
    // swap with its selected neighbour and undo the move.
    std::iter_swap(it, it - 1);
    Reindex();
    EntryChanged(*it);
    EntryChanged(*(it - 1));
  }
}

void TPostQueue::MoveDown(const std::vector<TPostEntry*>& entries) {
  std::lock_guard lock(lock_);
  if (entries.empty() || order_.empty() || entries.back() == order_.back()) return;
  // Back to front for the same reason. Rows 2 and 3 become 3 and 4 only if row 3 moves first; the
  // other way, the two swap back and forth and end where they started.
  for (auto r = entries.rbegin(); r != entries.rend(); ++r) {
    auto it = std::find(order_.begin(), order_.end(), *r);
    if (it == order_.end() || it + 1 == order_.end()) continue;
    std::iter_swap(it, it + 1);
    Reindex();
    EntryChanged(*it);
    EntryChanged(*(it + 1));
  }
}

void TPostQueue::SetDisabled(const std::vector<TPostEntry*>& entries, bool on) {
  {
    std::lock_guard lock(lock_);
    for (TPostEntry* e : entries) ChangeFlags(e, on ? post_flag::Disabled : 0, on ? 0 : post_flag::Disabled);
  }
  ListChanged();
}

TPostEntry* TPostQueue::TakeNext() {
  std::lock_guard lock(lock_);
  // Entries with only Error or Success set are not skipped and can be taken again.
  constexpr int32_t skip = post_flag::Done | post_flag::Disabled | post_flag::Posting | post_flag::Editing;
  for (TPostEntry* e : order_) {
    if (e->Flags() & skip) continue;
    ChangeFlags(e, post_flag::Posting, 0);
    // This is the worker's reference, given back by Finish.
    ++e->refCount_;
    EntryChanged(e);
    return e;
  }
  return nullptr;
}

void TPostQueue::Finish(TPostEntry* e) {
  std::lock_guard lock(lock_);
  ChangeFlags(e, post_flag::Done, post_flag::Posting);
  // A removed entry (index −1) gets no row message. ReleaseLocked may free e, so it must not be
  // used after this call.
  if (e->index.load() >= 0) EntryChanged(e);
  ReleaseLocked(e);
}

void TPostQueue::AddLinesSent(TPostEntry* e, int32_t n) {
  std::lock_guard lock(lock_);
  e->linesSent += n;
  if (e->index.load() >= 0) EntryChanged(e);
}

TPostEntry* TPostQueue::GetAt(int32_t position) {
  std::lock_guard lock(lock_);
  if (position < 0 || static_cast<size_t>(position) >= order_.size()) return nullptr;
  TPostEntry* e = order_[static_cast<size_t>(position)];
  ++e->refCount_;
  return e;
}

void TPostQueue::AddRef(TPostEntry* e) {
  std::lock_guard lock(lock_);
  ++e->refCount_;
}

void TPostQueue::Release(TPostEntry* e) {
  std::lock_guard lock(lock_);
  ReleaseLocked(e);
}

void TPostQueue::ReleaseLocked(TPostEntry* e) {
  // Callers hold lock_; the last reference deletes the entry.
  if (--e->refCount_ <= 0) delete e;
}

void TPostQueue::ShowNoSelection() {
  if (ui_) ui_->ShowError("Please select a header first");
}

std::vector<TPostEntry*> TPostQueue::GetSelection(const TViewSelection& view) {
  std::vector<TPostEntry*> out;
  {
    std::lock_guard lock(lock_);
    // A view whose row count differs from the list size is out of date, so nothing is returned and
    // the "select" message is shown.
    if (!view.selectedRows.empty() && view.rowCount == static_cast<int32_t>(order_.size())) {
      for (int32_t row : view.selectedRows) {
        if (row < 0 || static_cast<size_t>(row) >= order_.size()) continue;
        TPostEntry* e = order_[static_cast<size_t>(row)];
        ++e->refCount_;
        out.push_back(e);
      }
    }
  }
  // The message is shown after lock_ is released.
  if (out.empty()) ShowNoSelection();
  return out;
}

TPostEntry* TPostQueue::GetForEdit(const TViewSelection& view) {
  std::vector<TPostEntry*> selected = GetSelection(view);
  if (selected.empty()) return nullptr;
  TPostEntry* e = selected.front();
  // Only the first selected entry is kept; the references to the rest are given back.
  for (size_t i = 1; i < selected.size(); ++i) Release(selected[i]);
  if (e->HasFlag(post_flag::Posting)) {
    Release(e);
    if (ui_) ui_->ShowError("You cannot edit a post that is currently uploading");
    return nullptr;
  }
  // Editing makes TakeNext skip the entry until EndEdit.
  ChangeFlags(e, post_flag::Editing, 0);
  return e;
}

void TPostQueue::EndEdit(TPostEntry* e) {
  // The reference from GetForEdit is not given back here; the caller still owes a Release.
  ChangeFlags(e, 0, post_flag::Editing);
}

int32_t TPostQueue::Count() const {
  std::lock_guard lock(lock_);
  return static_cast<int32_t>(order_.size());
}

std::vector<TPostEntry*> TPostQueue::Snapshot() const {
  std::lock_guard lock(lock_);
  // The pointers carry no references and may be freed by a later Release or RemoveEntries.
  return order_;
}

}  // namespace quillet
