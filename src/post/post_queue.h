// TPostQueue: the prepared multi-part posts waiting for TMultiPost, one queue
// per process, never saved (pending posts end with the process). TPostEntry
// is one prepared post: the file, its slicing into parts, which parts to
// post, the optional description of part 0, and its progress.
//
// Entries are reference counted: the list holds one reference, TakeNext and
// GetAt hand out one each, Release gives one back and the last one frees the
// entry. The queue's lock guards the order, the counts and the references;
// the flag words change under a second lock (taken after the first when both
// are needed), and every flag bit that changes posts "flags changed".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/task.h"
#include "platform/messages.h"
#include "platform/relaxed.h"
#include "post/post_article.h"
#include "post/post_encoding.h"

namespace quillet {

class TMsgReflector;
class TNewsGroup;
class TPostQueue;
class TUserInterface;
struct TViewSelection;

namespace post_flag {
inline constexpr int32_t Done = 0x1;
inline constexpr int32_t Posting = 0x2;
inline constexpr int32_t Error = 0x4;
inline constexpr int32_t Success = 0x8;
inline constexpr int32_t Disabled = 0x10;
inline constexpr int32_t Cancel = 0x20;   // stop at the next part
inline constexpr int32_t Editing = 0x40;  // open in the preparation dialog
}  // namespace post_flag

// Part numbers run 0..kMaxPart; part 0 is the description.
inline constexpr int32_t kMaxPart = 9999;
inline constexpr int32_t kMinLinesPerPart = 30;
inline constexpr int32_t kMaxLinesPerPart = 32000;

class TPostEntry final : public TSentLinesSink {
 public:
  TPostEntry();
  // A copy of the preparation (description lines copied, counters not).
  TPostEntry(const TPostEntry& other);
  TPostEntry& operator=(const TPostEntry&) = delete;

  // ---- Preparation (before AddEntry) -----------------------------------------
  // Reads the file's size and slices it: total lines, part count, digits,
  // counts. lpp is clamped to 30..32000. False when the size cannot be read
  // (the figures are cleared) or when more than 9999 parts would be needed
  // (error says so and names the smallest lines per part that fits).
  bool Prepare(std::string_view path, int32_t lpp, std::string* error = nullptr);
  // The description of part 0 from the dialog's text: part 0 exists when a
  // line has more than one character after its leading white space. The
  // footer is added after the lines.
  void SetDescription(std::string_view text);
  // Recounts the parts and lines to post from the part flags.
  void Recount();
  // The subject of part p: "%s - \"%s\" (%0*d/%0*d)"; in yEnc
  // "%s - \"%s\" yEnc (%d/%d)", the form readers look for.
  std::string PartSubject(int32_t p) const;
  // Encoded lines of part p (p >= 1; the begin, zero-length and end lines not
  // counted); part 0 counts its description lines. In yEnc the count of a
  // part depends on how many of its bytes need an escape: this is the
  // expected count (about 126 bytes a line) until the part is encoded.
  int64_t PartLines(int32_t p) const;
  // The bytes of the file that part p (p >= 1) carries: LPP * 45 a part in
  // either encoding (in yEnc about 5700 lines of 128 at the usual 16000).
  int64_t PartOffset(int32_t p) const;
  int64_t PartBytes(int32_t p) const;
  bool PartEnabled(int32_t p) const { return p >= 0 && p <= kMaxPart && partEnabled[static_cast<size_t>(p)]; }
  void SetPartEnabled(int32_t p, bool on);

  // "Posting", "Error", "Success", "Done", "Disabled" or "".
  const char* StatusText() const;
  int32_t Flags() const { return flags_.load(); }
  bool HasFlag(int32_t f) const { return (flags_.load() & f) != 0; }

  // TSentLinesSink: credited by the workers, in batches.
  void AddLinesSent(int32_t lines) override;

