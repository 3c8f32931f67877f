// Downloads from several news servers through the real workers: two of the
// project's test servers, the main one lacking parts that the backup holds;
// parts both lack; a backup that is down, refuses the login or drops the
// connection mid-article; and the commands a single server is sent, with and
// without a backup that is never needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

#include "engine/bandwidth_counters.h"
#include "engine/task_master.h"
#include "integration/download_rig.h"
#include "support/fixture_posts.h"
#include "support/inn_env.h"
#include "support/nntp_client.h"
#include "support/temp_dir.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

using test::TDownloadRig;

class MultiServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(main_.Start()) << main_.LastError();
    ASSERT_TRUE(backup_.Start()) << backup_.LastError();
    rig_.SetServer(main_.Host(), main_.Port());
    main_.AddGroup(kGroup);
    backup_.AddGroup(kGroup);
    rig_.Subscribe(kGroup);
    TConfiguration& c = *rig_.Core().config;
    c.retryCount = 1;
    c.saveDebugLog = 1;
    c.Publish();
    files_ = BuildFixturePosts({.group = kGroup, .files = 2, .minParts = 4, .maxParts = 4, .partSize = 2500,
                                .seed = 24});
  }

  // Server 2 beside the account: the backup test server at level 1.
  void AddBackup(int connections = 2, int optional = 0, const std::string& user = {},
                 const std::string& password = {}) {
    TConfiguration& c = *rig_.Core().config;
    std::vector<TServerConfig> all = c.AllServers();
    TServerConfig b;
    b.name = "backup";
    b.host = backup_.Host();
    b.port = backup_.Port();
    b.connections = connections;
    b.level = 1;
    b.optional = optional;
    b.username = user;
    b.password = password;
    all.push_back(b);
    std::string why;
    ASSERT_TRUE(c.SetServers(all, &why)) << why;
    c.Publish();
  }
  // Stores the parts in a server, leaving out those whose message-ids are listed.
  static void Serve(TTestNewsServer& server, std::vector<TFixtureFile> files, const std::set<std::string>& lacking) {
    for (auto& f : files) std::erase_if(f.parts, [&](const TFixturePart& p) { return lacking.count(p.messageId) > 0; });
    PostToServer(server, kGroup, files);
  }
  void QueueNzb() {
    nzb_ = std::make_unique<TNzb>();
    ASSERT_TRUE(nzb_->ParseBuffer(BuildFixtureNzb({kGroup}, files_), "servers.nzb")) << nzb_->Error();
    TCoreContext& core = rig_.Core();
    for (const auto& f : nzb_->Files()) {
      const auto parts = BuildNzbPartList(*f, *core.groups, *core.tempGroups);
      ASSERT_NE(core.queue->AddNzbFile(f.get(), NzbHeaderInfo(*f, *core.strings), FirstGroup(*parts)), nullptr);
    }
  }
  const std::string& Id(size_t file, size_t part) const { return files_[file].parts[part].messageId; }
  static int Articles(const TTestNewsServer& s, const std::string& id) { return s.CountCommands("ARTICLE " + id); }
  // The command lines of a server, sorted (connections interleave).
  static std::multiset<std::string> Commands(const TTestNewsServer& s) {
    const auto lines = s.CommandLines();
    return {lines.begin(), lines.end()};
  }

  // What the server has sent once its count caught up with what was counted
  // as received (it adds a send once send() returned, which may be after the
  // client read it); at most two seconds.
  static uint64_t SentBy(const TTestNewsServer& s, uint64_t counted) {
    for (int i = 0; i < 200 && s.BytesSent() < counted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return s.BytesSent();
  }

  static constexpr const char* kGroup = "alt.binaries.quillet.servers";
  TTestNewsServer main_;
  TTestNewsServer backup_;
  TDownloadRig rig_;
  std::vector<TFixtureFile> files_;
  std::unique_ptr<TNzb> nzb_;
};

