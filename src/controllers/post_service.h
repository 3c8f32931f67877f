// TPostService: runs the post-processing of a download set once its last
// file is decoded, on a thread of its own, so the next queue entry downloads
// meanwhile. The message download controller only hands it a notice per
// finished file (FileDecoded); the service decides which set the file
// belongs to and whether that set is complete:
//   - the files of one NZB import: complete when no file of the document is
//     left unfinished in the queue;
//   - picked files that share a base name with a .par2 file in the same
//     download folder ("x.par2" gathers "x.mkv", "x.part01.rar", "x.7z.001",
//     "x.vol00+01.par2"...): complete when no picked file left unfinished in
//     the queue has a subject naming a file of that base.
// A file finished in the queue counts for its set only once its notice was
// taken: the queue marks a file finished before the notice gets here, so
// without that a set could be judged complete and run without its last
// files (and run again when their notices came).
// Sets run one after another, so a set is never processed twice at once; a
// set whose notice arrives while it waits is not queued a second time.
// The par2 volumes of an NZB import wait paused in the queue (TNzbStore
// holds them back): when the repair of the set is short of recovery blocks
// that they can give, just enough of them are let go (by the block counts
// in their names, the fewest blocks that cover the need; a running
// downloader finds them at its next look at the queue, a stopped one is left
// stopped), and the set runs again once they are in. That round gives no
// result; the set's result comes when it ends, and then the volumes still
// held are taken out of the queue.
// The result goes into the log, onto the set's history entries
// (TQueueEntry::postStatus) and to the result hook.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/config_snapshot.h"
#include "postproc/post_processor.h"

namespace quillet {

class THeaderQueue;
class TNzb;
struct TQueueEntry;
class TNzbStore;
class TPSTable;
struct TNzbFile;
struct THeaderRec;

class TPostService {
 public:
  // What the downloader tells about a file it finished (ok or not).
  struct TDecodedFile {
    std::string dir;              // the folder it was written to ("" : none written)
    std::string name;             // the decoded file's name
    std::string subject;          // the header's subject
    bool ok = false;              // decoded without an error
    const TNzbFile* nzbFile = nullptr;  // the NZB file record of an NZB import
    std::vector<TPartCrc> parts;        // its parts as written (quick proof), or empty
    const THeaderRec* header = nullptr; // its header, which finds its queue entry
  };
  struct TSetResult {
    std::string name;  // the set: the NZB document's file name or the par2 base name
    std::string dir;
    TPostResult result;
  };
  // What a front end shows while a set is processed.
  struct TState {
    bool busy = false;
    std::string set;
    std::string stage;     // "Verifying", "Repairing", "Joining", "Unpacking"
    double fraction = 0;   // of the stage
    int waiting = 0;       // sets waiting behind it
  };

  struct TEnv {
    THeaderQueue* queue = nullptr;
    THeaderQueue* history = nullptr;
    TNzbStore* nzbs = nullptr;  // null: NZB files count as picked files
    TPSTable* strings = nullptr;
    const TConfigPublisher* config = nullptr;
    TFreeSpaceSource freeSpace;  // empty: the platform's query
    std::string par2Program = "par2";
    std::string sevenZipProgram = "7z";
  };

  // Lines for the log, on the service's thread.
  using TLogHook = std::function<void(std::string_view line)>;
  using TResultHook = std::function<void(const TSetResult& result)>;

  TPostService(TEnv env, TLogHook log);
  // Stop(), then waits for the set in hand.
  ~TPostService();
  TPostService(const TPostService&) = delete;
  TPostService& operator=(const TPostService&) = delete;

  // Any thread; returns at once.
  void FileDecoded(TDecodedFile file);
  // Called on the service's thread after each set; may be set at any time.
  void SetResultHook(TResultHook hook);
  // Documents whose sets another owner post-processes (the service's jobs):
  // the service leaves their files alone. May be set at any time.
  using TClaimHook = std::function<bool(const TNzb* doc)>;
  void SetClaimHook(TClaimHook hook);
  // Extra receiver of the log lines (quillet-cli prints them).
  void SetLogObserver(TLogHook observer);
  // Where free space is asked (tests fake a full disk); empty: the
  // platform's query. Read when a set starts.
  void SetFreeSpaceSource(TFreeSpaceSource source);

  // Nothing waiting and nothing running.
  bool Idle();
  // Waits until Idle or the time (ms, <0: for ever) passes; true when idle.
  bool WaitIdle(int timeoutMs = -1);
  // The file notices taken so far (FileDecoded calls, the dropped ones too).
  uint64_t FilesNoticed();
  // Waits until at least `files` notices were taken and the service is
  // idle, or the time (ms) passes; true when both hold. A caller that saw
  // its files finish waits here rather than on WaitIdle, which may come
  // before the last notice.
  bool WaitIdleAfter(uint64_t files, int timeoutMs);
  TState State();
  // Every set result so far, in order.
  std::vector<TSetResult> Results();
  // Sets that waited are dropped; the one in hand finishes. Idempotent.
  void Stop();

 private:
  struct TNotice;
  struct TJob {
    std::string key;
    std::string name;
    std::string dir;
    std::vector<std::string> files;
    std::string password;
    const TNzb* nzb = nullptr;
    std::string base;  // picked sets: the par2 base name (lower case)
  };
  void Run();
  void Handle(const TDecodedFile& f);
  void HandleNzb(const TDecodedFile& f, const TNzb& doc);
  void HandlePicked(const TDecodedFile& f);
  // Marks the file's queue entries as noticed (TQueueEntry::postNoticed).
  void TakeNotice(const TDecodedFile& f);
  void Process(const TJob& job);
  void MarkHistory(const TJob& job, const std::string& status);
  // The paused entries of a document in the queue (the caller holds the
  // queue's lock).
  std::vector<TQueueEntry*> HeldEntries(const TNzb& doc);
  // Lets go of held volumes of the document covering `wanted` blocks; false
  // when there are none to let go.
  bool FetchVolumes(const TJob& job, int wanted);
  void ReleaseHeld(const TNzb& doc, bool remove);
  void Log(std::string_view line);

  TEnv env_;
  TLogHook log_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<TDecodedFile> notices_;
  std::deque<TJob> jobs_;
  std::set<std::string> queuedKeys_;
  // The parts of decoded files as written, by "dir/name", until their set ran.
  std::map<std::string, std::vector<TPartCrc>> partCrcs_;
  // The decoded files of each NZB document seen so far, by folder.
  std::map<const TNzb*, std::map<std::string, std::set<std::string>>> nzbFiles_;
  bool running_ = false;
  bool stop_ = false;
  uint64_t noticed_ = 0;
  TState state_;
  std::vector<TSetResult> results_;
  TResultHook resultHook_;
  TLogHook observer_;
  TClaimHook claim_;
  bool par2Checked_ = false;
  std::thread thread_;
};

// The base name a .par2 file gives its set ("x.vol03+04.par2" -> "x"), and
// whether a file name belongs to it: the name itself or the name followed
// by "." and more ("x.mkv", "x.part01.rar", "x.7z.001"). Case is ignored.
bool BelongsToPar2Set(std::string_view fileName, std::string_view base);

// Which volumes to fetch for `wanted` recovery blocks, given the blocks each
// holds: the fewest blocks that reach the number (then the fewest volumes),
// as indexes in ascending order; all of them when even all fall short.
std::vector<size_t> ChooseVolumes(const std::vector<int>& blocks, int wanted);

}  // namespace quillet
