/*
 * Post-processing service with its own thread. Decoded-file notices queue up, and the thread
 * handles them before jobs: it marks the file's queue entries as noticed, stores its part CRCs and
 * judges whether the file's set is complete. A set is either an NZB document or a par2 base name
 * in a folder. A complete set becomes a job, kept unique by its key. Process runs PostProcess on
 * the job; if the repair wants more recovery blocks, it unpauses held par2 volumes and leaves the
 * set to run again once they are in. Otherwise it releases the held volumes, marks the history and
 * reports the result. mutex_ guards the queues, state and hooks, while partCrcs_ and nzbFiles_ are
 * touched only on the service thread.
 */
#include "controllers/post_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "common/ps_table.h"
#include "decode/guess_file_name.h"
#include "postproc/child_process.h"
#include "postproc/par2_index.h"
#include "queue/header_queue.h"
#include "queue/nzb.h"
#include "queue/nzb_store.h"
#include "store/header_rec.h"

namespace quillet {
namespace {

// Compares the record by pointer at its own id, so a record with the same id in another document
// does not match.
bool BelongsToDoc(const THeaderRec* header, const TNzb& doc) {
  if (!header || !header->IsNzb() || !header->ext.nzb) return false;
  const TNzbFile* f = header->ext.nzb;
  return f->id >= 0 && f->id < doc.FileCount() && doc.File(f->id) == f;
}

// Whether a file in the queue is still to come for its set: not finished,
// or finished but its notice not taken yet (the queue runs ahead of the
// notices).
bool StillComing(const TQueueEntry& e) {
  // Example: a file that has finished but whose notice is still in notices_ counts as coming, so
  // its set is not judged complete before that notice adds the file's name.
  return !TestFlags(*e.header, header_flag::Finished) || !e.postNoticed;
}

// Lowers ASCII letters only; par2 set names are compared through it, case-insensitively like
// BelongsToPar2Set.
std::string LowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The file name an NZB entry's subject gives ("" : none).
std::string NzbEntryName(const TQueueEntry& e) {
  std::string name;
  if (!e.header || !e.header->IsNzb() || !e.header->ext.nzb ||
      !GuessFileName(e.header->ext.nzb->subject, name))
    return {};
  return name;
}

// The par2 set names (lower case) among a job's files.
std::set<std::string> Par2Bases(const std::vector<std::string>& files) {
  std::set<std::string> bases;
  for (const auto& n : files)
    if (IsPar2Name(n)) bases.insert(LowerCase(Par2SetName(n)));
  return bases;
}

}  // namespace

// Case-insensitive prefix match that must end at a dot or at the end of the name. Base "movie"
// matches "Movie.par2", "movie.vol01+02.par2" and "movie", but not "movies.par2". An empty base
// matches nothing.
bool BelongsToPar2Set(std::string_view fileName, std::string_view base) {
  if (base.empty() || fileName.size() < base.size()) return false;
  if (strncasecmp(fileName.data(), base.data(), base.size()) != 0) return false;
  return fileName.size() == base.size() || fileName[base.size()] == '.';
}

// Returns sorted indices of the volumes whose blocks reach at least wanted with as few volumes as
// possible. It returns nothing when wanted is 0 or less, and every volume when their total does
// not exceed wanted. Negative block counts count as zero.
std::vector<size_t> ChooseVolumes(const std::vector<int>& blocks, int wanted) {
  std::vector<size_t> all(blocks.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  int64_t total = 0;
  for (int b : blocks) total += std::max(b, 0);
  if (wanted <= 0) return {};
  if (total <= wanted) return all;
  // 0/1 knapsack over the reachable sums: fewest volumes for each sum, and
  // which volume last improved it (walked back to find the choice).
  const size_t n = blocks.size();
  const size_t top = static_cast<size_t>(total);
  // A table of n rows by total+1 sums above 64Mi cells is too big, so the greedy choice is used
  // instead.
  if (n * (top + 1) > (size_t{64} << 20)) {
    // Too large to tabulate: the biggest volumes first.
    std::vector<size_t> order = all, chosen;
    // Largest first, with the stable sort keeping index order among equal sizes. Example: blocks
    // {1,4,2} with wanted 5 takes 4 and then 2, which gives indices {1,2}.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return blocks[a] > blocks[b]; });
    int64_t got = 0;
    for (size_t i : order) {
      if (got >= wanted) break;
      chosen.push_back(i);
      got += blocks[i];
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
  }
  constexpr int kNone = INT32_MAX;
  std::vector<int> fewest(top + 1, kNone);
  std::vector<std::vector<bool>> took(n, std::vector<bool>(top + 1, false));
  fewest[0] = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t b = static_cast<size_t>(std::max(blocks[i], 0));
    if (b == 0) continue;
    // Sums are walked downward so each volume is used at most once. A volume of zero blocks is
    // skipped above, which also keeps the unsigned loop from wrapping.
    for (size_t sum = top; sum >= b; --sum) {
      if (fewest[sum - b] != kNone && fewest[sum - b] + 1 < fewest[sum]) {
        fewest[sum] = fewest[sum - b] + 1;
        took[i][sum] = true;
      }
    }
  }
  // Takes the smallest reachable sum that is at least wanted. Because total exceeds wanted and
  // total itself is reachable, the search stops at or before top.
  size_t sum = static_cast<size_t>(wanted);
  while (sum <= top && fewest[sum] == kNone) ++sum;
  std::vector<size_t> chosen;
  // took[i][sum] marks the last volume that improved that sum, so the walk runs from the highest
  // index down. Example: blocks {1,4,2}, wanted 5: fewest[5]=2 through took[1][5]; this takes
  // index 1 and leaves sum 1, then took[0][1] takes index 0, giving {0,1}.
  for (size_t i = n; i-- > 0 && sum > 0;) {
    if (!took[i][sum]) continue;
    chosen.push_back(i);
    sum -= static_cast<size_t>(blocks[i]);
  }
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

TPostService::TPostService(TEnv env, TLogHook log) : env_(std::move(env)), log_(std::move(log)) {
  // The worker thread starts inside the constructor and runs until Stop; the destructor joins it.
  thread_ = std::thread([this] { Run(); });
}

TPostService::~TPostService() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

// Drops every pending notice and job, so Run leaves at its next wake-up. A job that is already in
// Process runs to its end.
void TPostService::Stop() {
  std::lock_guard guard(mutex_);
  stop_ = true;
  notices_.clear();
  jobs_.clear();
  queuedKeys_.clear();
  wake_.notify_all();
  idle_.notify_all();
}

void TPostService::FileDecoded(TDecodedFile file) {
  std::lock_guard guard(mutex_);
  // Counted even after a stop so that WaitIdleAfter callers see the file; only the notice itself
  // is dropped.
  ++noticed_;
  idle_.notify_all();
  if (stop_) return;
  notices_.push_back(std::move(file));
  wake_.notify_all();
}

void TPostService::SetResultHook(TResultHook hook) {
  std::lock_guard guard(mutex_);
  resultHook_ = std::move(hook);
}

void TPostService::SetFreeSpaceSource(TFreeSpaceSource source) {
  std::lock_guard guard(mutex_);
  env_.freeSpace = std::move(source);
}

void TPostService::SetClaimHook(TClaimHook hook) {
  std::lock_guard guard(mutex_);
  claim_ = std::move(hook);
}

void TPostService::SetLogObserver(TLogHook observer) {
  std::lock_guard guard(mutex_);
  observer_ = std::move(observer);
}

bool TPostService::Idle() {
  std::lock_guard guard(mutex_);
  return notices_.empty() && jobs_.empty() && !running_;
}

bool TPostService::WaitIdle(int timeoutMs) {
  std::unique_lock lock(mutex_);
  auto idle = [this] { return notices_.empty() && jobs_.empty() && !running_; };
  // A negative timeout waits without limit.
  if (timeoutMs < 0) {
    idle_.wait(lock, idle);
    return true;
  }
  return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
}

uint64_t TPostService::FilesNoticed() {
  std::lock_guard guard(mutex_);
  return noticed_;
}

// Example: a caller reads FilesNoticed() as 7 and posts two files, then waits for 9. This returns
// true only once both notices have arrived, both queues are empty and nothing is running.
bool TPostService::WaitIdleAfter(uint64_t files, int timeoutMs) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return noticed_ >= files && notices_.empty() && jobs_.empty() && !running_; });
}

