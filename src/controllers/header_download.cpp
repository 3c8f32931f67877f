#include "controllers/header_download.h"

#include <algorithm>

#include "engine/task_master.h"
#include "engine/thread_manager.h"
#include "store/header_loader.h"
#include "store/header_manager.h"
#include "store/news_group.h"

namespace quillet {

namespace {
// Header limits at or below this many articles are not applied.
constexpr int kSmallestHeaderLimit = 1000;
using ll = long long;
}  // namespace

THeaderDownload::THeaderDownload(const TControllerEnv& env, TNewsGroups& groups, THeaderLoader& loader)
    : TBaseDownload(env, thread_number::header_download, thread_kind::headdl),
      groups_(groups),
      loader_(loader) {}

THeaderDownload::~THeaderDownload() {
  TerminateAndWait();
}

TNewsGroup* THeaderDownload::CurrentGroup() const {
  std::lock_guard guard(lock_);
  return currentGroup_;
}

int THeaderDownload::RunCycle() {
  const int processed = ProcessGroups();
  if (cycleHook_) cycleHook_(processed);
  return processed;
}

int THeaderDownload::ProcessGroups() {
  TThreadRec* rec = ThreadRec();
  if (rec) threads_.HonourGracefulStop(rec);
  if (StopRequested()) return 0;
  int processed = 0;
  for (TNewsGroup* g = groups_.First(); g && !Terminated(); g = groups_.Next(g)) {
    if (rec) threads_.HonourGracefulStop(rec);
    if (StopRequested()) break;
    if (g->updateRequested.load() && g->enabled.load() && g->Headers().Loaded() &&
        !g->noHeaderDownload.load()) {
      ProcessGroup(g);
      ++processed;
    }
  }
  return processed;
}

bool THeaderDownload::SubmissionStopped() const {
  if (Terminated()) return true;
  const TThreadRec* rec = ThreadRec();
  if (!rec) return false;
  const TThreadRecView view = threads_.Snapshot(rec);
  return view.stopFlag != 0 || view.gracefulStop != 0;
}

void THeaderDownload::OnTaskFailed(TTask* task, int) {
  ++report_.failedChunks;
  report_.chunkStatus = FormatTaskStatus(*task);
  report_.chunkCode = task->status;
}

void THeaderDownload::OnTaskSucceeded(TTask* task, int) {
  if (task->op == task_op::get_headers) arrived_.emplace_back(task->low, task->high);
}

void THeaderDownload::ProcessGroup(TNewsGroup* group) {
  THeaderManager& headers = group->Headers();
  {
    std::lock_guard guard(lock_);
    currentGroup_ = group;
  }
  if (TThreadRec* rec = ThreadRec()) threads_.SetState(rec, thread_state::running);
  Log("processing group %s", group->Name().c_str());
  report_ = TGroupReport{};
  report_.group = group;
  report_.partsBefore = headers.PartsHeld();

  TTask record;
  tasks_.InitTask(record, kNoWnd, 0, task_op::get_range, group);
  TTaskMaster::CreateDoneSemaphore(record);
  TTask* task = tasks_.SubmitTask(record);
  const bool returned = WaitTask(task);
  report_.rangeCode = task->status;
  report_.rangeStatus = FormatTaskStatus(*task);
  tasks_.FreeTask(task);
  const int64_t first = group->firstArt.load();
  const int64_t last = group->lastArt.load();
  if (!returned) {
    report_.stopped = true;  // terminated while waiting
  } else if (report_.rangeCode < 0 || first < 0 || last < 0) {
    // A range never reported must not be taken for "the server holds
    // nothing": that would empty the store.
    Log("Error: Failed to get group range");
  } else {
    report_.rangeOk = true;
    report_.first = first;
    report_.last = last;
    groups_.Save();
    const bool reload = group->reloadRequested.exchange(0) != 0;
    int64_t low = first;
    const int64_t high = last;
    Log("article range: %lld - %lld", static_cast<ll>(low), static_cast<ll>(high));
    const TConfigSnapshotPtr cfg = Settings();
    const int limit = cfg->limitHeadersPerGroup;
    if (cfg->limitHeadersEnabled && limit > kSmallestHeaderLimit) {
      const int64_t floor = std::max<int64_t>(high - limit, 0);
      if (floor > low) {
        Log("limiting low article to %lld due to user-set header limit of %d", static_cast<ll>(floor), limit);
        low = floor;
      }
    }
    headers.DeleteOutsideRange(low, high);
    const int64_t storedLow = headers.LoadedLow();
    const int64_t storedHigh = headers.LoadedHigh();
    Log("loaded header range: %lld - %lld", static_cast<ll>(storedLow), static_cast<ll>(storedHigh));
    // A store read from a damaged header file misses records anywhere in its
    // range: fetch all of it again so that the next save is complete.
    const bool damaged = headers.SaveHeld();
    // Chunks run in parallel: one may fail while higher ones arrive, so the
    // next update starts below the first chunk that did not arrive, not at
    // the highest stored article.
    const int64_t wholeTo = group->wholeTo.load();
    const int64_t resumeAt = wholeTo >= 0 ? wholeTo : storedHigh;
    bool fetched = true;
    if (storedLow < 0 || reload || damaged) {
      fetched = DownloadRange(group, low, high);
    } else if (resumeAt < high) {
      fetched = DownloadRange(group, std::max(low, resumeAt), high);
    }
    if (fetched && damaged && !report_.stopped) headers.ReleaseSaveHold();
  }
  Log("finished with group %s", group->Name().c_str());
  group->updateRequested = 0;
  loader_.StartSave(group);
  report_.partsAfter = headers.PartsHeld();
  report_.records = headers.RecordCount();
  if (groupHook_) groupHook_(report_);
  std::lock_guard guard(lock_);
  currentGroup_ = nullptr;
}

bool THeaderDownload::DownloadRange(TNewsGroup* group, int64_t a, int64_t b) {
  THeaderManager& headers = group->Headers();
  ResetSlots();
  arrived_.clear();
  headers.BuildDuplicateSet();
  // Article numbers start at 1; a range ending below that holds nothing.
  a = std::max<int64_t>(a, 1);
  const int64_t start = a;
  if (a <= b) {
    report_.fetchLow = a;
    report_.fetchHigh = b;
  }
  // a <= b: a range of one article, and the last article after a full chunk,
  // are fetched too.
  while (a <= b && FailedCount() == 0) {
    if (SubmissionStopped()) {
      report_.stopped = true;
      break;
    }
    // b - a cannot overflow (0 < a <= b); a + kChunkSpan could near the top.
    const int64_t c = b - a > kChunkSpan ? a + kChunkSpan : b;
    const int slot = FreeSlot();
    Log("launching header task %d: %lld - %lld", slot, static_cast<ll>(a), static_cast<ll>(c));
    TTask record;
    tasks_.InitTask(record, kNoWnd, 0, task_op::get_headers, group);
    TTaskMaster::CreateDoneSemaphore(record);
    record.low = a;
    record.high = c;
    SubmitToSlot(slot, record);
    ++report_.chunks;
    WaitForRoom();
    if (c == b) break;  // c + 1 would overflow when b is the largest number
    a = c + 1;
  }
  Log("all tasks have been submitted");
  WaitAll();
  headers.DropDuplicateSet();
  if (start <= b) {
    // Whole up to the end of the unbroken run of arrived chunks from the start.
    std::sort(arrived_.begin(), arrived_.end());
    int64_t wholeTo = start - 1;
    for (const auto& [low, high] : arrived_) {
      if (low > wholeTo + 1) break;
      wholeTo = std::max(wholeTo, high);
    }
    group->wholeTo = wholeTo;
  }
  if (AbandonedCount() > 0) {
    // Terminated with chunks still out (also while waiting for the last
    // ones, after the submission loop): what they would have brought is
    // missing, so the range was not fetched.
    report_.stopped = true;
    return false;
  }
  if (FailedCount() > 0) {
    Log("Error: failed to retrieve headers");
    return false;
  }
  return true;
}

}  // namespace quillet
