// Pieces of the test news server shared by its two source files: the group
// record, the per-connection session, and small text helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "support/test_news_server.h"

namespace quillet {

struct TTestNewsServer::TGroup {
  std::string name;
  std::string description;
  bool synthetic = false;
  TSyntheticGroup synth;  // when synthetic
  std::map<std::uint64_t, std::shared_ptr<const TServedArticle>> articles;
  std::uint64_t nextNumber = 1;

  TRange Range() const;
};

struct TTestNewsServer::TSession {
  TSession(TTestNewsServer& server, int fd, int number) : server(server), fd(fd), number(number) {}
  ~TSession();

  void Run();
  // Shuts the socket down (wakes a blocked read); safe from any thread.
  void Shutdown();

  TTestNewsServer& server;
  std::mutex fdMutex;
  int fd;
  const int number;
  std::thread thread;
  std::atomic<bool> done{false};

 private:
  bool ReadLine(std::string& line);
  void Write(std::string_view data);
  void WriteLine(std::string_view line);
  void Flush();
  void SendRaw(const char* data, std::size_t len, bool more);
  void Close(bool reset);
  void StallUntilClosed();
  bool SleepInterruptibly(std::chrono::milliseconds delay);
  // Applies a fault that fired; returns true when the command still gets its
  // normal answer afterwards.
  bool ApplyFault(const TFaultRule& rule);

  void Handle(const std::string& word, const std::string& args);
  bool NeedsAuth(const std::string& word) const;
  void DoAuthinfo(const std::string& args);
  void DoGroup(const std::string& args);
  void DoList(const std::string& args);
  void DoOver(const std::string& args);
  void DoHeaderSearch(const std::string& word, const std::string& args);
  void DoArticle(const std::string& word, const std::string& args);
  void DoPost();
  // The article a command argument names (number, <message-id> or current);
  // writes the error reply itself and returns null when there is none.
  std::shared_ptr<const TServedArticle> Resolve(const std::string& arg, std::uint64_t& numberOut, bool& byId);
  bool ParseRange(const std::string& arg, std::uint64_t& a, std::uint64_t& b);

  std::string in_;
  std::size_t inPos_ = 0;
  std::string out_;
  std::int64_t budget_ = -1;  // bytes left before a truncation fault closes
  bool dead_ = false;         // connection closed by us or the peer
  std::int64_t dropInData_ = -1;  // DropInData: article bytes to take before closing
  std::string group_;
  std::uint64_t current_ = 0;
  bool authenticated_ = false;
  bool userGiven_ = false;
  std::string user_;
};

// Text helpers.
std::string UpperAscii(std::string_view s);
bool IEquals(std::string_view a, std::string_view b);
bool IStartsWith(std::string_view s, std::string_view prefix);
std::string Trim(std::string_view s);
// Splits off the first space-separated word: {word, rest trimmed}.
std::pair<std::string, std::string> SplitWord(std::string_view s);
// A whole decimal number, nothing else.
bool ParseNumber(std::string_view s, std::uint64_t& out);
// NNTP wildmat: comma-separated patterns with * ? [set], "!" negates; the last
// pattern that matches decides.
bool WildmatMatch(std::string_view pattern, std::string_view text);
// Value of a header in a CR LF header block (case-insensitive name, unfolded).
std::optional<std::string> HeaderValue(std::string_view head, std::string_view name);
// Parses article text (LF or CR LF, not dot-stuffed) into a served article.
// Adds a Message-ID header when missing (made from `idSeed`).
std::shared_ptr<TServedArticle> ParseArticleText(std::string_view text, std::uint64_t number,
                                                 const std::string& idSeed);
// Dot-stuffs `lines` (CR LF lines) onto `out`.
void AppendDotStuffed(std::string& out, std::string_view lines);
// The default overview fields of synthetic article `number`.
std::string DefaultSyntheticOverview(std::uint64_t number, const std::string& group);

}  // namespace quillet
