// One connection of the test news server: reads command lines, applies the
// fault rules, and answers the NNTP reader commands from the server's content.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "support/news_server_internal.h"
#include "support/take_line.h"

namespace quillet {

namespace {

// Output queued in out_ is sent once it reaches 256 KiB. Write sends buffers of 64 KiB or more
// straight to the socket instead of copying them into out_. ReadLine gives up once more than 8 MiB
// is pending without a line end.
constexpr std::size_t kFlushAt = 256 * 1024;
constexpr std::size_t kDirectSendAt = 64 * 1024;
constexpr std::size_t kMaxPendingLine = 8 * 1024 * 1024;

// Combines wall-clock seconds, the process id and a process-wide atomic counter, so two posts in
// the same second in one process still get distinct seeds for ParseArticleText.
std::string NextPostSeed() {
  static std::atomic<std::uint64_t> counter{0};
  return "post." + std::to_string(std::time(nullptr)) + "." + std::to_string(::getpid()) + "." +
         std::to_string(++counter);
}

}  // namespace

// fdMutex serialises this with Shutdown, which may run on another thread while fd is being closed.
TTestNewsServer::TSession::~TSession() {
  std::lock_guard lock(fdMutex);
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Only shuts the socket down and does not close it. A recv blocked in ReadLine returns 0 and Run
// ends, while the descriptor number stays owned by the session until Close or the destructor.
void TTestNewsServer::TSession::Shutdown() {
  std::lock_guard lock(fdMutex);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// The greeting is copied under the server mutex so the server lock is not held while sending. A
// GREETING fault can replace the greeting or let it through when ApplyFault returns true.
void TTestNewsServer::TSession::Run() {
  std::string greeting;
  {
    std::lock_guard lock(server.mutex_);
    greeting = server.greeting_;
  }
  auto greetFault = server.MatchFault(number, "GREETING", "");
  if (!greetFault || ApplyFault(*greetFault)) WriteLine(greeting);
  if (greetFault && greetFault->action == EFaultAction::Truncate) Close(false);
  Flush();

  std::string line;
  // The loop ends when Close or a failed send has set dead_, when the server stops, or when
  // ReadLine fails. Each line is recorded before faults are applied, so lines that a fault answers
  // are recorded as well.
  while (!dead_ && !server.stopping_ && ReadLine(line)) {
    server.Record(number, line);
    auto [word, args] = SplitWord(line);
    // Only the command word is upper-cased, so fault matching and Handle ignore its case while the
    // arguments keep theirs.
    word = UpperAscii(word);
    auto fault = server.MatchFault(number, word, line);
    bool normal = !fault || ApplyFault(*fault);
    // ApplyFault may already have closed the connection, so dead_ is checked again.
    if (normal && !dead_) Handle(word, args);
    Flush();
    // Flush comes first, so a Truncate budget is applied to this reply. The connection then ends
    // after this command whether or not the budget was reached.
    if (fault && fault->action == EFaultAction::Truncate) Close(false);
  }
  // Close is a no-op when fd is already -1. The open-connection count drops before done is set.
  Close(false);
  --server.openConnections_;
  done = true;
}

// Returns whether the normal reply should still follow. Reply, LongLine and Garbage send their own
// output, reach the closeAfter check and return false. Truncate and DropInData only arm a byte
// limit and return true. Close, Reset, Stall and Hold return early, so closeAfter never applies to
// them.
bool TTestNewsServer::TSession::ApplyFault(const TFaultRule& rule) {
  switch (rule.action) {
    case EFaultAction::Reply:
      WriteLine(rule.reply);
      break;
    case EFaultAction::Truncate:
      // A negative budget_ means no limit. With bytes = 10 and a 30-byte reply, SendRaw sends 10
      // bytes and then closes.
      budget_ = static_cast<std::int64_t>(rule.bytes);
      return true;
    case EFaultAction::Stall:
      Flush();
      // With a delay the reply is only postponed. It returns false if the server starts stopping
      // during the wait.
      if (rule.delay.count() > 0) return SleepInterruptibly(rule.delay);
      StallUntilClosed();
      Close(false);
      return false;
    case EFaultAction::LongLine: {
      std::string l = rule.reply;
      // Pads to rule.bytes with 'x'. For example, reply "200 ok" with bytes 20 gets 14 'x'
      // characters and then CR LF, 22 bytes on the wire. Longer replies are sent unchanged.
      if (l.size() < rule.bytes) l.append(rule.bytes - l.size(), 'x');
      WriteLine(l);
      break;
    }
    case EFaultAction::Garbage: {
      std::string noise = rule.reply;
      if (noise.empty()) {
        // With no reply text, rule.bytes pseudo-random bytes are made by xorshift, seeded from a
        // fixed constant mixed with the byte count. The same count always yields the same bytes,
        // and no CR LF is added.
        std::uint32_t x = 0x9e3779b9u ^ static_cast<std::uint32_t>(rule.bytes);
        noise.resize(rule.bytes);
        for (char& c : noise) {
          x ^= x << 13, x ^= x >> 17, x ^= x << 5;
          c = static_cast<char>(x & 0xff);
        }
      }
      Write(noise);
      break;
    }
    case EFaultAction::Close:
      Flush();
      Close(false);
      return false;
    case EFaultAction::Reset:
      Flush();
      Close(true);
      return false;
    // seen is read under holdMutex_, so a release that arrives after this point always wakes the
    // session. The predicate wait ignores spurious wakeups, and held_ counts the sessions parked
    // here. When the server is stopping, no reply follows.
    case EFaultAction::Hold: {
      Flush();
      std::unique_lock lock(server.holdMutex_);
      const std::uint64_t seen = server.releases_;
      ++server.held_;
      server.holdCv_.wait(lock, [&] { return server.releases_ != seen || server.stopping_; });
      --server.held_;
      return !server.stopping_;
    }
    case EFaultAction::DropInData:
      // DoPost consumes this limit for the next POST. True lets the normal POST handling run.
      dropInData_ = static_cast<std::int64_t>(rule.bytes);
      return true;
  }
  if (rule.closeAfter) {
    Flush();
    Close(false);
  }
  return false;
}

// Checks stopping_ every 10 ms, so a server stop cuts a long delay short and returns false.
bool TTestNewsServer::TSession::SleepInterruptibly(std::chrono::milliseconds delay) {
  auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until) {
    if (server.stopping_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// fd is re-read under fdMutex on each round. The 100 ms poll timeout bounds how long a server stop
// goes unnoticed. The loop ends on peer close (recv returns 0) or on a read or poll error.
void TTestNewsServer::TSession::StallUntilClosed() {
  // Swallow whatever arrives, answer nothing, until the peer gives up or the
  // server stops.
  char sink[4096];
  while (!server.stopping_) {
    int s;
    {
      std::lock_guard lock(fdMutex);
      s = fd;
    }
    if (s < 0) return;
    pollfd p{s, POLLIN, 0};
    int n = ::poll(&p, 1, 100);
    if (n < 0 && errno != EINTR) return;
    if (n > 0) {
      ssize_t r = ::recv(s, sink, sizeof sink, 0);
      if (r <= 0) return;
    }
  }
}

// TakeLine extracts a complete line from in_ starting at inPos_. When none is there, the consumed
// prefix is erased, in_ grows by 64 KiB and recv fills the tail. EOF or an error marks the session
// dead.
bool TTestNewsServer::TSession::ReadLine(std::string& line) {
  for (;;) {
    if (TakeLine(in_, inPos_, line)) return true;
    // Checked before reading more, so a peer that never sends a line end cannot grow in_ past
    // about 8 MiB.
    if (in_.size() - inPos_ > kMaxPendingLine) return false;
    in_.erase(0, inPos_);
    inPos_ = 0;
    std::size_t old = in_.size();
    in_.resize(old + 65536);
    ssize_t n;
    do {
      n = ::recv(fd, in_.data() + old, 65536, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      in_.resize(old);
      dead_ = true;
      return false;
    }
    in_.resize(old + static_cast<std::size_t>(n));
  }
}

// When len is at least the budget, only the budget is sent and the connection is closed. A reply
// that exactly fills the budget also closes. For example, budget 5 and len 12 send 5 bytes, the
// budget drops to 0, and Close follows. MSG_NOSIGNAL turns a closed peer into an error instead of
// SIGPIPE. MSG_MORE lets the kernel coalesce with the data that follows.
void TTestNewsServer::TSession::SendRaw(const char* data, std::size_t len, bool more) {
  if (dead_) return;
  bool cut = false;
  if (budget_ >= 0 && len >= static_cast<std::size_t>(budget_)) {
    len = static_cast<std::size_t>(budget_);
    cut = true;
  }
  while (len > 0) {
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL | (more || cut ? MSG_MORE : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      dead_ = true;
      return;
    }
    server.bytesSent_ += static_cast<std::uint64_t>(n);
    if (budget_ >= 0) budget_ -= n;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  if (cut) Close(false);
}

// out_ is cleared even when the send failed or was cut, so queued bytes are never resent.
void TTestNewsServer::TSession::Flush() {
  if (!out_.empty()) SendRaw(out_.data(), out_.size(), false);
  out_.clear();
}

// The queued text goes first, with MSG_MORE, so ordering is kept and large article text is not
// copied into out_.
void TTestNewsServer::TSession::Write(std::string_view data) {
  if (data.size() >= kDirectSendAt) {
    // Large prepared buffers go out as they are, after what is queued.
    if (!out_.empty()) SendRaw(out_.data(), out_.size(), true);
    out_.clear();
    SendRaw(data.data(), data.size(), false);
    return;
  }
  out_ += data;
  if (out_.size() >= kFlushAt) Flush();
}

// The size check follows the append, so out_ can exceed kFlushAt by one line before it is sent.
void TTestNewsServer::TSession::WriteLine(std::string_view line) {
  out_ += line;
  out_ += "\r\n";
  if (out_.size() >= kFlushAt) Flush();
}

// dead_ is set before the fd check, so later sends stop even if the socket is already closed.
void TTestNewsServer::TSession::Close(bool reset) {
  dead_ = true;
  std::lock_guard lock(fdMutex);
  if (fd < 0) return;
  if (reset) {
    // Linger on with a zero timeout makes close send a reset and discard unsent data.
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  } else {
    // Send FIN after what is queued, and swallow pending input so that the
    // close does not turn into a reset that could discard data in flight.
    ::shutdown(fd, SHUT_WR);
    // MSG_DONTWAIT drains only input that has already arrived and never blocks.
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }
  ::close(fd);
  fd = -1;
}

// ---------------------------------------------------------------- commands

bool TTestNewsServer::TSession::NeedsAuth(const std::string& word) const {
  // An authenticated session never needs auth again. When authRequiredFor_ is non-empty, only the
  // words listed there need auth and kFree is ignored. Otherwise every word except those in kFree
  // needs auth. word is already upper-case.
  static constexpr std::string_view kFree[] = {"AUTHINFO", "MODE", "QUIT", "CAPABILITIES", "DATE", "HELP"};
  if (authenticated_) return false;
  std::lock_guard lock(server.mutex_);
  if (!server.authRequired_) return false;
  if (!server.authRequiredFor_.empty()) {
    return std::find(server.authRequiredFor_.begin(), server.authRequiredFor_.end(), word) !=
           server.authRequiredFor_.end();
  }
  return std::find(std::begin(kFree), std::end(kFree), word) == std::end(kFree);
}

void TTestNewsServer::TSession::Handle(const std::string& word, const std::string& args) {
  if (NeedsAuth(word)) {
    WriteLine("480 Authentication required");
    return;
  }
  if (word == "MODE") {
    bool posting;
    {
      std::lock_guard lock(server.mutex_);
      posting = server.postingAllowed_;
    }
    // The argument is compared case-insensitively. Whether posting is allowed only selects between
    // 200 and 201.
    if (IEquals(args, "READER"))
      WriteLine(posting ? "200 Posting allowed" : "201 Posting prohibited");
    else
      WriteLine("501 Unknown MODE variant");
  } else if (word == "AUTHINFO") {
    DoAuthinfo(args);
  } else if (word == "CAPABILITIES") {
    // The "." entry is the terminator line of the multi-line reply.
    WriteLine("101 Capability list:");
    for (const char* c : {"VERSION 2", "READER", "POST", "OVER", "HDR", "AUTHINFO USER",
                          "LIST ACTIVE NEWSGROUPS OVERVIEW.FMT", "."})
      WriteLine(c);
  } else if (word == "GROUP") {
    DoGroup(args);
  } else if (word == "LIST") {
    DoList(args);
  } else if (word == "XOVER" || word == "OVER") {
    DoOver(args);
  } else if (word == "XPAT" || word == "XHDR" || word == "HDR") {
    DoHeaderSearch(word, args);
  } else if (word == "ARTICLE" || word == "HEAD" || word == "BODY" || word == "STAT") {
    DoArticle(word, args);
  } else if (word == "POST") {
    DoPost();
  } else if (word == "DATE") {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buf[32];
    // Current UTC time in the form "111 YYYYMMDDhhmmss".
    std::strftime(buf, sizeof buf, "111 %Y%m%d%H%M%S", &tm);
    WriteLine(buf);
  } else if (word == "HELP") {
    WriteLine("100 Legal commands");
    WriteLine("  article head body stat group list xover over xpat xhdr hdr post date mode authinfo quit");
    WriteLine(".");
  } else if (word == "QUIT") {
    WriteLine("205 closing connection");
    // Flushed before Close so the 205 reaches the client. Run's loop then ends on dead_.
    Flush();
    Close(false);
  } else {
    WriteLine("500 What?");
  }
}

// The credentials are copied under the lock. An empty configured user turns every subcommand into
// 502. In user-only mode USER alone can authenticate. Otherwise USER answers 381 whether or not
// the name matches, and the name is checked only at PASS. A failed PASS clears userGiven_, so a
// fresh USER is needed. Values are compared exactly.
void TTestNewsServer::TSession::DoAuthinfo(const std::string& args) {
  auto [sub, value] = SplitWord(args);
  sub = UpperAscii(sub);
  std::string user, password;
  bool userOnly;
  {
    std::lock_guard lock(server.mutex_);
    user = server.user_;
    password = server.password_;
    userOnly = server.userOnlyLogin_;
  }
  if (user.empty()) {
    WriteLine("502 Authentication not supported");
  } else if (authenticated_) {
    WriteLine("502 Already authenticated");
  } else if (sub == "USER" && userOnly) {
    authenticated_ = value == user;
    WriteLine(authenticated_ ? "281 Authentication accepted" : "481 Authentication failed");
  } else if (sub == "USER") {
    user_ = value;
    userGiven_ = true;
    WriteLine("381 Password required");
  } else if (sub == "PASS") {
    if (!userGiven_) {
      WriteLine("482 Authentication commands issued out of sequence");
    } else if (user_ == user && value == password) {
      authenticated_ = true;
      WriteLine("281 Authentication accepted");
    } else {
      userGiven_ = false;
      WriteLine("481 Authentication failed");
    }
  } else {
    WriteLine("501 Unknown AUTHINFO subcommand");
  }
}

// The server mutex is held across lookup and reply. An empty group sets current_ to 0, so a later
// number-less ARTICLE gets 420. If Range gives count 5, low 3, high 7, the reply is "211 5 3 7
// name".
void TTestNewsServer::TSession::DoGroup(const std::string& args) {
  std::string name = Trim(args);
  std::lock_guard lock(server.mutex_);
  auto g = server.FindGroup(name);
  if (!g) {
    WriteLine("411 No such group " + name);
    return;
  }
  TRange r = g->Range();
  group_ = name;
  current_ = r.count ? r.low : 0;
  WriteLine("211 " + std::to_string(r.count) + " " + std::to_string(r.low) + " " + std::to_string(r.high) +
            " " + name);
}

std::shared_ptr<const TServedArticle> TTestNewsServer::TSession::Resolve(const std::string& arg,
                                                                         std::uint64_t& numberOut,
                                                                         bool& byId) {
  // An argument starting with '<' is a message-id. The lookup then leaves current_ unchanged and
  // reports number 0, and a group is required only when groupForMessageId_ is set.
  byId = arg.starts_with("<");
  if (byId) {
    bool needGroup;
    {
      std::lock_guard lock(server.mutex_);
      needGroup = server.groupForMessageId_;
    }
    if (needGroup && group_.empty()) {
      WriteLine("412 No newsgroup selected");
      return nullptr;
    }
    auto art = server.FindArticle(arg);
    if (!art) WriteLine("430 No such article");
    numberOut = 0;
    return art;
  }
  std::uint64_t n = current_;
  // An empty argument falls back to current_. The syntax check comes before the group check, so
  // "ARTICLE abc" without a group gets 501.
  if (!arg.empty() && !ParseNumber(arg, n)) {
    WriteLine("501 Syntax error");
    return nullptr;
  }
  if (group_.empty()) {
    WriteLine("412 No newsgroup selected");
    return nullptr;
  }
  if (n == 0) {
    WriteLine("420 No current article selected");
    return nullptr;
  }
  std::shared_ptr<TGroup> g;
  std::shared_ptr<const TServedArticle> art;
  {
    std::lock_guard lock(server.mutex_);
    g = server.FindGroup(group_);
    if (g && !g->synthetic) {
      auto it = g->articles.find(n);
      if (it != g->articles.end()) art = it->second;
    }
  }
  // Synthetic groups have no article map. Text for numbers in synth.low..synth.high is generated
  // outside the server lock, and the shared_ptr keeps the group alive meanwhile.
  if (g && g->synthetic && n >= g->synth.low && n <= g->synth.high && g->synth.article) {
    if (auto text = g->synth.article(n))
      art = ParseArticleText(*text, n, "syn." + std::to_string(n) + "." + group_);
  }
  if (!art) {
    WriteLine("423 No article with that number");
    return nullptr;
  }
  // Only a successful lookup by number moves current_.
  current_ = n;
  numberOut = n;
  return art;
}

// The tail is " <number> <message-id>", where the number is 0 for message-id lookups. ARTICLE and
// BODY add no "." line here, so wireArticle goes out as it stands. STAT sends only the status
// line.
void TTestNewsServer::TSession::DoArticle(const std::string& word, const std::string& args) {
  std::uint64_t n = 0;
  bool byId = false;
  auto art = Resolve(Trim(args), n, byId);
  if (!art) return;
  std::string tail = " " + std::to_string(n) + " " + art->messageId;
  std::string_view wire = art->wireArticle;
  if (word == "ARTICLE") {
    WriteLine("220" + tail);
    Write(wire);
  } else if (word == "HEAD") {
    WriteLine("221" + tail);
    // Minus 2 drops the CR LF of the blank separator line. For "A: b\r\n\r\nbody" the offset is 8,
    // so "A: b\r\n" is sent and then ".".
    Write(wire.substr(0, art->wireBodyOffset - 2));
    WriteLine(".");
  } else if (word == "BODY") {
    WriteLine("222" + tail);
    Write(wire.substr(art->wireBodyOffset));
  } else {
    WriteLine("223" + tail);
  }
}

void TTestNewsServer::TSession::DoPost() {
  bool allowed;
  std::uint64_t maxSize;
  {
    std::lock_guard lock(server.mutex_);
    allowed = server.postingAllowed_;
    maxSize = server.maxArticleSize_;
  }
  if (!allowed) {
    WriteLine("440 Posting not permitted");
    return;
  }
  // Flushed before reading, because the client waits for 340 before sending the article.
  WriteLine("340 Send article to be posted. End with <CR-LF>.<CR-LF>");
  Flush();
  std::string text, line;
  // The exchange consumes the DropInData limit, so it applies to this POST only.
  const std::int64_t dropAfter = std::exchange(dropInData_, -1);
  for (;;) {
    // If the connection ends mid-article, no reply is sent.
    if (!ReadLine(line)) return;
    if (line == ".") break;
    if (line.starts_with("..")) line.erase(0, 1);
    text += line;
    text += "\r\n";
    // Closes without a reply once the collected text reaches dropAfter bytes. With dropAfter 100,
    // this happens after the line that brings the size to 100 or more.
    if (dropAfter >= 0 && static_cast<std::int64_t>(text.size()) >= dropAfter) {
      Close(false);
      return;
    }
  }
  // A zero maxSize means no limit. The size is measured after dot-stuffing is undone.
  if (maxSize && text.size() > maxSize) {
    WriteLine("441 Article too large");
    return;
  }
  auto parsed = ParseArticleText(text, 0, NextPostSeed());
  auto newsgroups = HeaderValue(parsed->head, "Newsgroups");
  if (!newsgroups || parsed->from.empty() || parsed->subject.empty()) {
    WriteLine("441 Missing required header (From, Subject, Newsgroups)");
    return;
  }
  std::lock_guard lock(server.mutex_);
  // A duplicate is rejected before any group is changed.
  if (server.byMessageId_.count(parsed->messageId)) {
    WriteLine("441 435 Duplicate");
    return;
  }
  std::shared_ptr<const TServedArticle> first;
  std::string_view ng = *newsgroups;
  // Newsgroups is split on commas and each name trimmed. Unknown and synthetic groups are skipped.
  // Each remaining group gets its own copy numbered max(nextNumber, highest + 1): with nextNumber
  // 5 and highest 9 the copy gets 10 and nextNumber becomes 11. The server mutex keeps concurrent
  // posts from sharing a number.
  while (!ng.empty()) {
    std::size_t comma = ng.find(',');
    std::string name = Trim(ng.substr(0, comma));
    ng = comma == std::string_view::npos ? std::string_view() : ng.substr(comma + 1);
    auto g = server.FindGroup(name);
    if (!g || g->synthetic) continue;
    auto copy = std::make_shared<TServedArticle>(*parsed);
    copy->number =
        g->articles.empty() ? g->nextNumber : std::max(g->nextNumber, g->articles.rbegin()->first + 1);
    g->nextNumber = copy->number + 1;
    g->articles[copy->number] = copy;
    if (!first) first = copy;
  }
  if (!first) {
    WriteLine("441 No valid newsgroups");
    return;
  }
  // Only the first copy is indexed by message-id, and articlesPosted_ counts posts, not copies.
  server.byMessageId_[first->messageId] = first;
  ++server.articlesPosted_;
  WriteLine("240 Article received OK");
}

}  // namespace quillet
