// THeaderQueue's list file: Load and Save.
#include <string>

#include "common/ps_table.h"
#include "platform/file_io.h"
#include "queue/header_queue.h"
#include "queue/list_file.h"
#include "queue/nzb.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace quillet {

// Appends the file's entries to the list and returns how many were added. The file is read before
// lock_ is taken. A missing file, or a first line without a positive number, adds nothing, though
// ListChanged() still runs.
int THeaderQueue::Load() {
  std::string data;
  const bool read = ReadWholeFile(filePath_, data);
  int added = 0;
  TLock lock(lock_);
  bool first = true;
  bool valid = read;
  // The entry of the latest 'Q' line, owned here until its 'H' line links it; each path that drops
  // it deletes it.
  TQueueEntry* pending = nullptr;
  TQueueEntry* last = nullptr;  // the entry the last 'H' or 'N' line added (a 'P' line may follow)
  TQueueLineFields lastQ;       // the last 'Q' line, for an 'N' line after it
  bool haveQ = false;
  const uint32_t origin = isHistory_ ? header_flag::FromHistory : header_flag::FromQueue;
  if (read) {
    ForEachLine(data, [&](std::string_view line) {
      if (!valid) return;
      if (first) {
        first = false;
        valid = IsListVersionLine(line);
        return;
      }
      TQueueLineFields q;
      std::string_view rest;
      switch (ParseListLine(line, q, rest)) {
        case TListLineKind::Queue: {
          last = nullptr;
          delete pending;
          pending = nullptr;
          lastQ = q;
          haveQ = true;
          TNewsGroup* group = groups_ ? groups_->FindById(q.groupId) : nullptr;
          // An unknown group id leaves no pending entry, so the 'H' line that follows is skipped.
          if (!group) break;
          pending = NewEntry();
          pending->group = group;
          pending->bytesDown = q.bytesDown;
          pending->fileName = strings_.InternOrNull(q.fileName);
          pending->path = strings_.InternOrNull(q.path);
          pending->errorMessage = strings_.InternOrNull(q.errorMessage);
          break;
        }
        case TListLineKind::Header: {
          haveQ = false;
          if (!pending) break;
          TQueueEntry* e = pending;
          pending = nullptr;
          THeaderManager& store = e->group->Headers();
          THeaderRec* rec = nullptr;
          {
            auto records = store.LockRecords();
            rec = store.AddHeaderLine(records, rest);
          }
          // A header line the store rejects drops the whole entry, and it is not counted.
          if (!rec) {
            delete e;
            break;
          }
          e->header = rec;
          flagLock_.UpdateFlags(*rec, origin, header_flag::Downloading | header_flag::ReDownload);
          InsertAfter(sentinel_.prev, e);
          last = e;
          ++added;
          break;
        }
        case TListLineKind::NzbLink: {
          delete pending;
          pending = nullptr;
          last = nullptr;
          // An 'N' line counts only directly after a 'Q' line, with no 'H' or 'N' line between
          // them. That 'Q' line's fields, kept in lastQ as views into data, fill the entry.
          const bool after = haveQ;
          haveQ = false;
          if (!after || !nzbLinks_ || !isHistory_) break;
          const std::vector<std::string_view> f = SplitListFields(rest);
          int64_t document = 0, fileId = 0, kept = 0;
          if (f.size() < 3 || !LeadingInteger(f[0], document) || !LeadingInteger(f[1], fileId) ||
              !LeadingInteger(f[2], kept) || fileId < 0 || fileId > INT32_MAX || kept < 0)
            break;
          TNzbHeaderInfo info;
          TNewsGroup* group = nullptr;
          const TNzbFile* file = nzbLinks_->Resolve(document, static_cast<int32_t>(fileId), info, group);
          if (!file) break;
          // Only the kSurvivesFile bits of the saved number are kept, which matches what
          // BuildFileLocked writes.
          const uint32_t flags = header_flag::FromNzb | header_flag::Done | header_flag::Finished |
                                 header_flag::History |
                                 (static_cast<uint32_t>(kept) & header_flag::kSurvivesFile);
          TQueueEntry* e = NewNzbEntry(file, info, group, flags);
          e->bytesDown = lastQ.bytesDown;
          e->fileName = strings_.InternOrNull(lastQ.fileName);
          e->path = strings_.InternOrNull(lastQ.path);
          e->errorMessage = strings_.InternOrNull(lastQ.errorMessage);
          InsertAfter(sentinel_.prev, e);
          last = e;
          ++added;
          break;
        }
        case TListLineKind::PostStatus:
          // Clearing last makes a second 'P' line for the same entry do nothing.
          if (last && !rest.empty()) last->postStatus = strings_.InternOrNull(rest);
          last = nullptr;
          break;
        case TListLineKind::Other:
          break;
      }
    });
  }
  // Frees the entry of a final 'Q' line that had no 'H' line.
  delete pending;
  ListChanged();
  return added;
}

