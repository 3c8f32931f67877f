// TJobService: the jobs a media manager (or the watch folder) hands in. One
// NZB document is one job: its files are queued like any NZB import but
// written into a folder of their own (below the download folder, "incomplete/
// <id>"), and once none of them waits in the queue the job is post-processed
// as one set (verify, repair, unpack, with the settings of the work after the
// download) and moved to <complete folder>/<category folder>/<job name>.
// Then the job is in the history as "Completed", or "Failed" with the reason
// in words.
//
// The jobs live in the data folder ("jobs"): jobs.json (every job, queued
// and finished, written whole: temporary file, fsync, rename) and a copy of
// each job's NZB document (<id>.nzb). After a restart the documents the NZB
// store queued again are matched to their jobs by their bytes; a job whose
// files had all come in is post-processed again from its folder.
//
// Threads: the API's handlers call in from their threads; what changes the
// download queue runs on the main thread (handed over, given up when the
// service closes); the service's own thread follows the queue, runs the
// post-processing of one job at a time, the moves and the watch folder.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/service_settings.h"

namespace quillet {

class TCoreContext;
class TNzb;
struct TNzbFile;

// "H:MM:SS", or "D:HH:MM:SS" from a day on; "0:00:00" for nothing or less.
std::string FormatTimeLeft(int64_t seconds);
// The name of a priority number (-100 default, -2 paused, -1 low, 0
// normal, 1 high, 2 force); "Normal" for anything else.
const char* PriorityName(int priority);

class TJobService {
 public:
  enum class TState { kQueued, kPaused, kPostProcessing, kCompleted, kFailed };

  // A job as the API shows it (a copy, taken under the service's lock).
  struct TJobInfo {
    std::string id;
    std::string name;     // the folder name of the job
    std::string nzbName;  // the document's file name as handed in
    std::string category;
    int priority = 0;
    TState state = TState::kQueued;
    // The status word: Queued, Paused, Downloading, Verifying, Repairing,
    // Extracting, Moving, Completed, Failed.
    std::string status;
    // Its archive needs a password it does not have (seen on the first
    // volume while the rest still comes in).
    bool encrypted = false;
    std::string failMessage;
    std::string storage;     // the final folder, once the files are there
    int64_t bytes = 0;       // of the whole document
    int64_t bytesLeft = 0;   // still to download
    int64_t downloadSeconds = 0;
    int64_t added = 0;       // seconds since 1970
    int64_t completed = 0;
  };

  struct TAddRequest {
    std::string fileName;  // as uploaded (or the URL's last part)
    std::string bytes;     // the NZB document
    std::string category;  // "" or unknown: "*"
    int priority = -100;
    std::string nzbName;   // the job's name instead of the file name
    std::string password;  // for the archives instead of the document's
  };

  using TLogHook = std::function<void(const std::string& line)>;

  // core must have its controllers started (the message download exists).
  TJobService(TCoreContext& core, TLogHook log);
  // Stop().
  ~TJobService();
  TJobService(const TJobService&) = delete;
  TJobService& operator=(const TJobService&) = delete;

  // In the desktop program the message download runs between the user's
  // Connect and Disconnect: a job added then waits in the queue ("Queued")
  // until the user connects, and the service never starts the download by
  // itself. quillet-cli serve has no Connect: its jobs start the download.
  // Call before Start.
  void SetWaitForConnect(bool wait) { waitForConnect_ = wait; }

  // Reads the jobs file, finds the documents of unfinished jobs in the
  // queue, hooks onto the controllers and starts the service's thread.
  // Call on the main thread. False with the reason when the jobs folder
  // cannot be used.
  bool Start(std::string* error);
  // Takes the hooks off, ends the thread (the job in hand finishes its
  // post-processing first) and writes the jobs file. Any thread but a
  // handler's; idempotent.
  void Stop();

  // Adds a job; its id in *id. False with the reason in words.
  bool Add(const TAddRequest& request, std::string* id, std::string* error);
  std::vector<TJobInfo> Queue();
  std::vector<TJobInfo> History();
  // ids: one id, several separated by commas, or "all". The queue's jobs
  // leave the download queue (their folder is deleted with delFiles); the
  // history's jobs go (their final folder too with delFiles). archive keeps
  // a history job's record out of sight instead of dropping it.
  bool DeleteQueued(std::string_view ids, bool delFiles, std::string* error);
  bool DeleteHistory(std::string_view ids, bool delFiles, bool archive, std::string* error);
  // The whole queue.
  void Pause();
  void Resume();
  bool Paused();
  // A job added paused (priority -2) is queued.
  bool ResumeJob(std::string_view id, std::string* error);

  std::string CompleteDir();
  std::vector<TCategory> Categories();
  // Download speed over the last seconds, bytes per second.
  double Rate();

  // For tests: checks the watch folder now.
  void ScanWatchFolderNow();

 private:
  struct TJob;
  void Run();
  void Tick();
  void Follow();
  void ProbeArchives();
  void Finish(const std::string& id);
  void ScanWatchFolder();
  bool Save();
  bool Load(std::string* error);
  bool QueueDocument(TJob& job, std::string* error);
  void PlaceByPriority(const TJob& job);
  bool CallOnMain(const std::function<void()>& fn);
  TJob* Find(std::string_view id);
  TJobInfo Info(const TJob& job) const;
  std::string NewId();
  std::string JobsDir() const;
  std::string CopyPath(const std::string& id) const;
  void Log(const std::string& line);
  // Starts the message download for new or resumed work, unless the jobs
  // wait for Connect.
  void WakeDownload();
  bool DownloadConnected() const;
  bool DeleteTree(const std::string& path, const std::string& within);

  TCoreContext& core_;
  TLogHook log_;
  std::mutex mutex_;
  std::mutex saveMutex_;  // taken before mutex_, never after it
  std::condition_variable wake_;
  std::vector<std::unique_ptr<TJob>> jobs_;
  // The file records of the queued documents, each to its job's id.
  std::map<const TNzbFile*, std::string> fileJob_;
  // The category of every job file seen in this run (the lists' column);
  // kept after the job ends, since its history entries stay.
  std::mutex categoryMutex_;
  std::map<const TNzbFile*, std::string> fileCategory_;
  void NoteCategory(const TNzb& doc, const std::string& category);
  uint64_t seq_ = 0;
  bool paused_ = false;
  bool waitForConnect_ = false;
  // The download was connected when the queue was paused (resume restarts it).
  std::atomic<bool> connectedAtPause_{false};
  bool dirty_ = false;
  bool started_ = false;
  std::atomic<bool> closing_{false};
  std::thread thread_;
  // Rate: the bytes done across the jobs at the last look.
  int64_t lastDone_ = -1;
  uint64_t lastSample_ = 0;
  double rate_ = 0;
  // The watch folder: files seen, by path, with their size and time.
  struct TSeen {
    int64_t size = -1;
    int64_t mtime = 0;
  };
  std::map<std::string, TSeen> watchSeen_;
  std::set<std::string> watchDone_;
  uint64_t lastWatch_ = 0;
  std::string jobsDir_;
};

}  // namespace quillet
