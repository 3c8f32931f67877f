/*
 * Drives one download run: it hooks callbacks onto the header and message download controllers of
 * a shared core context, then lets the caller poll Over() after each wait. The hooks run on the
 * controllers' threads. Group failures, finished files and connection failures are recorded under
 * mutex_, while idle message cycles and the end of the header cycle go to atomics. Start must come
 * before Over. Finish or the destructor takes the hooks off, and the hooked_ flag makes a second
 * removal do nothing.
 */
#include "controllers/download_run.h"

#include "controllers/core_context.h"
#include "engine/task.h"
#include "engine/thread_manager.h"
#include "queue/header_queue.h"
#include "store/header_loader.h"

namespace quillet {

// Groups the task statuses of the socket, lookup, connect, mode and authentication steps; every
// other status, success included, counts as no connection failure.
bool IsConnectionFailure(int32_t status) {
  using namespace task_status;
  switch (status) {
    case error_socket_create:
    case error_lookup:
    case error_connect:
    case error_authentication:
    case error_modereader:
    case error_initconnection_socket:
    case error_authentication_no_username:
    case error_authentication_already_done:
      return true;
    default:
      return false;
  }
}

// headersDone_ starts true when no header update is asked for, so Over never waits for a header
// cycle that will not run.
TDownloadRun::TDownloadRun(TCoreContext& core, TOptions options, TGroupReport onGroup)
    : core_(core), options_(options), onGroup_(std::move(onGroup)), headersDone_(!options.headers) {}

TDownloadRun::~TDownloadRun() {
  Unhook();
}

void TDownloadRun::Start() {
  core_.StartWorkers();
  core_.StartControllers();
  core_.headerDownload->SetGroupHook([this](const THeaderDownload::TGroupReport& r) {
    std::lock_guard guard(mutex_);
    if (!r.Ok()) {
      ++groupsFailed_;
      // When the range arrived, the failure lies in a chunk, so the chunk's code and status
      // decide; otherwise the range task's do.
      const int32_t code = r.rangeOk ? r.chunkCode : r.rangeCode;
      if (IsConnectionFailure(code)) {
        connectionFailed_ = true;
        connectionStatus_ = r.rangeOk ? r.chunkStatus : r.rangeStatus;
      }
    }
    if (onGroup_) onGroup_(r);
  });
  // Set from the header controller's thread without the mutex, which is why headersDone_ is
  // atomic.
  core_.headerDownload->SetCycleHook([this](int) { headersDone_ = true; });
  TMessageDownload& controller = *core_.messageDownload;
  controller.SetFileHook([this](const TMessageDownload::TFileReport& r) {
    // Unfinished reports are skipped, so files_ gets one entry per finished file.
    if (!r.finished) return;
    std::lock_guard guard(mutex_);
    files_.push_back(r);
    if (!r.ok && IsConnectionFailure(r.status)) {
      connectionFailed_ = true;
      connectionStatus_ = r.error;
    }
  });
  controller.SetCycleHook([this](int result) {
    // Only cycles that found nothing advance the count that Mark and ChangedSince compare against.
    if (result == TMessageDownload::kNothing) idleCycles_.fetch_add(1);
  });
  hooked_ = true;
  if (options_.headers) {
    // With headers, connecting starts the header update; without, only the message download thread
    // is woken to work off the queue.
    core_.Connect();
  } else {
    core_.threads->Wake(thread_number::message_download);
  }
}

bool TDownloadRun::Over(int mark) {
  TThreadManager& threads = *core_.threads;
  bool failed = false;
  {
    std::lock_guard guard(mutex_);
    failed = connectionFailed_;
  }
  // stopping_ makes the stop requests go out once, not on every later poll.
  if (failed && !stopping_) {
    stopping_ = true;
    threads.RequestStop(thread_number::header_download, false);
    threads.RequestStop(thread_number::message_download, false);
  }
  // A stopping run is over only when the message thread waits and, if headers were asked for, the
  // header thread waits too.
  if (stopping_) {
    return threads.Snapshot(core_.messageDownload->ThreadRec()).waiting == 1 &&
           (!options_.headers || threads.Snapshot(core_.headerDownload->ThreadRec()).waiting == 1);
  }
  // A negative PeekNextSize is taken as an empty queue; with headers done and an idle cycle after
  // mark, the run is over.
  return headersDone_ && ChangedSince(mark) && core_.queue->PeekNextSize() < 0;
}

void TDownloadRun::Stop() {
  core_.Disconnect();
  stopping_ = true;
}

void TDownloadRun::Finish() {
  TThreadManager& threads = *core_.threads;
  threads.RequestStop(thread_number::header_download, false);
  threads.RequestStop(thread_number::message_download, false);
  Unhook();
  core_.loader->WaitForSaves();
}

void TDownloadRun::Unhook() {
  if (!hooked_) return;
  hooked_ = false;
  core_.messageDownload->SetFileHook(nullptr);
  core_.messageDownload->SetCycleHook(nullptr);
  core_.headerDownload->SetGroupHook(nullptr);
  core_.headerDownload->SetCycleHook(nullptr);
}

std::vector<TMessageDownload::TFileReport> TDownloadRun::TakeFiles() {
  std::lock_guard guard(mutex_);
  // taken_ indexes the first report not yet handed out: with 5 files and taken_ 3, the reports at
  // 3 and 4 are returned and taken_ becomes 5.
  std::vector<TMessageDownload::TFileReport> out(files_.begin() + static_cast<std::ptrdiff_t>(taken_),
                                                 files_.end());
  taken_ = files_.size();
  return out;
}

std::vector<TMessageDownload::TFileReport> TDownloadRun::Files() {
  std::lock_guard guard(mutex_);
  return files_;
}

bool TDownloadRun::ConnectionFailed() {
  std::lock_guard guard(mutex_);
  return connectionFailed_;
}

std::string TDownloadRun::ConnectionStatus() {
  std::lock_guard guard(mutex_);
  return connectionStatus_;
}

int TDownloadRun::GroupsFailed() {
  std::lock_guard guard(mutex_);
  return groupsFailed_;
}

}  // namespace quillet
