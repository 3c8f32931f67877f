// TTask: one self-contained unit of work for a worker (what to do, which
// account, where the results go, and the outcome), and the narrow interfaces
// through which a worker feeds the stores that the task names. The engine
// knows nothing of those stores; they implement these interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/servers.h"
#include "platform/messages.h"
#include "platform/relaxed.h"
#include "platform/semaphore.h"

namespace quillet {

class TLogList;

// Longest text a task keeps in one of its text fields.
inline constexpr size_t kTaskTextMax = 1023;
// Cuts a text to at most max bytes.
inline std::string CutText(std::string_view s, size_t max = kTaskTextMax) {
  return std::string(s.substr(0, max));
}

// ---- What a worker feeds ---------------------------------------------------

// Receives the overview lines of XOVER (a group's header store).
class TOverviewSink {
 public:
  virtual ~TOverviewSink() = default;
  // One overview line without its line end; called on the worker's thread.
  virtual void AddOverviewLine(std::string_view line) = 0;
};

// The newsgroup a task works on, as the engine sees it.
class TTaskGroup {
 public:
  virtual ~TTaskGroup() = default;
  virtual std::string GroupName() const = 0;
  // First and last article number of a GROUP reply (211).
  virtual void SetArticleRange(int64_t first, int64_t last) = 0;
  // Where XOVER lines of this group go; null drops them.
  virtual TOverviewSink* OverviewSink() = 0;
  // Whether the server carries the group (a GROUP reply of 211, or 411);
  // returns what was known before (true until told otherwise).
  virtual bool SetOnServer(bool onServer) {
    (void)onServer;
    return true;
  }
};

// Receives the LIST lines (the server's group directory).
class TListSink {
 public:
  virtual ~TListSink() = default;
  virtual void BeginDownload() = 0;
  virtual void AddServerLine(std::string_view line) = 0;
  // Called once after the data, also after a failed read or a stop;
  // complete: the closing "." arrived, so the lines are the whole list.
  virtual bool EndDownload(bool complete) = 0;
};

// Receives the article numbers an XPAT search returns.
class TXpatSink {
 public:
  virtual ~TXpatSink() = default;
  virtual void AddArticleNumber(int64_t articleNum) = 0;
};

// The download-queue entry credited with the bytes a task receives.
class TReceivedBytesSink {
 public:
  virtual ~TReceivedBytesSink() = default;
  // delta < 0 takes back bytes credited for an article that failed.
  virtual void AddBytes(int64_t delta) = 0;
  // Subject of the entry's file, shown while the article downloads.
  virtual std::string Subject() const = 0;
};

// Where a fetched article goes instead of a message file (an article decoded
// as it arrives). Called on the worker's thread, one article at a time; an
// article may begin again (a retry, perhaps from another server) after it
// failed or was stopped, and only EndArticle makes it count.
class TArticleSink {
 public:
  enum TEnd {
    kDone,         // stored
    kFetchAgain,   // fetch the article once more: it goes into its message file
    kWriteFailed,  // the reason in Error()
  };
  virtual ~TArticleSink() = default;
  virtual void BeginArticle() = 0;
  virtual void HeaderLine(std::string_view line) = 0;
  virtual void HeaderEnd() = 0;
  // One unstuffed body line without its line end.
  virtual void BodyLine(std::string_view line) = 0;
  // Whole body lines as received, each ending in CR LF (see ReadArticleData).
  virtual void BodyRun(std::string_view bytes) = 0;
  // The closing "." arrived.
  virtual TEnd EndArticle() = 0;
  // The article did not arrive whole (a failed read, a stop).
  virtual void ArticleFailed() = 0;
  virtual std::string Error() const = 0;
};

// The post-queue entry credited with the lines a task sends.
class TSentLinesSink {
 public:
  virtual ~TSentLinesSink() = default;
  virtual void AddLinesSent(int32_t lines) = 0;
};

// An article to post: the four optional headers and the body lines.
class TPostSource {
 public:
  virtual ~TPostSource() = default;
  // Null when the post has no such header.
  virtual const std::string* From() const = 0;
  virtual const std::string* Subject() const = 0;
  virtual const std::string* Newsgroups() const = 0;
  virtual const std::string* References() const = 0;
  virtual size_t BodyLineCount() const = 0;
  virtual std::string_view BodyLine(size_t index) const = 0;
  // Whole header lines sent after the four above ("MIME-Version: 1.0", ...).
  virtual std::vector<std::string> ExtraHeaders() const { return {}; }
  // The body lines [first, end) that count as sent lines of the post entry
  // (a part's encoded data, not its begin, end or footer lines): the entry
  // counts its lines to post the same way.
  virtual std::pair<size_t, size_t> CountedLines() const { return {0, BodyLineCount()}; }
};

// ---- Codes -----------------------------------------------------------------

// Operation codes (TTask::op).
namespace task_op {
inline constexpr int32_t con_test = 0;
inline constexpr int32_t get_headers = 1;
inline constexpr int32_t get_msg = 2;
inline constexpr int32_t get_range = 3;
inline constexpr int32_t get_newsrc = 4;
inline constexpr int32_t post = 5;
inline constexpr int32_t val_message = 6;
inline constexpr int32_t xpat = 7;
}  // namespace task_op

// Task status codes (TTask::status); also the download state of a queue entry.
namespace task_status {
inline constexpr int32_t waiting = 0;
inline constexpr int32_t running = 1;
inline constexpr int32_t success = 2;
inline constexpr int32_t queue_initial = 3;  // never on a task; a new queue entry
inline constexpr int32_t error_socket_create = -1;
inline constexpr int32_t error_lookup = -2;
inline constexpr int32_t error_terminated = -3;
inline constexpr int32_t error_connect = -4;
inline constexpr int32_t error_send = -5;  // has no printed name
inline constexpr int32_t error_authentication = -6;
inline constexpr int32_t error_modereader = -7;
inline constexpr int32_t error_groupselect = -8;
inline constexpr int32_t error_readnewsrc_getline = -9;
inline constexpr int32_t error_downloadnewsrc = -10;
inline constexpr int32_t error_readxover_getline = -11;
inline constexpr int32_t error_doxover = -12;
inline constexpr int32_t error_initconnection_socket = -13;
inline constexpr int32_t error_readmessage_getline = -14;
inline constexpr int32_t error_dogetmessage = -15;
inline constexpr int32_t error_unknown_task = -16;
inline constexpr int32_t error_create_file = -17;
inline constexpr int32_t error_postmessage = -19;
inline constexpr int32_t error_dopostmessage = -20;
inline constexpr int32_t error_dovalmessage = -21;
inline constexpr int32_t error_readxpat_getline = -22;
inline constexpr int32_t error_doxpat = -23;
inline constexpr int32_t error_authentication_no_username = -24;
inline constexpr int32_t error_authentication_already_done = -25;
}  // namespace task_status

// Which list of the task master holds a task (TTask::listState).
namespace task_list {
inline constexpr int32_t none = -1;
inline constexpr int32_t waiting = 0;
inline constexpr int32_t taken = 1;
inline constexpr int32_t done = 2;
inline constexpr int32_t cancelled = 3;
}  // namespace task_list

// TTask::flags bit 0: log the TLS details after a TLS connection opens.
inline constexpr int32_t kTaskFlagTlsDetails = 1;
inline constexpr int32_t kDefaultTaskPriority = 50;

// ---- The task record -------------------------------------------------------

// A text field that a window may read while the worker writes it: copies
// under its own lock, cut to kTaskTextMax.
class TTaskText {
 public:
  TTaskText() = default;
  TTaskText(const TTaskText& other) : s_(other.Get()) {}
  TTaskText& operator=(const TTaskText& other) {
    if (this != &other) Set(other.Get());
    return *this;
  }
  void Set(std::string_view s) {
    std::lock_guard lock(m_);
    s_ = CutText(s);
  }
  std::string Get() const {
    std::lock_guard lock(m_);
    return s_;
  }
  void Clear() { Set({}); }

