// An in-process NNTP server for tests and benchmarks. It listens on
// 127.0.0.1 (ephemeral port by default), serves one thread per connection and
// holds its content in memory: groups with stored articles, groups whose
// announced range is arbitrary (article numbers far above 2^32) with overview
// lines made on the fly, LIST output, and articles received by POST.
//
// Tests script its misbehaviour with fault rules that are checked for every
// command (and for the greeting): answer a given reply instead, cut the
// response after N bytes and close, stall, send an over-long line or garbage,
// close or reset the connection, hold a command until the test lets it go,
// drop the connection half-way through a posted article. Counters and a log of received command lines
// (with the AUTHINFO PASS argument masked) let tests assert what the client did.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillet {

// What a fault rule does when it fires.
enum class EFaultAction {
  Reply,     // send `reply` + CR LF instead of the normal answer
  Truncate,  // send the first `bytes` bytes of the normal response, then close
  Stall,     // stop answering: forever (delay 0) or for `delay`, then answer normally
  LongLine,  // send one line of `bytes` characters (beginning with `reply`) + CR LF
  Garbage,   // send `bytes` bytes of binary noise (or `reply` as is) and no answer
  Close,     // close the connection without answering
  Reset,     // close the connection with a TCP reset (RST)
  Hold,      // answer nothing until ReleaseHeld() (or Stop), then answer normally
  // For POST: answer 340, take at least `bytes` bytes of the article, then
  // close without an answer (a connection lost while the article is sent).
  DropInData,
};

struct TFaultRule {
  // Command word, case-insensitive ("ARTICLE", "MODE", "AUTHINFO", ...);
  // "GREETING" matches the greeting of a new connection, "*" every command.
  std::string command{};
  // Optional further match on the whole line, case-insensitive substring
  // ("MODE READER", "AUTHINFO PASS"); empty matches any.
  std::string contains{};
  // 1-based connection number the rule is limited to; 0: every connection.
  int connection = 0;
  // Fire on the nth match only (1-based, counted by this rule over the
  // connections it applies to); 0: fire on every match.
  int occurrence = 0;
  // How many times the rule may fire; -1: no limit.
  int times = -1;
  EFaultAction action = EFaultAction::Reply;
  std::string reply{};
  std::size_t bytes = 0;
  std::chrono::milliseconds delay{0};
  // Close the connection after a Reply, LongLine or Garbage action.
  bool closeAfter = false;
};

// One article as stored by the server.
struct TServedArticle {
  std::uint64_t number = 0;
  std::string messageId;  // with angle brackets
  std::string head;       // header lines, each ending in CR LF
  std::string body;       // body lines, each ending in CR LF, not dot-stuffed
  // Overview fields taken from the head, and the counts the overview shows.
  std::string subject, from, date, references;
  std::uint64_t bytes = 0, lines = 0;
  // The head, blank line and body, dot-stuffed and ending in ".\r\n": what
  // ARTICLE sends after its status line (prepared once; sent as one buffer).
  std::string wireArticle;
  std::size_t wireBodyOffset = 0;  // where the stuffed body starts in wireArticle
};

// Overview line (without the leading number) or whole article text for a
// number of a synthetic group; nullopt: no article under that number.
using TOverviewGenerator = std::function<std::optional<std::string>(std::uint64_t number)>;
using TArticleGenerator = std::function<std::optional<std::string>(std::uint64_t number)>;

struct TSyntheticGroup {
  std::string name;
  std::uint64_t low = 1, high = 0;
  std::uint64_t count = 0;  // announced estimate; 0: high - low + 1
  // Overview fields after the number: "subject\tfrom\tdate\t<id>\trefs\tbytes\tlines".
  // Unset: a default multi-part binary subject derived from the number.
  TOverviewGenerator overview;
  // Whole article text (head, blank line, body; LF or CR LF). Unset: 423.
  TArticleGenerator article;
  // Misbehaviour: XOVER also sends the lines of this many article numbers
  // below and above the range asked for (even outside the announced range).
  std::uint64_t overviewOverrun = 0;
};

struct TCommandRecord {
  int connection = 0;  // 1-based connection number
  std::string line;    // as received, AUTHINFO PASS argument masked as "****"
};

class TTestNewsServer {
 public:
  TTestNewsServer();
  ~TTestNewsServer();
  TTestNewsServer(const TTestNewsServer&) = delete;
  TTestNewsServer& operator=(const TTestNewsServer&) = delete;

  // Binds and starts accepting. Port 0 picks a free port. False on failure
  // (the reason in LastError()).
  bool Start(std::uint16_t port = 0, const std::string& bindAddress = "127.0.0.1");
  // Closes the listener and every connection, joins all threads. Idempotent.
  void Stop();
  std::uint16_t Port() const { return port_; }
  const std::string& Host() const { return bindAddress_; }
  const std::string& LastError() const { return lastError_; }