TEST_F(MultiServerTest, PartsTheMainServerLacksComeFromTheBackupByteForByte) {
  const std::set<std::string> lacking = {Id(0, 1), Id(1, 2), Id(1, 3)};
  Serve(main_, files_, lacking);
  Serve(backup_, files_, {});
  AddBackup();
  QueueNzb();
  const auto reports = rig_.Download(2);
  ASSERT_EQ(reports.size(), 2U);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(files_[i].name);
    EXPECT_TRUE(reports[i].ok) << reports[i].error;
    EXPECT_EQ(test::ReadFile(reports[i].outputPath), files_[i].data);
    const std::string log = test::ReadFile(reports[i].outputPath + ".debug");
    for (size_t p = 0; p < files_[i].parts.size(); ++p) {
      const std::string& id = Id(i, p);
      const bool fromBackup = lacking.count(id) > 0;
      // The main server is asked once (no retry of an article it has not got);
      // the backup only for what the main one lacked.
      EXPECT_EQ(Articles(main_, id), 1) << id;
      EXPECT_EQ(Articles(backup_, id), fromBackup ? 1 : 0) << id;
      // The debug file names the server each part came from.
      const std::string part = "part " + std::to_string(p + 1) + ", server ";
      EXPECT_NE(log.find(part + (fromBackup ? "backup" : "main")), std::string::npos) << id;
      if (fromBackup) {
        EXPECT_NE(log.find("server main has not got the article: part " + std::to_string(p + 1) +
                           " goes to server backup"),
                  std::string::npos)
            << log;
      }
    }
  }
  EXPECT_EQ(rig_.MessageFiles(), 0);

  // The bandwidth counters keep each server's bytes beside the whole: every
  // byte a server sent was received and counted for that server, and the
  // servers' totals make up the whole.
  const TBandwidthCounters& bw = *rig_.Core().bandwidth;
  const TBandwidthSet whole = bw.Get(bandwidth_set::session);
  std::map<std::string, TBandwidthSet> byServer;
  for (const auto& [name, set] : bw.ServerSessions()) byServer[name] = set;
  ASSERT_EQ(byServer.size(), 2U);
  EXPECT_EQ(byServer["main"].rawIn, SentBy(main_, byServer["main"].rawIn));
  EXPECT_EQ(byServer["backup"].rawIn, SentBy(backup_, byServer["backup"].rawIn));
  EXPECT_GT(byServer["backup"].rawOut, 0U);
  EXPECT_EQ(byServer["main"].rawIn + byServer["backup"].rawIn, whole.rawIn);
  EXPECT_EQ(byServer["main"].rawOut + byServer["backup"].rawOut, whole.rawOut);
}

TEST_F(MultiServerTest, APartNeitherServerHasIsMissingAsWithOneServer) {
  const std::string gone = Id(0, 2);
  Serve(main_, files_, {gone});
  Serve(backup_, files_, {gone});
  AddBackup();
  QueueNzb();
  const auto reports = rig_.Download(2);
  ASSERT_EQ(reports.size(), 2U);
  EXPECT_FALSE(reports[0].ok);
  EXPECT_EQ(reports[0].status, task_status::error_dogetmessage);
  EXPECT_EQ(reports[0].error.rfind("430", 0), 0U) << reports[0].error;
  EXPECT_TRUE(reports[1].ok) << reports[1].error;
  EXPECT_EQ(test::ReadFile(reports[1].outputPath), files_[1].data);
  EXPECT_EQ(Articles(main_, gone), 1);
  EXPECT_EQ(Articles(backup_, gone), 1);
  const auto history = rig_.History();
  ASSERT_EQ(history.size(), 2U);
  EXPECT_TRUE(TestFlags(*history[0]->header, header_flag::Error));
}

