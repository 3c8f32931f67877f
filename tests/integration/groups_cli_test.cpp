// quillet-cli's group commands run as a process against the test server:
// subscribe, groups, grouplist, headers and unsubscribe, and the exit codes
// of a server that cannot be reached or refuses the account.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_sandbox.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

using TResult = test::TShellResult;  // stdout and stderr together

class GroupsCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = test::BuiltCliPath();
    ASSERT_TRUE(fs::exists(cli_)) << cli_ << " is missing: build the quillet-cli target";
    dir_ = test::MakeCliSandbox("cli");
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(server_.Start()) << server_.LastError();
    TSyntheticGroup g;
    g.name = "alt.binaries.quillet.synthetic";
    g.low = 100;
    g.high = 2599;
    server_.AddSyntheticGroup(g);
    server_.AddGroup("comp.lang.quillet");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // input: a line given on standard input (no quotes in it).
  TResult Run(const std::string& args, const std::string& input = "") {
    // A command that hangs ends after two minutes with 124 instead of
    // holding the whole test run.
    std::string command = "timeout 120 " + cli_.string() + " " + args + " 2>&1";
    if (!input.empty()) command = "printf '%s\\n' '" + input + "' | " + command;
    return test::RunShell(command);
  }
  void UseServer(uint16_t port) {
    ASSERT_EQ(Run("config set hostname 127.0.0.1:" + std::to_string(port)).code, 0);
  }
  static bool Has(const TResult& r, const std::string& text) {
    return r.output.find(text) != std::string::npos;
  }

  fs::path cli_;
  fs::path dir_;
  TTestNewsServer server_;
};

TEST_F(GroupsCliTest, SubscribeFetchHeadersAndUnsubscribe) {
  UseServer(server_.Port());
  TResult r = Run("subscribe Alt.Binaries.Quillet.Synthetic comp.lang.quillet 'two words'");
  EXPECT_EQ(r.code, 1) << r.output;  // the bad name
  EXPECT_TRUE(Has(r, "Subscribed to alt.binaries.quillet.synthetic (id 0)")) << r.output;
  EXPECT_TRUE(Has(r, "Subscribed to comp.lang.quillet (id 1)")) << r.output;
  EXPECT_TRUE(Has(r, "\"two words\" is not a valid newsgroup name")) << r.output;
  EXPECT_EQ(Run("subscribe comp.lang.quillet").code, 0);

  r = Run("grouplist --refresh --filter binary");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(Has(r, "alt.binaries.quillet.synthetic  (subscribed)")) << r.output;
  EXPECT_FALSE(Has(r, "comp.lang.quillet\n")) << r.output;
  EXPECT_TRUE(fs::exists(dir_ / "home" / "newsrc.txt"));
  r = Run("grouplist lang");  // from the saved list
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(Has(r, "comp.lang.quillet  (subscribed)")) << r.output;

  r = Run("headers");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(Has(r, "alt.binaries.quillet.synthetic: articles 100-2599, 2500 new parts")) << r.output;
  EXPECT_TRUE(Has(r, "2 groups updated, 2500 new parts")) << r.output;
  EXPECT_TRUE(fs::exists(dir_ / "home" / "groups" / "0.hdr"));

  r = Run("groups");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(Has(r, "alt.binaries.quillet.synthetic")) << r.output;
  EXPECT_TRUE(Has(r, "2500")) << r.output;

  // A second run finds nothing new and asks for no overview.
  server_.ClearLog();
  r = Run("headers");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(Has(r, "0 new parts")) << r.output;
  EXPECT_EQ(server_.CountCommands("xover"), 0);

  r = Run("unsubscribe alt.binaries.quillet.synthetic not.subscribed");
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_TRUE(Has(r, "not subscribed to not.subscribed")) << r.output;
  EXPECT_FALSE(fs::exists(dir_ / "home" / "groups" / "0.hdr"));
  r = Run("groups");
  EXPECT_FALSE(Has(r, "alt.binaries.quillet.synthetic")) << r.output;
}

