// TNzbStore: keeps the imported NZB documents whose files wait in the
// download queue, so that they survive the end of the program or a crash.
// The queue file has no room for them (an NZB file's header lives in no
// header store) and its format stays as older builds read it; instead the
// store keeps, in its own folder ("nzb" in the data folder), per imported
// document:
//   <n>.nzb     a copy of the document, the bytes as read;
//   <n>.state   the state of each of its files that was queued:
//                 1
//                 <File #> <TAB> queued|done|removed <TAB> <queue position>
//               one line per file, CR LF ends (LF read as well). The position
//               (of a queued file) counts the unfinished entries before it in
//               the whole queue, so the entries come back where they were.
//   <n>.held    the files of it held back in the queue (paused par2 volumes),
//               written only while there are some:
//                 1
//                 <size of the copy> <TAB> <FNV-1a 64 of the copy, hex>
//                 <File #>
//               one line per held file. A build that does not know the file
//               leaves it alone and queues the volumes like any file; a held
//               file whose stamp does not match its copy (the number was
//               reused meanwhile) is dropped.
// While the history holds files of a document, its copy and state stay even
// with nothing of it queued: the history file names its entries by the
// document's number and File # (TNzbLinks), and they come back with their
// post-processing status after a restart.
// Every file is written whole (temporary file, fsync, rename, fsync of the
// folder): the copy and the state at import, the state again when one of the
// document's files finishes and with every save of the queue (removals,
// moves). A document none of whose files is queued any more has its copy
// and its state deleted. At start the queued files are queued again in
// their order. A damaged or missing file stops nothing: the store reports
// one line, sets the file aside ("<name>.damaged") and keeps what is sound.
//
// Only the process that owns the data folder writes (writable); a reader
// restores the entries to show them and changes nothing on disk.
//
// The documents stay in memory for the life of the store: queue and history
// entries point into them. Import and Save run on the main thread; Finished
// runs on the message download controller's thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "queue/header_queue.h"

namespace quillet {

class THeaderQueue;
class TNewsGroups;
class TNzb;
class TPSTable;
class TTempGroups;
struct THeaderRec;
struct TNzbFile;

enum class TNzbEntryState { kQueued, kDone, kRemoved };

// The state file's text of one document, and back. Parse keeps every sound
// line (the first of a File # given twice); *badLine is the number of the
// first line that was not sound (0: none). False when the first line is not
// a format number.
struct TNzbStateLine {
  int32_t fileId = 0;
  TNzbEntryState state = TNzbEntryState::kQueued;
  int32_t position = 0;
};
std::string FormatNzbState(std::span<const TNzbStateLine> lines);
bool ParseNzbState(std::string_view text, std::vector<TNzbStateLine>& lines, int* badLine);

// The par2 volumes a document's files would hold back: by the names their
// subjects give, those of sets whose index file is among the files (or,
// without it, all but the volume of the fewest blocks).
std::vector<const TNzbFile*> HeldPar2Volumes(std::span<const TNzbFile* const> files);

class TNzbStore final : public TNzbLinks {
 public:
  static constexpr const char* kCopySuffix = ".nzb";
  static constexpr const char* kStateSuffix = ".state";
  static constexpr const char* kDamagedSuffix = ".damaged";
  static constexpr const char* kHeldSuffix = ".held";

  using TNotice = std::function<void(const std::string& line)>;

  // dir: the store's folder (created when something is written). notice
  // receives one line per damaged or missing file found by Restore.
  TNzbStore(std::string dir, bool writable, TNewsGroups& groups, TTempGroups& temp, TPSTable& strings,
            TNotice notice = {});
  ~TNzbStore();
  TNzbStore(const TNzbStore&) = delete;
  TNzbStore& operator=(const TNzbStore&) = delete;

  const std::string& Dir() const { return dir_; }
  bool Writable() const { return writable_; }

  // Whether Queue holds back the par2 volumes (".volNN+MM.par2") of a
  // document: asked at each Queue (the post-processing setting). Held
  // volumes wait paused in the queue until a repair needs their blocks.
  // Of a set without its index file ("x.par2") the smallest volume is
  // queued as usual, since it carries the index.
  void SetHoldPar2Volumes(std::function<bool()> hold) { hold_ = std::move(hold); }

  // Reads an NZB file into a document the store keeps. Null when the file
  // cannot be read, is empty, or does not parse; *error says why.
  TNzb* Read(const std::string& path, std::string* error);
  // Queues files of a document from Read (in the order given) at the bottom
  // of the queue and writes its copy and state at once. A file the queue
  // already holds unfinished from the same document (the same bytes,
  // imported again, say after an interrupted run) is not queued twice.
  // *added: the number queued. The entries are queued even when writing
  // failed; then false, with the reason in *error (they would not come back
  // after a restart).
  bool Queue(THeaderQueue& queue, const TNzb& nzb, std::span<const TNzbFile* const> files, std::string* error,
             int* added = nullptr);
  // Writes the states from the queue as it stands (a queued file no longer
  // in it was removed, or done when the history holds it; paused entries are
  // the held ones) and deletes the documents with nothing queued. False when
  // a file could not be written.
  bool Save(THeaderQueue& queue, THeaderQueue* history);
  // A file of the queue finished (done, whatever the result): its state is
  // written at once, so a crash later does not fetch it again.
  void Finished(const THeaderRec& header);
  // TNzbLinks, for the history file (any thread). Resolve reads the copy of
  // a document not read yet; Restore then takes its state file.
  bool LinkOf(const TNzbFile* file, int64_t& document, int32_t& fileId) override;
  const TNzbFile* Resolve(int64_t document, int32_t fileId, TNzbHeaderInfo& info,
                          TNewsGroup*& group) override;
  // The document a file record of the store belongs to, or null. Documents
  // stay for the life of the store, so the pointer may be kept.
  const TNzb* DocumentOf(const TNzbFile* file);
  // Queues the files kept queued by an earlier run, in their order among the
  // entries the queue file gave, the held ones paused (unless nothing else
  // of their document is queued: then nothing would ever let them go, and
  // they are queued as usual). Returns the number queued.
  int Restore(THeaderQueue& queue);

 private:
  struct TDoc;
  TDoc* FindDoc(const TNzb& nzb);
  TDoc* FindDoc(const TNzbFile* file);
  TDoc* FindNumber(long number);
  bool WriteDocLocked(TDoc& doc, std::string* error);
  bool WriteHeldLocked(TDoc& doc);
  void SetAside(const std::string& name);
  void Report(const std::string& line);

  const std::string dir_;
  const bool writable_;
  TNewsGroups& groups_;
  TTempGroups& temp_;
  TPSTable& strings_;
  TNotice notice_;
  std::function<bool()> hold_;
  std::mutex mutex_;  // docs_ and their states
  std::vector<std::unique_ptr<TDoc>> docs_;
};

}  // namespace quillet