 private:
  mutable std::mutex m_;
  std::string s_;
};

// Links of the task master's lists; they belong to the task master.
struct TTaskLink {
  TTaskLink* next = nullptr;
  TTaskLink* prev = nullptr;
  bool freeWhenFinished = false;  // freed by its producer while a worker held it
};

struct TTask : TTaskLink {
  TTaskGroup* group = nullptr;  // null for con_test and get_newsrc
  // Groups that hold the same article under the same message-id, tried in
  // turn when the server has not got `group` (411) and one must be selected.
  std::vector<TTaskGroup*> otherGroups;
  int32_t id = 0;
  TRelaxed<int32_t> listState{task_list::none};
  int32_t op = task_op::con_test;
  int32_t priority = kDefaultTaskPriority;  // larger is taken first; never negative
  int32_t flags = 0;
  TWnd notifyWnd = kNoWnd;
  uint32_t notifyMsg = 0;
  TWnd statusWnd = kNoWnd;
  // Released by one each time the task reaches the done list. Shared, so that
  // a notification's snapshot keeps it alive while a window frees the task.
  std::shared_ptr<TSemaphore> doneSemaphore;
  TRelaxed<int32_t> progress{0};
  int64_t low = 0;
  int64_t high = 0;
  std::string xpatHeader;
  std::string xpatPattern;
  std::shared_ptr<TXpatSink> xpatResults;    // owned by the task
  TReceivedBytesSink* queueEntry = nullptr;  // credited with received bytes
  int32_t part = 0;
  int64_t articleNum = 0;
  std::string msgId;       // without angle brackets; empty: address by number
  std::string outputPath;  // empty: read and discard the article
  int32_t ownsPost = 0;    // the task releases post when freed
  std::shared_ptr<const TPostSource> post;
  TSentLinesSink* postEntry = nullptr;  // credited with sent lines
  std::string userName;
  std::string password;
  std::string hostName;  // may end in ":port" or ":service"
  int32_t partIndex = 0;
  TRelaxed<int32_t> status{task_status::waiting};
  TRelaxed<int32_t> responseCode{-1};
  TTaskText text;
  int32_t quiet = 0;  // a failure does not pop up the error window
  // The task's own log (may be null). Lines reach it on the main thread,
  // posted before the task's done notification and after its owner may have
  // gone (a window closed while its task runs): every line posted holds the
  // list, so it lives until the last of them was added.
  std::shared_ptr<TLogList> logList;
  TListSink* listSink = nullptr;  // get_newsrc: where the LIST lines go

