/*
 * Takes the next file from the header queue, fetches its article parts on worker slots, decodes
 * them into one output file and reports the outcome through hooks. ProcessQueue drives one cycle:
 * it checks the folders and free space, takes an entry, lets DownloadParts submit one task per
 * needed part and lets AssembleParts decode the message files or the articles already sunk into a
 * yEnc assembly. It then settles the header flags, the part files and the queue entry, and calls
 * the decoded hook. currentEntry_, partList_ and assembly_ are set under entryLock_, which
 * LockCurrentEntry also exposes; every hook is set and called under hookMutex_. A file removed
 * from the queue during its cycle and a program that is ending each take their own exit, which
 * releases the entry instead of finishing it.
 */
#include "controllers/message_download.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/configuration.h"
#include "common/no_case_search.h"
#include "common/ps_table.h"
#include "decode/article_sink.h"
#include "engine/task_master.h"
#include "engine/thread_manager.h"
#include "platform/paths.h"
#include "queue/header_queue.h"
#include "queue/nzb.h"
#include "store/header_rec.h"
#include "store/news_group.h"
#include "store/part_list.h"

namespace quillet {

namespace {

using ll = long long;

// The header flags a new download starts without: DelIncomplete, Deleted,
// Success, Error.
constexpr uint32_t kStartClearMask = header_flag::DelIncomplete | header_flag::Deleted | header_flag::Success |
                                     header_flag::Error;

// The folder, or its nearest existing parent (what a folder about to be
// created will share a file system with).
std::string NearestExisting(const std::string& dir) {
  // An empty dir means the current folder; the loop climbs to parents until one exists or the root
  // is reached, so "/data/new/sub" with only "/data" present yields "/data".
  std::filesystem::path p = dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir);
  std::error_code ec;
  while (!std::filesystem::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  return p.string();
}

// Errors from create_directories are ignored: the answer is whether a folder stands there
// afterwards, so an existing folder succeeds and a plain file at that path fails.
bool MakeFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

}  // namespace

// The parts' pointers are dereferenced here, so each must be non-null and must outlive this
// object.
TMessageDownload::TMessageDownload(const TControllerEnv& env, const TMessageDownloadEnv& parts)
    : TBaseDownload(env, kNumber, kKind),
      queue_(*parts.queue),
      groups_(*parts.groups),
      tempGroups_(*parts.tempGroups),
      strings_(*parts.strings),
      flagLock_(*parts.flagLock) {}

TMessageDownload::~TMessageDownload() { TerminateAndWait(); }

// Each setter swaps its hook under hookMutex_, the same lock held while the hook runs, so a
// replaced hook is not running once its setter returns.
void TMessageDownload::SetFileHook(TFileHook hook) {
  std::lock_guard guard(hookMutex_);
  fileHook_ = std::move(hook);
}

void TMessageDownload::SetOutputFolderHook(TOutputFolderHook hook) {
  std::lock_guard guard(hookMutex_);
  outputFolderHook_ = std::move(hook);
}

void TMessageDownload::SetDecodedHook(TDecodedHook hook) {
  std::lock_guard guard(hookMutex_);
  decodedHook_ = std::move(hook);
}

void TMessageDownload::SetCycleHook(TCycleHook hook) {
  std::lock_guard guard(hookMutex_);
  cycleHook_ = std::move(hook);
}

// Returns with entryLock_ still held; the caller must call UnlockCurrentEntry, and until then
// SetCurrentEntry and DeletePartFiles wait, so the returned entry stays current.
TQueueEntry* TMessageDownload::LockCurrentEntry() {
  entryLock_.lock();
  return currentEntry_;
}

void TMessageDownload::UnlockCurrentEntry() { entryLock_.unlock(); }

// partList_ is rebuilt from the entry's header and group; a null entry, or one without a header or
// group, leaves it empty.
void TMessageDownload::SetCurrentEntry(TQueueEntry* entry) {
  std::lock_guard guard(entryLock_);
  currentEntry_ = entry;
  partList_.reset();
  if (entry && entry->header && entry->group) {
    partList_ = BuildHeaderPartList(*entry->header, *entry->group, groups_, tempGroups_);
  }
}

// The cycle hook sees the raw result, kFolderProblem included; the caller sees kHandled for it,
// since CheckDirectories has already idled the thread with its text.
int TMessageDownload::RunCycle() {
  const int result = ProcessQueue();
  {
    std::lock_guard guard(hookMutex_);
    if (cycleHook_) cycleHook_(result);
  }
  // A folder problem has idled already, with its text.
  return result == kFolderProblem ? kHandled : result;
}

int64_t TMessageDownload::FreeBytes(const std::string& dir) const {
  // A set freeSpace_ source replaces the disk query; a negative answer means unknown, and tooFull
  // then counts the folder as not full.
  return freeSpace_ ? freeSpace_(dir) : DiskFreeBytes(dir);
}

// Device ids are compared for the nearest existing folders, so folders not yet created compare as
// they will be; any failed stat answers false, and the space need is then not doubled.
bool TMessageDownload::SameFileSystem(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(NearestExisting(a).c_str(), &sa) != 0 || ::stat(NearestExisting(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev;
}

// True only with the debug log off, a non-negative minimum and a large enough mean part:
// 10,000,000 bytes in 20 parts is 500,000 per part, which passes a minimum of 400,000; a negative
// minimum turns decoding on arrival off.
bool TMessageDownload::DecodesOnArrival(int64_t size, int32_t parts, const TConfigSnapshot& cfg) const {
  const int64_t minArticle = directMinArticle_;
  return !cfg.saveDebugLog && minArticle >= 0 && parts > 0 && size / parts >= minArticle;
}

int TMessageDownload::CheckDirectories() {
  const THeaderQueue::TNextFile next = queue_.PeekNext();
  int64_t size = next.size;
  // With nothing queued (size zero or less) there is nothing to check, and the cycle goes on.
  if (size <= 0) return 1;
  const TConfigSnapshotPtr cfg = Settings();
  const std::string& downloadDir = cfg->downloadDir;
  const std::string& workDir = cfg->workDir;
  // Through message files a file is on the disk twice before they go: the
  // message files and the decoded file. A yEnc file decoded on arrival is
  // written once; the subject is what tells yEnc before any article came
  // (articles in another encoding still go through message files).
  const bool once = DecodesOnArrival(size, next.parts, *cfg) && ContainsNoCase(strings_.GetText(next.subject), "yenc");
  // A 700 MB file on a shared file system, not decoded on arrival, needs 1400 MB plus kSpareBytes;
  // both folders are checked against this one total.
  if (!once && SameFileSystem(downloadDir, workDir)) size *= 2;
  const int64_t need = size + kSpareBytes;
  TThreadRec* rec = ThreadRec();
  auto idle = [&](const char* text) {
    if (rec) threads_.Idle(rec, text);
    return -1;
  };
  auto tooFull = [&](const std::string& dir) {
    const int64_t free = FreeBytes(dir);
    return free >= 0 && free < need;
  };
  // The download folder is made and checked before the work folder; the first failure idles the
  // thread with its text and gives -1, which ProcessQueue turns into kFolderProblem.
  if (!MakeFolder(downloadDir)) return idle("Unable to access download dir");
  if (tooFull(downloadDir)) return idle("Download dir has low disk space");
  if (!MakeFolder(workDir)) return idle("Unable to access work dir");
  if (tooFull(workDir)) return idle("Work dir has low disk space");
  return 1;
}

int TMessageDownload::ProcessQueue() {
  TThreadRec* rec = ThreadRec();
  // The stop is looked at before any entry is taken, so a stop leaves the queue untouched.
  if (rec) threads_.HonourGracefulStop(rec);
  if (StopRequested()) {
    Log("ProcessQueue: Stop signal received");
    return kNothing;
  }
  if (CheckDirectories() != 1) return kFolderProblem;
  TQueueEntry* entry = queue_.TakeNext();
  if (!entry) return kNothing;

  Log("ProcessQueue: received qHdr %p", static_cast<void*>(entry));
  entry->status = task_status::running;
  entry->errorMessage = 0;
  // Result flags left by an earlier attempt are cleared, so a file queued again does not show its
  // old Success or Error.
  flagLock_.ClearFlags(*entry->header, kStartClearMask);
  SetCurrentEntry(entry);
  // Per-file state is reset before the first Report, which would otherwise carry the previous
  // file's output path and incomplete marks.
  outputPath_.clear();
  incomplete_ = false;
  deletedIncomplete_ = false;
  Report(false);
  if (Settings()->saveDebugLog && OpenDebugLog()) Log("ProcessQueue: debug log opened");

  // Taken while partList_ and the entry are still set; the debug log is named after them on the
  // failure paths below.
  const int64_t firstArticle = PartArticleNumber(*partList_, 0);
  const std::string subject = strings_.GetText(entry->header->subject);
  bool ok = DownloadParts();
  // Removal is handled here only while the program runs on; once terminated, a removed file takes
  // the termination path below.
  if (!Terminated() && CancelRequested()) {
    DropRemovedEntry(entry);
    return kHandled;
  }
  if (Terminated()) {
    // The program is ending: the file stays in the queue for the next run,
    // which takes back the parts already in its assembly file.
    CloseDebugLog();
    // true keeps the yEnc assembly for the next run; the message files of the parts are removed
    // either way.
    DeletePartFiles(true);
    flagLock_.ClearFlags(*entry->header, header_flag::Downloading);
    entry->status = kQueueStatusNone;
    SetCurrentEntry(nullptr);
    queue_.Release(entry);
    return kNothing;
  }
  // Exactly one of Error or Success is set: a failed download or a failed assembly gives Error.
  if (!ok) {
    flagLock_.SetFlags(*entry->header, header_flag::Error);
    Log("ProcessQueue: download returned error status");
    if (DebugLogOpen()) MoveDebugLogToAborted(firstArticle, subject);
  } else if (!AssembleParts()) {
    flagLock_.SetFlags(*entry->header, header_flag::Error);
    Log("ProcessQueue: AssembleParts returned error status");
    if (DebugLogOpen()) MoveDebugLogToAborted(firstArticle, subject);
  } else {
    flagLock_.SetFlags(*entry->header, header_flag::Success);
  }
  if (CancelRequested()) {
    // Removed while the file was decoded: what was written goes too.
    if (!outputPath_.empty()) ::unlink(outputPath_.c_str());
    // The removed file leaves no result flags behind, whatever the decode had set.
    flagLock_.ClearFlags(*entry->header, header_flag::Success | header_flag::Error | header_flag::DelIncomplete);
    DropRemovedEntry(entry);
    return kHandled;
  }
  CloseDebugLog();
  DeletePartFiles();
  // A failed task may have put an error status on the entry; only a status still running becomes
  // success.
  if (entry->status == task_status::running) entry->status = task_status::success;
  Report(true);
  TDecodedNotice notice;
  notice.dir = strings_.GetText(entry->path);
  notice.name = strings_.GetText(entry->fileName);
  notice.subject = subject;
  notice.ok = TestFlags(*entry->header, header_flag::Success);
  notice.nzbFile = entry->header->IsNzb() ? entry->header->ext.nzb : nullptr;
  notice.header = entry->header;
  // partCrcs_ is cleared after the move so the next file starts from an empty list.
  notice.parts = std::move(partCrcs_);
  partCrcs_.clear();
  if (outputPath_.empty()) notice.dir.clear();  // nothing was written this time
  SetCurrentEntry(nullptr);
  // The entry is finished and no longer current before the hook runs; the notice carries its own
  // copies of the texts.
  queue_.Finish(entry);
  {
    std::lock_guard guard(hookMutex_);
    if (decodedHook_) decodedHook_(notice);
  }
  Log("ProcessQueue: returning");
  return kHandled;
}

bool TMessageDownload::DownloadParts() {
  TQueueEntry* entry = currentEntry_;
  const THeaderRec& header = *entry->header;
  TPartList& parts = *partList_;
  if (TThreadRec* rec = ThreadRec()) threads_.SetState(rec, thread_state::running);
  Log("processing message: firstPart=%lld", static_cast<ll>(PartArticleNumber(parts, 0)));
  Log("  subject: %s", strings_.GetText(header.subject).c_str());
  Log("  from: %s", strings_.GetText(header.author).c_str());
  ResetSlots();
  queue_.ResetBytes(entry);
  bool aborted = false;
  TNewsGroup* group = FirstGroup(parts);
  // An empty part list sends one failed record, so FailedCount is non-zero, the loop below does
  // not run and false is returned.
  if (parts.Count() == 0) {
    // Nothing to fetch is not a file downloaded.
    TTask record;
    record.status = task_status::error_dogetmessage;
    record.text.Set("the file lists no parts");
    FailUnsent(record);
  }
  // Parts a download cut off by the program's end (or a crash) left in place.
  std::unordered_set<int32_t> inPlace;
  {
    // The assembly is set up under entryLock_, so DeletePartFiles and LockCurrentEntry callers
    // never see it half made.
    std::lock_guard guard(entryLock_);
    assembly_.reset();
    const TConfigSnapshotPtr cfg = Settings();
    const std::string groupName = entry->group ? entry->group->Name() : std::string();
    // The file's key names its assembly; the record also names the part count.
    const std::string subjectAndFirst =
        strings_.GetText(header.subject) + "\n" + std::to_string(PartArticleNumber(parts, 0));
    // Subject "x" with first article 1234 and 50 parts gives the key hash of "x\n1234" and the
    // identity "x\n1234\n50".
    const std::string identity = subjectAndFirst + "\n" + std::to_string(parts.Count());
    char key[32];
    std::snprintf(key, sizeof key, "%016llx",
                  static_cast<unsigned long long>(std::hash<std::string>{}(subjectAndFirst)));
    const std::string dir = OutputDirectory(cfg->downloadDir, cfg->classifyMode, groupName);
    if (DecodesOnArrival(header.size, parts.Count(), *cfg)) {
      assembly_ = std::make_shared<TYencAssembly>(dir, key);
      assembly_->SetIdentity(identity);
      const std::string workDir = cfg->workDir;
      // A stored part is taken back only when its index is in range and its message file path
      // recomputes to the same path; those indexes are skipped below and their stored bytes count
      // toward progress.
      for (const int32_t i : assembly_->Resume([&](int32_t index, const std::string& messagePath) {
             std::string path;
             return index < parts.Count() && MessageFileName(parts, index, workDir, path) && path == messagePath;
           })) {
        inPlace.insert(i);
        // What its article brought counts toward the file's progress.
        if (const TSunkArticle* sunk = assembly_->Sunk(i)) queue_.AddBytes(entry, sunk->storedSize);
      }
    } else {
      // This time the parts go through message files: a cut-off assembly goes.
      TYencAssembly::Forget(dir, key);
    }
  }
  // A message-id listed for two parts is fetched once: both parts name the
  // same message file, which two workers must not write at once.
  std::unordered_map<std::string, int32_t> firstWithId;
  // Submission ends at the first failed task, since the loop runs only while FailedCount() is
  // zero.
  for (int32_t i = 0; i < parts.Count() && FailedCount() == 0; ++i) {
    if (CancelRequested()) {
      Log("the entry was removed from the queue: no more parts are fetched");
      break;
    }
    if (StopRequested() || Terminated()) {
      Log("aborting download because of user stopSignal");
      entry->errorMessage = strings_.Intern(kAbortedByUser);
      aborted = true;
      break;
    }
    const std::string* msgId = PartMessageId(parts, i);
    if (msgId) {
      // The first index of each message-id is kept; if index 7 has the id of index 3, index 7 is
      // skipped and only the log names it.
      const auto [first, fresh] = firstWithId.emplace(*msgId, i);
      if (!fresh) {
        Log("part %d has the message-id of part %d: fetched once", PartNumber(parts, i),
            PartNumber(parts, first->second));
        continue;
      }
    }
    // The duplicate check comes first, so a duplicate of a part in place is skipped as a
    // duplicate.
    if (inPlace.count(i)) {
      Log("part %d is in place from an earlier start: not fetched again", PartNumber(parts, i));
      continue;
    }
    TTask record;
    tasks_.InitTask(record, kNoWnd, 0, task_op::get_msg, group);
    record.queueEntry = entry;
    record.partIndex = i;
    record.part = PartNumber(parts, i);
    record.articleNum = PartArticleNumber(parts, i);
    if (msgId) {
      record.msgId = *msgId;
      // With a message-id the other groups of the file are added as well.
      AddOtherGroups(parts, record);
      // By message-id any server can be asked for it.
      record.route = task_route::level;
    }
    // The message file path is set for every task; with an assembly the article sink gets the same
    // path.
    MessageFileName(parts, i, Settings()->workDir, record.outputPath);
    if (assembly_) record.articleSink = std::make_shared<TYencArticleSink>(assembly_, i, record.outputPath);
    Log("launching message task partIndex=%d, part=%d, num=%lld, msgId=%s", i, record.part,
        static_cast<ll>(record.articleNum), msgId ? msgId->c_str() : "(none)");
    // A part that cannot be fetched, or that has neither a group nor a message-id, fails unsent
    // and ends the loop.
    if (!PartFetchable(parts, i) || (!group && !msgId)) {  // by message-id no group is needed
      record.status = task_status::error_dogetmessage;
      record.text.Set(!group ? "no newsgroup to fetch the article from"
                             : "part " + std::to_string(record.part) + " has no message-id in the NZB file");
      FailUnsent(record);
      break;
    }
    // The done semaphore exists before the task is submitted; WaitForRoom holds the loop until
    // another slot can take a task.
    TTaskMaster::CreateDoneSemaphore(record);
    SubmitToSlot(FreeSlot(), record);
    WaitForRoom();
  }
  Log("all tasks have been submitted");
  // Every submitted task has ended before the counts below are read.
  WaitAll();
  // A removal break without failures is not aborted and returns true; ProcessQueue's second
  // CancelRequested check then drops the file.
  if (FailedCount() > 0 || aborted || AbandonedCount() > 0) {
    Log("Error: failed to retrieve message [failedTaskCount=%d, aborted=%d]", FailedCount(), aborted ? 1 : 0);
    // A file the user stopped did not succeed.
    if (aborted && entry->status == task_status::running) entry->status = task_status::error_terminated;
    return false;
  }
  return true;
}

std::string TMessageDownload::OutputDirectory(const std::string& downloadDir, int classifyMode,
                                              std::string_view group) {
  // Only modes 1 and 2 give a folder per group; any other mode writes straight into downloadDir.
  if (classifyMode != 1 && classifyMode != 2) return downloadDir;
  std::string name(group);
  if (classifyMode == 1) {
    // Prefixes are tried in order on what is left: "alt.binaries.alt.foo" loses "alt.binaries."
    // and then "alt.", ending as "foo".
    for (const char* prefix : {"alt.binaries.pictures.erotica.", "alt.binaries.pictures.", "alt.binaries.", "alt."}) {
      const size_t n = std::strlen(prefix);
      if (name.size() >= n && strncasecmp(name.c_str(), prefix, n) == 0) name.erase(0, n);
    }
  }
  // A group name is one folder: no separator may lead elsewhere.
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  // A name that would not be a folder of its own falls back to downloadDir.
  if (name.empty() || name == "." || name == "..") return downloadDir;
  if (downloadDir.empty()) return name;
  // Joined with one slash: "dl" or "dl/" with "foo" both give "dl/foo".
  return downloadDir.back() == '/' ? downloadDir + name : downloadDir + "/" + name;
}

bool TMessageDownload::AssembleParts() {
  TQueueEntry* entry = currentEntry_;
  const THeaderRec& header = *entry->header;
  TPartList& parts = *partList_;
  const std::string groupName = entry->group ? entry->group->Name() : std::string();
  const TConfigSnapshotPtr cfg = Settings();
  std::string outDir;
  {
    std::lock_guard guard(hookMutex_);
    // Only NZB headers ask the hook; an empty answer falls back to the group's folder.
    if (outputFolderHook_ && header.IsNzb()) outDir = outputFolderHook_(header.ext.nzb);
  }
  if (outDir.empty()) outDir = OutputDirectory(cfg->downloadDir, cfg->classifyMode, groupName);
  const std::string subject = strings_.GetText(header.subject);
  const int64_t firstArticle = PartArticleNumber(parts, 0);
  decoder_ = std::make_unique<TFileDecoder>(outDir, subject, firstArticle, cfg->deleteIncomplete != 0,
                                            [this](std::string_view line) { LogLine(line); });
  if (freeSpace_) decoder_->SetFreeSpaceSource(freeSpace_);
  if (assembly_) decoder_->SetAssembly(assembly_.get());
  if (fileBytes_) decoder_->SetFileBytesSink(fileBytes_);
  // An output folder that is full or unusable fails the file with its text before any part is
  // decoded.
  const int ready = decoder_->CheckOutputDir();
  if (ready != TFileDecoder::kDirReady) {
    entry->errorMessage = strings_.Intern(ready == TFileDecoder::kDirFull ? "Download dir has low disk space"
                                                                          : "Unable to access download dir");
    decoder_.reset();
    return false;
  }
  int32_t unreadPart = -1;  // the first part whose message file could not be read
  // Parts sharing a message-id share a message file: it is decoded once.
  std::unordered_set<std::string> decoded;
  for (int32_t i = 0; i < parts.Count(); ++i) {
    std::string path;
    // Parts sharing a message-id share a path, so the later ones are skipped, as are parts without
    // a message file name.
    if (!MessageFileName(parts, i, cfg->workDir, path) || !decoded.insert(path).second) continue;
    // An article already sunk into the assembly is decoded from there instead of from a message
    // file.
    if (const TSunkArticle* sunk = assembly_ ? assembly_->Sunk(i) : nullptr) {
      decoder_->DecodeSunkArticle(*sunk, i);
    } else if (!decoder_->DecodeMessageFile(path)) {
      Log("  part file %s could not be read", path.c_str());
      // Only the first unread part is recorded; decoding goes on with the rest.
      if (unreadPart < 0) unreadPart = i;
    }
  }
  decoder_->Finish();
  std::string written;
  const bool wrote = decoder_->GetOutputPath(written);
  // outputPath_ is set only when a file was written; the removal path in ProcessQueue deletes
  // exactly that file.
  if (wrote) outputPath_ = written;
  if (DebugLogOpen() && cfg->saveDebugLog) {
    if (wrote) {
      MoveDebugLogToOutput(written);
    } else {
      MoveDebugLogToAborted(firstArticle, subject);
    }
  }
  incomplete_ = decoder_->Incomplete();
  if (decoder_->DeletedIncomplete()) {
    flagLock_.SetFlags(*entry->header, header_flag::DelIncomplete);
    deletedIncomplete_ = true;
  }
  // The entry's folder and file name change only when the decoder named an output file.
  if (!decoder_->OutputName().empty()) {
    entry->path = strings_.Intern(decoder_->OutputDir());
    entry->fileName = strings_.Intern(decoder_->OutputName());
  }
  // Bytes that went missing on the way fail the file; the log has the details.
  std::string failure;
  // One failure text is chosen in this order: write failure, unread part, output not created; a
  // CRC mismatch counts only when none of these happened.
  if (decoder_->WriteFailed()) {
    // A full disk or a folder gone: the file is not what was posted.
    failure = "failed to write the decoded file";
  } else if (unreadPart >= 0) {
    failure =
        "the message file of part " + std::to_string(PartNumber(parts, unreadPart)) + " could not be read";
  } else if (decoder_->OutputFailed()) {
    failure = "the decoded file could not be created";
  }
  bool ok = true;
  if (!failure.empty()) {
    Log("Error: %s", failure.c_str());
    entry->errorMessage = strings_.Intern(failure);
    ok = false;
  } else if (decoder_->Damaged()) {
    // The decoded file stays for the user to judge.
    entry->errorMessage = strings_.Intern(kYencCrcError);
    ok = false;
  }
  // The parts of the file as written go with its notice.
  partCrcs_.clear();
  // On a false answer no part CRCs go with the notice.
  if (std::string name; !decoder_->YencPartCrcs(name, partCrcs_)) partCrcs_.clear();
  decoder_.reset();
  return ok;
}

void TMessageDownload::DeletePartFiles(bool keepAssembly) {
  std::lock_guard guard(entryLock_);
  // Keep leaves the assembly for a later run, Discard drops it; either way assembly_ is released.
  if (assembly_) {
    if (keepAssembly) {
      assembly_->Keep();
    } else {
      assembly_->Discard();
    }
    assembly_.reset();
  }
  if (!partList_) return;
  for (int32_t i = 0; i < partList_->Count(); ++i) {
    std::string path;
    // Every part's message file is unlinked, shared paths more than once; unlink results are
    // ignored.
    if (MessageFileName(*partList_, i, Settings()->workDir, path)) ::unlink(path.c_str());
  }
}

bool TMessageDownload::CancelRequested() const {
  const TQueueEntry* entry = currentEntry_;
  // A current entry the queue no longer holds was removed during its cycle.
  return entry && !queue_.Holds(entry);
}

void TMessageDownload::DropRemovedEntry(TQueueEntry* entry) {
  Log("ProcessQueue: the entry was removed from the queue; nothing is kept of it");
  // A diagnostic log of a download that was not wanted after all.
  const bool hadLog = DebugLogOpen();
  CloseDebugLog();
  // The log's path is taken only after it was open; a download never started leaves no file to
  // unlink.
  if (hadLog) ::unlink(DebugPath().c_str());
  DeletePartFiles();
  flagLock_.ClearFlags(*entry->header, header_flag::Downloading);
  entry->status = kQueueStatusNone;
  SetCurrentEntry(nullptr);
  queue_.Release(entry);
  Log("ProcessQueue: returning");
}

// Each failed task overwrites the entry's status and text, so the last one to fail is what the
// entry shows.
void TMessageDownload::OnTaskFailed(TTask* task, int) {
  TQueueEntry* entry = currentEntry_;
  if (!entry) return;
  entry->status = task->status.load();
  entry->errorMessage = strings_.Intern(task->text.Get());
}

// currentEntry_ is dereferenced, so Report is only called while an entry is current; ok follows
// the Success flag.
void TMessageDownload::Report(bool finished) {
  std::lock_guard guard(hookMutex_);
  if (!fileHook_) return;
  const TQueueEntry* entry = currentEntry_;
  TFileReport r;
  r.subject = strings_.GetText(entry->header->subject);
  r.parts = partList_ ? partList_->Count() : 0;
  r.size = entry->header->size;
  r.finished = finished;
  r.ok = TestFlags(*entry->header, header_flag::Success);
  r.status = entry->status;
  r.error = strings_.GetText(entry->errorMessage);
  r.outputPath = outputPath_;
  r.incomplete = incomplete_;
  r.deletedIncomplete = deletedIncomplete_;
  fileHook_(r);
}

}  // namespace quillet