// A misbehaving server: GROUP replies no real group gives, reply codes of
// the wrong shape, overview lines outside the chunk asked for. Each time
// `headers` must end, keep what was stored (or do what the standard's empty
// group asks for), name the cause of an error, and `groups` must still work.
TEST_F(GroupsCliTest, AHostileServerNeitherHangsTheUpdateNorCostsStoredHeaders) {
  const std::string kGroup = "alt.binaries.quillet.synthetic";
  struct TRow {
    int64_t first = 0, last = 0, parts = -1, files = -1;  // -1 files: any
    bool operator==(const TRow&) const = default;
  };
  auto groupRow = [&] {
    const TResult r = Run("groups");
    EXPECT_EQ(r.code, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string name, status;
      TRow row;
      if (fields >> name >> status >> row.first >> row.last >> row.parts >> row.files && name == kGroup)
        return row;
    }
    ADD_FAILURE() << "no row for the group in\n" << r.output;
    return TRow{};
  };
  auto normalGroup = [&](uint64_t high = 2599, uint64_t overrun = 0) {
    TSyntheticGroup g;
    g.name = kGroup;
    g.low = 100;
    g.high = high;
    g.overviewOverrun = overrun;
    server_.AddSyntheticGroup(g);
  };
  auto groupReply = [&](const std::string& reply) {
    return std::vector<TFaultRule>{{.command = "GROUP", .reply = reply}};
  };
  struct Case {
    const char* what;
    std::vector<TFaultRule> faults;
    uint64_t high = 2599, overrun = 0;  // what the server announces and sends
    int exitCode = 1;
    const char* cause = nullptr;  // named in the output of a failed update
    std::optional<TRow> after{};  // the stored state afterwards; unset: as before
    bool rangeFails = true;       // a cause is the range task's
  };
  const std::vector<Case> cases = {
      {"absurd high mark", groupReply("211 5 1 9223372036854775807 " + kGroup), 2599, 0, 1,
       "group range too large: 211 5 1 9223372036854775807"},
      {"high mark past 64 bits", groupReply("211 5 1 99999999999999999999 " + kGroup), 2599, 0, 1,
       "unreadable group range: 211 5 1 99999999999999999999"},
      {"count with low above high", groupReply("211 5 500 100 " + kGroup), 2599, 0, 1,
       "group count contradicts its range: 211 5 500 100"},
      {"count larger than the range", groupReply("211 900 100 200 " + kGroup), 2599, 0, 1,
       "group count contradicts its range: 211 900 100 200"},
      {"negative reply code", groupReply("-1 " + kGroup), 2599, 0, 1, "malformed reply: -1 "},
      {"reply code of 20 digits", groupReply("99999999999999999999 " + kGroup), 2599, 0, 1,
       "malformed reply: 99999999999999999999"},
      {"reply code that wraps to 200", groupReply("4294967496 " + kGroup), 2599, 0, 1,
       "malformed reply: 4294967496"},
      {"reply code glued to its text", groupReply("211x 5 100 2599 " + kGroup), 2599, 0, 1,
       "malformed reply: 211x"},
      // Valid replies: the update runs and ends.
      {"overview lines outside the chunk", {}, 2600, 3, 0, nullptr, TRow{100, 2600, 2501, -1}},
      // A range up there holds none of the stored articles; the chunk of it
      // fails because the scripted GROUP selected nothing on the server.
      {"range at the top of 64 bits", groupReply("211 5 9223372036854770000 9223372036854775807 " + kGroup),
       2599, 0, 1, "failed to retrieve headers (error_doxover (-12): 412",
       TRow{9223372036854770000, INT64_MAX, 0, 0}, false},
      {"empty group 0 0 0", groupReply("211 0 0 0 " + kGroup), 2599, 0, 0, nullptr, TRow{0, 0, 0, 0}},
      {"empty group, high one below low", groupReply("211 0 2600 2599 " + kGroup), 2599, 0, 0, nullptr,
       TRow{2600, 2599, 0, 0}},
  };
  UseServer(server_.Port());
  ASSERT_EQ(Run("subscribe " + kGroup).code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The store as a normal update leaves it.
    server_.ClearFaults();
    normalGroup();
    TResult r = Run("headers");
    ASSERT_EQ(r.code, 0) << r.output;
    const TRow before = groupRow();
    ASSERT_EQ(before, (TRow{100, 2599, 2500, 125}));  // 20 parts a file

    for (const TFaultRule& f : c.faults) server_.AddFault(f);
    normalGroup(c.high, c.overrun);
    r = Run("headers --verbose");
    EXPECT_NE(r.code, 124) << "the update did not end\n" << r.output;
    EXPECT_EQ(r.code, c.exitCode) << r.output;
    if (c.cause) {
      EXPECT_TRUE(Has(r, c.cause)) << r.output;
      EXPECT_EQ(Has(r, "Error: Failed to get group range"), c.rangeFails) << r.output;
    }
    EXPECT_FALSE(Has(r, "-2500 new parts")) << r.output;
    server_.ClearFaults();
    const TRow after = groupRow();
    TRow expected = c.after.value_or(before);
    if (expected.files < 0) expected.files = after.files;  // not fixed by the case
    EXPECT_EQ(after, expected);
  }
}

