// quillet-cli's group commands run as a process against the test server:
// subscribe, groups, grouplist, headers and unsubscribe, and the exit codes
// of a server that cannot be reached or refuses the account.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_news_server.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

struct TResult {
  int code = -1;
  std::string output;  // stdout and stderr together
};

class GroupsCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program is built beside the test binaries.
    cli_ = fs::canonical("/proc/self/exe").parent_path().parent_path() / "src" / "cli" / "quillet-cli";
    ASSERT_TRUE(fs::exists(cli_)) << cli_ << " is missing: build the quillet-cli target";
    const char* base = std::getenv("QUILLET_TEST_TMP");
    fs::path root = base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    std::string tmpl = (root / "cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ::setenv("QUILLET_HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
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
    TResult r;
    std::string command = cli_.string() + " " + args + " 2>&1";
    if (!input.empty()) command = "printf '%s\\n' '" + input + "' | " + command;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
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
