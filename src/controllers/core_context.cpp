/*
 * Creates the process-wide core objects in dependency order, wires their callbacks to each other,
 * starts the worker and controller threads on request, and stops and frees everything in reverse.
 * When ownership is asked for, the constructor takes the data folder's lock before anything else,
 * and OwnsDataFolder gates every step that cleans or writes the folder. Reports from the loader,
 * the savers and the NZB store reach the front end through Notice, which buffers lines until a
 * handler exists. Shutdown ends every thread before the destructor frees the objects those threads
 * use, and it runs only once.
 */
#include "controllers/core_context.h"

#include <cstring>
#include <mutex>

#include "common/configuration.h"
#include "common/ps_table.h"
#include "controllers/base_download.h"
#include "controllers/header_download.h"
#include "controllers/message_download.h"
#include "controllers/message_val.h"
#include "controllers/post_service.h"
#include "engine/bandwidth_counters.h"
#include "engine/log_router.h"
#include "engine/msg_reflector.h"
#include "engine/task_master.h"
#include "engine/thread_manager.h"
#include "engine/throughput.h"
#include "engine/worker.h"
#include "platform/data_lock.h"
#include "platform/main_thread.h"
#include "platform/paths.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "platform/thread.h"
#include "queue/blacklist.h"
#include "queue/header_queue.h"
#include "queue/nzb_store.h"
#include "store/header_loader.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"
#include "store/newsrc.h"

