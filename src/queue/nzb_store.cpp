#include "queue/nzb_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "queue/header_queue.h"
#include "queue/list_file.h"
#include "queue/nzb.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/part_list.h"

namespace quillet {

struct TNzbStore::TDoc {
  std::unique_ptr<TNzb> nzb;
  // The document as read: kept so that its copy can be written again when a
  // file of it is queued again after the copy was deleted.
  std::string bytes;
  long number = 0;                          // <number>.nzb and <number>.state; 0 while not on disk
  std::map<int32_t, TNzbStateLine> states;  // by File #
  std::string written;                      // the state text on disk (empty: none, or to be rewritten)
};

namespace {

constexpr const char* kStateNames[] = {"queued", "done", "removed"};

// "<digits><suffix>": a name this store gave a file; its number in *number.
bool StoreName(const std::string& name, const char* suffix, long* number) {
  const size_t n = std::strlen(suffix);
  if (name.size() <= n || name.size() > n + 9 || name.compare(name.size() - n, n, suffix) != 0) return false;
  long value = 0;
  for (size_t i = 0; i + n < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + (name[i] - '0');
  }
  if (value <= 0) return false;
  *number = value;
  return true;
}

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

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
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
    if (number == 1) {
      versioned = IsListVersionLine(line);
      return;
    }
    if (!versioned) return;
    const std::vector<std::string_view> f = SplitListFields(line);
    TNzbStateLine l;
    bool ok = f.size() == 3 && ParseInt32(f[0], l.fileId) && ParseInt32(f[2], l.position);
    if (ok) {
      const auto* it = std::find(std::begin(kStateNames), std::end(kStateNames), f[1]);
      ok = it != std::end(kStateNames);
      if (ok) l.state = static_cast<TNzbEntryState>(it - std::begin(kStateNames));
    }
    // A File # given twice keeps its first line: an entry never comes back twice.
    if (ok && !seen.insert(l.fileId).second) ok = false;
    if (!ok) {
      if (badLine && *badLine == 0) *badLine = number;
      return;
    }
    lines.push_back(l);
  });
  return versioned;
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

void TNzbStore::Report(const std::string& line) {
  if (notice_) notice_(line);
}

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
  std::lock_guard guard(mutex_);
  docs_.push_back(std::move(doc));
  return docs_.back()->nzb.get();
}

TNzbStore::TDoc* TNzbStore::FindDoc(const TNzb& nzb) {
  for (auto& d : docs_)
    if (d->nzb.get() == &nzb) return d.get();
  return nullptr;
}

TNzbStore::TDoc* TNzbStore::FindDoc(const TNzbFile* file) {
  if (!file) return nullptr;
  for (auto& d : docs_)
    if (d->nzb->File(file->id) == file) return d.get();
  return nullptr;
}

bool TNzbStore::WriteDocLocked(TDoc& doc, std::string* error) {
  if (!writable_) return true;
  const bool queued = std::any_of(doc.states.begin(), doc.states.end(),
                                  [](const auto& s) { return s.second.state == TNzbEntryState::kQueued; });
  auto fail = [&](const std::string& path) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  };
  if (!queued) {
    if (doc.number == 0) return true;
    // The copy goes first: a state file left without its copy is only
    // reported at the next start, while a copy without its state would be
    // a document whose entries are unknown.
    const std::string copy = JoinPath(dir_, std::to_string(doc.number) + kCopySuffix);
    const std::string state = JoinPath(dir_, std::to_string(doc.number) + kStateSuffix);
    if (::unlink(copy.c_str()) != 0 && errno != ENOENT) return fail(copy);
    if (::unlink(state.c_str()) != 0 && errno != ENOENT) return fail(state);
    doc.number = 0;
    doc.written.clear();
    return true;
  }
  if (!MakeDirs(dir_, 0700)) return fail(dir_);
  if (doc.number == 0) {
    // The first number no file of the folder uses (set-aside files included).
    long n = 1;
    for (;; ++n) {
      const std::string stem = JoinPath(dir_, std::to_string(n));
      if (!Exists(stem + kCopySuffix) && !Exists(stem + kStateSuffix) &&
          !Exists(stem + kCopySuffix + kDamagedSuffix) && !Exists(stem + kStateSuffix + kDamagedSuffix))
        break;
    }
    const std::string copy = JoinPath(dir_, std::to_string(n) + kCopySuffix);
    if (!ReplaceFileContents(copy, doc.bytes, 0600)) return fail(copy);
    doc.number = n;
    doc.written.clear();
  }
  std::vector<TNzbStateLine> lines;
  for (const auto& s : doc.states) lines.push_back(s.second);
  const std::string text = FormatNzbState(lines);
  if (text == doc.written) return true;
  const std::string state = JoinPath(dir_, std::to_string(doc.number) + kStateSuffix);
  if (!ReplaceFileContents(state, text, 0600)) return fail(state);
  doc.written = text;
  return true;
}