TPostService::TState TPostService::State() {
  std::lock_guard guard(mutex_);
  TState s = state_;
  // waiting counts jobs only, not notices that have not been handled yet.
  s.waiting = static_cast<int>(jobs_.size());
  return s;
}

std::vector<TPostService::TSetResult> TPostService::Results() {
  std::lock_guard guard(mutex_);
  return results_;
}

// Both callbacks run without mutex_ held; the observer is copied under the lock first, so it may
// call back into the service.
void TPostService::Log(std::string_view line) {
  if (log_) log_(line);
  TLogHook observer;
  {
    std::lock_guard guard(mutex_);
    observer = observer_;
  }
  if (observer) observer(line);
}

void TPostService::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The lock is released while Handle or Process runs, so FileDecoded and State stay responsive.
    wake_.wait(lock, [this] { return stop_ || !notices_.empty() || !jobs_.empty(); });
    if (stop_) break;
    running_ = true;
    if (!notices_.empty()) {
      // Notices first: a set is judged complete from the queue as it stands.
      TDecodedFile f = std::move(notices_.front());
      notices_.pop_front();
      lock.unlock();
      Handle(f);
      lock.lock();
    } else {
      TJob job = std::move(jobs_.front());
      jobs_.pop_front();
      queuedKeys_.erase(job.key);
      // A new running state for this job; the progress callback fills in its stage and fraction.
      state_ = TState{true, job.name, "", 0, 0};
      lock.unlock();
      Process(job);
      lock.lock();
      state_ = TState{};
    }
    running_ = false;
    // Waiters are woken only when both queues are empty.
    if (notices_.empty() && jobs_.empty()) idle_.notify_all();
  }
  running_ = false;
  idle_.notify_all();
}

