// TWorker: a thread that owns one news-server connection and runs tasks over
// it. Ten exist (numbers 0..9); those whose number is not below the configured
// connection count show "Disabled". An idle worker takes the waiting task with
// the highest priority about once a second, keeps its connection between tasks
// while the account, the TLS settings and the connection's health allow, and
// reports every step as a debug log line, a status block published on the main
// thread (then message 1125), and the task's status fields. Log lines, status
// blocks and error rows are posted to the main thread in the order they were
// made and the worker goes on at once: a busy window never slows a
// connection.
//
// The NNTP dialogue itself is split over worker_conn.cpp (connection, greeting,
// "mode reader", AUTHINFO, GROUP) and worker_ops.cpp (LIST, XOVER, XPAT,
// ARTICLE, STAT, POST and the accounting).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/config_snapshot.h"
#include "engine/cvsocket.h"
#include "engine/task.h"
#include "engine/worker_output.h"
#include "platform/messages.h"
#include "platform/thread.h"

namespace quillet {

class TBandwidthCounters;
class TLogRouter;
class TMainThread;
class TTaskMaster;
class TThreadManager;
class TThroughput;
class TThroughputManager;
struct TThreadRec;

// The process-wide objects a worker uses, created at start-up and passed in.
struct TWorkerEnv {
  const TConfigPublisher* settings = nullptr;  // required: the account and connection settings
  TThreadManager* threads = nullptr;        // required
  TMainThread* mainThread = nullptr;        // required: the status hand-over
  TTaskMaster* taskMaster = nullptr;        // required by the thread loop
  TWindowTable* windows = nullptr;          // posts 1125; null: none
  TLogRouter* logs = nullptr;               // debug pages and error list; null: none
  TBandwidthCounters* bandwidth = nullptr;  // null: not counted
  TThroughputManager* meters = nullptr;     // null: the meter is not sampled
};

// The percent shown for `progress` lines of `expected` (0 when none are
// expected) and the smallest progress that shows a higher one. Expected
// counts come from outside (a "Lines:" header, an article range): one above
// kMaxExpectedLines counts as kMaxExpectedLines, so the steps cannot overflow.
inline constexpr int64_t kMaxExpectedLines = INT32_MAX;
struct TPercentStep {
  int32_t percent = 0;
  int64_t nextAt = 0;
};
TPercentStep PercentStep(int64_t progress, int64_t expected);
// The line count of a "Lines:" header's value, within 0..kMaxExpectedLines
// (0 when it is no number).
int64_t LinesHeaderValue(std::string_view value);

// The published status block.
struct TWorkerStatus {
  std::string action;
  std::string detail;
  std::string groupText;
  int32_t percent = 0;
  int32_t part = 0;
  int32_t encrypted = 0;
  std::string server;  // the name of the server the worker is bound to; empty: none (disabled)
};

// The value of 1125: the worker's number and a copy of its status block as
// it was published.
struct TWorkerStatusNotice {
  int32_t number = 0;
  TWorkerStatus status;
};

// InitConn flags.
inline constexpr int kInitForceGroup = 1;
inline constexpr int kInitNoGroup = 2;

// Reads a non-negative decimal number that fits in 64 bits after blanks,
// ending at a blank, a TAB or the end; s is left after it. False otherwise.
bool ReadArticleNumber(std::string_view& s, int64_t& value);

class TWorker : public TThread {
 public:
  explicit TWorker(const TWorkerEnv& env);
  ~TWorker() override;

  // Set by start-up before the thread is started.
  void SetNumber(int32_t number) { number_ = number; }
  void SetMainWnd(TWnd wnd) { mainWnd_ = wnd; }
  // The server (index into the settings' servers) whose tasks the worker
  // runs; the thread loop sets it from the settings before each task. 0, the
  // default, is server 1 with the account the task carries.
  void SetServerIndex(int32_t index) { serverIndex_ = index; }
  int32_t Number() const { return number_; }

  // Registers the thread record and creates the meter; the thread loop does
  // this first. A test that drives RunTask itself calls it once.
  void Register();
  // The thread's record once it registered (null before); other threads poll
  // it to learn when the worker can be woken, hence the atomic.
  TThreadRec* ThreadRec() const { return threadRec_.load(std::memory_order_acquire); }

  // Runs one task over the connection (the loop calls it for each task it
  // takes; the caller finishes the task).
  void RunTask(TTask* task);

  // The copy last published on the main thread (main thread only); 1125
  // carries the same block.
  const TWorkerStatus& ShownStatus() const { return *shownStatus_; }

  TCVSocket& Socket() { return socket_; }
  TTaskGroup* SelectedGroup() const { return selectedGroup_; }
  bool Authenticated() const { return authenticated_; }
  // Idle cycles since the last task (about one second each).
  int32_t SleepTime() const { return sleepTime_; }
  void SetSleepTime(int32_t cycles) { sleepTime_ = cycles; }

 protected:
  void Execute() override;

