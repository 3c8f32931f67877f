// quillet-cli nzb and download as a process against the test server: NZB
// import with and without validation, a chosen subset, unreadable NZB files,
// Ctrl-C once (finish the file in hand) and twice (abort it), outside text
// printed escaped, and a download run over an empty queue.
#include <gtest/gtest.h>

#include <signal.h>
#include <strings.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_run.h"
#include "support/fixture_posts.h"
#include "support/sample_posts.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

using test::RunCli;
using test::TCliProcess;

constexpr const char* kGroupA = "alt.binaries.pictures.quillet.cli";
constexpr const char* kGroupB = "alt.binaries.quillet.cli.misc";

class CliDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.LastError();
    server_.AddGroup(kGroupA);
    server_.AddGroup(kGroupB);
    samples_ = BuildSamplePosts(kGroupA, kGroupB, {}, 8000);
    std::vector<TFixtureFile> files;
    std::vector<std::string> groups;
    for (auto& s : samples_) {
      std::vector<TFixtureFile> one{s.file};
      PostToServer(server_, s.group, one);
      s.file = one[0];
      TFixtureFile listed = s.file;
      for (const auto& p : s.unposted) listed.parts.insert(listed.parts.begin() + (p.part - 1), p);
      files.push_back(listed);
      groups.push_back(s.group);
    }
    nzb_ = sandbox_.Dir() + "/samples.nzb";
    test::WriteFile(nzb_, BuildFixtureNzb({}, files, groups));
    auto r = Run({"config", "set", "hostname", "127.0.0.1:" + std::to_string(server_.Port())});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  test::TCliResult Run(const std::vector<std::string>& args) { return RunCli(sandbox_.Dir(), args); }
  std::string Output(const TSamplePost& s) {
    const std::string folder = s.group == kGroupA ? "quillet.cli" : "quillet.cli.misc";
    return sandbox_.Home() + "/download/" + folder + "/" + s.file.name;
  }
  const TSamplePost& Named(const std::string& name) {
    for (const auto& s : samples_)
      if (s.file.name == name) return s;
    throw std::runtime_error(name);
  }

  test::TSandbox sandbox_;
  TTestNewsServer server_;
  std::vector<TSamplePost> samples_;
  std::string nzb_;
};

