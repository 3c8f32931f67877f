/*
 * Runs the worker's thread loop and one task at a time. Execute first handles a stop request, then
 * works out which server the worker's number is bound to, then takes a task for that server's
 * level and hands it to RunTask. RunTask picks the host and account to connect with
 * (ChooseConnTarget), resets the meter and lets Dispatch map the task's op onto the connection and
 * dialogue steps. Every log line, status block and error report goes through PostToMain or
 * SetTaskStatus to HandToMain, which keeps them in order and bundles them while an article is
 * fetched. Byte and line counts collect in pending totals and are credited in batches, and percent
 * changes are throttled before they are published.
 */
#include "engine/worker.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <optional>

#include "engine/bandwidth_counters.h"
#include "engine/log_router.h"
#include "engine/task_master.h"
#include "engine/thread_manager.h"
#include "engine/throughput.h"
#include "platform/main_thread.h"
#include "platform/tick.h"

namespace quillet {

namespace {

// LogLine formats into a stack buffer one byte larger than this, for the terminator; vsnprintf
// cuts longer text.
constexpr size_t kLogTextMax = 32767;

// The server a worker of that number serves (see WorkerServerIndex); settings
// made without a server list (some tests) know only server 1 and numThreads.
int32_t BoundServer(const TConfigSnapshot& cfg, int32_t number) {
  // With no server list, numbers below numThreads serve server 1 (index 0) and the rest get -1,
  // which Execute treats as disabled; with numThreads 4, worker 3 gets 0 and worker 4 gets -1.
  if (cfg.servers.empty()) return number < cfg.numThreads ? 0 : -1;
  return WorkerServerIndex(cfg.servers, cfg.maxConnections, number);
}

}  // namespace

// The cancel check below runs while the socket waits, so held updates older than kHoldFor still
// leave during a long wait, and a terminate ends the wait.
TWorker::TWorker(const TWorkerEnv& env) : env_(env) {
  socket_.AttachLineBuffer();
  // A worker told to end leaves a network wait within a fraction of a second.
  // Updates held while it waits go over after a short while.
  socket_.SetCancelCheck([this] {
    if (!held_.empty() && std::chrono::steady_clock::now() - heldSince_ >= kHoldFor) FlushHeld();
    return Terminated();
  });
  // At least 30 seconds, and 30 when there are no settings: a configured 10 becomes 30, while 60
  // stays 60.
  socket_.SetTimeout(std::max(env_.settings ? env_.settings->Current()->socketTimeout : 0, 30));
}

// The thread is stopped first, so its loop no longer uses the socket that is then closed.
TWorker::~TWorker() {
  TerminateAndWait();
  CloseConnection();
}

// Safe to call more than once: the thread record and the meter are each made only once. The
// release store pairs with the acquire load in ThreadRec.
void TWorker::Register() {
  if (threadRec_.load() == nullptr) {
    threadRec_.store(env_.threads->RegisterThread(number_, thread_kind::worker, this),
                     std::memory_order_release);
  }
  // The meter's slot is the worker's number; with env_.meters null it is never sampled.
  if (!meter_) meter_ = std::make_unique<TThroughput>(number_, env_.meters);
}

void TWorker::Execute() {
  Register();
  // Order in each cycle: a stop request, then the server binding from the current settings, then a
  // task.
  while (!Terminated()) {
    if (env_.threads->StopRequested(threadRec_)) {
      PublishIdle("Stopped");
      // Blocks here until the stop is lifted; the status already says "Stopped".
      env_.threads->StopPoint(threadRec_);
    } else if (const TConfigSnapshotPtr now = env_.settings->Current();
               (serverIndex_ = BoundServer(*now, number_)) < 0) {
      // A disabled worker gives its connection back: servers limit the
      // connections of an account, and the user lowered the count for that.
      if (!disabledClosed_ && socket_.IsOpen()) CloseConnection();
      // Makes the connection close happen once per disabled spell; the flag is cleared again once
      // a task is looked for.
      disabledClosed_ = true;
      status_.server.clear();
      PublishIdle("Disabled");
      // The settings are read again after this pause, so re-enabling the worker takes effect
      // within about a second.
      Sleep(1000);
    } else {
      // A function-local static, built once, used when the settings have no server list: server 1
      // at level 0.
      static const TServerConfig kAccountOnly = [] {
        TServerConfig s;
        s.level = 0;
        return s;
      }();
      // With a server list, serverIndex_ came from WorkerServerIndex over that same list in this
      // cycle.
      const TServerConfig& mine =
          now->servers.empty() ? kAccountOnly : now->servers[static_cast<size_t>(serverIndex_)];
      status_.server = mine.name;
      serverName_ = mine.name;  // the binding the task is taken for (ChooseConnTarget)
      // The throughput meter shows server rates only with several servers.
      meter_->SetServer(ActiveServerCount(now->servers, now->maxConnections) > 1 ? mine.name : std::string());
      bool passedOver = false;
      // TakeTask gets the server's index, level and name; passedOver is set when tasks of this
      // level wait that are not for this server.
      if (TTask* task = env_.taskMaster->TakeTask({serverIndex_, mine.level, mine.name}, &passedOver)) {
        disabledClosed_ = false;
        RunTask(task);
        env_.taskMaster->FinishTask(task);
        // Only idle cycles count, so SleepTime starts again from 0 after each task.
        sleepTime_ = 0;
      } else {
        disabledClosed_ = false;
        PublishIdle("Sleeping");
        if (passedOver) {
          // Tasks of this level wait that this server has tried already (or
          // that only server 1 runs): another server takes them; look again
          // shortly, since the wake event stays set for them.
          Sleep(50);
        } else {
          // Waits on the task master's event for this level until work arrives or the wait ends.
          env_.threads->Idle(threadRec_, {}, &env_.taskMaster->WorkWaitingAt(mine.level));
        }
        ++sleepTime_;
      }
    }
  }
  CloseConnection();
}

// Action, group and detail all get the same text, and percent and part become 0. ClearValid makes
// the chart show 0 for this worker.
void TWorker::PublishIdle(const char* text) {
  PublishStatus(text, text, text, 0, 0);
  if (meter_) meter_->ClearValid();
}

// Register is repeated so that a test can call RunTask directly. cfg_ is one snapshot for the
// whole task, so changes to the settings take effect only from the next task. ChooseConnTarget
// needs both task_ and cfg_ set first, and it calls meter_->SetServer.
void TWorker::RunTask(TTask* task) {
  Register();
  task_ = task;
  // The dozen updates of an article go to the main thread together.
  holdUpdates_ = task->op == task_op::get_msg;
  group_ = task->group;
  nextOtherGroup_ = 0;
  cfg_ = env_.settings->Current();
  ChooseConnTarget();
  env_.threads->SetState(threadRec_, thread_state::running);
  LogLine("accepted task op=%d", task_->op);
  SetTaskStatus(task_status::running);
  // Both directions restart, so the rates cover only this task's bytes.
  meter_->ResetUp();
  meter_->ResetDown();
  Dispatch();
  LogLine("finished task");
  holdUpdates_ = false;
  FlushHeld();  // before the task's owner learns it is done
  task_ = nullptr;
  group_ = nullptr;
  cfg_.reset();
}

std::string TWorker::GroupName() const {
  return task_ && group_ ? group_->GroupName() : std::string("n/a");
}

// Each case publishes its status with percent -1, which leaves the shown percent unchanged, then
// connects and runs its command. succeed() cannot hide an earlier failure: SetTaskStatus ignores
// every call once the status is negative.
void TWorker::Dispatch() {
  using namespace task_op;
  auto subject = [this] { return task_->queueEntry ? task_->queueEntry->Subject() : std::string("unknown"); };
  const auto succeed = [this] { SetTaskStatus(task_status::success); };
  // snprintf cuts the headers detail to fit this buffer.
  char detail[1100];
  switch (task_->op) {
    case con_test:
      PublishStatus("Performing Connection Test", "n/a", "Performing Connection Test", -1, -1);
      // The connection is dropped first, so the test opens and greets a fresh one.
      CloseConnection();
      InitConn(kInitNoGroup);
      return succeed();
    case get_range:
      PublishStatus("Getting article range", GroupName(), "Getting article range", -1, -1);
      // The range of an earlier GROUP is old: articles arrive all the time.
      InitConn(kInitForceGroup);
      return succeed();
    case get_headers:
      std::snprintf(detail, sizeof detail, "Loading headers %" PRId64 " - %" PRId64, task_->low, task_->high);
      PublishStatus("Loading Headers", GroupName(), detail, -1, -1);
      InitConn(0);
      DoXover();
      return succeed();
    case xpat: {
      const std::string text = "XPat Search " + task_->xpatHeader + " " + std::to_string(task_->low) + " - " +
                               std::to_string(task_->high) + " " + task_->xpatPattern;
      PublishStatus("XPat Search", GroupName(), text, -1, -1);
      InitConn(0);
      DoXpat();
      return succeed();
    }
    case get_msg:
      PublishStatus("Downloading Article", GroupName(), subject(), -1, task_->part);
      LogLine("Downloading message part=%d num=%" PRId64, task_->part, task_->articleNum);
      // The task has already failed with error_connect, so another server can take the article.
      if (SkipPausedServer()) return;
      // An article named by its message-id needs no group: the file's groups
      // need not be carried by this server.
      InitConn(task_->msgId.empty() ? 0 : kInitNoGroup);
      if (Failed()) return PauseOnConnFailure();
      // A message file is written only when the task has no sink and names a path; a failed open
      // fails the task before anything is fetched.
      if (!task_->articleSink && !task_->outputPath.empty() && !articleFile_.Open(task_->outputPath)) {
        return SetTaskStatus(task_status::error_create_file, task_->outputPath.c_str());
      }
      // Reset before each fetch, so only what this fetch reports decides whether it is fetched
      // again.
      sinkEnd_ = TArticleSink::kDone;
      DoArticle();
      if (task_->articleSink && !Failed() && sinkEnd_ == TArticleSink::kFetchAgain) {
        // The article could not be decoded as it came: once more, into its
        // message file, for the file decoder.
        LogLine("fetching the article again into its message file");
        // The first attempt's bytes are withdrawn, so the queue entry does not count the article
        // twice.
        TakeBackArticleBytes();
        sinkEnd_ = TArticleSink::kDone;
        DoArticle();
      }
      if (task_->articleSink && sinkEnd_ == TArticleSink::kWriteFailed) {
        SetTaskStatus(task_status::error_create_file, ("write failed: " + task_->articleSink->Error()).c_str());
      }
      // Only the first failure sticks, because later SetTaskStatus calls on a failed task do
      // nothing.
      if (!articleFile_.Close()) {
        // A message file cut short (disk full) must not pass as downloaded.
        SetTaskStatus(task_status::error_create_file, ("write failed: " + articleFile_.Error()).c_str());
      }
      return succeed();
    case val_message:
      PublishStatus("Validating Article", GroupName(), subject(), -1, task_->part);
      LogLine("Validating message part=%d num=%" PRId64, task_->part, task_->articleNum);
      if (SkipPausedServer()) return;
      InitConn(task_->msgId.empty() ? 0 : kInitNoGroup);
      if (Failed()) return PauseOnConnFailure();
      DoStat();
      return succeed();
    case get_newsrc:
      PublishStatus("Loading Newsrc", "Loading Newsrc", "Loading Newsrc", -1, -1);
      InitConn(kInitNoGroup);
      DoList();
      return succeed();
    case post: {
      const std::string* s = task_->post ? task_->post->Subject() : nullptr;
      PublishStatus("Posting Message", GroupName(), "Posting Message: " + (s ? *s : std::string()), -1,
                    task_->postEntry ? task_->part : -1);
      InitConn(0);
      DoPost();
      return succeed();
    }
    default:
      SetTaskStatus(task_status::error_unknown_task);
  }
}

// Any negative status is a failure; with no task in hand nothing has failed.
bool TWorker::Failed() const {
  return task_ && task_->status < 0;
}

bool TWorker::StopSeen() const {
  return threadRec_ && env_.threads->StopRequested(threadRec_);
}

void TWorker::PublishStatus(const char* action, const char* groupText, const char* detail, int32_t percent,
                            int32_t part) {
  // Text is cut to kTaskTextMax bytes. A null text, or a negative percent or part, leaves that
  // field as it is. Nothing is posted once the thread is told to end.
  auto cut = [](const char* s) { return std::string(std::string_view(s).substr(0, kTaskTextMax)); };
  if (action) status_.action = cut(action);
  if (groupText) status_.groupText = cut(groupText);
  if (detail) status_.detail = cut(detail);
  if (percent >= 0) status_.percent = percent;
  if (part >= 0) status_.part = part;
  if (!Terminated()) PostToMain(nullptr, true);
}

void TWorker::PostToMain(const std::string* line, bool show) {
  // The log router is used only when a line is given; with no line and no show, nothing is posted.
  TLogRouter* logs = line ? env_.logs : nullptr;
  if (!logs && !show) return;
  std::optional<TWorkerStatus> status;
  if (show) {
    status = status_;
    status->encrypted = socket_.IsEncrypted() ? 1 : 0;
  }
  // Everything the update needs is copied now: it runs later, on the main
  // thread, while this worker goes on (or is gone).
  auto update = [logs, line = line ? *line : std::string(), list = task_ ? task_->logList : nullptr,
                         status = std::move(status), shown = shownStatus_, windows = env_.windows,
                         number = number_, mainWnd = mainWnd_,
                         taskWnd = task_ ? task_->statusWnd : kNoWnd]() mutable {
    // Runs on the main thread. shown shares shownStatus_, so this write still has a target after
    // the worker is destroyed.
    if (logs) logs->AppendDebugLine(number, line, list.get());
    if (!status) return;
    *shown = std::move(*status);
    if (!windows) return;
    const TWorkerStatusNotice notice{number, *shown};
    // Each window is checked at run time, because it may have closed since the update was made.
    if (IsWnd(mainWnd)) windows->Post(mainWnd, UM_WORKER_STATUS, notice);
    if (IsWnd(taskWnd)) windows->Post(taskWnd, UM_WORKER_STATUS, notice);
  };
  HandToMain(std::move(update));
}

// Three paths: on the main thread an update runs at once. When not holding, anything held is
// flushed first, so order is kept. While holding, updates are bundled: with updates at 0, 40 and
// 120 ms, the third finds the oldest 120 ms old, which is at least kHoldFor, and all three go over
// as one post.
void TWorker::HandToMain(std::function<void()> update) {
  if (env_.mainThread->IsMainThread()) {
    update();  // a task run on the main thread itself (tests) shows at once
    return;
  }
  if (!holdUpdates_) {
    FlushHeld();
    env_.mainThread->Post(std::move(update));
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (held_.empty()) heldSince_ = now;
  held_.push_back(std::move(update));
  if (now - heldSince_ >= kHoldFor) FlushHeld();
}

void TWorker::FlushHeld() {
  if (held_.empty()) return;
  // The vector is moved into one closure that runs the updates in order; the clear below leaves
  // held_ empty after the move.
  auto updates = [held = std::move(held_)]() mutable {
    for (auto& update : held) update();
  };
  held_.clear();
  if (env_.mainThread->IsMainThread()) {
    updates();
  } else {
    env_.mainThread->Post(std::move(updates));
  }
}

void TWorker::LogLine(const char* fmt, ...) {
  char buf[kLogTextMax + 1];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  // status_.action mirrors the line, cut to kTaskTextMax; show is off once terminated, so only the
  // log line goes.
  logText_ = buf;
  status_.action = logText_.substr(0, kTaskTextMax);
  // One update for the page, the task's list and the status.
  PostToMain(&logText_, !Terminated());
}

// The first failure sticks, while a non-negative status may still be replaced. reply -1 leaves
// responseCode unchanged. The owner is told before the log line. An error is reported only when no
// other server is left to retry the article, and the report goes through HandToMain so it stays in
// order with the log lines.
void TWorker::SetTaskStatus(int32_t code, const char* text, int32_t reply) {
  if (!task_ || task_->status < 0) return;
  task_->status = code;
  if (text) task_->text.Set(text);
  if (reply != -1) task_->responseCode = reply;
  if (env_.taskMaster) env_.taskMaster->NotifyTaskOwner(task_);
  LogLine("set status condition: %s", TaskStatusName(code));
  if (code < 0 && env_.logs && !failoverLeft_) {
    auto report = [logs = env_.logs, what = DescribeTask(*task_), quiet = task_->quiet != 0, number = number_,
                   code, text = task_->text.Get(), reply = task_->responseCode] {
      logs->ReportTaskError(what, quiet, number, code, text, reply);
    };
    HandToMain(std::move(report));
  }
}

void TWorker::FailReply(int32_t status, int code) {
  // A negative code (a failed read or a malformed reply) gives the failure text and leaves
  // responseCode as it was.
  SetTaskStatus(status, code < 0 ? ReadFailureText().c_str() : ReplyText().c_str(), code < 0 ? -1 : code);
}

std::string TWorker::ReadFailureText() const {
  if (lastFailureMalformed_) return "malformed reply: " + malformedReply_;
  return SocketStatusName(lastReadError_);
}

// ---- Servers ----

void TWorker::ChooseConnTarget() {
  // The target is chosen in this order: the server the task names; otherwise, for a server past
  // the first, the entry with the bound name, where the last match wins among duplicates, and else
  // the bound index; otherwise server 1 with the task's own account and the global TLS settings.
  const TConfigSnapshot& cfg = *cfg_;
  const std::vector<TServerConfig>& servers = cfg.servers;
  multiServer_ = ActiveServerCount(servers, cfg.maxConnections) > 1;
  failoverLeft_ = false;
  const TServerConfig* target = nullptr;
  if (task_->server) {
    target = task_->server.get();
  } else if (serverIndex_ > 0) {
    // The server the task was taken for, by name: the list may have been
    // reordered since.
    for (const TServerConfig& s : servers) {
      if (s.name == serverName_) target = &s;
    }
    if (target == nullptr && static_cast<size_t>(serverIndex_) < servers.size()) {
      target = &servers[static_cast<size_t>(serverIndex_)];
    }
  }
  if (target == nullptr) {
    // Server 1: the account the task carries, as it always has.
    serverName_ = servers.empty() ? std::string() : servers[0].name;
    wantHost_ = task_->hostName;
    wantUser_ = task_->userName;
    wantPassword_ = task_->password;
    wantSsl_ = cfg.useSsl;
    wantCaFile_ = cfg.tlsCaFile;
  } else {
    serverName_ = target->name;
    wantHost_ = target->HostSpec();
    wantUser_ = target->username;
    wantPassword_ = target->password;
    wantSsl_ = target->useSsl;
    wantCaFile_ = target->tlsCaFile;
  }
  task_->servedBy = serverName_;
  meter_->SetServer(multiServer_ ? serverName_ : std::string());
  // Applies only to level-routed tasks with no fixed server. The tried list is copied, so the
  // task's own list is left unchanged; failoverLeft_ is set when some unpaused server has not yet
  // been tried.
  if (multiServer_ && task_->route == task_route::level && !task_->server) {
    std::vector<std::string> tried = task_->triedServers;
    tried.push_back(serverName_);
    TTaskMaster* master = env_.taskMaster;
    failoverLeft_ = NextServer(servers, cfg.maxConnections, tried, [master](const std::string& name) {
                      return master != nullptr && master->ServerPaused(name);
                    }) >= 0;
  }
}

void TWorker::CountBandwidth(int32_t kind, uint64_t n) {
  if (env_.bandwidth == nullptr) return;
  // An empty name counts only the total; with several servers the bound server's total is counted
  // too.
  env_.bandwidth->AddForServer(multiServer_ ? std::string_view(serverName_) : std::string_view(), kind, n);
}

bool TWorker::SkipPausedServer() {
  if (!multiServer_ || task_->route != task_route::level || task_->server || !env_.taskMaster) return false;
  if (!env_.taskMaster->ServerPaused(serverName_)) return false;
  LogLine("Server %s is paused: the article goes to another server", serverName_.c_str());
  SetTaskStatus(task_status::error_connect, ("server " + serverName_ + " is paused after a failed connection").c_str());
  return true;
}

void TWorker::PauseOnConnFailure() {
  // Only failures at the connection stages pause a server; others, such as a missing article,
  // leave it running.
  if (!multiServer_ || task_->route != task_route::level || task_->server || !env_.taskMaster) return;
  switch (task_->status.load()) {
    case task_status::error_lookup:
    case task_status::error_connect:
    case task_status::error_initconnection_socket:
    case task_status::error_authentication:
    case task_status::error_modereader:
      LogLine("Server %s paused for %u seconds", serverName_.c_str(), kServerPauseMs / 1000);
      env_.taskMaster->PauseServer(serverName_, kServerPauseMs);
      break;
    default:
      break;
  }
}

// ---- Accounting ----

void TWorker::AccountBytes(int64_t n) {
  bytesPending_ += n;
  // Bytes are credited once more than 16384 are pending: 10000 and then 7000 make 17000, which is
  // credited at once.
  if (bytesPending_ > 16384) CreditBytes();
}

void TWorker::AccountLines(int64_t n) {
  // Credited once more than 10 lines are pending.
  linesPending_ += static_cast<int32_t>(n);  // a run holds at most a receive buffer's lines
  if (linesPending_ > 10) CreditLines();
}

// Called at the end of a phase, so what is left below the thresholds still gets credited.
void TWorker::FlushAccounting() {
  if (bytesPending_ > 0) CreditBytes();
  if (linesPending_ > 0) CreditLines();
}

void TWorker::CreditBytes() {
  const int64_t pending = bytesPending_;
  bytesPending_ = 0;
  // Posts count as upstream bytes; every other op counts as downstream.
  if (task_->op == task_op::post) {
    meter_->AddUp(static_cast<double>(pending));
  } else {
    meter_->AddDown(static_cast<double>(pending));
  }
  bytesCredited_ += pending;
  if (task_->queueEntry) task_->queueEntry->AddBytes(pending);
}

void TWorker::CreditLines() {
  // Lines go only to a post entry; for any other task the pending lines are dropped.
  if (task_->postEntry) {
    task_->postEntry->AddLinesSent(linesPending_);
    linesCredited_ += linesPending_;
  }
  linesPending_ = 0;
}

// With expected 200 and progress 37: p = 3700/200 = 18, and nextAt = (19*200+99)/100 = 38, where
// 38*100/200 gives 19. Progress beyond expected shows more than 100, capped at INT32_MAX.
TPercentStep PercentStep(int64_t progress, int64_t expected) {
  TPercentStep step;
  if (expected <= 0) {
    step.nextAt = INT64_MAX;
    return step;
  }
  expected = std::min(expected, kMaxExpectedLines);
  // Far more lines than any article holds would overflow the product; they
  // show as many percent as an int holds.
  constexpr int64_t kMaxProgress = INT64_MAX / 100 / 2;
  progress = std::clamp<int64_t>(progress, 0, kMaxProgress);
  const int64_t p = progress * 100 / expected;
  step.percent = static_cast<int32_t>(std::min<int64_t>(p, INT32_MAX));
  // The smallest progress with a higher percent.
  step.nextAt = progress >= kMaxProgress ? INT64_MAX : ((p + 1) * expected + 99) / 100;
  return step;
}

// Skips spaces and tabs, takes one sign, then reads digits up to the first non-digit: "  1234abc"
// gives 1234, "-5" gives 0, "" gives 0.
int64_t LinesHeaderValue(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  const bool negative = i < value.size() && value[i] == '-';
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) ++i;
  int64_t n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    // Capping at kMaxExpectedLines+1 keeps n*10+9 within int64 for any length of digits.
    n = std::min(n * 10 + (value[i] - '0'), kMaxExpectedLines + 1);
  }
  return negative ? 0 : std::min(n, kMaxExpectedLines);
}