// Serialises the list into out, replacing what it held; the caller holds lock_. Each entry gives a
// 'Q' line, then either an 'H' line with its header-file line or, for an NZB entry, an 'N' line,
// plus a 'P' line when it has a post status.
void THeaderQueue::BuildFileLocked(std::string& out) {
  out = std::to_string(kListFileVersion);
  out += "\r\n";
  std::string fileName, path, error;
  for (TQueueEntry* e = sentinel_.next; e != &sentinel_; e = e->next) {
    const uint32_t flags = e->header->Flags();
    // The queue file leaves out finished entries.
    if (!isHistory_ && (flags & header_flag::Finished)) continue;
    const bool nzb = (flags & header_flag::FromNzb) != 0;
    int64_t document = 0;
    int32_t fileId = 0;
    // NZB entries are written only to the history, and only when the link yields a document number
    // and a file id.
    if (nzb && (!isHistory_ || !nzbLinks_ || !e->header->ext.nzb ||
                !nzbLinks_->LinkOf(e->header->ext.nzb, document, fileId)))
      continue;
    if (!nzb && !e->group) continue;
    strings_.GetText(e->fileName, fileName);
    strings_.GetText(e->path, path);
    strings_.GetText(e->errorMessage, error);
    std::string postStatus;
    if (isHistory_ && e->postStatus) strings_.GetText(e->postStatus, postStatus);
    if (nzb) {
      AppendQueueLine(out, 0, e->bytesDown, fileName, path, error);
      out += "N\t" + std::to_string(document) + "\t" + std::to_string(fileId) + "\t" +
             std::to_string(flags & header_flag::kSurvivesFile) + "\r\n";
    }
    const size_t entryStart = out.size();
    if (!nzb) {
      AppendQueueLine(out, e->group->Id(), e->bytesDown, fileName, path, error);
      out += "H\t";
      // No header line: leave the entry out entirely.
      if (!e->group->Headers().WriteHeaderLine(out, *e->header)) {
        // Cuts back to entryStart, removing the 'Q' line and the "H\t" already appended.
        out.resize(entryStart);
        continue;
      }
    }
    if (!postStatus.empty()) {
      out += "P\t";
      AppendListText(out, postStatus);
      out += "\r\n";
    }
  }
}

// Returns true when nothing needed saving, or when the file was replaced and saveHook_ succeeded.
// A failure leaves modified_ set, so a later onlyIfModified save tries again.
bool THeaderQueue::Save(bool onlyIfModified) {
  // Saves run one at a time; the list stays usable (workers keep crediting
  // bytes) while the file is written and flushed.
  std::lock_guard saving(saveMutex_);
  std::string data;
  uint64_t changesAtBuild = 0;
  {
    TLock lock(lock_);
    if (!modified_ && onlyIfModified) return true;
    BuildFileLocked(data);
    // This is taken under the same lock as the data. If it was 7 and a change during the write
    // makes it 8, modified_ stays true and the next save writes again.
    changesAtBuild = changeCount_;
  }
  if (!ReplaceFileContents(filePath_, data, 0644)) return false;
  if (saveHook_ && !saveHook_()) return false;
  TLock lock(lock_);
  // A change made while the file was written is not in it.
  if (changeCount_ == changesAtBuild) modified_ = false;
  return true;
}

}  // namespace quillet
