// A download run: the header update of the enabled groups (optional), then
// the download queue worked off until nothing is left to download, or until
// it is stopped. Used by quillet-cli's `download` and `nzb` commands; the
// rules of when a run has finished and how it stops live here.
//
// A run is over once the headers are done (no new files can come after
// them) and a cycle of the message download controller that began after the
// caller's mark found nothing to do while the queue holds nothing to
// download. A failed connection (the server could not be reached or refused
// the account) stops the run, since every further file would fail the same
// way; Stop() asks the controllers to finish the file in hand, a second
// Stop() aborts it. A stopped run is over once both controllers wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "controllers/header_download.h"
#include "controllers/message_download.h"

namespace quillet {

class TCoreContext;

// Task failures that mean the server could not be reached or refused the
// account, as opposed to a failure of the work itself.
bool IsConnectionFailure(int32_t status);

class TDownloadRun {
 public:
  struct TOptions {
    bool headers = true;  // update the headers of the enabled groups first
  };
  // Called on the header controller's thread after each group (for a line
  // of output); the run's own bookkeeping is done by then.
  using TGroupReport = std::function<void(const THeaderDownload::TGroupReport& report)>;

  TDownloadRun(TCoreContext& core, TOptions options, TGroupReport onGroup = nullptr);
  // Takes its hooks off the controllers (Finish does it too).
  ~TDownloadRun();
  TDownloadRun(const TDownloadRun&) = delete;
  TDownloadRun& operator=(const TDownloadRun&) = delete;

  // Hooks onto the controllers, starts the workers and the controllers, and
  // connects (or, without the header update, wakes the message download).
  void Start();
  // A mark to wait from: the number of idle message cycles so far.
  int Mark() const { return idleCycles_.load(); }
  // True when something the run waits for happened since the mark.
  bool ChangedSince(int mark) const { return idleCycles_.load() != mark; }
  // Checks the run after a wait from mark: stops it after a failed
  // connection; true when it is over.
  bool Over(int mark);
  // First call: finish the file in hand, then stop; later calls: stop now.
  void Stop();
  bool Stopping() const { return stopping_; }
  // Ends the run: the controllers asked to stop, the hooks taken off, the
  // header-file saves waited for.
  void Finish();

  // The finished files reported since the last call, in order.
  std::vector<TMessageDownload::TFileReport> TakeFiles();
  // Every finished file of the run.
  std::vector<TMessageDownload::TFileReport> Files();
  bool ConnectionFailed();
  // The failed connection's status text.
  std::string ConnectionStatus();
  int GroupsFailed();

 private:
  void Unhook();

  TCoreContext& core_;
  TOptions options_;
  TGroupReport onGroup_;
  std::mutex mutex_;
  std::vector<TMessageDownload::TFileReport> files_;
  size_t taken_ = 0;
  bool connectionFailed_ = false;
  std::string connectionStatus_;
  int groupsFailed_ = 0;
  std::atomic<bool> headersDone_{false};
  std::atomic<int> idleCycles_{0};
  bool stopping_ = false;
  bool hooked_ = false;
};

}  // namespace quillet