  // ---- Which server runs the task (several news servers) ----
  // task_route::main: a worker of server 1 (groups, lists, posts, articles
  // by number: the numbers are that server's own). task_route::level: an
  // article by message-id, taken by a worker whose server is of `level` and
  // not among triedServers.
  int32_t route = 0;
  int32_t level = 0;
  std::vector<std::string> triedServers;
  std::string servedBy;  // the server whose worker ran the task last
  // A connection test of one named server: the worker connects with this
  // record instead of its own server's.
  std::shared_ptr<const TServerConfig> server;
  // The failure of a server that had the last word on the article, kept
  // while the task moves on: an optional server that cannot be reached does
  // not replace it. keptStatus 0: none.
  int32_t keptStatus = 0;
  int32_t keptCode = -1;
  std::string keptText;
  // ---- articles decoded on arrival
  // get_msg: where the article goes instead of outputPath (null: the message
  // file). Shared, so that a task given back unfinished keeps it alive.
  std::shared_ptr<TArticleSink> articleSink;
};

namespace task_route {
inline constexpr int32_t main = 0;
inline constexpr int32_t level = 1;
}  // namespace task_route

// The value of a task's notification (connection test, group list, reader,
// composer): which task, the list it is now in, and a copy of what its owner
// shows, taken when the notice was made. The owner holds its task itself.
struct TTaskNotice {
  int32_t id = 0;
  int32_t listState = task_list::none;
  int32_t status = task_status::waiting;
  int32_t progress = 0;
  std::string statusLine;  // FormatTaskStatus
};

// The printed description: "con_test", "get_headers(%d, %d, %s)",
// "get_msg(%d, %d, %s)", "get_range(%s)", "get_newsrc", "val_message",
// else "unknown (%d)".
std::string DescribeTask(const TTask& task);
// The status name, "unknown" for codes without one.
const char* TaskStatusName(int32_t code);
// "%s (%d): %s" with status name, status code and text.
std::string FormatTaskStatus(const TTask& task);

}  // namespace quillet
