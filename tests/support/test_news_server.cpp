// The test news server: listener, content, fault rules and counters. The
// per-connection dialogue is in news_server_session.cpp.
#include "support/test_news_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "support/news_server_internal.h"

namespace quillet {

namespace {
// The line end that every stored head and body line carries.
constexpr std::string_view kCrLf = "\r\n";
}

// ---------------------------------------------------------------- helpers

std::string UpperAscii(std::string_view s) {
  // Only the letters a to z change; every other byte, non-ASCII included, passes through as it is.
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// The lengths must match first; each byte goes to std::tolower as unsigned char, so bytes above
// 127 are valid arguments.
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Strips spaces and tabs only; an all-blank string gives an empty result.
std::string Trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Splits off the first space-separated word.
std::pair<std::string, std::string> SplitWord(std::string_view s) {
  // E.g. "  GROUP  alt.test " gives {"GROUP", "alt.test"}; text with no blank inside gives the
  // whole trimmed text and an empty rest.
  std::string t = Trim(s);
  std::size_t sp = t.find_first_of(" \t");
  if (sp == std::string::npos) return {t, {}};
  return {t.substr(0, sp), Trim(std::string_view(t).substr(sp + 1))};
}

// Accepts only decimal digits that fill the whole text; empty text, a sign, trailing characters or
// a uint64 overflow all give false.
bool ParseNumber(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool IStartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

namespace {

// Matches one wildmat pattern. On a mismatch after a '*', it retries with that star swallowing one
// more text character. '?' matches any one character, '[...]' a class with ranges and a leading
// '^', and a backslash escapes the next character.
bool GlobMatch(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, starP = std::string_view::npos, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starT = ti;
      continue;
    }
    if (pi < p.size()) {
      bool ok = false;
      std::size_t next = pi + 1;
      if (p[pi] == '?') {
        ok = true;
      } else if (p[pi] == '[') {
        std::size_t j = pi + 1;
        bool negate = j < p.size() && p[j] == '^';
        if (negate) ++j;
        bool in = false;
        std::size_t first = j;
        // A ']' directly after '[' or '[^' is a member of the class, not its end.
        while (j < p.size() && (p[j] != ']' || j == first)) {
          // Reads a range such as a-z, unless the '-' is directly followed by the closing ']'.
          if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
            if (t[ti] >= p[j] && t[ti] <= p[j + 2]) in = true;
            j += 3;
          } else {
            if (t[ti] == p[j]) in = true;
            ++j;
          }
        }
        // A class with no closing ']' never matches.
        ok = (j < p.size()) && (in != negate);
        next = j + 1;
      } else if (p[pi] == '\\' && pi + 1 < p.size()) {
        ok = p[pi + 1] == t[ti];
        next = pi + 2;
      } else {
        ok = p[pi] == t[ti];
      }
      if (ok) {
        pi = next;
        ++ti;
        continue;
      }
    }
    // With no earlier star to fall back to, the mismatch is final.
    if (starP == std::string_view::npos) return false;
    pi = starP + 1;
    ti = ++starT;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

// Comma-separated patterns are tried left to right, and the last one that matches decides; a
// leading '!' turns a match into an exclusion. E.g. "alt.*,!alt.bin*" gives true for alt.test and
// false for alt.binaries.x. Text that no pattern matches gives false.
bool WildmatMatch(std::string_view pattern, std::string_view text) {
  bool result = false;
  std::size_t start = 0;
  // Using <= means a trailing comma still yields one empty pattern, which matches only empty text.
  while (start <= pattern.size()) {
    std::size_t comma = pattern.find(',', start);
    std::string_view one =
        pattern.substr(start, comma == std::string_view::npos ? pattern.npos : comma - start);
    bool negate = !one.empty() && one[0] == '!';
    if (negate) one.remove_prefix(1);
    if (GlobMatch(one, text)) result = !negate;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return result;
}

// Finds the first "Name:" line in a CR LF head, comparing the name case-insensitively; nullopt
// when no line has it.
std::optional<std::string> HeaderValue(std::string_view head, std::string_view name) {
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t end = head.find(kCrLf, pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    // Requiring ':' right after the name keeps "From" from matching a "From-Alias:" line.
    if (line.size() > name.size() && line[name.size()] == ':' && IStartsWith(line, name)) {
      std::string value(line.substr(name.size() + 1));
      // Unfold continuation lines.
      while (pos < head.size() && (head[pos] == ' ' || head[pos] == '\t')) {
        std::size_t e2 = head.find(kCrLf, pos);
        if (e2 == std::string_view::npos) e2 = head.size();
        value += ' ';
        value += head.substr(pos, e2 - pos);
        pos = e2 + 2;
      }
      // Leading blanks are dropped and tabs become spaces; a blank value gives an empty string,
      // not nullopt.
      std::size_t b = value.find_first_not_of(" \t");
      if (b == std::string::npos) return std::string();
      value.erase(0, b);
      for (char& c : value)
        if (c == '\t') c = ' ';
      return value;
    }
  }
  return std::nullopt;
}

// Doubles a leading '.' on every line, as NNTP multi-line data needs; the line ends are copied
// unchanged.
void AppendDotStuffed(std::string& out, std::string_view lines) {
  std::size_t pos = 0;
  while (pos < lines.size()) {
    if (lines[pos] == '.') out += '.';
    const void* nl = std::memchr(lines.data() + pos, '\n', lines.size() - pos);
    std::size_t end =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - lines.data()) + 1 : lines.size();
    out.append(lines.data() + pos, end - pos);
    pos = end;
  }
}

namespace {

// Appends `text` to `out` with every line ending in CR LF; returns the line count.
std::uint64_t AppendCrLfLines(std::string& out, std::string_view text) {
  // Every line gets CR LF, including a last line with no LF, but a trailing LF adds no empty line.
  // E.g. "a\nb" and "a\r\nb\n" both become "a\r\nb\r\n", counting 2 lines.
  std::uint64_t lines = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    std::size_t stop = end;
    if (stop > pos && text[stop - 1] == '\r') --stop;
    out.append(text.data() + pos, stop - pos);
    out += kCrLf;
    ++lines;
    pos = end + 1;
  }
  return lines;
}

}  // namespace

// Splits the text at its first empty line and stores head and body in CR LF form. Supplies a
// Message-ID from idSeed when there is none, and caches the common headers and the byte count. It
// then builds the dot-stuffed wire form ending in ".\r\n".
std::shared_ptr<TServedArticle> ParseArticleText(std::string_view text, std::uint64_t number,
                                                 const std::string& idSeed) {
  auto art = std::make_shared<TServedArticle>();
  art->number = number;
  // The head ends at the first empty line.
  std::size_t split = std::string_view::npos, bodyStart = text.size();
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) break;
    // An empty line may be a bare LF or CR LF.
    if (end == pos || (end == pos + 1 && text[pos] == '\r')) {
      split = pos;
      bodyStart = end + 1;
      break;
    }
    pos = end + 1;
  }
  // With no empty line, the whole text is the head and the body is empty.
  std::string_view headText = split == std::string_view::npos ? text : text.substr(0, split);
  std::string_view bodyText = bodyStart < text.size() ? text.substr(bodyStart) : std::string_view();
  AppendCrLfLines(art->head, headText);
  art->lines = AppendCrLfLines(art->body, bodyText);