void TPostService::TakeNotice(const TDecodedFile& f) {
  // With no queue, or a notice that names neither a header nor an NZB record, there is nothing to
  // mark.
  if (!env_.queue || (!f.header && !f.nzbFile)) return;
  THeaderQueue::TLock lock = env_.queue->Lock();
  for (TQueueEntry* e : env_.queue->Snapshot()) {
    if (!e->header) continue;
    // Matches by header pointer or, for an NZB import, by the same file record.
    if (e->header == f.header || (f.nzbFile && e->header->IsNzb() && e->header->ext.nzb == f.nzbFile))
      e->postNoticed = true;
  }
}

void TPostService::Handle(const TDecodedFile& f) {
  // First, whatever becomes of the notice: the sets waiting for this file
  // (and their other files' notices) must see it in.
  TakeNotice(f);
  // Keyed by dir/name. CRCs are kept only for a good file with known parts, so a later failed
  // decode under the same name drops the older CRCs.
  if (!f.dir.empty() && !f.name.empty()) {
    const std::string key = f.dir + "/" + f.name;
    if (f.ok && !f.parts.empty()) {
      partCrcs_[key] = f.parts;
    } else {
      partCrcs_.erase(key);
    }
  }
  const TConfigSnapshotPtr cfg = env_.config ? env_.config->Current() : nullptr;
  const TNzb* doc = env_.nzbs && f.nzbFile ? env_.nzbs->DocumentOf(f.nzbFile) : nullptr;
  // Without a config snapshot, post-processing counts as switched on.
  if (cfg && !cfg->postProcess) {
    // Switched off after the import: the volumes held for a repair that
    // will not run are fetched like any file.
    if (doc) ReleaseHeld(*doc, false);
    return;
  }
  if (doc) {
    TClaimHook claim;
    {
      std::lock_guard guard(mutex_);
      claim = claim_;
    }
    // When the claim hook takes the document, the file's name is not recorded in nzbFiles_.
    if (claim && claim(doc)) return;
    HandleNzb(f, *doc);
  } else if (!f.dir.empty() && !f.name.empty()) {
    HandlePicked(f);
  }
}