TEST_F(CliDownloadTest, NzbWithValidationDownloadsOnlyTheCompleteFiles) {
  auto r = Run({"nzb", nzb_, "--validate"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;  // one file is incomplete on the server
  EXPECT_NE(r.out.find("File #     Total Size  Subject"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("File 2: Error (-21): 430"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("File 0: Success"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("6 of 7 files complete on the server"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("6 files downloaded, 0 incomplete, 0 failed"), std::string::npos) << r.err;
  for (const auto& s : samples_) {
    SCOPED_TRACE(s.file.name);
    if (s.complete) {
      EXPECT_EQ(test::ReadFile(Output(s)), s.file.data);
    } else {
      EXPECT_FALSE(std::filesystem::exists(Output(s)));
    }
  }
  // Files from an NZB are never in the queue file (the NZB store keeps
  // them); the history names them by the store's document and File # (an
  // 'N' line after the 'Q' line), never by a header line.
  EXPECT_EQ(test::ReadFile(sandbox_.Home() + "/queue.txt").find("sunset"), std::string::npos);
  const std::string history = test::ReadFile(sandbox_.Home() + "/history.txt");
  int named = 0;
  for (size_t at = history.find("sunset"); at != std::string::npos; at = history.find("sunset", at + 1)) {
    const size_t start = history.rfind('\n', at) + 1;  // npos + 1 == 0 on the first line
    const size_t next = history.find('\n', at) + 1;
    EXPECT_EQ(history.substr(start, 2), "Q\t") << history;
    EXPECT_EQ(history.substr(next, 2), "N\t") << history;
    ++named;
  }
  EXPECT_EQ(named, 1) << history;
}

TEST_F(CliDownloadTest, OnlyTheChosenFilesAndAnIncompleteOneFails) {
  auto r = Run({"nzb", nzb_, "--only", "3,2"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_EQ(test::ReadFile(Output(Named("harbour.bmp"))), Named("harbour.bmp").file.data);
  EXPECT_FALSE(std::filesystem::exists(Output(Named("sunset.bmp"))));
  // The missing part of broken.rar fails the file with the server's reply.
  EXPECT_NE(r.out.find("broken.rar\" yEnc (1/3): Error (-15): 430"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(not chosen)"), std::string::npos);
  r = Run({"nzb", nzb_, "--only", "9"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("no File # 9"), std::string::npos) << r.err;
}

TEST_F(CliDownloadTest, UnreadableNzbFilesAreRefusedClearly) {
  const struct {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"notxml.nzb", "this is not an NZB file", "Failed to load NZB file"},
      {"cut.nzb", test::ReadFile(nzb_).substr(0, 300), "Failed to load NZB file"},
      {"bomb.nzb",
       "<?xml version=\"1.0\"?><!DOCTYPE nzb [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><nzb>&b;</nzb>",
       "declares the entity"},
      {"empty.nzb", "", "the file is empty"},
  };
  for (const auto& c : cases) {
    const std::string path = sandbox_.Dir() + "/" + c.name;
    test::WriteFile(path, c.text);
    auto r = Run({"nzb", path});
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
  }
  auto r = Run({"nzb", sandbox_.Dir() + "/missing.nzb"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
  EXPECT_EQ(Run({"nzb"}).code, 2);
}

TEST_F(CliDownloadTest, SubjectsArePrintedEscaped) {
  const std::string path = sandbox_.Dir() + "/evil.nzb";
  test::WriteFile(path,
                  "<nzb><file subject=\"evil\xC2\x9B" "2J name\" poster=\"x\"><groups><group>a.b</group></groups>"
                  "<segments><segment number=\"1\" bytes=\"10\">not.there@x</segment></segments></file></nzb>");
  auto r = Run({"nzb", path, "--validate-only"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("evil\\xc2\\x9b2J name"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos);
}

TEST_F(CliDownloadTest, CtrlCOnceFinishesTheFileTwiceAbortsIt) {
  const TSamplePost& archive = Named("holiday.7z");
  // One part at a time, so the stop comes before the last part is asked for.
  ASSERT_EQ(Run({"config", "set", "numthreads", "1"}).code, 0);
  for (int presses : {1, 2}) {
    SCOPED_TRACE(presses);
    server_.ClearFaults();
    server_.ClearLog();
    TFaultRule slow;
    slow.command = "ARTICLE";
    slow.contains = archive.file.parts[1].messageId;
    slow.action = EFaultAction::Stall;
    slow.delay = std::chrono::milliseconds(2000);
    server_.AddFault(slow);
    std::filesystem::remove(Output(archive));
    TCliProcess cli(sandbox_.Dir(), {"nzb", nzb_, "--only", "1,3"});
    ASSERT_TRUE(TTestNewsServer::WaitFor([&] { return server_.CountCommands("ARTICLE " + slow.contains) > 0; }));
    for (int i = 0; i < presses; ++i) {
      cli.Signal(SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto r = cli.Wait();
    if (presses == 1) {
      EXPECT_EQ(r.code, 0) << r.out << r.err;
      EXPECT_NE(r.err.find("Stopping after the file in hand"), std::string::npos) << r.err;
      EXPECT_EQ(test::ReadFile(Output(archive)), archive.file.data);
      // The picture after it stays queued for the next run; taken out here
      // so that the second run starts from the same queue.
      const auto queued = Run({"queue"});
      EXPECT_NE(queued.out.find("harbour.bmp"), std::string::npos) << queued.out;
      EXPECT_EQ(Run({"queue", "remove", "1"}).code, 0);
    } else {
      EXPECT_EQ(r.code, 1) << r.out << r.err;
      EXPECT_NE(r.out.find("aborted by user"), std::string::npos) << r.out;
      EXPECT_EQ(server_.CountCommands("ARTICLE " + archive.file.parts[2].messageId), 0);
    }
    // The picture after it was never started.
    EXPECT_EQ(server_.CountCommands("ARTICLE " + Named("harbour.bmp").file.parts[0].messageId), 0);
    EXPECT_TRUE(std::filesystem::exists(sandbox_.Home() + "/history.txt"));
  }
}

// A file fetched by message-id needs none of its groups on the server; a
// server that asks for a login at STAT, ARTICLE or XOVER gets it and the
// command again; one that wants a group selected before a message-id gets
// the first of the file's groups it carries.
TEST_F(CliDownloadTest, NzbFilesNeedNoGroupAndLogInWhereverTheServerAsks) {
  const TSamplePost& archive = Named("holiday.7z");
  const std::string nzb = sandbox_.Dir() + "/elsewhere.nzb";
  test::WriteFile(nzb, BuildFixtureNzb({"alt.binaries.not.carried", archive.group}, {archive.file}));
  // The file's first group names its folder.
  const std::string output = sandbox_.Home() + "/download/not.carried/" + archive.file.name;
  ASSERT_EQ(Run({"config", "set", "username", "joe"}).code, 0);
  ASSERT_EQ(RunCli(sandbox_.Dir(), {"config", "set", "password", "-"}, "secret\n").code, 0);
  ASSERT_EQ(Run({"config", "set", "sendauthonconnect", "0"}).code, 0);
  ASSERT_EQ(Run({"config", "set", "numthreads", "1"}).code, 0);  // one connection: its commands in order
  const struct {
    const char* name;
    std::vector<std::string> loginFor;  // commands answered 480 before the login; empty: none
    bool groupForIds;
    std::vector<std::string> groups;  // the GROUP commands expected
  } cases[] = {
      {"no group needed", {}, false, {}},
      {"login at STAT and ARTICLE", {"STAT", "ARTICLE"}, false, {}},
      {"group wanted for message-ids", {}, true, {"GROUP alt.binaries.not.carried", "GROUP " + archive.group}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetAccount("joe", "secret", !c.loginFor.empty());
    server_.SetAuthRequiredFor(c.loginFor);
    server_.SetGroupNeededForMessageId(c.groupForIds);
    server_.ClearLog();
    std::filesystem::remove_all(sandbox_.Home() + "/download");
    auto r = Run({"nzb", nzb, "--validate"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("1 of 1 files complete on the server"), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadFile(output), archive.file.data);
    std::vector<std::string> groups;
    for (const std::string& line : server_.CommandLines()) {
      if (strncasecmp(line.c_str(), "GROUP ", 6) == 0) groups.push_back("GROUP " + line.substr(6));
    }
    EXPECT_EQ(groups, c.groups);
    // One login, and only where the server asked.
    EXPECT_EQ(server_.CountCommands("AUTHINFO USER"), c.loginFor.empty() ? 0 : 1);
  }
  // The overview of a group behind a login.
  ASSERT_EQ(Run({"subscribe", kGroupA}).code, 0);
  server_.SetAccount("joe", "secret", true);
  server_.SetAuthRequiredFor({"XOVER", "OVER"});
  server_.SetGroupNeededForMessageId(false);
  server_.ClearLog();
  auto r = Run({"headers"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(", 7 new parts, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" files: ok"), std::string::npos) << r.out;
  EXPECT_GT(server_.CountCommands("AUTHINFO USER"), 0);
}

TEST_F(CliDownloadTest, DownloadUpdatesHeadersAndEndsOnAnEmptyQueue) {
  ASSERT_EQ(Run({"subscribe", kGroupA}).code, 0);
  auto r = Run({"download"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(std::string(kGroupA) + ": headers up to date, 7 new parts"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("0 files downloaded, 0 incomplete, 0 failed"), std::string::npos) << r.err;
  EXPECT_EQ(Run({"download", "--bogus"}).code, 2);
  // No server: exit 3.
  ASSERT_EQ(Run({"config", "set", "hostname", "127.0.0.1:1"}).code, 0);
  ASSERT_EQ(Run({"config", "set", "connectretrycount", "0"}).code, 0);
  r = Run({"download"});
  EXPECT_EQ(r.code, 3) << r.out << r.err;
}

}  // namespace
}  // namespace quillet