TEST_F(GroupsCliTest, EscapeSequencesFromTheServerArriveEscaped) {
  // An escape sequence in a server's text could rewrite the user's terminal:
  // a group name in the LIST reply, a reply line, the connection test's log.
  const std::string kClear = "\x1b[2J\x1b]0;owned\x07";
  const std::string kShown = "\\x1b[2J\\x1b]0;owned\\x07";
  server_.AddGroup("alt.evil" + kClear);
  UseServer(server_.Port());
  ASSERT_EQ(Run("subscribe alt.binaries.quillet.synthetic").code, 0);
  server_.AddFault({.command = "GROUP", .reply = "411 no such group " + kClear});
  const std::vector<std::pair<std::string, int>> runs = {
      {"grouplist --refresh", 0}, {"headers", 1}, {"headers --verbose", 1}, {"test", 0}};
  for (const auto& [command, code] : runs) {
    SCOPED_TRACE(command);
    const TResult r = Run(command);
    EXPECT_EQ(r.code, code) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
    EXPECT_EQ(r.output.find('\x07'), std::string::npos);
    EXPECT_TRUE(Has(r, command == "test" ? "Recv: 200" : kShown)) << r.output;
  }
  server_.ClearFaults();
  server_.SetGreeting("200 welcome " + kClear);
  const TResult r = Run("test");
  EXPECT_TRUE(Has(r, "Recv: 200 welcome " + kShown)) << r.output;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
}

TEST_F(GroupsCliTest, ConnectionAndAccountFailuresExitWithThree) {
  ASSERT_EQ(Run("subscribe alt.binaries.quillet.synthetic").code, 0);
  ASSERT_EQ(Run("config set connectretrycount 0").code, 0);
  // Nothing listens on the port of a server that was stopped.
  TTestNewsServer gone;
  ASSERT_TRUE(gone.Start());
  const uint16_t port = gone.Port();
  gone.Stop();
  UseServer(port);
  TResult r = Run("headers");
  EXPECT_EQ(r.code, 3) << r.output;
  EXPECT_TRUE(Has(r, "Error: could not connect to 127.0.0.1:" + std::to_string(port))) << r.output;
  r = Run("grouplist --refresh");
  EXPECT_EQ(r.code, 3) << r.output;

  // A refused account.
  server_.SetAccount("reader", "right", /*authRequired=*/true);
  UseServer(server_.Port());
  ASSERT_EQ(Run("config set username reader").code, 0);
  ASSERT_EQ(Run("config set password -", "wrong").code, 0);
  r = Run("headers");
  EXPECT_EQ(r.code, 3) << r.output;
  EXPECT_TRUE(Has(r, "error_authentication")) << r.output;
  EXPECT_FALSE(Has(r, "wrong")) << r.output;  // the password is never shown
}

TEST_F(GroupsCliTest, UsageErrorsAndNoServer) {
  EXPECT_EQ(Run("subscribe").code, 2);
  EXPECT_EQ(Run("grouplist --filter nonsense").code, 2);
  EXPECT_EQ(Run("headers --bogus").code, 2);
  ASSERT_EQ(Run("subscribe a.group").code, 0);
  const TResult r = Run("headers");
  EXPECT_EQ(r.code, 2) << r.output;
  EXPECT_TRUE(Has(r, "no news server configured")) << r.output;
}

}  // namespace
}  // namespace quillet
