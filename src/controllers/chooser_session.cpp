/*
 * Builds the chooser's header filter from the configuration and a user choice, moves a group's
 * seen mark, and lists a group's headers either at once or on the session's builder thread.
 * Request leaves at most one pending job under mutex_, and a newer job replaces one the builder
 * has not yet taken. The builder snapshots the store outside the lock and posts the list to the
 * main thread. There, Deliver compares the job's generation with generation_ and drops any list
 * that a later Request or Cancel overtook.
 */
#include "controllers/chooser_session.h"

#include <cctype>
#include <utility>

#include "common/configuration.h"
#include "controllers/core_context.h"
#include "platform/main_thread.h"
#include "queue/blacklist.h"
#include "store/header_manager.h"
#include "store/news_group.h"

namespace quillet {

namespace {

// The blacklist builds its matchers' states while it matches, so lists built
// on different threads take turns at it.
class TGuardedBlacklist final : public THeaderBlacklist {
 public:
  explicit TGuardedBlacklist(THeaderBlacklist* inner) : inner_(inner) {}
  // Both calls take one static mutex shared by every guard, so builds on different threads wait
  // for each other even when they use different blacklist objects.
  bool Active() const override {
    std::lock_guard guard(Mutex());
    return inner_->Active();
  }
  bool Blocks(std::string_view subject, std::string_view author) override {
    std::lock_guard guard(Mutex());
    return inner_->Blocks(subject, author);
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  THeaderBlacklist* inner_;
};

// One guard per blacklist object of the process (there is one per core).
THeaderBlacklist* Guarded(TBlackListManager* blacklist) {
  // A null blacklist gives the filter no blacklist at all.
  if (blacklist == nullptr) return nullptr;
  static std::mutex mapMutex;
  // Entries are only ever added, so a returned guard stays valid for the rest of the process.
  static std::vector<std::pair<THeaderBlacklist*, std::unique_ptr<TGuardedBlacklist>>> guards;
  std::lock_guard guard(mapMutex);
  for (auto& [inner, g] : guards)
    if (inner == blacklist) return g.get();
  guards.emplace_back(blacklist, std::make_unique<TGuardedBlacklist>(blacklist));
  return guards.back().second.get();
}

}  // namespace

THeaderFilter BuildChooserFilter(TCoreContext& core, const TNewsGroup& group, const TChooserChoice& choice) {
  const TConfiguration& cfg = *core.config;
  THeaderFilter f;
  f.sortMode = choice.sortMode;
  // Stored as 0 or 1: a descending choice gives 0.
  f.ascending = choice.descending ? 0 : 1;
  f.ageMode = choice.ageMode;
  // Taken from pointerAtLoad rather than pointer, which MarkGroupSeen moves.
  f.sinceArticle = group.pointerAtLoad;
  f.minSizeOn = cfg.chooserMinSizeEnable != 0;
  f.minSize = cfg.chooserMinSize;
  f.maxSizeOn = cfg.chooserMaxSizeEnable != 0;
  f.maxSize = cfg.chooserMaxSize;
  // A choice of 0 or more turns the rule on and overrides the setting; e.g. minSize 1000 with
  // chooserMinSizeEnable 0 gives minSizeOn true and minSize 1000. A negative choice keeps the
  // setting, so a choice cannot switch an enabled rule off.
  if (choice.minSize >= 0) f.minSizeOn = true, f.minSize = choice.minSize;
  if (choice.maxSize >= 0) f.maxSizeOn = true, f.maxSize = choice.maxSize;
  // Either source can hide incomplete files; the choice can only add hiding, never undo the
  // setting's.
  f.hideIncomplete = cfg.chooserHideIncomplete != 0 || choice.hideIncomplete;
  f.hideHistoryOnly = true;
  // Each byte goes through unsigned char before tolower, so bytes above 127 never reach it as
  // negative values; only single bytes are folded.
  for (char c : choice.searchText)
    f.searchText += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  f.blacklist = Guarded(core.blacklist.get());
  // A pointer into the configuration, read later while the build matches.
  f.excludedExtensions = &core.config->extBlack;
  return f;
}

bool MarkGroupSeen(TCoreContext& core, TNewsGroup& group) {
  // lastArt is read atomically. Nothing moves, and nothing is saved, when it is 0 or less or
  // already equals the pointer.
  const int64_t last = group.lastArt.load();
  if (last <= 0 || last == group.pointer) return false;
  group.pointer = last;
  core.groups->Save();
  return true;
}

struct TChooserSession::TJob {
  uint64_t generation = 0;
  THeaderManager* store = nullptr;
  THeaderFilter filter;
  TReady onReady;
};

struct TChooserSession::TShared {
  bool gone = false;  // main thread only
};

// builder_ is the last member declared, so the mutex, condition variables and flags exist before
// the thread starts BuilderLoop.
TChooserSession::TChooserSession(TCoreContext& core)
    : core_(core), shared_(std::make_shared<TShared>()), builder_([this] { BuilderLoop(); }) {}

TChooserSession::~TChooserSession() {
  shared_->gone = true;
  {
    std::lock_guard guard(mutex_);
    // stop_ makes the builder return at its next wait, and the pending job is dropped. A build
    // already running finishes and posts before join returns.
    stop_ = true;
    pending_.reset();
  }
  wake_.notify_all();
  builder_.join();
}

bool TChooserSession::MarkSeen() {
  return group_ != nullptr && MarkGroupSeen(core_, *group_);
}

THeaderList TChooserSession::BuildNow() {
  THeaderList list;
  if (group_ == nullptr) return list;
  THeaderFilter filter = BuildChooserFilter(core_, *group_, choice_);
  TakeSnapshot(group_->Headers(), filter, list);
  list.group = group_;
  return list;
}

uint64_t TChooserSession::Request(TReady onReady) {
  // Bumped for every request, even one served at once, so an older background build finishing
  // later is dropped by Deliver.
  const uint64_t generation = ++generation_;
  // With the default threshold of 50000, a store of 49999 records is built here and onReady runs
  // before Request returns; a store of 50000 goes to the builder.
  if (group_ == nullptr || group_->Headers().RecordCount() < backgroundRecords_) {
    {
      // An older build still running is dropped when it arrives.
      std::lock_guard guard(mutex_);
      pending_.reset();
    }
    building_ = false;
    if (onReady) onReady(BuildNow(), generation);
    return generation;
  }
  auto job = std::make_unique<TJob>();
  job->generation = generation;
  job->store = &group_->Headers();
  // Built here on the main thread because it reads configuration fields; the builder only uses
  // this copy.
  job->filter = BuildChooserFilter(core_, *group_, choice_);
  job->onReady = std::move(onReady);
  building_ = true;
  {
    std::lock_guard guard(mutex_);
    // Replaces any job not yet taken; that job's onReady is never called.
    pending_ = std::move(job);
  }
  wake_.notify_all();
  return generation;
}

// The bump makes a running build drop its list at delivery, and the reset drops a job not yet
// started.
void TChooserSession::Cancel() {
  ++generation_;
  building_ = false;
  std::lock_guard guard(mutex_);
  pending_.reset();
}

void TChooserSession::Quiesce() {
  Cancel();
  std::unique_lock lock(mutex_);
  // Since pending_ was just emptied, this waits only for the build in hand, unless another Request
  // comes meanwhile.
  idle_.wait(lock, [this] { return !inBuild_; });
}

void TChooserSession::SetBuildHook(std::function<void(uint64_t)> hook) {
  std::lock_guard guard(mutex_);
  buildHook_ = std::move(hook);
}

void TChooserSession::BuilderLoop() {
  for (;;) {
    std::unique_ptr<TJob> job;
    std::function<void(uint64_t)> hook;
    {
      std::unique_lock lock(mutex_);
      // When stop_ is set it wins over a pending job.
      wake_.wait(lock, [this] { return stop_ || pending_ != nullptr; });
      if (stop_) return;
      job = std::move(pending_);
      // Copied under the lock, so SetBuildHook can replace the hook while a build runs.
      hook = buildHook_;
      // Set in the same locked section that takes the job, so Quiesce never sees the job gone
      // while the flag is still false.
      inBuild_ = true;
    }
    if (hook) hook(job->generation);
    auto list = std::make_shared<THeaderList>();
    if (job->store != nullptr) {
      TakeSnapshot(*job->store, job->filter, *list);
      list->group = job->store->Group();
      // The record -> row map a view needs to repaint a changed record is
      // built here too, not on the main thread at the first change.
      IndexOf(*list, nullptr);
    }
    {
      std::lock_guard guard(mutex_);
      // Cleared before the post, so Quiesce may return while the finished list is still on its
      // way, after the filter's rules are no longer read.
      inBuild_ = false;
    }
    idle_.notify_all();
    // Handed to the main thread, which alone decides whether it is still
    // the latest; a session that ended meanwhile is not touched.
    std::weak_ptr<TShared> weak = shared_;
    core_.mainThread.Post(
        [this, weak, generation = job->generation, list, onReady = std::move(job->onReady)] {
          const auto shared = weak.lock();
          if (!shared || shared->gone) return;
          Deliver(generation, list, onReady);
        });
  }
}

void TChooserSession::Deliver(uint64_t generation, std::shared_ptr<THeaderList> list, const TReady& onReady) {
  // Safe without a lock because generation_ only changes on the main thread. E.g. background
  // requests 3 and 4: list 3 arrives while generation_ is 4 and is dropped, and building_ stays
  // true until list 4 arrives.
  if (generation != generation_) return;  // overtaken: dropped
  building_ = false;
  if (onReady) onReady(std::move(*list), generation);
}

}  // namespace quillet