  auto id = HeaderValue(art->head, "Message-ID");
  // A missing or blank Message-ID is replaced, and the added header line keeps the head in step
  // with messageId.
  if (!id || id->empty()) {
    art->messageId = "<" + idSeed + "@quillet.test>";
    art->head += "Message-ID: " + art->messageId + "\r\n";
  } else {
    art->messageId = *id;
  }
  art->subject = HeaderValue(art->head, "Subject").value_or("");
  art->from = HeaderValue(art->head, "From").value_or("");
  art->date = HeaderValue(art->head, "Date").value_or("");
  art->references = HeaderValue(art->head, "References").value_or("");
  // The 2 counts the blank CR LF line between head and body.
  art->bytes = art->head.size() + 2 + art->body.size();

  // The extra room covers the dots that stuffing may add and the closing line.
  art->wireArticle.reserve(art->bytes + art->bytes / 64 + 8);
  AppendDotStuffed(art->wireArticle, art->head);
  art->wireArticle += kCrLf;
  // Where the body starts inside wireArticle, past the head and the blank line.
  art->wireBodyOffset = art->wireArticle.size();
  AppendDotStuffed(art->wireArticle, art->body);
  art->wireArticle += ".\r\n";
  return art;
}

// Makes the tab-separated overview line for an article of a synthetic group: subject, author,
// date, Message-ID, empty References, bytes and lines. E.g. number 45 gives file 2, part 6 of 20,
// and the third author.
std::string DefaultSyntheticOverview(std::uint64_t number, const std::string& group) {
  // Twenty parts per file, five authors: enough shape for multi-part assembly.
  static constexpr const char* kAuthors[] = {"poster one <one@example.com>", "Poster Two <two@example.com>",
                                             "three@example.com (Poster Three)", "four <four@example.com>",
                                             "Five <five@example.net>"};
  std::uint64_t file = number / 20, part = number % 20 + 1;
  std::string r =
      "\"synthetic" + std::to_string(file) + ".bin\" yEnc (" + std::to_string(part) + "/20) 15360000 bytes";
  r += '\t';
  r += kAuthors[file % 5];
  r += "\tWed, 12 Dec 2012 12:20:12 +0000\t<syn." + std::to_string(number) + "." + group +
       "@quillet.test>\t\t";
  r += "788000\t6100";
  return r;
}