  // --- Behaviour ---
  void SetGreeting(std::string line);  // default "200 quillet test server ready"
  // An account makes AUTHINFO check user and password; without one AUTHINFO
  // answers 502. With authRequired, reading commands answer 480 until the
  // client has authenticated.
  void SetAccount(std::string user, std::string password, bool authRequired = false);
  // With authRequired, only these commands (words, any case) answer 480
  // before the login; empty (the default): every command but AUTHINFO, MODE,
  // QUIT, CAPABILITIES, DATE and HELP.
  void SetAuthRequiredFor(std::vector<std::string> commands);
  // The account's user name alone logs in: AUTHINFO USER answers 281 and no
  // password is asked for.
  void SetUserOnlyLogin(bool on);
  // ARTICLE, HEAD, BODY and STAT by message-id answer 412 until a group is
  // selected, as some servers do.
  void SetGroupNeededForMessageId(bool on);
  void SetPostingAllowed(bool allowed);         // default true; false: 440 to POST
  void SetMaxArticleSize(std::uint64_t bytes);  // POST larger than this: 441; 0: no limit

  // --- Content ---
  // Creates an empty group (no-op when it exists).
  void AddGroup(const std::string& name, std::string description = {});
  // Stores an article given as text (head, blank line, body; LF or CR LF,
  // not dot-stuffed) under `number` (0: the group's high + 1). A missing
  // Message-ID header gets one. Returns the number it was stored under, or 0
  // when the number or Message-ID is taken.
  std::uint64_t AddArticle(const std::string& group, std::string_view text, std::uint64_t number = 0);
  void AddSyntheticGroup(TSyntheticGroup group);
  // Builds article text from the usual header fields.
  static std::string MakeArticleText(const std::string& group, const std::string& subject,
                                     const std::string& from, const std::string& messageId,
                                     std::string_view body,
                                     const std::vector<std::string>& extraHeaders = {});
  // Looks an article up by message-id (with or without angle brackets).
  std::shared_ptr<const TServedArticle> FindArticle(std::string_view messageId) const;
  std::shared_ptr<const TServedArticle> FindArticle(const std::string& group, std::uint64_t number) const;
  // The announced range of a group: {count, low, high}; nullopt if unknown.
  struct TRange {
    std::uint64_t count, low, high;
  };
  std::optional<TRange> GroupRange(const std::string& group) const;

  // --- Faults ---
  void AddFault(TFaultRule rule);
  void ClearFaults();
  // Commands waiting in a Hold fault right now.
  int Held() const;
  // Lets every command waiting in a Hold fault go on.
  void ReleaseHeld();

  // --- Counters ---
  int ConnectionsAccepted() const { return connectionsAccepted_.load(); }
  int OpenConnections() const { return openConnections_.load(); }
  std::uint64_t BytesSent() const { return bytesSent_.load(); }
  std::uint64_t ArticlesPosted() const { return articlesPosted_.load(); }
  std::vector<TCommandRecord> Commands() const;
  std::vector<std::string> CommandLines() const;  // lines only, in arrival order
  // How many received lines begin with `prefix` (case-insensitive).
  int CountCommands(std::string_view prefix) const;
  void ClearLog();
  // Waits (polling gently) until pred() holds; false after the time-out.
  static bool WaitFor(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  struct TGroup;
  struct TSession;
  friend struct TSession;

  void AcceptLoop();
  void ReapFinished(bool all);
  std::shared_ptr<TGroup> FindGroup(const std::string& name) const;
  // Returns the rule that fires for this line on this connection, if any.
  std::optional<TFaultRule> MatchFault(int connection, std::string_view word, std::string_view line);
  void Record(int connection, std::string_view line);

  mutable std::mutex mutex_;  // content, settings, rules, log
  std::map<std::string, std::shared_ptr<TGroup>> groups_;
  std::map<std::string, std::shared_ptr<const TServedArticle>, std::less<>> byMessageId_;
  std::string greeting_ = "200 quillet test server ready";
  std::string user_, password_;
  bool authRequired_ = false;
  std::vector<std::string> authRequiredFor_;  // upper case; empty: all but the free ones
  bool userOnlyLogin_ = false;
  bool groupForMessageId_ = false;
  bool postingAllowed_ = true;
  std::uint64_t maxArticleSize_ = 0;
  struct TRuleState {
    TFaultRule rule;
    int matches = 0;
    int fired = 0;
  };
  std::vector<TRuleState> rules_;
  std::vector<TCommandRecord> log_;
  // Hold faults: commands waiting, and a release count they wait to change.
  mutable std::mutex holdMutex_;
  std::condition_variable holdCv_;
  int held_ = 0;
  std::uint64_t releases_ = 0;

  std::string bindAddress_ = "127.0.0.1";
  std::string lastError_;
  std::uint16_t port_ = 0;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex sessionsMutex_;
  std::vector<std::unique_ptr<TSession>> sessions_;

  std::atomic<int> connectionsAccepted_{0};
  std::atomic<int> openConnections_{0};
  std::atomic<std::uint64_t> bytesSent_{0};
  std::atomic<std::uint64_t> articlesPosted_{0};
};

}  // namespace quillet
