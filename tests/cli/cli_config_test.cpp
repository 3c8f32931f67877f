/*
 * Runs quillet-cli's config and server commands as a separate process in a fresh sandbox, then
 * checks what it prints, its exit code and what it left in the settings store. Exit code 0 means
 * accepted, 1 means a value was refused or an action failed, and 2 means a usage error. The store
 * is read back by opening a new TSettingsStore on the sandbox's config folder, so each check sees
 * what the process wrote to disk. The server test also runs a local test news server so that a
 * connection test can succeed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "common/configuration.h"
#include "platform/settings_store.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

using test::RunCli;

class CliConfigTest : public ::testing::Test {
 protected:
  test::TSandbox sandbox;
  // input becomes the process's standard input; the password commands read their value from there.
  test::TCliResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunCli(sandbox.Dir(), args, input);
  }
  // A new store is opened on every call, so it reads the file as the last process left it; with v
  // null it only says whether the value exists.
  bool Stored(const std::string& key, const std::string& name, TSettingsValue* v = nullptr) {
    return TSettingsStore(sandbox.ConfigDir()).GetValue(key, name, v);
  }
};

TEST_F(CliConfigTest, ShowsWhereThingsLiveAndEverySetting) {
  auto r = Run({"config"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Settings store:   " + sandbox.ConfigDir() + "/qlt.reg"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Program folder:   " + sandbox.Home() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Header files:     " + sandbox.Home() + "/groups\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Password store:   settings file\n"), std::string::npos) << r.out;
  // Every key from StoredSettings must appear as an indented line, so a setting that config
  // forgets to print fails here.
  for (const auto& s : TConfiguration::StoredSettings())
    EXPECT_NE(r.out.find("\n  " + std::string(s.key) + " "), std::string::npos) << s.key;
  EXPECT_NE(r.out.find("\n  numthreads                  3\n"), std::string::npos) << r.out;
  // The first run stored the defaults.
  EXPECT_TRUE(Stored("qlt", "numthreads"));
}

TEST_F(CliConfigTest, SetChecksTypeAndRange) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  // Accepted values are echoed as "name = value" with the canonical name and value (NUMTHREADS to
  // numthreads, postprocess to postProcess, yEnc to yenc); refused ones give the reason with code
  // 1; a bad command shape gives code 2.
  const std::vector<Case> cases = {
      // A port that is neither a number from 1 to 65535 nor a service name is refused with the reason.
      {{"config", "set", "hostname", "127.0.0.1:99999"}, 1, "hostname: the port \"99999\" is neither a number"},
      {{"config", "set", "hostname", "127.0.0.1:abc"}, 1, "hostname: the port \"abc\" is neither a number"},
      {{"config", "set", "hostname", "news.example.net:nntps"}, 0, "hostname = news.example.net:nntps\n"},
      {{"config", "set", "hostname", "news.example.net:563"}, 0, "hostname = news.example.net:563\n"},
      {{"config", "set", "NUMTHREADS", "4"}, 0, "numthreads = 4\n"},
      {{"config", "set", "numthreads", "11"}, 1, "numthreads must be a whole number from 1 to 10"},
      {{"config", "set", "usessl", "yes"}, 1, "usessl must be 0 or 1"},
      {{"config", "set", "skin", "-1"}, 0, "skin = -1\n"},
      {{"config", "set", "postEncoding", "yEnc"}, 0, "postEncoding = yenc\n"},
      {{"config", "set", "postEncoding", "mime"}, 1, "postEncoding must be uu or yenc"},
      {{"config", "set", "postprocess", "0"}, 0, "postProcess = 0\n"},
      {{"config", "set", "postUnpack", "2"}, 1, "postUnpack must be 0 or 1"},
      {{"config", "set", "postDeleteAfter", "off"}, 1, "postDeleteAfter must be 0 or 1"},
      {{"config", "set", "nosuch", "1"}, 1, "unknown setting \"nosuch\""},
      {{"config", "set", "usessl"}, 2, "usage:"},
      {{"config", "frobnicate"}, 2, "usage:"},
  };
  // All cases share one store in this order, so the checks below see the last accepted value of
  // each key.
  for (const auto& [args, code, says] : cases) {
    auto r = Run(args);
    std::string call;
    // Joins the arguments into, e.g., "config set usessl" for the failure message.
    for (const auto& a : args) call += std::string(call.empty() ? "" : " ") + a;
    EXPECT_EQ(r.code, code) << call << "\n" << r.err;
    // Accepted values print to standard output and refusals to standard error, so both are
    // searched.
    EXPECT_NE((r.out + r.err).find(says), std::string::npos) << r.out << r.err;
  }
  // numthreads is 4 because 11 was refused, hostname keeps the last accepted port 563, and
  // postUnpack is still its stored default of 1 because 2 was refused.
  TSettingsValue v;
  ASSERT_TRUE(Stored("qlt", "numthreads", &v));
  EXPECT_EQ(v, TSettingsValue::Dword(4));
  ASSERT_TRUE(Stored("qlt", "hostname", &v));
  EXPECT_EQ(v.data, "news.example.net:563");
  ASSERT_TRUE(Stored("qlt", "postProcess", &v));
  EXPECT_EQ(v, TSettingsValue::Dword(0));
  ASSERT_TRUE(Stored("qlt", "postUnpack", &v));
  EXPECT_EQ(v, TSettingsValue::Dword(1));
}

TEST_F(CliConfigTest, FoldersAreCreatedOrRefusedAndHistoriesErased) {
  const std::string folder = sandbox.Dir() + "/chosen/downloads";
  auto r = Run({"config", "set", "downloadDir", folder});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(test::Exists(folder));
  // No new folder can be made under /proc, so creation fails and workDir keeps its default
  // Home()/work.
  r = Run({"config", "set", "workDir", "/proc/no-such-place/work"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("workDir: cannot create \"/proc/no-such-place/work\": "), std::string::npos) << r.err;
  TSettingsValue v;
  ASSERT_TRUE(Stored("qlt", "workDir", &v));
  EXPECT_EQ(v.data, sandbox.Home() + "/work");

  {
    // The braces end this store's life before the next process runs.
    TSettingsStore store(sandbox.ConfigDir());
    ASSERT_EQ(store.SetValue("qlt\\comboboxgroupsearch", "item0", TSettingsValue::Text("x")), kSettingsOk);
  }
  // "addgroup" names the history kept under the key qlt\comboboxgroupsearch, which the command
  // erases as a whole.
  r = Run({"config", "cleanup", "addgroup"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "addgroup history erased\n");
  EXPECT_FALSE(TSettingsStore(sandbox.ConfigDir()).KeyExists("qlt\\comboboxgroupsearch"));
  // An unknown history name is a usage error, not a refused value.
  r = Run({"config", "cleanup", "everything"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("no history named \"everything\""), std::string::npos) << r.err;
}

TEST_F(CliConfigTest, PasswordOnlyFromStandardInputAndNeverShown) {
  // A password on the command line is a usage error; the next check shows that no store file was
  // even created.
  auto r = Run({"config", "set", "password", "on-the-command-line"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
  EXPECT_FALSE(test::Exists(sandbox.ConfigDir() + "/qlt.reg"));  // nothing read or stored

  // "-" reads the password from standard input: the trailing \r\n is dropped and the inner spaces
  // are kept.
  r = Run({"config", "set", "password", "-"}, "pa ss word\r\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "password = ****\n");
  TSettingsValue v;
  ASSERT_TRUE(Stored("qlt", "password", &v));
  EXPECT_EQ(v.data, "pa ss word");

  r = Run({"config"});
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\n  password                    ****\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("pa ss"), std::string::npos);

  // Empty standard input is refused with code 1.
  r = Run({"config", "set", "password", "-"}, "");
  EXPECT_EQ(r.code, 1);
}

TEST_F(CliConfigTest, RegKeyChoosesTheSettingsKey) {
  // -regkey makes the run use second.reg; the default store still shows numthreads 3.
  ASSERT_EQ(Run({"-regkey", "second", "config", "set", "numthreads", "5"}).code, 0);
  auto other = Run({"-regkey", "second", "config"});
  EXPECT_NE(other.out.find("\n  numthreads                  5\n"), std::string::npos) << other.out;
  EXPECT_NE(other.out.find("second.reg (key \"second\")"), std::string::npos) << other.out;
  auto main = Run({"config"});
  EXPECT_NE(main.out.find("\n  numthreads                  3\n"), std::string::npos) << main.out;
}

// Two quillet-cli processes changing different settings at the same moment
// both keep their change.
TEST_F(CliConfigTest, TwoProcessesSettingAtOnceKeepBothValues) {
  // The first run stores the defaults, so the two processes below race only on their own changes.
  ASSERT_EQ(Run({"config"}).code, 0);
  for (int round = 0; round < 5; ++round) {
    const std::string host = "host" + std::to_string(round);
    const std::string user = "user" + std::to_string(round);
    // TCliProcess starts without waiting, so a and b run at the same time; both are waited for
    // only after both have started.
    test::TCliProcess a(sandbox.Dir(), {"config", "set", "hostname", host});
    test::TCliProcess b(sandbox.Dir(), {"config", "set", "username", user});
    ASSERT_EQ(a.Wait().code, 0);
    ASSERT_EQ(b.Wait().code, 0);
    TSettingsValue v;
    ASSERT_TRUE(Stored("qlt", "hostname", &v));
    // Each round writes new values, so a write lost by either process would show up here.
    EXPECT_EQ(v.data, host);
    ASSERT_TRUE(Stored("qlt", "username", &v));
    EXPECT_EQ(v.data, user);
  }
}

// quillet-cli server: the list with server 1 first, adding, changing,
// moving and removing further servers, each checked by the core; passwords
// only from standard input; the connection test of one named server.
TEST_F(CliConfigTest, ServersAreListedChangedAndTestedByName) {
  TTestNewsServer backup;
  ASSERT_TRUE(backup.Start()) << backup.LastError();
  backup.SetAccount("filler", "fill-pass", true);
  // Nothing listens on port 1, so server 1 is listed but cannot pass a connection test.
  ASSERT_EQ(Run({"config", "set", "hostname", "127.0.0.1:1"}).code, 0);
  auto r = Run({"server"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\n1   main "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 127.0.0.1:1 "), std::string::npos) << r.out;
  // Server 1 owns workers 0 to 2, matching the default of three threads.
  EXPECT_NE(r.out.find("0-2"), std::string::npos) << r.out;  // server 1's workers

  const struct {
    std::vector<std::string> args;
    int code;
    const char* says;
  } refused[] = {
      {{"server", "add", "fill", "fill.example", "password", "typed"}, 1, "standard input"},
      {{"server", "add", "Main", "fill.example"}, 1, "exists already"},
      {{"server", "add", "fill", "fill.example", "connections", "11"}, 1, "connections must be 0 to 10"},
      {{"server", "add", "fill", "fill.example", "level"}, 1, "needs a value"},
      {{"server", "add", "fill", "fill.example", "colour", "red"}, 1, "unknown server field"},
      {{"server", "remove", "main"}, 1, "server 1"},
      {{"server", "set", "nobody", "level", "2"}, 1, "no server named"},
      {{"server", "frobnicate"}, 2, "usage"},
  };
  // Every refused command runs before any server is added, and the check after the loop shows none
  // of them wrote a servers key.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    r = Run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_FALSE(TSettingsStore(sandbox.ConfigDir()).KeyExists("qlt\\servers"));

  const std::string host = "127.0.0.1:" + std::to_string(backup.Port());
  // The password comes from standard input and must not appear in the output.
  r = Run({"server", "add", "fill", host, "user", "filler", "password", "-", "level", "1"}, "fill-pass\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("fill"), std::string::npos);
  EXPECT_EQ(r.out.find("fill-pass"), std::string::npos) << r.out;
  ASSERT_EQ(Run({"server", "add", "block", "block.example", "connections", "1", "level", "2"}).code, 0);
  r = Run({"server", "up", "block"});
  ASSERT_EQ(r.code, 0) << r.err;
  // After "up", block is listed before fill and its one connection takes worker 10; once block is
  // set to 0 connections, fill's two connections become workers 10-11.
  EXPECT_LT(r.out.find("block"), r.out.find("fill")) << r.out;
  EXPECT_NE(r.out.find("10"), std::string::npos) << r.out;  // block's worker
  ASSERT_EQ(Run({"server", "set", "block", "connections", "0"}).code, 0);
  r = Run({"server", "list"});
  EXPECT_NE(r.out.find("10-11"), std::string::npos) << r.out;  // fill's two, block off

  // The test of one server: its own host and login.
  r = Run({"server", "test", "fill"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("success"), std::string::npos) << r.out;
  // Exactly one login, using fill's own user name, shows that the test used the named server's
  // account.
  EXPECT_EQ(backup.CountCommands("AUTHINFO USER filler"), 1);
  EXPECT_EQ(r.out.find("fill-pass"), std::string::npos);
  r = Run({"server", "test", "main"});  // nothing listens on port 1
  EXPECT_EQ(r.code, 1) << r.out;
  // An unknown server name is a usage error (code 2), while a failed connection gives code 1.
  EXPECT_EQ(Run({"server", "test", "nobody"}).code, 2);

  ASSERT_EQ(Run({"server", "remove", "block"}).code, 0);
  r = Run({"server"});
  EXPECT_EQ(r.out.find("block"), std::string::npos) << r.out;
  // Removing a server also deletes its subkey from the store.
  EXPECT_FALSE(TSettingsStore(sandbox.ConfigDir()).KeyExists("qlt\\servers\\block"));
}

}  // namespace
}  // namespace quillet