namespace quillet {

namespace {

// How the notices name a group's header file.
std::string HeaderFileOf(const TNewsGroup& g) {
  return "header file of group " + g.Name() + " (id " + std::to_string(g.Id()) + ")";
}

// Only a damaged or unreadable file gives a line. Any other status gives an empty string, which
// the report callbacks skip.
std::string LoadNotice(const TNewsGroup& g, const THeaderLoadResult& r) {
  switch (r.status) {
    case THeaderLoadStatus::Damaged:
      return "Warning: the " + HeaderFileOf(g) + " is damaged at line " + std::to_string(r.damagedLine) +
             "; " + std::to_string(r.records) +
             " records before it were kept, and the file is kept until the next complete header download";
    case THeaderLoadStatus::ReadError:
      // r.error is passed to strerror as an errno value.
      return "Warning: reading the " + HeaderFileOf(g) + " failed (" + std::strerror(r.error) + "); " +
             std::to_string(r.records) +
             " records were read, and the file is kept until the next complete header download";
    default:
      return {};
  }
}

// A failed create and a failed write share one message; every other status gives no line.
std::string SaveNotice(const TNewsGroup& g, const THeaderSaveResult& r) {
  switch (r.status) {
    case THeaderSaveStatus::CreateFailed:
    case THeaderSaveStatus::WriteFailed:
      return "Error: saving the " + HeaderFileOf(g) + " failed (" + std::strerror(r.error) +
             "); the previous file stays";
    default:
      return {};
  }
}

}  // namespace

TCoreContext::TCoreContext(TMainThread& main, TSettingsStore& store, const std::vector<std::string>& args,
                           const std::string& regKey, TDataAccess access)
    : mainThread(main), settings(store) {
  // The lock comes first: the work folder may only be cleaned, and the lists
  // only written, by the process that owns the folder.
  if (access == TDataAccess::kOwner) {
    std::string dir = EnsureProgramDir();
    // When creating the program folder yields no path, the lock is taken on the folder's usual
    // path instead.
    if (dir.empty()) dir = ProgramDirPath();
    dataLock = std::make_unique<TDataFolderLock>(dir);
  }
  // Each object is built from the ones made before it, which is why this order matters and why the
  // destructor reverses it.
  windows = std::make_unique<TWindowTable>(mainThread);
  reflector = std::make_unique<TMsgReflector>(*windows);
  threads = std::make_unique<TThreadManager>(windows.get(), reflector.get());
  threads->SetStateMessage(UM_THREAD_STATE);
  strings = std::make_unique<TPSTable>();
  config = CreateConfiguration(settings, args, regKey);
  // Message files left by an interrupted run; never while another process
  // may be downloading into the folder.
  if (OwnsDataFolder()) config->CleanWorkDir();
  // The counters are kept in the settings store under the configuration's regKey.
  bandwidth = std::make_unique<TBandwidthCounters>(&settings, config->regKey);
  throughput = std::make_unique<TThroughputManager>();
  flagLock = std::make_unique<THeaderFlagLock>(PostThroughReflector(*reflector));
  loader = std::make_unique<THeaderLoader>();
  // Set before Start, so the loader's first results already have a destination; both reports go
  // through Notice's lock.
  loader->SetReports(
      [this](TNewsGroup& g, const THeaderLoadResult& r) {
        if (std::string line = LoadNotice(g, r); !line.empty()) Notice(line);
      },
      [this](TNewsGroup& g, const THeaderSaveResult& r) {
        if (std::string line = SaveNotice(g, r); !line.empty()) Notice(line);
      });
  loader->Start();
  groups = std::make_unique<TNewsGroups>(settings, config->groupsKey, config->groupDir, *strings, *flagLock,
                                         reflector.get(), loader.get());
  groups->SetMessages(UM_GROUP_CHANGED, UM_GROUP_LIST_CHANGED, UM_GROUP_LIST_REORDERED);
  groups->Load();
  tempGroups = std::make_unique<TTempGroups>(*strings, *flagLock);
  // One environment serves both lists; the boolean after it tells the history (true) from the
  // queue (false).
  const TQueueEnv queueEnv{*strings, *flagLock, groups.get(), reflector.get(), nullptr};
  queue = std::make_unique<THeaderQueue>(queueEnv, false, config->queuePath);
  queue->SetMessages(UM_QUEUE_ENTRY_CHANGED, UM_QUEUE_LIST_CHANGED, UM_QUEUE_ACTIVE_CHANGED, UM_QUEUE_STATS);
  queue->Load();
  // The NZB entries of the last run: the history's through the store's
  // documents, the queue's put back among those of the queue file. Every
  // save of the queue and every finished NZB entry writes their states
  // again (only in the process that owns the folder).
  nzbs = std::make_unique<TNzbStore>(config->ProgramPath("nzb"), OwnsDataFolder(), *groups, *tempGroups,
                                     *strings, [this](const std::string& line) { Notice(line); });
  history = std::make_unique<THeaderQueue>(queueEnv, true, config->historyPath);
  history->SetMessages(UM_HISTORY_ENTRY_CHANGED, UM_HISTORY_LIST_CHANGED, UM_HISTORY_ACTIVE_CHANGED,
                       kNoMessage);
  // The NZB links are set before Load, so the history's entries can reach the store's documents as
  // they are read.
  history->SetNzbLinks(nzbs.get());
  history->Load();
  // The queue keeps this pointer, so the destructor frees the queue before the history.
  queue->SetHistory(history.get());
  const TConfigPublisher* postSettings = &config->Published();
  // Par2 volumes wait in the queue until a repair needs them (the
  // post-processing service lets them go), while post-processing is on.
  nzbs->SetHoldPar2Volumes([postSettings] { return postSettings->Current()->postProcess != 0; });
  // Runs after the queue's Load, so the stored entries are put back among those the queue file
  // held.
  nzbs->Restore(*queue);
  // Every queue save also writes the NZB states, with the history passed alongside; the store's
  // result is what the hook returns.
  queue->SetSaveHook([store = nzbs.get(), list = queue.get(), done = history.get()] {
    return store->Save(*list, done);
  });
  queue->SetFinishHook([store = nzbs.get()](const THeaderRec& header) { store->Finished(header); });
  const TConfigPublisher* published = &config->Published();
  // The account is read from the current snapshot at each call rather than captured once.
  tasks = std::make_unique<TTaskMaster>(windows.get(), [published] {
    const TConfigSnapshotPtr s = published->Current();
    return TTaskAccount{s->hostname, s->username, s->password};
  });
  blacklist = std::make_unique<TBlackListManager>(config->blacklistPath);
  blacklist->Load();
  newsrc = std::make_unique<TNewsRc>(config->newsrcPath);
  newsrc->Load();
  // Whether errors pop up is likewise read at each call.
  logs = std::make_unique<TLogRouter>([published] { return published->Current()->autoPopupErrors != 0; });
  // Said once, where the account's connection is logged.
  if (TSecretStore* secrets = config->Secrets())
    logs->AppendDebugLine(0, std::string("Account password kept in the ") + secrets->Name());
}

TCoreContext::~TCoreContext() {
  // Shutdown first, so no thread is still running when the objects it uses are freed. The
  // controllers and workers (in reverse number order) go next, then the rest in reverse creation
  // order, with the lock last.
  Shutdown();
  validator.reset();
  messageDownload.reset();
  headerDownload.reset();
  for (auto it = workers.rbegin(); it != workers.rend(); ++it) it->reset();
  logs.reset();
  newsrc.reset();
  blacklist.reset();
  tasks.reset();
  queue.reset();
  history.reset();
  // Freed after both lists, whose entries point into its documents.
  nzbs.reset();
  tempGroups.reset();
  groups.reset();
  loader.reset();
  flagLock.reset();
  throughput.reset();
  bandwidth.reset();
  config.reset();
  strings.reset();
  threads.reset();
  reflector.reset();
  windows.reset();
  dataLock.reset();
}

bool TCoreContext::OwnsDataFolder() const {
  // A reader has no lock object. An owner's lock may also fail to be held, and then this is false
  // too.
  return dataLock && dataLock->Held();
}

std::string TCoreContext::DataFolderBusyText() const {
  return dataLock ? dataLock->Reason() : std::string();
}

// The handler runs with noticeMutex_ held, so it must not report a notice itself. Buffered lines
// are replayed to it in order and then cleared; setting an empty handler keeps the buffer.
void TCoreContext::SetNoticeHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard guard(noticeMutex_);
  notice_ = std::move(handler);
  if (!notice_) return;
  for (const std::string& line : pendingNotices_) notice_(line);
  pendingNotices_.clear();
}