void TWorker::ResetPercent() {
  // percentNextAt_ 0 and base -1 force the next UpdatePercent to compute a value.
  percentShown_ = percentValue_ = -1;
  percentNextAt_ = 0;
  percentBase_ = -1;
}

void TWorker::UpdatePercent() {
  // The common case: progress is still below the next step and the expected count is unchanged, so
  // the cost is one compare.
  if (progress_ < percentNextAt_ && expectedCount_ == percentBase_) return;
  percentBase_ = expectedCount_;
  const TPercentStep step = PercentStep(progress_, expectedCount_);
  percentValue_ = step.percent;
  percentNextAt_ = step.nextAt;
  if (percentValue_ == percentShown_) return;
  const uint32_t now = TickCount();
  // The first value is published at once; later changes wait at least 100 ms, and the unpublished
  // value stays in percentValue_ for FlushPercent.
  if (percentShown_ >= 0 && TickElapsed(percentShownAt_, now) < 100) return;
  percentShown_ = percentValue_;
  percentShownAt_ = now;
  PublishStatus(nullptr, nullptr, nullptr, percentShown_, -1);
}

void TWorker::FlushPercent() {
  // Nothing happens when no value was computed since ResetPercent, or when the last one is already
  // shown.
  if (percentValue_ < 0 || percentValue_ == percentShown_) return;
  percentShown_ = percentValue_;
  percentShownAt_ = TickCount();
  PublishStatus(nullptr, nullptr, nullptr, percentShown_, -1);
}

}  // namespace quillet