// A backup that fails in one of the ways servers fail: the parts the main
// server has are fetched from it alone, once each; the part it lacks tries
// the backup and is missing in the end.
TEST_F(MultiServerTest, ABackupThatFailsLeavesTheMainServersPartsAlone) {
  struct TCase {
    const char* what;
    int optional;
    int32_t status;       // the file's status in the end
    const char* errorAt;  // the start of its error text
  } cases[] = {
      {"down", 0, task_status::error_connect, ""},
      {"down, optional", 1, task_status::error_dogetmessage, "430"},
      {"login refused", 0, task_status::error_authentication, "481"},
      {"dropped mid-article", 0, task_status::error_readmessage_getline, ""},
  };
  const std::string gone = Id(0, 3);
  Serve(main_, files_, {gone});
  Serve(backup_, files_, {});
  backup_.SetAccount("fill", "right", true);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string what = c.what;
    TConfiguration& cfg = *rig_.Core().config;
    cfg.servers.clear();
    AddBackup(2, c.optional, "fill", what == "login refused" ? "wrong" : "right");
    backup_.ClearFaults();
    if (what == "dropped mid-article") {
      TFaultRule drop;
      drop.command = "ARTICLE";
      drop.action = EFaultAction::Truncate;
      drop.bytes = 900;
      backup_.AddFault(drop);
    }
    if (what.rfind("down", 0) == 0) {
      TFaultRule refuse;
      refuse.command = "GREETING";
      refuse.action = EFaultAction::Close;
      backup_.AddFault(refuse);
    }
    main_.ClearLog();
    backup_.ClearLog();
    QueueNzb();
    const auto reports = rig_.Download(2);
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_FALSE(reports[0].ok);
    EXPECT_EQ(reports[0].status, c.status) << reports[0].error;
    EXPECT_EQ(reports[0].error.rfind(c.errorAt, 0), 0U) << reports[0].error;
    EXPECT_TRUE(reports[1].ok) << reports[1].error;
    EXPECT_EQ(test::ReadFile(reports[1].outputPath), files_[1].data);
    for (size_t p = 0; p < 4; ++p) EXPECT_EQ(Articles(main_, Id(1, p)), 1) << p;
    EXPECT_EQ(Articles(main_, gone), 1);
    // The part went to the backup: a connection at least, and for the
    // dropped article the retries of that server.
    EXPECT_GE(backup_.ConnectionsAccepted(), 1);
    if (what == "dropped mid-article") {
      EXPECT_EQ(Articles(backup_, gone), 1 + cfg.retryCount);
    }
    if (what == "login refused") {
      EXPECT_EQ(Articles(backup_, gone), 0);
    }
    // Nothing of the second file was asked of the backup.
    for (size_t p = 0; p < 4; ++p) EXPECT_EQ(Articles(backup_, Id(1, p)), 0) << p;
    // The server is left alone a while after a failed login or connection.
    const bool paused = rig_.Core().tasks->ServerPaused("backup");
    EXPECT_EQ(paused, what != "dropped mid-article");
    rig_.Core().tasks->PauseServer("backup", 0);
  }
}

TEST_F(MultiServerTest, OneServerIsSentTheSameCommandsWithOrWithoutABackupNeverNeeded) {
  Serve(main_, files_, {});
  Serve(backup_, files_, {});
  rig_.Core().config->numThreads = 1;  // one connection: its command order is fixed
  rig_.Core().config->Publish();
  QueueNzb();
  auto reports = rig_.Download(2);
  ASSERT_EQ(reports.size(), 2U);
  const std::vector<std::string> alone = main_.CommandLines();
  // What a download by message-id sends over one connection: the mode, then
  // one ARTICLE per part in order.
  std::vector<std::string> expected = {"mode reader"};
  for (size_t f = 0; f < 2; ++f)
    for (size_t p = 0; p < 4; ++p) expected.push_back("article " + Id(f, p));
  EXPECT_EQ(alone, expected);
  EXPECT_TRUE(rig_.Core().bandwidth->ServerSessions().empty());
  const uint64_t aloneIn = rig_.Core().bandwidth->Get(bandwidth_set::session).rawIn;
  EXPECT_EQ(aloneIn, SentBy(main_, aloneIn));

  main_.ClearLog();
  AddBackup();
  rig_.Core().StartWorkers();
  QueueNzb();
  reports = rig_.Download(2);
  ASSERT_EQ(reports.size(), 2U);
  for (const auto& r : reports) EXPECT_TRUE(r.ok) << r.error;
  // The open connection carries on: the same articles, nothing more.
  expected.erase(expected.begin());
  EXPECT_EQ(main_.CommandLines(), expected);
  EXPECT_EQ(backup_.ConnectionsAccepted(), 0);
  // One server alone counts no server totals (nothing more is shown); with
  // the idle backup configured only the main server's appear.
  const auto byServer = rig_.Core().bandwidth->ServerSessions();
  ASSERT_EQ(byServer.size(), 1U);
  EXPECT_EQ(byServer[0].first, "main");
  EXPECT_EQ(byServer[0].second.rawIn, SentBy(main_, aloneIn + byServer[0].second.rawIn) - aloneIn);
}

