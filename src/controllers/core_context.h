// TCoreContext: the process-wide objects of the core, created in start-up
// order and torn down in reverse. The desktop program and quillet-cli build
// one; a test builds a fresh one over temporary folders. Nothing here is a
// hidden global: every object is reached through the context.
//
// Start-up order: the settings store (made by the program before the context
// and handed in), then window table, reflector, thread manager, string table,
// configuration (its first snapshot published), bandwidth counters,
// throughput manager, header flag lock, header loader (started at once),
// newsgroup list and temporary groups, the download queue and history (loaded
// from their files), task master, blacklist, group directory, log routing.
// Then, on request: the groups queue their header files, the ten workers
// start, the header and message download controllers and the validator start
// (stopped until Connect, or until woken).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace quillet {

class TBandwidthCounters;
class TDataFolderLock;
class TBlackListManager;
class THeaderQueue;
class TUserInterface;
class TConfiguration;
class THeaderDownload;
class THeaderFlagLock;
class THeaderLoader;
class TMessageDownload;
class TMessageVal;
class TLogRouter;
class TMainThread;
class TMsgReflector;
class TNewsGroup;
class TNewsGroups;
class TNewsRc;
class TNzbStore;
class TPostService;
class TPSTable;
class TSettingsStore;
class TTaskMaster;
class TTempGroups;
class TThreadManager;
class TThroughputManager;
class TWorker;

// How a process uses the data folder. The owner takes the folder's lock
// (TDataFolderLock), cleans the work folder left by an interrupted run, and
// may save the lists; a reader loads what it needs and writes nothing.
enum class TDataAccess { kOwner, kReadOnly };

class TCoreContext {
 public:
  static constexpr int kWorkerCount = 10;

  // args: the command line after the program name (the configuration reads
  // -regkey, -groupdir, ...); regKey: the settings key name, empty for the
  // default. mainThread is where hand-overs run; settings is the process's
  // settings store. Both outlive the context. With kOwner the context takes
  // the data folder's lock before anything is read; when another process
  // holds it, the context is built as a reader (OwnsDataFolder() false,
  // DataFolderBusyText() says why) and the front end must refuse to change
  // anything.
  TCoreContext(TMainThread& mainThread, TSettingsStore& settings, const std::vector<std::string>& args = {},
               const std::string& regKey = "", TDataAccess access = TDataAccess::kOwner);
  // Shutdown(), then the objects in reverse order of creation.
  ~TCoreContext();
  TCoreContext(const TCoreContext&) = delete;
  TCoreContext& operator=(const TCoreContext&) = delete;

  // Reports of the header loader and savers (a damaged or unreadable header
  // file, a failed save) and of the NZB store (a damaged or missing file),
  // one line each; called on their threads. Lines reported before a handler
  // was set are handed to the first one set.
  void SetNoticeHandler(std::function<void(const std::string& line)> handler);
  // Where the core's questions and message boxes go (the front end's);
  // null: questions are answered Yes and boxes are not shown.
  void SetUserInterface(TUserInterface* ui);

  // Whether this process owns the data folder (and so may write the lists).
  bool OwnsDataFolder() const;
  // Why an owner was asked for and not granted (the program is running
  // elsewhere, or the lock failed); empty otherwise.
  std::string DataFolderBusyText() const;

  // Every group queues its header file on the loader.
  void LoadAllHeaders();
  // Creates and starts the ten workers, waits until each has registered and
  // wakes it: workers run from now on, idle without a connection. mainWnd
  // receives their status posts (none: no posts, or the window an earlier
  // call gave). Called again after the server list grew, it adds the
  // workers of the servers after server 1.
  void StartWorkers(TWnd mainWnd = kNoWnd);
  // Creates and starts the header and message download controllers and the
  // validator; they stay stopped until Connect (the validator until woken).
  // mainWnd receives the controllers' state changes (UM_HEADDL_STATE,
  // UM_MSGDL_STATE).
  void StartControllers(TWnd mainWnd = kNoWnd);
  // Writes the queue file, and the history file when "privHistory" is on
  // (front ends call it on their way out, after Shutdown). False when a file
  // could not be written, and without writing anything in a process that
  // does not own the data folder.
  bool SaveQueues();
  // Marks every group due for a header update and wakes the controllers.
  void Connect();
  // Graceful stop of the controllers, forced when one is already pending.
  void Disconnect();
  // Tells every thread to end and waits for them and for running saves (and
  // saves the bandwidth counters when this process changed them). The
  // main thread's hand-over must already be shut down (or this must run on
  // another thread): a thread handing work over would wait for ever.
  // Idempotent.
  void Shutdown();

  TMainThread& mainThread;
  TSettingsStore& settings;
  // The data folder's lock: held by an owner, null for a reader. Released
  // last, after everything that writes.
  std::unique_ptr<TDataFolderLock> dataLock;
  std::unique_ptr<TWindowTable> windows;
  std::unique_ptr<TMsgReflector> reflector;
  std::unique_ptr<TThreadManager> threads;
  std::unique_ptr<TPSTable> strings;
  std::unique_ptr<TConfiguration> config;
  std::unique_ptr<TBandwidthCounters> bandwidth;
  std::unique_ptr<TThroughputManager> throughput;
  std::unique_ptr<THeaderFlagLock> flagLock;
  std::unique_ptr<THeaderLoader> loader;
  std::unique_ptr<TNewsGroups> groups;
  std::unique_ptr<TTempGroups> tempGroups;
  // The imported NZB documents of queued entries, kept in the data folder
  // ("nzb") across runs; outlives the lists, whose entries point into its
  // documents.
  std::unique_ptr<TNzbStore> nzbs;
  std::unique_ptr<THeaderQueue> history;
  std::unique_ptr<THeaderQueue> queue;
  std::unique_ptr<TTaskMaster> tasks;
  std::unique_ptr<TBlackListManager> blacklist;
  std::unique_ptr<TNewsRc> newsrc;
  std::unique_ptr<TLogRouter> logs;
  // Workers 0..kWorkerCount-1 serve server 1; those of the servers after it
  // follow from number kWorkerCount on, made as the server list needs them.
  std::vector<std::unique_ptr<TWorker>> workers;
  TWnd workersWnd_ = kNoWnd;  // where the workers post their status
  std::unique_ptr<THeaderDownload> headerDownload;
  std::unique_ptr<TMessageDownload> messageDownload;
  std::unique_ptr<TMessageVal> validator;
  // The work after the download (verify, repair, unpack a finished set), on
  // its own thread; made with the controllers in the process that owns the
  // data folder, fed by the message download's file notices.
  std::unique_ptr<TPostService> postService;

 private:
  void Notice(const std::string& line);

  std::mutex noticeMutex_;
  std::function<void(const std::string&)> notice_;
  std::vector<std::string> pendingNotices_;
  bool shutDown_ = false;
};

}  // namespace quillet
