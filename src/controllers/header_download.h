// THeaderDownload: brings the header store of every subscribed group up to
// date with the server. It walks the group list in order, asks a worker for
// the group's article range (GROUP), chooses what is still to fetch within
// the configured header limit, and has the workers fetch it with XOVER in
// chunks of 10001 article numbers, several at once. The workers hand the
// overview lines straight to the group's store; when the group is done its
// store is saved by a saver thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "controllers/base_download.h"

namespace quillet {

class THeaderLoader;
class TNewsGroup;
class TNewsGroups;

class THeaderDownload final : public TBaseDownload {
 public:
  // Article numbers per XOVER task, less one: a chunk covers a..a+10000.
  static constexpr int64_t kChunkSpan = 10000;

  // What became of one group, for front ends that report progress.
  struct TGroupReport {
    TNewsGroup* group = nullptr;
    bool rangeOk = false;                   // the server's range arrived
    std::string rangeStatus;                // the get_range task's status line
    int32_t rangeCode = 0;                  // its status code
    int64_t first = -1, last = -1;          // the server's range
    int64_t fetchLow = -1, fetchHigh = -1;  // what was asked for; -1: nothing
    int chunks = 0;
    int failedChunks = 0;
    std::string chunkStatus;  // the status line of the last chunk given up
    int32_t chunkCode = 0;    // and its status code
    bool stopped = false;     // a stop ended the submission early
    int64_t partsBefore = 0, partsAfter = 0;
    int64_t records = 0;
    // Range arrived, nothing given up, nothing left out by a stop.
    bool Ok() const { return rangeOk && failedChunks == 0 && !stopped; }
  };
  using TGroupHook = std::function<void(const TGroupReport& report)>;
  // After each cycle, with the number of groups it processed.
  using TCycleHook = std::function<void(int processed)>;

  THeaderDownload(const TControllerEnv& env, TNewsGroups& groups, THeaderLoader& loader);
  ~THeaderDownload() override;

  // Set before Start(); called on the controller's thread.
  void SetGroupHook(TGroupHook hook) { groupHook_ = std::move(hook); }
  void SetCycleHook(TCycleHook hook) { cycleHook_ = std::move(hook); }

  // The group in hand, or null between groups.
  TNewsGroup* CurrentGroup() const;

  // One pass over the group list; returns the number of groups processed.
  int ProcessGroups();
  void ProcessGroup(TNewsGroup* group);
  // Fetches a..b in chunks; false when a chunk was given up or left
  // unfinished because the controller was terminated.
  bool DownloadRange(TNewsGroup* group, int64_t a, int64_t b);

 protected:
  int RunCycle() override;
  void OnTaskFailed(TTask* task, int slot) override;
  void OnTaskSucceeded(TTask* task, int slot) override;

 private:
  bool SubmissionStopped() const;

  TNewsGroups& groups_;
  THeaderLoader& loader_;
  mutable std::mutex lock_;
  TNewsGroup* currentGroup_ = nullptr;
  TGroupHook groupHook_;
  TCycleHook cycleHook_;
  TGroupReport report_;  // of the group in hand
  std::vector<std::pair<int64_t, int64_t>> arrived_;  // chunks of DownloadRange that arrived whole
};

}  // namespace quillet
