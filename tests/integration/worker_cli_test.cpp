// "quillet-cli test", run as a process against the test server and INN 2: the
// task's log lines as they come, then the status line, and the exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "common/configuration.h"
#include "support/cli_sandbox.h"
#include "support/inn_env.h"
#include "support/test_news_server.h"
#include "worker_harness.h"

namespace quillet {
namespace {

// The output lines of one CLI run, with stderr merged into stdout, and the process's exit status,
// which stays -1 if it is never set.
struct CliResult {
  int exitCode = -1;
  std::vector<std::string> lines;
};

// Splits the output on '\n' only. "x\ny\n" gives {"x", "y"}: after the last newline pos equals the
// size, so no empty line is added. Any '\r' stays in its line.
CliResult RunCli(const std::string& args) {
  CliResult r;
  const test::TShellResult run = test::RunShell(test::BuiltCliPath().string() + " " + args + " 2>&1");
  const std::string& out = run.output;
  r.exitCode = run.code;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t end = out.find('\n', pos);
    r.lines.push_back(out.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? out.size() : end + 1;
  }
  return r;
}

bool HasLineStarting(const CliResult& r, const std::string& prefix) {
  for (const auto& l : r.lines) {
    // rfind with a start position of 0 can only match at the beginning, so this is a starts-with
    // test.
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Stores the account in the settings of the harness's temporary folders.
void Configure(TSettingsStore& store, const std::string& host, int useSsl, const std::string& caFile) {
  // Saving writes the account to the harness's settings folder, which the separate CLI process
  // finds through the environment the harness sets.
  auto cfg = CreateConfiguration(store, {});
  ASSERT_TRUE(cfg);
  cfg->hostname = host;
  cfg->useSsl = useSsl;
  cfg->tlsCaFile = caFile;
  ASSERT_TRUE(cfg->Save());
}

class WorkerCliTest : public ::testing::Test {
 protected:
  // The tests run the built CLI binary, so they fail at once if it is missing.
  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(test::BuiltCliPath())) << test::BuiltCliPath(); }
  test::WorkerHarness h_;  // sets QUILLET_HOME and XDG_CONFIG_HOME to its own folders
};

TEST_F(WorkerCliTest, PrintsTheTaskLogThenTheStatusLine) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  Configure(h_.Settings(), "127.0.0.1:" + std::to_string(server.Port()), 0, "");
  const CliResult ok = RunCli("test");
  EXPECT_EQ(ok.exitCode, 0);
  ASSERT_GE(ok.lines.size(), 3u);
  // The log comes first and in order: the task's acceptance line first, and the status line last,
  // after "finished task".
  EXPECT_EQ(ok.lines.front(), "accepted task op=0");
  EXPECT_TRUE(HasLineStarting(ok, "Recv: 200 quillet test server ready"));
  EXPECT_EQ(ok.lines[ok.lines.size() - 2], "finished task");
  EXPECT_EQ(ok.lines.back(), "success (2): ");

  // With no connection given, the rule applies to every connection, so the CLI sees the refusal
  // and reports it as its last line with exit code 1.
  server.AddFault({.command = "GREETING", .reply = "400 not today"});
  const CliResult refused = RunCli("test");
  EXPECT_EQ(refused.exitCode, 1);
  ASSERT_FALSE(refused.lines.empty());
  EXPECT_EQ(refused.lines.back(), "error_connect (-4): 400 not today");

  // An extra argument after "test" is a usage error and gives exit code 2.
  EXPECT_EQ(RunCli("test extra").exitCode, 2);
}

TEST_F(WorkerCliTest, ShowsTheTlsDetailsAndRefusesAnUntrustedServer) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  struct Case {
    bool trustCa;
    int exitCode;
    const char* last;
  };
  constexpr std::array cases = {
      Case{true, 0, "success (2): "},
      Case{false, 1, "error_connect (-4): certificate verify failed: "},
  };
  for (const auto& [trustCa, exitCode, last] : cases) {
    // An empty CA file leaves the server's certificate untrusted, so verification must fail. The
    // host is given as "localhost" rather than an IP address.
    Configure(h_.Settings(), "localhost:" + std::to_string(inn.tlsPort), 1, trustCa ? inn.caFile : "");
    const CliResult r = RunCli("test");
    EXPECT_EQ(r.exitCode, exitCode) << trustCa;
    ASSERT_FALSE(r.lines.empty());
    // Only the start of the line is compared, because the error text after the prefix varies.
    EXPECT_EQ(r.lines.back().rfind(last, 0), 0u) << r.lines.back();
    if (trustCa) {
      EXPECT_TRUE(HasLineStarting(r, "Connection is encrypted/secure"));
      EXPECT_TRUE(HasLineStarting(r, "    SSL version: TLSv1."));
      EXPECT_TRUE(HasLineStarting(r, "    SSL subject: "));
      EXPECT_TRUE(HasLineStarting(r, "    SSL issuer: "));
    }
  }
}

}  // namespace
}  // namespace quillet
