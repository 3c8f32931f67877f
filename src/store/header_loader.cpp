#include "store/header_loader.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "store/news_group.h"

namespace quillet {

namespace {

// Waits on cv until pred holds; kInfinite waits for ever.
template <typename Pred>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs, Pred pred) {
  if (timeoutMs == kInfinite) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

}  // namespace

class THeaderLoader::TSaver final : public TThread {
 public:
  TSaver(THeaderLoader& loader, TNewsGroup* group, bool remove = false)
      : loader_(loader), group_(group), remove_(remove) {}
  ~TSaver() override { WaitFor(); }

 protected:
  void Execute() override {
    if (remove_) {
      // Waits for a load or save of the group in hand, then deletes.
      group_->Headers().DeleteFile();
      loader_.SaveFinished(*group_, nullptr);
      return;
    }
    // A group removed meanwhile has had its header file deleted: writing it
    // again would leave an orphan file behind.
    if (group_->Removed()) {
      loader_.SaveFinished(*group_, nullptr);
      return;
    }
    const THeaderSaveResult result = group_->Headers().Save();
    loader_.SaveFinished(*group_, &result);
  }

 private:
  THeaderLoader& loader_;
  TNewsGroup* group_;
  bool remove_;
};

THeaderLoader::THeaderLoader() = default;

THeaderLoader::~THeaderLoader() {
  TerminateAndWait();
  WaitForSaves();
  std::lock_guard guard(mutex_);
  savers_.clear();
}

void THeaderLoader::SetReports(TLoadReport onLoaded, TSaveReport onSaved) {
  std::lock_guard guard(mutex_);
  onLoaded_ = std::move(onLoaded);
  onSaved_ = std::move(onSaved);
}

void THeaderLoader::QueueLoad(TNewsGroup* group) {
  if (!group) return;
  {
    std::lock_guard guard(mutex_);
    pending_.push_back(group);
    ++loading_;
  }
  wake_.Release();
}

void THeaderLoader::StartSave(TNewsGroup* group) {
  if (!group) return;
  std::lock_guard guard(mutex_);
  // Savers that have ended are freed here, so the list stays short.
  std::erase_if(savers_, [](const std::unique_ptr<TSaver>& s) { return s->Finished(); });
  ++saving_;
  savers_.push_back(std::make_unique<TSaver>(*this, group));
  savers_.back()->Start();
}

void THeaderLoader::StartDelete(TNewsGroup* group) {
  if (!group) return;
  std::lock_guard guard(mutex_);
  std::erase_if(savers_, [](const std::unique_ptr<TSaver>& s) { return s->Finished(); });
  ++saving_;
  savers_.push_back(std::make_unique<TSaver>(*this, group, true));
  savers_.back()->Start();
}

THeaderSaveResult THeaderLoader::SaveNow(TNewsGroup* group) {
  return group->Headers().Save();
}

void THeaderLoader::SaveFinished(TNewsGroup& group, const THeaderSaveResult* result) {
  TSaveReport report;
  {
    std::lock_guard guard(mutex_);
    report = onSaved_;
  }
  if (report && result) report(group, *result);
  std::lock_guard guard(mutex_);
  --saving_;
  changed_.notify_all();
}

int THeaderLoader::PendingLoads() const {
  std::lock_guard guard(mutex_);
  return loading_;
}

bool THeaderLoader::WaitForLoads(uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  return WaitUntil(changed_, lock, timeoutMs, [this] { return loading_ == 0; });
}

bool THeaderLoader::WaitForSaves(uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  return WaitUntil(changed_, lock, timeoutMs, [this] { return saving_ == 0; });
}

void THeaderLoader::Execute() {
  // One step below normal, so that the user interface and the workers go first.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, tid);
  if (errno == 0) ::setpriority(PRIO_PROCESS, tid, nice + 1);

  while (!Terminated()) {
    if (!WaitOr(wake_)) break;
    TNewsGroup* group = nullptr;
    TLoadReport report;
    {
      std::lock_guard guard(mutex_);
      if (pending_.empty()) continue;
      group = pending_.front();
      pending_.pop_front();
      report = onLoaded_;
    }
    const THeaderLoadResult result = group->Headers().Load();
    if (report) report(*group, result);
    group->NotifyChanged();
    std::lock_guard guard(mutex_);
    --loading_;
    changed_.notify_all();
  }
  // Loads that will never run no longer count as pending.
  std::lock_guard guard(mutex_);
  loading_ -= static_cast<int>(pending_.size());
  pending_.clear();
  changed_.notify_all();
}

}  // namespace quillet