bool TNzbStore::Queue(THeaderQueue& queue, const TNzb& nzb, std::span<const TNzbFile* const> files,
                      std::string* error, int* added) {
  std::lock_guard guard(mutex_);
  TDoc* doc = FindDoc(nzb);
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
      if (other.get() == doc || other->bytes != doc->bytes) continue;
      if (waiting.count(other->nzb->File(f->id))) return true;
    }
    return false;
  };
  if (added) *added = 0;
  for (const TNzbFile* f : files) {
    if (alreadyQueued(f)) continue;
    if (added) ++*added;
    const auto parts = BuildNzbPartList(*f, groups_, temp_);
    queue.AddNzbFile(f, NzbHeaderInfo(*f, strings_), FirstGroup(*parts));
    if (doc) doc->states[f->id] = TNzbStateLine{f->id, TNzbEntryState::kQueued, position++};
  }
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
  };
  std::unordered_map<const TNzbFile*, TSeen> inQueue;
  int32_t position = 0;
  for (const TQueueEntry* e : queue.Snapshot()) {
    const THeaderRec* h = e->header;
    if (!h) continue;
    const bool finished = TestFlags(*h, header_flag::Finished);
    if (h->IsNzb()) inQueue[h->ext.nzb] = TSeen{finished, position};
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
    for (const auto& f : doc->nzb->Files()) {
      const auto it = inQueue.find(f.get());
      auto known = doc->states.find(f->id);
      if (it != inQueue.end()) {
        doc->states[f->id] =
            TNzbStateLine{f->id, it->second.finished ? TNzbEntryState::kDone : TNzbEntryState::kQueued,
                          it->second.position};
      } else if (known != doc->states.end() && known->second.state == TNzbEntryState::kQueued) {
        known->second.state = inHistory.count(f.get()) ? TNzbEntryState::kDone : TNzbEntryState::kRemoved;
      }
    }
    if (doc->states.empty()) continue;  // read, never queued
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
  if (it == doc->states.end() || it->second.state == TNzbEntryState::kDone) return;
  it->second.state = TNzbEntryState::kDone;
  WriteDocLocked(*doc, nullptr);
}

const TNzb* TNzbStore::DocumentOf(const TNzbFile* file) {
  std::lock_guard guard(mutex_);
  TDoc* doc = FindDoc(file);
  return doc ? doc->nzb.get() : nullptr;
}

void TNzbStore::SetAside(const std::string& name) {
  if (!writable_) return;
  const std::string path = JoinPath(dir_, name);
  ::rename(path.c_str(), (path + kDamagedSuffix).c_str());
}

int TNzbStore::Restore(THeaderQueue& queue) {
  std::set<long> states, copies;
  if (DIR* d = ::opendir(dir_.c_str())) {
    while (const dirent* de = ::readdir(d)) {
      const std::string name = de->d_name;
      long n = 0;
      if (StoreName(name, kStateSuffix, &n)) states.insert(n);
      if (StoreName(name, kCopySuffix, &n)) copies.insert(n);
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
  };
  std::vector<TPending> pending;
  std::lock_guard guard(mutex_);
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
    auto doc = std::make_unique<TDoc>();
    doc->nzb = std::make_unique<TNzb>();
    const std::string copyPath = JoinPath(dir_, copyName);
    const bool parsed = doc->nzb->Parse(copyPath, &doc->bytes);
    if (!parsed || !doc->nzb->OpenError().empty() || doc->nzb->FileCount() == 0) {
      const std::string why = !parsed                          ? doc->nzb->Error()
                              : !doc->nzb->OpenError().empty() ? doc->nzb->OpenError()
                                                               : std::string("it holds no files");
      Report("Warning: the NZB copy " + copyPath + " cannot be used (" + why + "); the entries of " +
             stateName + " were left out" + setAside);
      SetAside(copyName);
      SetAside(stateName);
      continue;
    }
    doc->number = n;
    doc->written = text;
    int unknown = 0;
    for (const TNzbStateLine& l : lines) {
      const TNzbFile* file = doc->nzb->File(l.fileId);
      if (!file) {
        ++unknown;
        continue;
      }
      doc->states[l.fileId] = l;
      if (l.state == TNzbEntryState::kQueued) pending.push_back(TPending{l.position, n, file});
    }
    if (badLine != 0 || unknown != 0) {
      Report(
          "Warning: the NZB state file " + statePath + " is damaged" +
          (badLine ? " at line " + std::to_string(badLine) : std::string(" (File # not in the document)")) +
          "; the sound entries were kept");
      doc->written.clear();  // written again clean
    }
    docs_.push_back(std::move(doc));
    // Nothing of it is queued any more: its files go.
    // A document with nothing queued any more has its files deleted; a
    // damaged state file is written again clean.
    WriteDocLocked(*docs_.back(), nullptr);
  }
  for (long n : copies) {
    const std::string copyName = std::to_string(n) + kCopySuffix;
    Report("Warning: the NZB copy " + JoinPath(dir_, copyName) +
           " has no state file; its entries were left out" + setAside);
    SetAside(copyName);
  }
  // Ascending positions put each entry back where it stood among the
  // entries of the queue file.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const TPending& a, const TPending& b) { return a.position < b.position; });
  for (const TPending& p : pending) {
    const auto parts = BuildNzbPartList(*p.file, groups_, temp_);
    queue.AddNzbFile(p.file, NzbHeaderInfo(*p.file, strings_), FirstGroup(*parts), p.position);
  }
  return static_cast<int>(pending.size());
}

}  // namespace quillet
