/*
 * Keeps imported NZB documents on disk next to the download queue, so their queued files can be
 * queued again after a restart. Each document lives in memory as a TDoc: the parsed TNzb, the raw
 * bytes, its number on disk, and a state per File #. Read and Resolve create documents. Queue,
 * Save and Finished change the states, and each then calls WriteDocLocked, which writes the copy,
 * state and held files, or deletes them once nothing is queued or in the history. Restore runs at
 * start: it pairs state files with their copies, sets aside damaged ones and queues the queued
 * entries again. All TDoc access happens under mutex_, and the *Locked and Find* helpers expect
 * the caller to hold it.
 */
#include "queue/nzb_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "decode/guess_file_name.h"
#include "decode/par2_name.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "queue/header_queue.h"
#include "queue/list_file.h"
#include "queue/nzb.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/part_list.h"

namespace quillet {

// One imported document, owned by docs_ for the life of the store, so the TNzb and TNzbFile
// pointers handed out from it stay valid.
struct TNzbStore::TDoc {
  std::unique_ptr<TNzb> nzb;
  // The document as read: kept so that its copy can be written again when a
  // file of it is queued again after the copy was deleted.
  std::string bytes;
  long number = 0;                          // <number>.nzb and <number>.state; 0 while not on disk
  std::map<int32_t, TNzbStateLine> states;  // by File #
  std::string written;                      // the state text on disk (empty: none, or to be rewritten)
  std::set<int32_t> held;                   // File #s held back in the queue
  std::set<int32_t> inHistory;              // File #s the history holds
  std::string heldWritten;                  // the held file's text on disk (empty: none)
};

namespace {

// Indexed by TNzbEntryState's value: FormatNzbState indexes it by the enum, and ParseNzbState
// turns the index it finds back into the enum, so the order must match kQueued, kDone, kRemoved.
constexpr const char* kStateNames[] = {"queued", "done", "removed"};

// "<digits><suffix>": a name this store gave a file; its number in *number.
bool StoreName(const std::string& name, const char* suffix, long* number) {
  const size_t n = std::strlen(suffix);
  // At most nine digits, so the value always fits a long; e.g. "12.state" with suffix ".state"
  // gives 12, while ".state" alone fails the size check.
  if (name.size() <= n || name.size() > n + 9 || name.compare(name.size() - n, n, suffix) != 0) return false;
  long value = 0;
  for (size_t i = 0; i + n < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + (name[i] - '0');
  }
  // Zero ("0.nzb", "000.nzb") is rejected, since number 0 means "not on disk" in TDoc.
  if (value <= 0) return false;
  *number = value;
  return true;
}

// Accepts unsigned decimal only, with no sign, at most 10 digits; it sums in 64 bits, so
// "4294967295" is seen to exceed INT32_MAX and is rejected rather than wrapping.
bool ParseInt32(std::string_view text, int32_t& out) {
  if (text.empty() || text.size() > 10) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Uses lstat, so a dangling symlink counts as present; any stat failure, not only ENOENT, counts
// as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// What ties a held file to the copy it was written beside.
std::string CopyStamp(const std::string& bytes) {
  // FNV-1a 64 over every byte; the result is the size, a tab, then the hash as 16 hex digits.
  uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%zu\t%016" PRIx64, bytes.size(), h);
  return text;
}

// Writes a version line, the stamp line, then one File # per line in ascending order (from the
// std::set), all ended by CR LF; ParseHeld reads exactly this shape.
std::string FormatHeld(const std::string& stamp, const std::set<int32_t>& held) {
  std::string out = std::to_string(kListFileVersion);
  out += "\r\n";
  out += stamp;
  out += "\r\n";
  for (int32_t id : held) {
    out += std::to_string(id);
    out += "\r\n";
  }
  return out;
}

// The File #s of a held file written beside a copy of that stamp; false
// when the file is not sound or belongs to another copy.
bool ParseHeld(std::string_view text, const std::string& stamp, std::set<int32_t>& held) {
  held.clear();
  int number = 0;
  bool ok = true;
  ForEachLine(text, [&](std::string_view line) {
    ++number;
    // After the first bad line the rest are skipped but still counted, so ok stays false.
    if (!ok) return;
    if (number == 1) {
      ok = IsListVersionLine(line);
    } else if (number == 2) {
      ok = line == stamp;
    } else {
      int32_t id = 0;
      ok = ParseInt32(line, id);
      if (ok) held.insert(id);
    }
  });
  // Needs at least the version and stamp lines; a file with no File # lines parses as an empty
  // set.
  return ok && number >= 2;
}

}  // namespace

std::string FormatNzbState(std::span<const TNzbStateLine> lines) {
  std::string out = std::to_string(kListFileVersion);
  out += "\r\n";
  for (const TNzbStateLine& l : lines) {
    out += std::to_string(l.fileId);
    out += '\t';
    out += kStateNames[static_cast<int>(l.state)];
    out += '\t';
    // Only a queued line carries its position; done and removed lines always write 0.
    out += std::to_string(l.state == TNzbEntryState::kQueued ? l.position : 0);
    out += "\r\n";
  }
  return out;
}

bool ParseNzbState(std::string_view text, std::vector<TNzbStateLine>& lines, int* badLine) {
  lines.clear();
  if (badLine) *badLine = 0;
  int number = 0;
  bool versioned = false;
  std::set<int32_t> seen;
  ForEachLine(text, [&](std::string_view line) {
    ++number;
    // Line one decides everything: without a version line, every later line is ignored and the
    // result is false with lines empty.
    if (number == 1) {
      versioned = IsListVersionLine(line);
      return;
    }
    if (!versioned) return;
    const std::vector<std::string_view> f = SplitListFields(line);
    TNzbStateLine l;
    // A negative or signed position or File # fails ParseInt32, so the line counts as bad.
    bool ok = f.size() == 3 && ParseInt32(f[0], l.fileId) && ParseInt32(f[2], l.position);
    if (ok) {
      const auto* it = std::find(std::begin(kStateNames), std::end(kStateNames), f[1]);
      ok = it != std::end(kStateNames);
      if (ok) l.state = static_cast<TNzbEntryState>(it - std::begin(kStateNames));
    }
    // A File # given twice keeps its first line: an entry never comes back twice.
    if (ok && !seen.insert(l.fileId).second) ok = false;
    if (!ok) {
      // Only the first bad line's number is reported; later bad lines are dropped silently.
      if (badLine && *badLine == 0) *badLine = number;
      return;
    }
    lines.push_back(l);
  });
  return versioned;
}

std::vector<const TNzbFile*> HeldPar2Volumes(std::span<const TNzbFile* const> files) {
  struct TSet {
    bool index = false;
    std::vector<std::pair<int, const TNzbFile*>> volumes;  // blocks, file
  };
  std::map<std::string, TSet> sets;  // by lower-case set name
  for (const TNzbFile* f : files) {
    std::string name;
    // Null entries, and files whose subject gives no par2 name, take no part.
    if (!f || !GuessFileName(f->subject, name) || !IsPar2Name(name)) continue;
    // The set name is folded to ASCII lower case, so names differing only in case join one set.
    std::string base = Par2SetName(name);
    for (char& c : base)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A positive block count marks a recovery volume; anything else is taken as the set's index
    // file.
    const int blocks = Par2VolumeBlocks(name);
    if (blocks > 0) {
      sets[base].volumes.emplace_back(blocks, f);
    } else {
      sets[base].index = true;
    }
  }
  std::vector<const TNzbFile*> held;
  for (auto& [base, set] : sets) {
    auto& v = set.volumes;
    // A set made only of an index file holds nothing back.
    if (v.empty()) continue;
    // Without the index file the smallest volume is fetched for the index it carries.
    size_t keep = v.size();
    // keep == v.size() matches no element, so with the index present every volume is held.
    // Example: volumes of 1, 2 and 4 blocks with no index keep the 1-block one and hold the other
    // two; min_element takes the first of equal counts.
    if (!set.index)
      keep = static_cast<size_t>(
          std::min_element(v.begin(), v.end(),
                           [](const auto& a, const auto& b) { return a.first < b.first; }) -
          v.begin());
    for (size_t i = 0; i < v.size(); ++i)
      if (i != keep) held.push_back(v[i].second);
  }
  return held;
}

TNzbStore::TNzbStore(std::string dir, bool writable, TNewsGroups& groups, TTempGroups& temp,
                     TPSTable& strings, TNotice notice)
    : dir_(std::move(dir)),
      writable_(writable),
      groups_(groups),
      temp_(temp),
      strings_(strings),
      notice_(std::move(notice)) {}

TNzbStore::~TNzbStore() = default;

// With no notice callback, the report is dropped.
void TNzbStore::Report(const std::string& line) {
  if (notice_) notice_(line);
}

// Parse stores the raw text in doc->bytes, later used to write the copy and to spot a second
// import in Queue. A document joins docs_ only on success, with number 0, so nothing reaches disk
// before Queue.
TNzb* TNzbStore::Read(const std::string& path, std::string* error) {
  auto doc = std::make_unique<TDoc>();
  doc->nzb = std::make_unique<TNzb>();
  if (!doc->nzb->Parse(path, &doc->bytes)) {
    if (error) *error = doc->nzb->Error();
    return nullptr;
  }
  if (!doc->nzb->OpenError().empty()) {
    if (error) *error = doc->nzb->OpenError();
    return nullptr;
  }
  // Parsing runs without the lock; only the push into docs_ needs it.
  std::lock_guard guard(mutex_);
  docs_.push_back(std::move(doc));
  return docs_.back()->nzb.get();
}

// Linear search by pointer; the caller holds mutex_.
TNzbStore::TDoc* TNzbStore::FindDoc(const TNzb& nzb) {
  for (auto& d : docs_)
    if (d->nzb.get() == &nzb) return d.get();
  return nullptr;
}

TNzbStore::TDoc* TNzbStore::FindNumber(long number) {
  for (auto& d : docs_)
    if (d->number == number) return d.get();
  return nullptr;
}

// A document not yet written (number 0) has no number the history file could name, so the link
// fails.
bool TNzbStore::LinkOf(const TNzbFile* file, int64_t& document, int32_t& fileId) {
  std::lock_guard guard(mutex_);
  const TDoc* doc = FindDoc(file);
  if (!doc || doc->number == 0) return false;
  document = doc->number;
  fileId = file->id;
  return true;
}

const TNzbFile* TNzbStore::Resolve(int64_t document, int32_t fileId, TNzbHeaderInfo& info,
                                   TNewsGroup*& group) {
  // The same upper bound as StoreName's nine digits.
  if (document <= 0 || document > 999999999) return nullptr;
  std::lock_guard guard(mutex_);
  TDoc* doc = FindNumber(static_cast<long>(document));
  // A number not in memory is read from its copy on disk; its states stay empty until Restore
  // reaches the matching state file and finds this doc with FindNumber.
  if (!doc) {
    auto fresh = std::make_unique<TDoc>();
    fresh->nzb = std::make_unique<TNzb>();
    const std::string copy = JoinPath(dir_, std::to_string(document) + kCopySuffix);
    if (!fresh->nzb->Parse(copy, &fresh->bytes) || !fresh->nzb->OpenError().empty()) return nullptr;
    fresh->number = static_cast<long>(document);
    docs_.push_back(std::move(fresh));
    doc = docs_.back().get();
  }
  const TNzbFile* file = doc->nzb->File(fileId);
  if (!file) return nullptr;
  // Marking the file as in the history keeps WriteDocLocked from deleting the copy while nothing
  // of it is queued.
  doc->inHistory.insert(fileId);
  info = NzbHeaderInfo(*file, strings_);
  // The part list is built only to pick the first group.
  const auto parts = BuildNzbPartList(*file, groups_, temp_);
  group = FirstGroup(*parts);
  return file;
}

// Matches by pointer: only the document that owns this exact record matches, even if another
// document has a file with the same id.
TNzbStore::TDoc* TNzbStore::FindDoc(const TNzbFile* file) {
  if (!file) return nullptr;
  for (auto& d : docs_)
    if (d->nzb->File(file->id) == file) return d.get();
  return nullptr;
}

bool TNzbStore::WriteDocLocked(TDoc& doc, std::string* error) {
  // A reader store changes nothing on disk yet reports success.
  if (!writable_) return true;
  // Kept while something of it is queued or in the history.
  const bool queued = !doc.inHistory.empty() ||
                      std::any_of(doc.states.begin(), doc.states.end(),
                                  [](const auto& s) { return s.second.state == TNzbEntryState::kQueued; });
  auto fail = [&](const std::string& path) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  };
  if (!queued) {
    // Never written, so there is nothing to delete.
    if (doc.number == 0) return true;
    // The copy goes first: a state file left without its copy is only
    // reported at the next start, while a copy without its state would be
    // a document whose entries are unknown.
    const std::string copy = JoinPath(dir_, std::to_string(doc.number) + kCopySuffix);
    const std::string state = JoinPath(dir_, std::to_string(doc.number) + kStateSuffix);
    if (::unlink(copy.c_str()) != 0 && errno != ENOENT) return fail(copy);
    if (::unlink(state.c_str()) != 0 && errno != ENOENT) return fail(state);
    // The held file's removal is not checked; Restore deletes any held file whose document is not
    // kept.
    const std::string held = JoinPath(dir_, std::to_string(doc.number) + kHeldSuffix);
    ::unlink(held.c_str());
    // Number 0 marks the doc as off disk, so queuing its files later picks a new number and writes
    // the copy again from bytes.
    doc.number = 0;
    doc.written.clear();
    doc.heldWritten.clear();
    return true;
  }
  // The folder is created on the first write, readable only by its owner (0700).
  if (!MakeDirs(dir_, 0700)) return fail(dir_);
  if (doc.number == 0) {
    // The first number no file of the folder uses (set-aside files included).
    long n = 1;
    // Example: with 1.nzb and 2.state.damaged present, n becomes 3.
    for (;; ++n) {
      const std::string stem = JoinPath(dir_, std::to_string(n));
      if (!Exists(stem + kCopySuffix) && !Exists(stem + kStateSuffix) && !Exists(stem + kHeldSuffix) &&
          !Exists(stem + kCopySuffix + kDamagedSuffix) && !Exists(stem + kStateSuffix + kDamagedSuffix))
        break;
    }
    const std::string copy = JoinPath(dir_, std::to_string(n) + kCopySuffix);
    // The number is stored only after the copy is written, so a failed write leaves the doc at 0
    // and the next write tries again.
    if (!ReplaceFileContents(copy, doc.bytes, 0600)) return fail(copy);
    doc.number = n;
    doc.written.clear();
    doc.heldWritten.clear();
  }
  std::vector<TNzbStateLine> lines;
  for (const auto& s : doc.states) lines.push_back(s.second);
  const std::string text = FormatNzbState(lines);
  // Skips the write when the disk already holds this text, e.g. a Save that changed nothing.
  if (text != doc.written) {
    const std::string state = JoinPath(dir_, std::to_string(doc.number) + kStateSuffix);
    if (!ReplaceFileContents(state, text, 0600)) return fail(state);
    doc.written = text;
  }
  // Losing the held file costs only bandwidth (the volumes come back
  // unpaused), so its failure is not the caller's.
  WriteHeldLocked(doc);
  return true;
}

bool TNzbStore::WriteHeldLocked(TDoc& doc) {
  if (!writable_ || doc.number == 0) return true;
  const std::string path = JoinPath(dir_, std::to_string(doc.number) + kHeldSuffix);
  std::set<int32_t> held;
  // Only files still queued count: a held File # that finished or was removed leaves the file but
  // stays in doc.held.
  for (int32_t id : doc.held) {
    const auto it = doc.states.find(id);
    if (it != doc.states.end() && it->second.state == TNzbEntryState::kQueued) held.insert(id);
  }
  if (held.empty()) {
    // Nothing was written, so there is nothing to delete.
    if (doc.heldWritten.empty()) return true;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    doc.heldWritten.clear();
    return true;
  }
  // The stamp ties the file to this copy's bytes, so ParseHeld rejects it if it lies beside a
  // reused number.
  const std::string text = FormatHeld(CopyStamp(doc.bytes), held);
  if (text == doc.heldWritten) return true;
  if (!ReplaceFileContents(path, text, 0600)) return false;
  doc.heldWritten = text;
  return true;
}

bool TNzbStore::Queue(THeaderQueue& queue, const TNzb& nzb, std::span<const TNzbFile* const> files,
                      std::string* error, int* added) {
  std::lock_guard guard(mutex_);
  TDoc* doc = FindDoc(nzb);
  // Counts the queue's unfinished entries with a header, so new files take the next positions;
  // e.g. with 5 such entries, three files get 5, 6 and 7.
  int32_t position = 0;
  std::unordered_set<const TNzbFile*> waiting;
  for (const TQueueEntry* e : queue.Snapshot()) {
    if (!e->header || TestFlags(*e->header, header_flag::Finished)) continue;
    ++position;
    if (e->header->IsNzb()) waiting.insert(e->header->ext.nzb);
  }
  // Whether the same file of an identical document waits in the queue.
  auto alreadyQueued = [&](const TNzbFile* f) {
    if (!doc) return false;
    for (const auto& other : docs_) {
      // Another doc with byte-identical text is the same document imported again; if its file with
      // the same File # waits unfinished in the queue, this file is skipped.
      if (other.get() == doc || other->bytes != doc->bytes) continue;
      if (waiting.count(other->nzb->File(f->id))) return true;
    }
    return false;
  };
  std::unordered_set<const TNzbFile*> hold;
  // hold_ is asked once per call, and the volumes are judged only among the files given to this
  // call.
  if (hold_ && hold_())
    for (const TNzbFile* f : HeldPar2Volumes(files)) hold.insert(f);
  if (added) *added = 0;
  for (const TNzbFile* f : files) {
    if (alreadyQueued(f)) continue;
    if (added) ++*added;
    const auto parts = BuildNzbPartList(*f, groups_, temp_);
    const bool held = hold.count(f) != 0;
    queue.AddNzbFile(f, NzbHeaderInfo(*f, strings_), FirstGroup(*parts), -1, held);
    if (doc) {
      // A file queued again replaces its earlier state line.
      doc->states[f->id] = TNzbStateLine{f->id, TNzbEntryState::kQueued, position++};
      if (held) {
        doc->held.insert(f->id);
      } else {
        doc->held.erase(f->id);
      }
    }
  }
  // The entries are already in the queue; only their record on disk is missing.
  if (!doc) {
    if (error) *error = "the document was not read by the store";
    return false;
  }
  return WriteDocLocked(*doc, error);
}

bool TNzbStore::Save(THeaderQueue& queue, THeaderQueue* history) {
  struct TSeen {
    bool finished = false;
    int32_t position = 0;
    bool paused = false;
  };
  std::unordered_map<const TNzbFile*, TSeen> inQueue;
  int32_t position = 0;
  // Only unfinished entries advance the position, matching Queue's count; a finished entry records
  // the position reached at it.
  for (const TQueueEntry* e : queue.Snapshot()) {
    const THeaderRec* h = e->header;
    if (!h) continue;
    const bool finished = TestFlags(*h, header_flag::Finished);
    // A paused unfinished entry becomes held and any other is released, so the held file follows
    // the queue.
    if (h->IsNzb()) inQueue[h->ext.nzb] = TSeen{finished, position, e->paused};
    if (!finished) ++position;
  }
  std::unordered_set<const TNzbFile*> inHistory;
  if (history) {
    for (const TQueueEntry* e : history->Snapshot())
      if (e->header && e->header->IsNzb()) inHistory.insert(e->header->ext.nzb);
  }
  std::lock_guard guard(mutex_);
  bool ok = true;
  for (auto& doc : docs_) {
    // With no history queue given, each doc keeps its earlier inHistory.
    if (history) {
      doc->inHistory.clear();
      for (const auto& f : doc->nzb->Files())
        if (inHistory.count(f.get())) doc->inHistory.insert(f->id);
    }
    for (const auto& f : doc->nzb->Files()) {
      const auto it = inQueue.find(f.get());
      auto known = doc->states.find(f->id);
      if (it != inQueue.end()) {
        doc->states[f->id] =
            TNzbStateLine{f->id, it->second.finished ? TNzbEntryState::kDone : TNzbEntryState::kQueued,
                          it->second.position};
        if (it->second.paused && !it->second.finished) {
          doc->held.insert(f->id);
        } else {
          doc->held.erase(f->id);
        }
      } else if (known != doc->states.end() && known->second.state == TNzbEntryState::kQueued) {
        known->second.state = inHistory.count(f.get()) ? TNzbEntryState::kDone : TNzbEntryState::kRemoved;
      }
    }
    // Docs that were only read have no states, so no copy is ever written for them.
    if (doc->states.empty()) continue;  // read, never queued
    // The write comes before "&& ok" so every doc is written even after one fails; ok ends false
    // if any failed.
    ok = WriteDocLocked(*doc, nullptr) && ok;
  }
  return ok;
}

void TNzbStore::Finished(const THeaderRec& header) {
  if (!header.IsNzb()) return;
  std::lock_guard guard(mutex_);
  TDoc* doc = FindDoc(header.ext.nzb);
  if (!doc) return;
  const auto it = doc->states.find(header.ext.nzb->id);
  // Files the store never queued (no state) and files already done are left alone, so a repeated
  // call writes nothing.
  if (it == doc->states.end() || it->second.state == TNzbEntryState::kDone) return;
  it->second.state = TNzbEntryState::kDone;
  doc->held.erase(header.ext.nzb->id);
  // The queue copies a finished entry into its history first.
  doc->inHistory.insert(header.ext.nzb->id);
  // A failed write is not reported; written still holds the old text, so the next Save writes the
  // state again.
  WriteDocLocked(*doc, nullptr);
}

const TNzb* TNzbStore::DocumentOf(const TNzbFile* file) {
  std::lock_guard guard(mutex_);
  TDoc* doc = FindDoc(file);
  return doc ? doc->nzb.get() : nullptr;
}

void TNzbStore::SetAside(const std::string& name) {
  if (!writable_) return;
  // The rename's result is not checked; a "<name>.damaged" file still blocks its number in
  // WriteDocLocked's search, so the number is not reused while it lies there.
  const std::string path = JoinPath(dir_, name);
  ::rename(path.c_str(), (path + kDamagedSuffix).c_str());
}

int TNzbStore::Restore(THeaderQueue& queue) {
  std::set<long> states, copies, helds;
  if (DIR* d = ::opendir(dir_.c_str())) {
    while (const dirent* de = ::readdir(d)) {
      const std::string name = de->d_name;
      long n = 0;
      // Collects the numbers of each kind of file the store named; other names are ignored.
      if (StoreName(name, kStateSuffix, &n)) states.insert(n);
      if (StoreName(name, kCopySuffix, &n)) copies.insert(n);
      if (StoreName(name, kHeldSuffix, &n)) helds.insert(n);
      // What a write cut short left behind.
      if (writable_ && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
        ::unlink(JoinPath(dir_, name).c_str());
    }
    ::closedir(d);
  }
  const std::string setAside =
      writable_ ? std::string("; set aside with the suffix ") + kDamagedSuffix : std::string();

  struct TPending {
    int32_t position;
    long number;
    const TNzbFile* file;
    bool held;
  };
  std::vector<TPending> pending;
  std::lock_guard guard(mutex_);
  // Each state file is paired with its copy; copies erased here leave, for the loop at the end,
  // only those without a state file.
  for (long n : states) {
    const std::string stateName = std::to_string(n) + kStateSuffix;
    const std::string copyName = std::to_string(n) + kCopySuffix;
    const std::string statePath = JoinPath(dir_, stateName);
    const bool hasCopy = copies.erase(n) != 0;
    std::string text;
    if (!ReadWholeFile(statePath, text)) {
      Report("Warning: the NZB state file " + statePath + " could not be read (" + std::strerror(errno) +
             "); its entries were left out");
      continue;
    }
    std::vector<TNzbStateLine> lines;
    int badLine = 0;
    // With no format number nothing in the file is trusted, so both it and its copy are set aside.
    if (!ParseNzbState(text, lines, &badLine)) {
      Report("Warning: the NZB state file " + statePath +
             " is damaged (no format number); its entries were left out" + setAside);
      SetAside(stateName);
      if (hasCopy) SetAside(copyName);
      continue;
    }
    if (!hasCopy) {
      Report("Warning: the NZB copy " + JoinPath(dir_, copyName) + " is missing; the entries of " +
             stateName + " were left out" + setAside);
      SetAside(stateName);
      continue;
    }
    // A document the history file asked for is read already.
    TDoc* doc = FindNumber(n);
    std::unique_ptr<TDoc> fresh;
    if (!doc) {
      fresh = std::make_unique<TDoc>();
      fresh->nzb = std::make_unique<TNzb>();
      const std::string copyPath = JoinPath(dir_, copyName);
      const bool parsed = fresh->nzb->Parse(copyPath, &fresh->bytes);
      // A copy that parses but holds no files counts as unusable too.
      if (!parsed || !fresh->nzb->OpenError().empty() || fresh->nzb->FileCount() == 0) {
        const std::string why = !parsed                            ? fresh->nzb->Error()
                                : !fresh->nzb->OpenError().empty() ? fresh->nzb->OpenError()
                                                                   : std::string("it holds no files");
        Report("Warning: the NZB copy " + copyPath + " cannot be used (" + why + "); the entries of " +
               stateName + " were left out" + setAside);
        SetAside(copyName);
        SetAside(stateName);
        continue;
      }
      fresh->number = n;
      doc = fresh.get();
    }
    // The text read counts as already written, so an unchanged state is not written again.
    doc->written = text;
    // The held volumes, when the held file belongs to this copy.
    std::set<int32_t> held;
    // Erasing from helds marks this held file as handled, so the cleanup loop below leaves it.
    if (helds.erase(n) != 0) {
      const std::string heldPath = JoinPath(dir_, std::to_string(n) + kHeldSuffix);
      std::string heldText;
      if (ReadWholeFile(heldPath, heldText) && ParseHeld(heldText, CopyStamp(doc->bytes), held)) {
        doc->heldWritten = heldText;
      } else {
        held.clear();
        // A held file that cannot be read, is not sound or carries another copy's stamp holds
        // nothing back and is deleted by a writer.
        if (writable_) ::unlink(heldPath.c_str());
      }
    }
    int unknown = 0;
    bool othersQueued = false;
    const size_t firstPending = pending.size();
    // Lines naming a File # the copy lacks are counted as unknown and dropped; done and removed
    // lines go into states but are not queued.
    for (const TNzbStateLine& l : lines) {
      const TNzbFile* file = doc->nzb->File(l.fileId);
      if (!file) {
        ++unknown;
        continue;
      }
      doc->states[l.fileId] = l;
      if (l.state != TNzbEntryState::kQueued) continue;
      const bool isHeld = held.count(l.fileId) != 0;
      // Set once any queued file of this document is not held.
      othersQueued = othersQueued || !isHeld;
      pending.push_back(TPending{l.position, n, file, isHeld});
    }
    // Held volumes wait for the rest of their set; with nothing else left
    // nothing would let them go.
    for (size_t i = firstPending; i < pending.size(); ++i) {
      if (!othersQueued) pending[i].held = false;
      if (pending[i].held) doc->held.insert(pending[i].file->id);
    }
    // Clearing written makes WriteDocLocked write the state again without the bad lines.
    if (badLine != 0 || unknown != 0) {
      Report(
          "Warning: the NZB state file " + statePath + " is damaged" +
          (badLine ? " at line " + std::to_string(badLine) : std::string(" (File # not in the document)")) +
          "; the sound entries were kept");
      doc->written.clear();  // written again clean
    }
    // A doc read here joins docs_ only after passing every check; one the history read is already
    // there.
    if (fresh) docs_.push_back(std::move(fresh));
    // A document with nothing queued and nothing in the history any more
    // has its files deleted; a damaged state file is written again clean.
    WriteDocLocked(*doc, nullptr);
  }
  // Held files of documents no longer kept.
  for (long n : helds)
    if (writable_) ::unlink(JoinPath(dir_, std::to_string(n) + kHeldSuffix).c_str());
  // Copies left in the set had no state file.
  for (long n : copies) {
    const std::string copyName = std::to_string(n) + kCopySuffix;
    if (FindNumber(n)) continue;  // the history's, though its state is gone
    Report("Warning: the NZB copy " + JoinPath(dir_, copyName) +
           " has no state file; its entries were left out" + setAside);
    SetAside(copyName);
  }
  // Ascending positions put each entry back where it stood among the
  // entries of the queue file.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const TPending& a, const TPending& b) { return a.position < b.position; });
  // Entries of equal position keep the order they were gathered in: by ascending document number,
  // then by state-file line.
  for (const TPending& p : pending) {
    const auto parts = BuildNzbPartList(*p.file, groups_, temp_);
    queue.AddNzbFile(p.file, NzbHeaderInfo(*p.file, strings_), FirstGroup(*parts), p.position, p.held);
  }
  // Counts every entry queued, held ones included.
  return static_cast<int>(pending.size());
}

}  // namespace quillet