void TCoreContext::SetUserInterface(TUserInterface* ui) {
  queue->SetUserInterface(ui);
  history->SetUserInterface(ui);
}

void TCoreContext::Notice(const std::string& line) {
  std::lock_guard guard(noticeMutex_);
  if (notice_) {
    notice_(line);
  } else if (pendingNotices_.size() < 100) {
    pendingNotices_.push_back(line);
  }
}

void TCoreContext::LoadAllHeaders() {
  groups->LoadAllHeaders();
}

void TCoreContext::StartWorkers(TWnd mainWnd) {
  TWorkerEnv env;
  env.settings = &config->Published();
  env.threads = threads.get();
  env.mainThread = &mainThread;
  env.taskMaster = tasks.get();
  env.windows = windows.get();
  env.logs = logs.get();
  env.bandwidth = bandwidth.get();
  env.meters = throughput.get();
  // Server 1's ten, then one for every connection of the other servers
  // (within the bound); a list grown later gets its workers at the next call.
  if (mainWnd != kNoWnd) workersWnd_ = mainWnd;
  mainWnd = workersWnd_;
  const TConfigSnapshotPtr cfg = config->Snapshot();
  // If ExtraWorkersNeeded returns 4, wanted is 14: a first call starts workers 0 to 13, and a
  // repeat call with the same server list returns at once.
  const int wanted = kWorkerCount + ExtraWorkersNeeded(cfg->servers, cfg->maxConnections);
  const int had = static_cast<int>(workers.size());
  // The count never shrinks; workers already running are left alone.
  if (wanted <= had) return;
  workers.resize(static_cast<size_t>(wanted));
  for (int i = had; i < wanted; ++i) {
    auto worker = std::make_unique<TWorker>(env);
    worker->SetNumber(i);
    worker->SetMainWnd(mainWnd);
    worker->Start();
    workers[static_cast<size_t>(i)] = std::move(worker);
  }
  // A worker must have registered before it can be woken.
  for (int i = had; i < wanted; ++i) {
    while (!workers[static_cast<size_t>(i)]->ThreadRec()) YieldThread();
    // Worker i is woken through the same number i that SetNumber gave it.
    threads->Wake(i);
  }
}