// ---------------------------------------------------------------- groups

TTestNewsServer::TRange TTestNewsServer::TGroup::Range() const {
  // A synthetic group reports its set count, or high-low+1 when that count is zero, or 0 when high
  // is below low; e.g. low 1 and high 1000 give 1000.
  if (synthetic) {
    std::uint64_t count =
        synth.count ? synth.count : (synth.high >= synth.low ? synth.high - synth.low + 1 : 0);
    return {count, synth.low, synth.high};
  }
  // An empty real group reports count 0, with high one below low, at nextNumber.
  if (articles.empty()) return {0, nextNumber, nextNumber - 1};
  return {articles.size(), articles.begin()->first, articles.rbegin()->first};
}

// ---------------------------------------------------------------- server

TTestNewsServer::TTestNewsServer() = default;

TTestNewsServer::~TTestNewsServer() {
  Stop();
}

// Returns true at once when already listening. Port 0 lets the system pick a free port, which
// getsockname reads back into port_.
bool TTestNewsServer::Start(std::uint16_t port, const std::string& bindAddress) {
  if (listenFd_ >= 0) return true;
  bindAddress_ = bindAddress;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    lastError_ = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, bindAddress.c_str(), &addr.sin_addr) != 1) {
    lastError_ = "bad bind address " + bindAddress;
    ::close(fd);
    return false;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    lastError_ = std::string("bind/listen: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The wake pipe lets Stop end the accept loop's poll at once instead of after its timeout.
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
    lastError_ = std::string("pipe: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  stopping_ = false;
  // listenFd_ and stopping_ are set before the thread starts, since AcceptLoop reads both.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

int TTestNewsServer::Held() const {
  std::lock_guard lock(holdMutex_);
  return held_;
}

// Each call adds one to releases_ under holdMutex_ and wakes every thread waiting on holdCv_.
void TTestNewsServer::ReleaseHeld() {
  {
    std::lock_guard lock(holdMutex_);
    ++releases_;
  }
  holdCv_.notify_all();
}

// The order matters. It flags stopping_ and wakes held waiters, then wakes and joins the accept
// loop so no new session appears. It shuts every session down and joins them all before closing
// the descriptors. A second call returns at once.
void TTestNewsServer::Stop() {
  if (listenFd_ < 0) return;
  {
    std::lock_guard lock(holdMutex_);
    stopping_ = true;
  }
  holdCv_.notify_all();
  char c = 'x';
  // The result is ignored, since one byte is only there to make poll return.
  [[maybe_unused]] auto w = ::write(wakePipe_[1], &c, 1);
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard lock(sessionsMutex_);
    for (auto& s : sessions_) s->Shutdown();
  }
  ReapFinished(true);
  ::close(listenFd_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
  listenFd_ = -1;
  wakePipe_[0] = wakePipe_[1] = -1;
}

void TTestNewsServer::AcceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    // Waits up to one second on the listener and the wake pipe; each pass also reaps sessions that
    // have finished.
    int n = ::poll(fds, 2, 1000);
    if (stopping_) break;
    ReapFinished(false);
    if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Connections are numbered from 1 in accept order, and the session receives that number.
    int number = ++connectionsAccepted_;
    ++openConnections_;
    auto session = std::make_unique<TSession>(*this, fd, number);
    TSession* raw = session.get();
    // The thread starts while sessionsMutex_ is held, so the session is already in sessions_
    // before it can run.
    std::lock_guard lock(sessionsMutex_);
    sessions_.push_back(std::move(session));
    raw->thread = std::thread([raw] { raw->Run(); });
  }
}

// Finished sessions, or all of them when `all` is set, move out under the lock and are joined
// after it is released, so other threads can take sessionsMutex_ while a join waits.
void TTestNewsServer::ReapFinished(bool all) {
  std::vector<std::unique_ptr<TSession>> finished;
  {
    std::lock_guard lock(sessionsMutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : finished)
    if (s->thread.joinable()) s->thread.join();
}

void TTestNewsServer::SetGreeting(std::string line) {
  std::lock_guard lock(mutex_);
  greeting_ = std::move(line);
}

void TTestNewsServer::SetAccount(std::string user, std::string password, bool authRequired) {
  std::lock_guard lock(mutex_);
  user_ = std::move(user);
  password_ = std::move(password);
  authRequired_ = authRequired;
}

void TTestNewsServer::SetAuthRequiredFor(std::vector<std::string> commands) {
  for (auto& c : commands) c = UpperAscii(c);
  std::lock_guard lock(mutex_);
  authRequiredFor_ = std::move(commands);
}

void TTestNewsServer::SetUserOnlyLogin(bool on) {
  std::lock_guard lock(mutex_);
  userOnlyLogin_ = on;
}

void TTestNewsServer::SetGroupNeededForMessageId(bool on) {
  std::lock_guard lock(mutex_);
  groupForMessageId_ = on;
}

void TTestNewsServer::SetPostingAllowed(bool allowed) {
  std::lock_guard lock(mutex_);
  postingAllowed_ = allowed;
}

void TTestNewsServer::SetMaxArticleSize(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  maxArticleSize_ = bytes;
}

// A group that already exists is left unchanged, description included.
void TTestNewsServer::AddGroup(const std::string& name, std::string description) {
  std::lock_guard lock(mutex_);
  auto& g = groups_[name];
  if (!g) {
    g = std::make_shared<TGroup>();
    g->name = name;
    g->description = std::move(description);
  }
}

// Creates the group if missing. Returns the number used, or 0 when the group is synthetic, the
// number is taken or the Message-ID already exists. Number 0 means the next free one.
std::uint64_t TTestNewsServer::AddArticle(const std::string& group, std::string_view text,
                                          std::uint64_t number) {
  std::lock_guard lock(mutex_);
  auto& g = groups_[group];
  if (!g) {
    g = std::make_shared<TGroup>();
    g->name = group;
  }
  if (g->synthetic) return 0;
  // The next number follows both nextNumber and the highest stored number; e.g. nextNumber 1 with
  // highest 7 gives 8.
  if (number == 0)
    number = g->articles.empty() ? g->nextNumber : std::max(g->nextNumber, g->articles.rbegin()->first + 1);
  if (g->articles.count(number)) return 0;
  auto art = ParseArticleText(text, number, "added." + std::to_string(number) + "." + group);
  if (byMessageId_.count(art->messageId)) return 0;
  byMessageId_[art->messageId] = art;
  g->articles[number] = art;
  // An explicit number beyond the end moves nextNumber past it.
  g->nextNumber = std::max(g->nextNumber, number + 1);
  return number;
}

// Replaces any group of the same name, including a real one with its articles.
void TTestNewsServer::AddSyntheticGroup(TSyntheticGroup group) {
  std::lock_guard lock(mutex_);
  auto g = std::make_shared<TGroup>();
  g->name = group.name;
  g->synthetic = true;
  g->synth = std::move(group);
  groups_[g->name] = g;
}

// Builds CR LF article text with a fixed date; an empty messageId leaves the header out, so
// ParseArticleText supplies one later.
std::string TTestNewsServer::MakeArticleText(const std::string& group, const std::string& subject,
                                             const std::string& from, const std::string& messageId,
                                             std::string_view body,
                                             const std::vector<std::string>& extraHeaders) {
  std::string t;
  t.reserve(body.size() + 512);
  t += "From: " + from + "\r\n";
  t += "Newsgroups: " + group + "\r\n";
  t += "Subject: " + subject + "\r\n";
  t += "Date: Wed, 12 Dec 2012 12:20:12 +0000\r\n";
  if (!messageId.empty()) t += "Message-ID: " + messageId + "\r\n";
  for (const auto& h : extraHeaders) t += h + "\r\n";
  t += "\r\n";
  t += body;
  return t;
}

std::shared_ptr<const TServedArticle> TTestNewsServer::FindArticle(std::string_view messageId) const {
  std::string id(messageId);
  // A bare id gets angle brackets, so "abc@x" and "<abc@x>" find the same article.
  if (!id.starts_with("<")) id = "<" + id + ">";
  std::lock_guard lock(mutex_);
  auto it = byMessageId_.find(id);
  return it == byMessageId_.end() ? nullptr : it->second;
}

// Looks only at stored articles; synthetic groups hold none, so for them this gives null.
std::shared_ptr<const TServedArticle> TTestNewsServer::FindArticle(const std::string& group,
                                                                   std::uint64_t number) const {
  std::lock_guard lock(mutex_);
  auto g = groups_.find(group);
  if (g == groups_.end()) return nullptr;
  auto it = g->second->articles.find(number);
  return it == g->second->articles.end() ? nullptr : it->second;
}

std::optional<TTestNewsServer::TRange> TTestNewsServer::GroupRange(const std::string& group) const {
  std::lock_guard lock(mutex_);
  auto g = groups_.find(group);
  if (g == groups_.end()) return std::nullopt;
  return g->second->Range();
}

// Takes no lock, so the caller must hold mutex_.
std::shared_ptr<TTestNewsServer::TGroup> TTestNewsServer::FindGroup(const std::string& name) const {
  auto it = groups_.find(name);
  return it == groups_.end() ? nullptr : it->second;
}

void TTestNewsServer::AddFault(TFaultRule rule) {
  std::lock_guard lock(mutex_);
  // Each rule starts with zero matches and zero firings.
  rules_.push_back({std::move(rule), 0, 0});
}

void TTestNewsServer::ClearFaults() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

// Rules are checked in order, and the first one that fires is returned. A rule's match count rises
// on every command it fits, even when occurrence or times then skip it. occurrence 3 fires only on
// the third fitting command, and a negative times means no cap on firings.
std::optional<TFaultRule> TTestNewsServer::MatchFault(int connection, std::string_view word,
                                                      std::string_view line) {
  std::lock_guard lock(mutex_);
  for (auto& st : rules_) {
    const TFaultRule& r = st.rule;
    // "*" stands for every command, not for the greeting.
    if (r.command == "*" ? word == "GREETING" : !IEquals(r.command, word)) continue;
    if (r.connection != 0 && r.connection != connection) continue;
    if (!r.contains.empty()) {
      // contains is found anywhere in the line, case-insensitively.
      std::string l = UpperAscii(line), c = UpperAscii(r.contains);
      if (l.find(c) == std::string::npos) continue;
    }
    ++st.matches;
    if (r.occurrence != 0 && st.matches != r.occurrence) continue;
    if (r.times >= 0 && st.fired >= r.times) continue;
    ++st.fired;
    return r;
  }
  return std::nullopt;
}

void TTestNewsServer::Record(int connection, std::string_view line) {
  std::string text(line);
  // Password lines are masked before they are logged.
  if (IStartsWith(text, "AUTHINFO PASS")) text = "AUTHINFO PASS ****";
  std::lock_guard lock(mutex_);
  log_.push_back({connection, std::move(text)});
}

std::vector<TCommandRecord> TTestNewsServer::Commands() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> TTestNewsServer::CommandLines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> r;
  r.reserve(log_.size());
  for (const auto& c : log_) r.push_back(c.line);
  return r;
}

int TTestNewsServer::CountCommands(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(
      log_.begin(), log_.end(), [&](const TCommandRecord& c) { return IStartsWith(c.line, prefix); }));
}

void TTestNewsServer::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

// Polls pred every 5 ms without taking any lock, and tests pred before the deadline each time, so
// even a zero timeout evaluates it once.
bool TTestNewsServer::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quillet