  // Article hooks, called on the worker's thread.
  virtual void OnHeaderLine(std::string_view line);
  virtual void OnBodyLine(std::string_view line);
  // A run of whole body lines as received and as they are stored: each ends
  // in CR LF and none needed unstuffing (see ReadArticleData).
  virtual void OnBodyRun(std::string_view bytes);
  virtual void OnArticleBegin();
  virtual void OnHeaderEnd();
  virtual void OnBodyBegin() {}
  virtual void OnArticleEnd();
  virtual void OnArticleFailed();
  // Connection hooks.
  virtual void OnBeforeConnect() {}
  virtual void OnBeforeGreeting() {}
  virtual void OnBeforeModeReader() {}
  virtual void OnBeforeGroup() {}

 private:
  // --- status and logs (worker.cpp)
  void PublishStatus(const char* action, const char* groupText, const char* detail, int32_t percent,
                     int32_t part);
  void PublishStatus(const std::string& action, const std::string& groupText, const std::string& detail,
                     int32_t percent, int32_t part) {
    PublishStatus(action.c_str(), groupText.c_str(), detail.c_str(), percent, part);
  }
  void PublishIdle(const char* text);
  // Posts to the main thread: the log line when given (to the worker's page
  // and the task's list), then, when show is set, the status block as it is
  // now (copied to ShownStatus, then 1125 to the main window and the task's
  // window).
  void PostToMain(const std::string* line, bool show);
  // Every update for the main thread goes through here, in order. While an
  // article is fetched they are held and go over as one post: at the task's
  // end, or once the oldest has waited kHoldFor (checked at each update and
  // while the socket waits), so the main thread wakes about once per article.
  void HandToMain(std::function<void()> update);
  void FlushHeld();
  static constexpr auto kHoldFor = std::chrono::milliseconds(100);
  void LogLine(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void SetTaskStatus(int32_t code, const char* text = nullptr, int32_t reply = -1);
  // Fails the task with status for an unwanted reply: its line and code, or,
  // when the read failed (code -1) or the reply was malformed, what went wrong.
  void FailReply(int32_t status, int code);
  bool Failed() const;
  bool StopSeen() const;
  void Dispatch();
  std::string GroupName() const;

  // --- connection and dialogue (worker_conn.cpp)
  bool InitConn(int flags);
  bool OpenConnection();
  // Between the steps of opening: a thread told to end fails the task with
  // error_terminated and drops the half-made connection (true).
  bool EndedByTerminate();
  void CloseConnection();
  void ReadGreeting();
  void ModeReader();
  bool Authenticate(bool report);
  // Selects the task's group; when the server has not got it (411), the
  // task's other groups in turn.
  void DoGroupSelect();
  // Whether the task in hand asks for article numbers above the high mark
  // this connection last saw for its group (articles posted since).
  bool TaskReachesPastSelectedHigh() const;
  // Sends a command and returns the code of its reply, after passing over
  // the lines some servers send first (kSkip200: 200 and 201; kSkip211: 211
  // as well). Every command answers 480 (authentication required) the same
  // way: log in, then send it again; a second 480 after the login fails the
  // task. afterSend, when given, runs after each send and may end the
  // exchange (false). kNoReply: the send, the check or the login failed (the
  // task's status says why).
  enum TPreamble { kSkipNone, kSkip200, kSkip211 };
  static constexpr int kNoReply = -3;
  int Exchange(std::string_view command, TPreamble preamble, const std::function<bool()>& afterSend = {});
  // Exchange for a command about one article (ARTICLE, STAT): one addressed
  // by message-id is sent without a group; a server that wants one selected
  // all the same (412) gets GROUP, then the command again.
  int ArticleExchange(const std::string& command);
  // Sends a command (logged, password masked) / a data line (not logged).
  bool SendCommand(std::string_view command, std::string_view shown = {});
  bool SendLine(std::string_view line);
  bool FlushSend();
  // Reads one line into the socket's current line; false on failure.
  bool ReadLine();
  // Reads a reply line and returns its code; -1 when the read failed, and
  // kReplyMalformed when the line does not start with a code of exactly three
  // digits (both close the connection: it is out of step).
  int ReadReply();
  static constexpr int kReplyMalformed = -2;
  std::string ReplyText() const { return std::string(socket_.CurrentLineView()); }
  // The socket status name of the last failed read, or what was wrong with
  // the last reply (kReplyMalformed).
  std::string ReadFailureText() const;
  // The first two fields of a 211 reply checked against each other; false
  // (and the task failed, nothing stored) for a range no real group has.
  bool TakeGroupRange(std::string_view reply);

  // --- operations (worker_ops.cpp)
  void DoList();
  void DoXover();
  void DoXpat();
  void DoArticle();
  void DoStat();
  void DoPost();
  void SendPostArticle();
  // The task's owner aborted it (TTaskMaster::AbortTask): closes the
  // connection mid-article and fails the task; true then.
  bool PostAborted();
  // Withdraws from the queue entry the bytes credited for an article that did
  // not arrive whole, and drops those not yet credited.
  void TakeBackArticleBytes();
  // A post attempt that failed (cut off, refused): the lines it credited to
  // the post entry are taken back, so a retried part is not counted twice.
  void TakeBackPostedLines();
  // Sends a command over the task's article range whose 204/221/224 reply is
  // followed by data lines, each counted and handed to fn; failures set
  // replyError (reply) or readError (data). Logs "<n> <received> received".
  template <typename Fn>
  void RunRangeListing(const std::string& command, int32_t replyError, int32_t readError,
                       const char* received, Fn&& fn);
  // Reads the data lines after a 2xx reply, unstuffed, into fn; false when a
  // read failed.
  // Ends early (true) on terminate or stop, see EndedEarly.
  template <typename Fn>
  bool ReadData(Fn&& fn);
  // Checked per data line (the stop flag every 64 lines, and whenever lines
  // is 0): on terminate or stop, closes the connection and fails the task
  // with error_terminated.
  bool EndedEarly(uint32_t lines);
  void AccountBytes(int64_t n);
  void AccountLine() { AccountLines(1); }
  void AccountLines(int64_t n);
  void FlushAccounting();
  // Hand the pending bytes (meter, queue entry) and lines (post entry) on.
  void CreditBytes();
  void CreditLines();
  // percent = progress * 100 / expectedCount (0 when that is 0). Per counted
  // line UpdatePercent costs a compare; a changed value is published at most
  // every 100 ms (each publication is a hand-over to the main thread), and
  // FlushPercent publishes the last one at the end of the phase.
  void ResetPercent();
  void UpdatePercent();
  void FlushPercent();

  TWorkerEnv env_;
  TTask* task_ = nullptr;
  // The group the task works in: its own, or the one of its other groups
  // that the server carries (DoGroupSelect); nextOtherGroup_ indexes the
  // next one to try.
  TTaskGroup* group_ = nullptr;
  size_t nextOtherGroup_ = 0;
  // The settings the task in hand runs with, taken when it was accepted.
  TConfigSnapshotPtr cfg_;
  TTaskGroup* selectedGroup_ = nullptr;
  // The last article number the server gave for the selected group. A
  // server may answer for that range alone until the group is selected
  // again (INN's reader does), so a task reaching past it selects it anew.
  int64_t selectedHigh_ = -1;
  int32_t tlsSetting_ = -1;
  int32_t tlsVerifySetting_ = -1;
  std::string tlsCaFileSetting_;
  std::string logText_;
  bool authenticated_ = false;
  TWnd mainWnd_ = kNoWnd;
  std::atomic<TThreadRec*> threadRec_{nullptr};
  int32_t number_ = -1;
  int64_t expectedCount_ = 0;
  int64_t bytesCredited_ = 0;
  int64_t bytesPending_ = 0;
  int32_t linesPending_ = 0;
  int64_t linesCredited_ = 0;  // lines of the article being posted credited to its entry
  int64_t progress_ = 0;
  int32_t percentShown_ = -1;
  int32_t percentValue_ = -1;
  int64_t percentNextAt_ = 0;
  int64_t percentBase_ = -1;
  uint32_t percentShownAt_ = 0;
  std::string connHost_;
  std::string connUser_;
  std::string connPassword_;
  int32_t sleepTime_ = 0;
  bool resetDetected_ = false;
  bool disabledClosed_ = false;
  TArticleWriter articleFile_;
  // ---- articles decoded on arrival: how the task's sink took the last article
  TArticleSink::TEnd sinkEnd_ = TArticleSink::kDone;
  // Written on the main thread by the posted updates; shared with them so an
  // update still queued when the worker goes has somewhere to write.
  std::shared_ptr<TWorkerStatus> shownStatus_ = std::make_shared<TWorkerStatus>();
  // Updates held for the main thread (HandToMain), the worker's thread only.
  std::vector<std::function<void()>> held_;
  std::chrono::steady_clock::time_point heldSince_{};
  bool holdUpdates_ = false;
  TWorkerStatus status_;
  TCVSocket socket_;
  std::string sendBuffer_;  // data lines are sent in batches
  static constexpr size_t kSendBatch = 64 * 1024;
  int lastReadError_ = 0;
  std::string malformedReply_;         // the last reply line without a proper code
  bool lastFailureMalformed_ = false;  // the last failure was that line, not a read
  std::unique_ptr<TThroughput> meter_;

  // ---- Several news servers: what the task in hand connects to ----
  // Server 1 (index 0) connects with the account the task carries and the
  // TLS settings; another server, or a task naming one, with that record.
  void ChooseConnTarget();
  // A connection failure that pauses the server (several servers only).
  void PauseOnConnFailure();
  // A paused server's worker fails an article at once (true), so that it
  // goes to the next server instead of waiting.
  bool SkipPausedServer();
  // Bytes to the bandwidth counters; with several servers also to the total
  // of the server the task in hand talks to.
  void CountBandwidth(int32_t kind, uint64_t n);
  int32_t serverIndex_ = 0;
  std::string serverName_;  // of the task in hand
  std::string wantHost_, wantUser_, wantPassword_, wantCaFile_;
  int32_t wantSsl_ = 0;
  // More than one server serves articles and the article in hand may still
  // go to another: its failure is not reported as an error of the run.
  bool failoverLeft_ = false;
  bool multiServer_ = false;
};

}  // namespace quillet