// TLS with a CA file of the server's own, against INN 2's TLS listener. A
// fill server over TLS that trusts the test CA fills in what the main server
// (plain, the test server) lacks. Given a CA file that did not sign INN's
// certificate instead, the fill server fails the handshake, the log says so,
// and the part goes on to the next level (INN without TLS).
TEST_F(MultiServerTest, AFillServerOverTlsTrustsItsOwnCaFileAndAWrongOneSendsThePartOn) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  files_ = BuildFixturePosts({.group = "alt.binaries.quillet.test", .files = 2, .minParts = 4, .maxParts = 4,
                              .partSize = 2500, .seed = 25});
  {
    TNntpClient client;
    ASSERT_TRUE(client.Connect(inn.host, inn.readerPort)) << client.LastError();
    std::string error;
    ASSERT_TRUE(PostFixtures(client, files_, &error)) << error;
  }
  // A CA of its own that signed nothing INN shows.
  const test::TTempDir temp("quillet-wrong-ca");
  const std::filesystem::path dir = temp.path();
  ASSERT_FALSE(dir.empty());
  const std::string wrongCa = (dir / "ca.pem").string();
  const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                           "-subj /CN=Not-The-Test-CA -keyout '" + (dir / "ca.key").string() + "' -out '" +
                           wrongCa + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;

  auto server = [&](const char* name, int level, uint16_t port, int tls, const std::string& caFile) {
    TServerConfig s;
    s.name = name;
    s.host = "localhost";  // the name INN's certificate carries
    s.port = port;
    s.useSsl = tls;
    s.tlsCaFile = caFile;
    s.connections = 1;
    s.level = level;
    return s;
  };
  struct TRound {
    const char* what;
    std::vector<TServerConfig> extra;
    const char* filledBy;
  };
  const TRound rounds[] = {
      {"trusted CA file", {server("fill", 1, inn.tlsPort, 1, inn.caFile)}, "fill"},
      {"wrong CA file", {server("fill", 1, inn.tlsPort, 1, wrongCa), server("plain", 2, inn.readerPort, 0, "")},
       "plain"},
  };
  const std::set<std::string> lacking = {Id(0, 1), Id(1, 2), Id(1, 3)};
  Serve(main_, files_, lacking);
  for (const TRound& r : rounds) {
    SCOPED_TRACE(r.what);
    TConfiguration& cfg = *rig_.Core().config;
    std::vector<TServerConfig> all = {cfg.AllServers()[0]};
    all.insert(all.end(), r.extra.begin(), r.extra.end());
    std::string why;
    ASSERT_TRUE(cfg.SetServers(all, &why)) << why;
    cfg.Publish();
    rig_.Core().StartWorkers();
    QueueNzb();
    const auto reports = rig_.Download(2);
    ASSERT_EQ(reports.size(), 2U);
    std::string logs;
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(files_[i].name);
      EXPECT_TRUE(reports[i].ok) << reports[i].error;
      EXPECT_EQ(test::ReadFile(reports[i].outputPath), files_[i].data);
      const std::string log = test::ReadFile(reports[i].outputPath + ".debug");
      for (size_t p = 0; p < 4; ++p) {
        if (lacking.count(Id(i, p)) == 0) continue;
        const std::string part = "part " + std::to_string(p + 1) + ", server ";
        EXPECT_NE(log.find(part + r.filledBy), std::string::npos) << log;
      }
      logs += log;
    }
    if (std::string_view(r.filledBy) == "plain") {
      // The first part sent to it says why; the server is then paused and
      // the parts after it go from the main server to the next level.
      EXPECT_NE(logs.find("server fill cannot be reached (certificate verify failed: "), std::string::npos) << logs;
      EXPECT_TRUE(rig_.Core().tasks->ServerPaused("fill"));
      rig_.Core().tasks->PauseServer("fill", 0);
    }
  }
}

}  // namespace
}  // namespace quillet