  // ---- Fields ----------------------------------------------------------------------
  TRelaxed<int32_t> index{-1};
  TRelaxed<int32_t> status{task_status::queue_initial};
  TNewsGroup* group = nullptr;
  PostArticle description;  // only its body lines are used
  std::string filePath;
  std::string fileName;
  std::string shortDescription;
  std::string from;
  // The description as it was typed (without the footer), so that a dialog
  // reopened on the entry shows it unchanged.
  std::string descriptionText;
  TPostEncoding encoding = TPostEncoding::kUu;
  int64_t fileSize = 0;
  int64_t totalLines = 0;
  int32_t linesPerPart = 16000;
  int32_t partCount = 0;
  int32_t partDigits = 1;
  int32_t hasDescription = 0;
  std::vector<uint8_t> partEnabled;  // kMaxPart + 1 flags; 1 = post it
  int32_t partsToPost = 0;
  // Set by Recount; in yEnc the poster puts each part's exact count in as it
  // encodes the part (read by other threads meanwhile).
  std::atomic<int64_t> linesToPost{0};
  std::atomic<int64_t> linesSent{0};
  // "%s (%d): %s" of the part that failed for good; empty otherwise.
  TTaskText statusText;

 private:
  friend class TPostQueue;
  std::atomic<int32_t> flags_{0};
  int32_t refCount_ = 0;
  TPostQueue* owner_ = nullptr;
};

// Digits of the part numbers in subjects for n parts: 1, 2 or 3.
int32_t PartDigits(int32_t n);

class TPostQueue {
 public:
  explicit TPostQueue(TMsgReflector* reflector = nullptr, TUserInterface* ui = nullptr);
  ~TPostQueue();
  TPostQueue(const TPostQueue&) = delete;
  TPostQueue& operator=(const TPostQueue&) = delete;

  // Message numbers: entry changed (1147), list changed (1148), entry being
  // posted changed (1149), flags changed (1145). kNoMessage: not posted.
  void SetMessages(uint32_t entryChanged, uint32_t listChanged, uint32_t activeChanged, uint32_t flagsChanged);
  void SetUserInterface(TUserInterface* ui) { ui_ = ui; }

  // Appends a copy of the prepared entry (status 3, one reference; the
  // description lines move over). Returns the new entry (no extra reference).
  TPostEntry* AddEntry(TPostEntry& prepared);
  // Unlinks each entry, sets Cancel on it and gives up the list's reference.
  void RemoveEntries(const std::vector<TPostEntry*>& entries);
  void MoveUp(const std::vector<TPostEntry*>& entries);
  void MoveDown(const std::vector<TPostEntry*>& entries);
  void SetDisabled(const std::vector<TPostEntry*>& entries, bool on);

  // The first entry from the top with none of Done, Disabled, Posting and
  // Editing: now Posting, with a reference for the caller. Null: none.
  TPostEntry* TakeNext();
  // Posting cleared, Done set, the caller's reference given back.
  void Finish(TPostEntry* entry);
  void AddLinesSent(TPostEntry* entry, int32_t n);

  // The entry at a position with a reference, or null.
  TPostEntry* GetAt(int32_t position);
  void AddRef(TPostEntry* entry);
  void Release(TPostEntry* entry);
  // The selected entries, each with a reference (give them back with
  // Release); none and "Please select a header first" when nothing is
  // selected or the view is out of date.
  std::vector<TPostEntry*> GetSelection(const TViewSelection& view);
  // The selected entry for "Modify", now Editing, with a reference; null
  // when there is no selection or the entry is being posted (with the
  // message).
  TPostEntry* GetForEdit(const TViewSelection& view);
  // Clears Editing ("Modify" cancelled).
  void EndEdit(TPostEntry* entry);

  int32_t Count() const;
  // The entries in order (no references; for tests and the CLI).
  std::vector<TPostEntry*> Snapshot() const;

  // Sets and clears flag bits under the flag lock; posts flags changed when
  // a bit changed.
  void ChangeFlags(TPostEntry* entry, int32_t set, int32_t clear);

 private:
  void ReleaseLocked(TPostEntry* entry);
  void Reindex();
  void EntryChanged(TPostEntry* entry);
  void ListChanged();
  void Post(uint32_t msg, const std::any& value = {});
  void ShowNoSelection();

  TMsgReflector* reflector_;
  TUserInterface* ui_;
  mutable std::recursive_mutex lock_;
  std::mutex flagLock_;
  std::vector<TPostEntry*> order_;
  uint32_t msgEntryChanged_ = kNoMessage;
  uint32_t msgListChanged_ = kNoMessage;
  uint32_t msgActiveChanged_ = kNoMessage;
  uint32_t msgFlagsChanged_ = kNoMessage;
};

}  // namespace quillet
