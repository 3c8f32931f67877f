/*
 * Runs the shared controller loop and the slot table that every download controller uses to hand
 * tasks to the task master and take them back. Execute registers the thread and calls the
 * subclass's RunCycle until terminated. Inside a cycle the subclass fills slots with SubmitToSlot
 * and blocks in WaitForRoom or WaitAll, which route each returned task through OnTaskReturned;
 * that call decides between a retry on the same or the next server and giving up. Termination
 * abandons every slot, and a cancel takes back tasks no worker has started. Every step is logged
 * to the debug page, the optional list, the per-file debug file and the thread's status text; the
 * debug file can later be moved next to the output or into the aborted-logs folder.
 */
#include "controllers/base_download.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <span>
#include <system_error>

#include "decode/file_decoder.h"
#include "engine/log_router.h"
#include "engine/task_master.h"
#include "engine/thread_manager.h"
#include "platform/file_io.h"
#include "platform/main_thread.h"
#include "platform/paths.h"
#include "store/news_group.h"
#include "store/part_list.h"

namespace quillet {

// Index 0 is skipped: for a part list with three groups, groups[1] and then groups[2] are
// appended, in that order.
void AddOtherGroups(const TPartList& parts, TTask& record) {
  for (int32_t g = 1; g < parts.GroupCount(); ++g) {
    record.otherGroups.push_back(parts.groups[static_cast<size_t>(g)]);
  }
}

namespace {
// How long one wait for returning tasks lasts before the terminate flag is
// looked at again.
constexpr uint32_t kWaitSliceMs = 250;
// Longest file name most file systems take.
constexpr size_t kMaxFileName = 255;
}  // namespace

// env.tasks and env.threads are dereferenced here, so both must be set before a controller is
// built.
TBaseDownload::TBaseDownload(const TControllerEnv& env, int32_t number, int32_t kind)
    : env_(env),
      tasks_(*env.tasks),
      threads_(*env.threads),
      number_(number),
      kind_(kind) {}

// TerminateAndWait runs before the slots are touched; then any task still in a slot goes back to
// the task master, and the debug file is closed.
TBaseDownload::~TBaseDownload() {
  TerminateAndWait();
  AbandonSlots();
  CloseDebugLog();
}

void TBaseDownload::SetNotify(TWnd window, uint32_t msg) {
  notifyWnd_ = window;
  notifyMsg_ = msg;
}

// ---- The loop ------------------------------------------------------------------

void TBaseDownload::Execute() {
  // threadRec_ is published only after registration, so StopRequested and LogLine on other threads
  // see null until then. A stop request parks the loop at StopPoint and then checks again; a cycle
  // returning 0 or less idles unless termination arrived meanwhile.
  TThreadRec* rec = threads_.RegisterThread(number_, kind_, this);
  threads_.SetNotify(rec, notifyWnd_, notifyMsg_);
  threadRec_ = rec;
  while (!Terminated()) {
    if (threads_.StopRequested(rec)) {
      threads_.StopPoint(rec);
      continue;
    }
    if (RunCycle() <= 0 && !Terminated()) threads_.Idle(rec);
  }
  AbandonSlots();
  threads_.ThreadEnded(rec);
}

// Is false before Execute has registered the thread.
bool TBaseDownload::StopRequested() const {
  const TThreadRec* rec = threadRec_.load();
  return rec && threads_.StopRequested(rec);
}

// ---- Slots -----------------------------------------------------------------------

void TBaseDownload::ResetSlots() {
  // Only forgets the pointers; tasks still in slots are not given back to the task master.
  slots_.fill(nullptr);
  retries_.fill(0);
  inFlight_ = 0;
  failedCount_ = 0;
  abandonedCount_ = 0;
  cancelledCount_ = 0;
}

int TBaseDownload::FreeSlot() const {
  // Only the first slotCount_ (10) of the kMaxSlots entries are used.
  for (int i = 0; i < slotCount_; ++i) {
    if (!slots_[static_cast<size_t>(i)]) return i;
  }
  return -1;
}

// The slot holds the task master's task, not the caller's record, and its retry count starts again
// at 0.
void TBaseDownload::SubmitToSlot(int slot, const TTask& record) {
  const auto s = static_cast<size_t>(slot);
  retries_[s] = 0;
  slots_[s] = tasks_.SubmitTask(record);
  ++inFlight_;
  Log("  task %d (slot %d) submitted", slots_[s]->id, slot);
}

int32_t TBaseDownload::MaxInFlight() const {
  return Settings()->numThreads;
}

bool TBaseDownload::WaitTask(TTask* task) {
  // Waits in 250 ms slices, so termination is noticed within about a quarter of a second.
  while (!TTaskMaster::WaitTaskDone(task, kWaitSliceMs)) {
    if (Terminated()) return false;
  }
  return true;
}

void TBaseDownload::WaitForRoom() {
  // At least one task may always be in flight, whatever the setting says.
  const int32_t limit = std::clamp(MaxInFlight(), 1, slotCount_);
  // With numThreads 4 the limit is 4; with 0 it is 1; with 20 it is 10, the slot count. A
  // resubmitted task stays in flight, so the loop goes on until a slot is really freed.
  while (inFlight_ >= limit) {
    const int slot = TTaskMaster::WaitAnySlot(
        std::span<TTask* const>(slots_.data(), static_cast<size_t>(slotCount_)), kWaitSliceMs);
    if (slot < 0) {
      if (Terminated()) {
        AbandonSlots();
        return;
      }
      if (CancelRequested()) {
        for (int i = 0; i < slotCount_; ++i) CancelSlotIfWaiting(i);
      }
      continue;
    }
    OnTaskReturned(slots_[static_cast<size_t>(slot)], slot);
  }
}

// A full pass is repeated because OnTaskReturned may requeue a task into the slot it came from;
// only a pass that finds every slot empty ends the wait.
void TBaseDownload::WaitAll() {
  for (;;) {
    bool found = false;
    for (int slot = 0; slot < slotCount_; ++slot) {
      TTask* task = slots_[static_cast<size_t>(slot)];
      if (!task) continue;
      found = true;
      bool returned = false;
      while (!(returned = TTaskMaster::WaitTaskDone(task, kWaitSliceMs))) {
        if (Terminated()) {
          AbandonSlots();
          return;
        }
        // A slot taken back leaves returned false, so OnTaskReturned is not called for it.
        if (CancelRequested() && CancelSlotIfWaiting(slot)) break;
      }
      if (returned) OnTaskReturned(task, slot);
    }
    if (!found) return;
  }
}

// Returns false while a worker holds the task, so the callers keep waiting for that one.
bool TBaseDownload::CancelSlotIfWaiting(int slot) {
  TTask*& task = slots_[static_cast<size_t>(slot)];
  if (!task) return true;
  // A task a worker has taken runs to its end; only a waiting one comes back.
  if (!tasks_.CancelTask(task)) return false;
  Log("  task %d (slot %d) cancelled", task->id, slot);
  tasks_.FreeTask(task);
  task = nullptr;
  --inFlight_;
  ++cancelledCount_;
  return true;
}

void TBaseDownload::AbandonSlots() {
  for (TTask*& task : slots_) {
    if (!task) continue;
    // The CancelTask result is not checked; every occupied slot among all kMaxSlots is freed and
    // counted as abandoned.
    tasks_.CancelTask(task);
    tasks_.FreeTask(task);
    task = nullptr;
    ++abandonedCount_;
  }
  inFlight_ = 0;
}

void TBaseDownload::FailUnsent(TTask& record) {
  // The record belongs to the caller and never went to the task master, so nothing is freed and no
  // retry is weighed.
  Log("  not sent: %s", FormatTaskStatus(record).c_str());
  OnTaskFailed(&record, -1);
  ++failedCount_;
}

// The default hooks do nothing.
void TBaseDownload::OnTaskFailed(TTask*, int) {}
void TBaseDownload::OnTaskDone(TTask*) {}
void TBaseDownload::OnTaskSucceeded(TTask*, int) {}

// Only article tasks routed by level, with more than one active server, go through RouteArticle;
// every other failure goes to ShouldResubmit with the slot's retry count. A resubmitted task keeps
// its slot and inFlight stays the same; otherwise OnTaskDone runs before the task is freed and the
// slot cleared.
void TBaseDownload::OnTaskReturned(TTask* task, int slot) {
  const auto s = static_cast<size_t>(slot);
  Log("Status: Task %d (slot %d) returned", task->id, slot);
  Log("  return status: %s", FormatTaskStatus(*task).c_str());
  bool resubmit = false;
  const bool routed = task->route == task_route::level && SeveralServers();
  if (routed) Log("  part %d, server %s", task->part, task->servedBy.c_str());
  if (task->status < 0) {
    Log("  task failure detected");
    resubmit = routed ? RouteArticle(task, slot) : ShouldResubmit(task, slot, retries_[s]);
    if (!resubmit) {
      OnTaskFailed(task, slot);
      ++failedCount_;
      Log("  failed task was discarded");
    }
  } else {
    Log("  task successful");
    OnTaskSucceeded(task, slot);
  }
  if (resubmit) {
    Log("  resubmitting task %d [slot %d]", task->id, slot);
    ++retries_[s];
    // A password changed meanwhile applies to the retry.
    tasks_.CopyAccount(*task);
    tasks_.RequeueTask(task);
    return;
  }
  OnTaskDone(task);
  tasks_.FreeTask(task);
  slots_[s] = nullptr;
  --inFlight_;
}

bool TBaseDownload::SeveralServers() const {
  const TConfigSnapshotPtr cfg = Settings();
  return ActiveServerCount(cfg->servers, cfg->maxConnections) > 1;
}

// With retryCount 3, a timeout on server A is retried there at retry counts 0, 1 and 2 and moves
// to the next server at 3. A 430 or 423 reply, or an unreachable server, moves on at once.
bool TBaseDownload::RouteArticle(TTask* task, int slot) {
  const auto s = static_cast<size_t>(slot);
  if (!MayResubmit()) return false;
  const TConfigSnapshotPtr cfg = Settings();
  const int32_t status = task->status;
  const int32_t code = task->responseCode;
  const bool notFound = (status == task_status::error_dogetmessage || status == task_status::error_dovalmessage) &&
                        (code == 430 || code == 423);
  bool unreachable = false;
  switch (status) {
    case task_status::error_socket_create:
    case task_status::error_lookup:
    case task_status::error_connect:
    case task_status::error_initconnection_socket:
    case task_status::error_authentication:
    case task_status::error_modereader:
      unreachable = true;
      break;
    default:
      break;
  }
  // A copy of the name is taken before triedServers is added to.
  const std::string by = task->servedBy;
  if (!notFound && !unreachable && retries_[s] < cfg->retryCount) {
    Log("  resubmitting -- count=%d, Config->retryCount=%d", retries_[s], cfg->retryCount);
    return true;
  }
  const TServerConfig* server = nullptr;
  // No break: when names repeat, the last matching server is used.
  for (const TServerConfig& c : cfg->servers)
    if (c.name == by) server = &c;
  // An unreachable optional server does not overwrite the status kept from a server that did
  // answer.
  const bool optionalGone = unreachable && server != nullptr && server->optional != 0;
  if (!optionalGone) {
    task->keptStatus = status;
    task->keptCode = code;
    task->keptText = task->text.Get();
  }
  task->triedServers.push_back(by);
  TTaskMaster* master = &tasks_;
  const int next = NextServer(cfg->servers, cfg->maxConnections, task->triedServers,
                              [master](const std::string& name) { return master->ServerPaused(name); });
  if (next >= 0) {
    const TServerConfig& to = cfg->servers[static_cast<size_t>(next)];
    // Why a server could not be reached (a refused login, a certificate
    // that failed verification) stands in the line.
    const std::string reason = task->text.Get();
    const std::string why = notFound      ? "has not got the article"
                            : unreachable ? (reason.empty() ? "cannot be reached" : "cannot be reached (" + reason + ")")
                                          : "used up its retries";
    Log("  server %s %s: part %d goes to server %s", by.c_str(), why.c_str(), task->part, to.name.c_str());
    task->level = to.level;
    // The resubmission in OnTaskReturned adds one, so the next server starts at 0.
    retries_[s] = -1;  // counted up to 0 by the resubmission
    return true;
  }
  // keptStatus of 0 means no answering server left a status, and the current failure then stands.
  if (optionalGone && task->keptStatus != 0) {
    // What the servers that were asked said stands; the optional one is skipped.
    task->status = task->keptStatus;
    task->responseCode = task->keptCode;
    task->text.Set(task->keptText);
  }
  Log("  no server has part %d", task->part);
  return false;
}

bool TBaseDownload::MayResubmit() {
  if (StopRequested()) {
    Log("  stop signal pending... task not resubmitted");
    return false;
  }
  if (CancelRequested()) {
    Log("  work cancelled... task not resubmitted");
    return false;
  }
  return true;
}

// Connect failures have their own count and delay. The delay sleeps on the controller's thread, so
// no other returned task is handled meanwhile; a connectDelay of 5 blocks for 5000 ms.
bool TBaseDownload::ShouldResubmit(TTask* task, int, int32_t retries) {
  if (!MayResubmit()) return false;
  const TConfigSnapshotPtr cfg = Settings();
  if (task->status == task_status::error_connect) {
    if (retries >= cfg->connectRetryCount) return false;
    Log("  resubmitting -- count=%d, Config->connectRetryCount=%d", retries, cfg->connectRetryCount);
    if (cfg->connectDelay > 0) {
      Log("  delaying for connect delay (%d seconds)", cfg->connectDelay);
      Sleep(static_cast<uint32_t>(cfg->connectDelay) * 1000u);
    }
    return true;
  }
  if (retries >= cfg->retryCount) return false;
  Log("  resubmitting -- count=%d, Config->retryCount=%d", retries, cfg->retryCount);
  return true;
}

// ---- Logging ---------------------------------------------------------------------

void TBaseDownload::Log(const char* format, ...) {
  // The first vsnprintf uses up args, so a copy is kept for a second pass. A 1500-character line
  // gives n = 1500, which is not below 1024, so a 1501-byte string is formatted and cut back to
  // 1500.
  char stack[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(stack, sizeof stack, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof stack) {
    va_end(again);
    LogLine(std::string_view(stack, static_cast<size_t>(n)));
    return;
  }
  std::string line(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(line.data(), line.size(), format, again);
  va_end(again);
  line.resize(static_cast<size_t>(n));
  LogLine(line);
}

void TBaseDownload::LogLine(std::string_view line) {
  // Lines are cut to kMaxLogText characters before every output.
  logText_.assign(line.substr(0, kMaxLogText));
  if (TLogRouter* logs = env_.logs) {
    if (env_.mainThread && !env_.mainThread->IsMainThread()) {
      // Posted in order, without waiting for the main thread; dropped once it
      // shuts down.
      env_.mainThread->Post([logs, number = number_, line = logText_, list = logList_] {
        logs->AppendDebugLine(number, line, list.get());
      });
    } else {
      logs->AppendDebugLine(number_, logText_, logList_.get());
    }
  }
  if (debugFile_) {
    std::fwrite(logText_.data(), 1, logText_.size(), debugFile_);
    std::fputc('\n', debugFile_);
  }
  if (TThreadRec* rec = threadRec_.load()) threads_.SetStatusText(rec, logText_);
}

// ---- Debug files -----------------------------------------------------------------

bool TBaseDownload::OpenDebugLog() {
  // Any earlier debug file is closed first; "w" empties a file left under the same name.
  CloseDebugLog();
  debugPath_ = JoinPath(Settings()->workDir, std::to_string(number_) + ".debug");
  debugFile_ = std::fopen(debugPath_.c_str(), "w");
  return debugFile_ != nullptr;
}

void TBaseDownload::CloseDebugLog() {
  if (debugFile_) std::fclose(debugFile_);
  debugFile_ = nullptr;
}

std::string TBaseDownload::SafeFileSubject(std::string_view subject) {
  std::string out(subject);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Only ASCII control bytes and the listed characters are replaced; bytes of 128 and above are
    // kept. For example, "a/b:c" becomes "a_b_c".
    if (u < 32 || std::string_view(" \"&*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  }
  return out;
}

bool TBaseDownload::MoveFile(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::rename(from, to, ec);
  // Returns true once the copy succeeds, whether or not the source could be removed.
  if (!ec) return true;
  // Another file system: copy, then delete the source.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::remove(from, ec);
  return true;
}

int TBaseDownload::MoveFileNoReplace(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the check and the rename one step, so a taken name answers EEXIST.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the flag: a new link fails on a taken name too.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return 0;
    }
    err = errno;
  }
  if (err != EXDEV && err != EPERM) return err;
  // Another file system (or no links): copy into a new file, then delete the source.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  // O_EXCL gives the copy the same no-replace rule: a taken name fails with EEXIST.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    err = errno;
    ::close(in);
    return err;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    // An interrupted read is retried rather than treated as the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!WriteAll(out, std::string_view(buffer, static_cast<size_t>(n)))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  // A partial copy is deleted and the source is kept.
  if (!ok) {
    ::unlink(to.c_str());
    return EIO;
  }
  ::unlink(from.c_str());
  return 0;
}

bool TBaseDownload::MoveDebugLogToOutput(const std::string& outputPath, std::string* movedTo) {
  CloseDebugLog();
  if (debugPath_.empty()) return false;
  // Like any output, the log takes a name no file has yet: "(n)" before its
  // last "." when "<output>.debug" is taken. The move itself never replaces
  // a file that appeared meanwhile.
  const std::filesystem::path output(outputPath);
  const std::string dir = output.parent_path().string();
  const std::string wanted = output.filename().string() + ".debug";
  // The attempt limit is 100. A name MakeUnique found free may be taken before the move, which
  // answers EEXIST and starts another round; any other error ends the attempt at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = wanted;
    TFileDecoder::MakeUnique(dir, name);
    const std::string target = JoinPath(dir, name);
    const int err = MoveFileNoReplace(debugPath_, target);
    if (err == 0) {
      if (movedTo) *movedTo = target;
      return true;
    }
    if (err != EEXIST) return false;
  }
  return false;
}

bool TBaseDownload::MoveDebugLogToAborted(int64_t firstArticle, std::string_view subject) {
  namespace fs = std::filesystem;
  CloseDebugLog();
  if (debugPath_.empty()) return false;
  std::error_code ec;
  const std::string abortedDir = Settings()->abortedLogDir;
  // A failure to create the folder is not checked here; it shows up as a failed move.
  fs::create_directories(abortedDir, ec);
  const std::string prefix = std::to_string(firstArticle) + "_";
  const std::string suffix = ".debug";
  std::string safe = SafeFileSubject(subject);
  // Long subjects are cut so that the name stays a valid file name.
  const size_t room = kMaxFileName - prefix.size() - suffix.size();
  if (safe.size() > room) safe.resize(room);
  const fs::path target = fs::path(abortedDir) / (prefix + safe + suffix);
  // A log already under that name is removed, so the newest aborted attempt replaces it.
  fs::remove(target, ec);
  return MoveFile(debugPath_, target.string());
}

}  // namespace quillet