void TPostService::HandleNzb(const TDecodedFile& f, const TNzb& doc) {
  // Names build up per output folder over the document's notices until Process erases the
  // document.
  auto& byDir = nzbFiles_[&doc];
  if (!f.dir.empty() && !f.name.empty()) byDir[f.dir].insert(f.name);
  {
    // Complete once no file of the document is still to come (held volumes
    // wait for the set, not the other way round).
    THeaderQueue::TLock lock = env_.queue->Lock();
    // Paused entries are skipped, so held par2 volumes never keep a set waiting.
    for (const TQueueEntry* e : env_.queue->Snapshot())
      if (BelongsToDoc(e->header, doc) && !e->paused && StillComing(*e)) return;
  }
  const std::string name = doc.FileName();
  for (const auto& [dir, names] : byDir) {
    TJob job;
    // One job per document and folder. queuedKeys_ stops a second copy while one waits; Run erases
    // the key when it takes the job, so a later notice can queue the set again, for example after
    // volumes were fetched.
    job.key = "nzb:" + std::to_string(reinterpret_cast<uintptr_t>(&doc)) + ":" + dir;
    job.name = name;
    job.dir = dir;
    // A file decoded under a name the folder no longer has (renamed or
    // deleted by hand) is left out.
    for (const auto& n : names) {
      struct stat st {};
      if (::lstat((dir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) job.files.push_back(n);
    }
    // Files of the set that came in an earlier run (the program ended in
    // between): those sharing a base name with the set's par2 files.
    std::set<std::string> bases;
    for (const auto& n : job.files)
      if (IsPar2Name(n)) bases.insert(Par2SetName(n));
    // Only a set with par2 files looks for files from earlier runs.
    if (!bases.empty()) {
      for (const auto& n : ListRegularFiles(dir)) {
        const bool member = std::any_of(bases.begin(), bases.end(),
                                        [&](const std::string& b) { return BelongsToPar2Set(n, b); });
        if (member && std::find(job.files.begin(), job.files.end(), n) == job.files.end()) job.files.push_back(n);
      }
    }
    job.password = doc.Password();
    job.nzb = &doc;
    // A folder whose decoded files are all gone gives no job.
    if (job.files.empty()) continue;
    std::lock_guard guard(mutex_);
    if (queuedKeys_.insert(job.key).second) jobs_.push_back(std::move(job));
  }
  // The files are kept until the set ends: a repair may still fetch par2
  // volumes and run the set again with them.
}

// For a file not from an NZB import, its sets come from the par2 files in its folder; a file with
// no matching par2 file gives no job.
void TPostService::HandlePicked(const TDecodedFile& f) {
  const std::vector<std::string> names = ListRegularFiles(f.dir);
  // The par2 sets the file belongs to.
  std::set<std::string> bases;
  for (const auto& n : names) {
    if (!IsPar2Name(n)) continue;
    const std::string base = Par2SetName(n);
    if (BelongsToPar2Set(f.name, base)) bases.insert(base);
  }
  for (const auto& base : bases) {
    {
      // Complete once no picked file of that base is still to come.
      THeaderQueue::TLock lock = env_.queue->Lock();
      bool waiting = false;
      for (const TQueueEntry* e : env_.queue->Snapshot()) {
        // Only non-NZB entries still to come are checked, each by the file name guessed from its
        // subject.
        if (!e->header || e->header->IsNzb() || !StillComing(*e)) continue;
        std::string guessed;
        if (env_.strings && GuessFileName(env_.strings->GetText(e->header->subject), guessed) &&
            BelongsToPar2Set(guessed, base)) {
          waiting = true;
          break;
        }
      }
      // Skips only this base; the file's other sets may still be queued.
      if (waiting) continue;
    }
    TJob job;
    job.key = "par2:" + f.dir + "/" + base;
    job.name = base;
    job.dir = f.dir;
    job.base = base;
    for (const auto& n : names)
      if (BelongsToPar2Set(n, base)) job.files.push_back(n);
    std::lock_guard guard(mutex_);
    if (queuedKeys_.insert(job.key).second) jobs_.push_back(std::move(job));
  }
}

void TPostService::Process(const TJob& job) {
  const TConfigSnapshotPtr cfg = env_.config ? env_.config->Current() : nullptr;
  // Checked once for the service's lifetime, on its thread.
  if (!par2Checked_) {
    par2Checked_ = true;
    if (FindProgram(env_.par2Program).empty())
      Log("The par2 program was not found: repair is off (sets are still verified by their checksums)");
  }
  Log("Post-processing \"" + job.name + "\": " + std::to_string(job.files.size()) + " files in " + job.dir);
  TPostOptions o;
  // With no config, unpacking and deleting are on and recycling is off.
  o.unpack = !cfg || cfg->postUnpack;
  o.deleteAfter = !cfg || cfg->postDeleteAfter;
  o.recycle = cfg && cfg->recycle;
  o.password = job.password;
  for (const auto& n : job.files) {
    const auto it = partCrcs_.find(job.dir + "/" + n);
    if (it != partCrcs_.end()) o.partCrcs[n] = it->second;
  }
  o.par2Program = env_.par2Program;
  o.sevenZipProgram = env_.sevenZipProgram;
  {
    std::lock_guard guard(mutex_);
    o.freeSpace = env_.freeSpace;
  }
  // Adds up the blocks in this set's held par2 volumes, so PostProcess knows how many recovery
  // blocks could still be fetched.
  if (job.nzb && env_.queue) {
    const std::set<std::string> bases = Par2Bases(job.files);
    THeaderQueue::TLock lock = env_.queue->Lock();
    for (TQueueEntry* e : HeldEntries(*job.nzb)) {
      const std::string name = NzbEntryName(*e);
      if (IsPar2Name(name) && bases.count(LowerCase(Par2SetName(name))))
        o.heldRecoveryBlocks += Par2VolumeBlocks(name);
    }
  }
  o.log = [this](std::string_view line) { Log(line); };
  o.progress = [this](std::string_view stage, double fraction) {
    std::lock_guard guard(mutex_);
    state_.stage = std::string(stage);
    state_.fraction = fraction;
  };
  TSetResult r{job.name, job.dir, PostProcess(job.dir, job.files, o)};
  if (r.result.wantedBlocks > 0) {
    // Returns before any history or result is written. nzbFiles_ and partCrcs_ stay, so the next
    // run sees the earlier files and their CRCs.
    if (FetchVolumes(job, r.result.wantedBlocks)) return;  // runs again once they are in
    // No volume could be unpaused, so the set is reported as failed with the count of missing
    // blocks.
    r.result.blocksMissing = r.result.wantedBlocks;
    r.result.status = "repair failed: " + std::to_string(r.result.wantedBlocks) + " blocks missing";
  }
  if (job.nzb) {
    // The set is over: the volumes it did not need leave the queue.
    ReleaseHeld(*job.nzb, true);
    nzbFiles_.erase(job.nzb);
  }
  // The set is over, so its files' CRCs are dropped.
  for (const auto& n : job.files) partCrcs_.erase(job.dir + "/" + n);
  if (!r.result.ok && r.result.status == "password needed" && !job.password.empty())
    Log("The password the NZB file gives did not open \"" + job.name + "\"");
  Log("Post-processing \"" + job.name + "\" ended: " + r.result.status);
  MarkHistory(job, r.result.status);
  TResultHook hook;
  {
    std::lock_guard guard(mutex_);
    results_.push_back(r);
    hook = resultHook_;
  }
  if (hook) hook(r);
}

// Callers hold the queue lock. An entry is held when it is paused, belongs to the document and is
// not finished.
std::vector<TQueueEntry*> TPostService::HeldEntries(const TNzb& doc) {
  std::vector<TQueueEntry*> held;
  for (TQueueEntry* e : env_.queue->Snapshot())
    if (e->paused && BelongsToDoc(e->header, doc) && !TestFlags(*e->header, header_flag::Finished))
      held.push_back(e);
  return held;
}

// Returns true only when at least one volume was unpaused. Volumes with no known block count or
// from another set are skipped. Example: held volumes of 1, 4 and 2 blocks with wanted 5 unpause
// the first two, 5 blocks in all.
bool TPostService::FetchVolumes(const TJob& job, int wanted) {
  if (!job.nzb || !env_.queue) return false;
  const std::set<std::string> bases = Par2Bases(job.files);
  std::vector<TQueueEntry*> volumes;
  std::vector<int> blocks;
  int chosenBlocks = 0;
  std::vector<TQueueEntry*> chosen;
  {
    THeaderQueue::TLock lock = env_.queue->Lock();
    for (TQueueEntry* e : HeldEntries(*job.nzb)) {
      const std::string name = NzbEntryName(*e);
      const int b = Par2VolumeBlocks(name);
      if (b <= 0 || !bases.count(LowerCase(Par2SetName(name)))) continue;
      volumes.push_back(e);
      blocks.push_back(b);
    }
    for (size_t i : ChooseVolumes(blocks, wanted)) {
      chosen.push_back(volumes[i]);
      chosenBlocks += blocks[i];
    }
    if (chosen.empty()) return false;
    // Unpaused while the queue lock is still held, so the same entries that were chosen are
    // changed.
    env_.queue->SetPaused(chosen, false);
  }
  Log("Post-processing \"" + job.name + "\": the repair needs " + std::to_string(wanted) +
      " more recovery blocks; fetching " + std::to_string(chosen.size()) + " par2 volumes (" +
      std::to_string(chosenBlocks) + " blocks)");
  return true;
}

// remove takes the volumes out of the queue; otherwise they are unpaused and downloaded like any
// file.
void TPostService::ReleaseHeld(const TNzb& doc, bool remove) {
  if (!env_.queue) return;
  THeaderQueue::TLock lock = env_.queue->Lock();
  TQueueSelection held;
  held.entries = HeldEntries(doc);
  if (held.entries.empty()) return;
  if (remove) {
    env_.queue->RemoveEntries(held);
  } else {
    env_.queue->SetPaused(held.entries, false);
  }
}

// An NZB job marks every history entry of its document. A job for non-NZB files marks the entries
// in its folder whose file name belongs to its par2 base.
void TPostService::MarkHistory(const TJob& job, const std::string& status) {
  if (!env_.history || !env_.strings) return;
  // The status text is interned once and the same id is given to each matching entry.
  const uint32_t id = env_.strings->Intern(status);
  std::vector<TQueueEntry*> entries;
  THeaderQueue::TLock lock = env_.history->Lock();
  for (TQueueEntry* e : env_.history->Snapshot()) {
    if (job.nzb) {
      if (BelongsToDoc(e->header, *job.nzb)) entries.push_back(e);
      continue;
    }
    if (!e->header || e->header->IsNzb()) continue;
    if (env_.strings->GetText(e->path) == job.dir && BelongsToPar2Set(env_.strings->GetText(e->fileName), job.base))
      entries.push_back(e);
  }
  env_.history->SetPostStatus(entries, id);
}

}  // namespace quillet