void TCoreContext::StartControllers(TWnd mainWnd) {
  // Runs once: a second call returns while the header download exists.
  if (headerDownload) return;
  TControllerEnv env{&config->Published(), tasks.get(), threads.get(), logs.get(), &mainThread};
  headerDownload = std::make_unique<THeaderDownload>(env, *groups, *loader);
  // Without a valid window the controllers get no notify target.
  if (IsWnd(mainWnd)) headerDownload->SetNotify(mainWnd, UM_HEADDL_STATE);
  headerDownload->Start();
  TMessageDownloadEnv parts{queue.get(), groups.get(), tempGroups.get(), strings.get(), flagLock.get()};
  messageDownload = std::make_unique<TMessageDownload>(env, parts);
  if (IsWnd(mainWnd)) messageDownload->SetNotify(mainWnd, UM_MSGDL_STATE);
  TBandwidthCounters* counters = bandwidth.get();
  // Bytes of decoded files are counted as file_out.
  messageDownload->SetFileBytesSink([counters](uint64_t n) { counters->Add(bandwidth_kind::file_out, n); });
  // Only the owning process runs the post-download work, so a reader never gets a post service or
  // a decoded hook.
  if (OwnsDataFolder()) {
    TPostService::TEnv pe;
    pe.queue = queue.get();
    pe.history = history.get();
    pe.nzbs = nzbs.get();
    pe.strings = strings.get();
    pe.config = &config->Published();
    TLogRouter* router = logs.get();
    TMainThread* main = &mainThread;
    // Lines from the post service are posted to the main thread, so they reach the message
    // download's log page in order.
    postService = std::make_unique<TPostService>(std::move(pe), [router, main](std::string_view line) {
      // The message download's page, posted in order like its own lines.
      main->Post([router, text = std::string(line)] {
        router->AppendDebugLine(thread_number::message_download, text);
      });
    });
    // Repacks each decoded-file notice into the post service's own input.
    messageDownload->SetDecodedHook([service = postService.get()](const TMessageDownload::TDecodedNotice& n) {
      service->FileDecoded({n.dir, n.name, n.subject, n.ok, n.nzbFile, n.parts, n.header});
    });
  }
  // Started only after the decoded hook is set, so no decoded file bypasses the hook.
  messageDownload->Start();
  validator = std::make_unique<TMessageVal>(env, windows.get());
  validator->Start();
  // Registered before anyone can wake them: a wake that comes earlier is lost.
  while (!headerDownload->ThreadRec() || !messageDownload->ThreadRec() || !validator->ThreadRec())
    YieldThread();
}

bool TCoreContext::SaveQueues() {
  if (!OwnsDataFolder()) return false;
  bool ok = queue->Save(false);
  // The history save comes first in the &&, so it still runs when the queue save failed; e.g.
  // queue failing and history succeeding returns false.
  if (config->privHistory) ok = history->Save(false) && ok;
  return ok;
}

void TCoreContext::Connect() {
  // A pending delayed start is cleared before the groups are marked and both controllers are
  // woken.
  config->delayStartTime = 0;
  groups->RequestUpdateAll(1);
  threads->Wake(thread_number::header_download);
  threads->Wake(thread_number::message_download);
}

void TCoreContext::Disconnect() {
  // With no graceful stop pending, the stop is graceful; a second Disconnect while the first is
  // still pending forces it.
  const bool graceful = threads->GracefulPending() == 0;
  threads->RequestStop(thread_number::header_download, graceful);
  threads->RequestStop(thread_number::message_download, graceful);
}

void TCoreContext::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // The thread manager is told first that everything ends; each controller is then waited for in
  // turn.
  threads->TerminateAll();
  if (headerDownload) headerDownload->TerminateAndWait();
  if (messageDownload) messageDownload->TerminateAndWait();
  // Sets still waiting are dropped (their files stay as downloaded); the set
  // in hand is finished first.
  if (postService) postService.reset();
  if (validator) validator->TerminateAndWait();
  for (auto& worker : workers) {
    if (worker) worker->TerminateAndWait();
  }
  loader->TerminateAndWait();
  // Saves the loader already started are waited for after its thread ends.
  loader->WaitForSaves();
  // A reader that moved no bytes leaves the owner's counters alone.
  if (OwnsDataFolder() || bandwidth->ChangeCount() != 0) bandwidth->Save();
}

}  // namespace quillet
