// The test news server's fault rules: each one does exactly what it says, on
// exactly the command, occurrence and connection it names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/nntp_client.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

// Each test starts its own server with three identical articles in quillet.f. Each body is 2000
// lines of roughly 47 bytes, about 94 KB, so a 5000-byte truncation ends well inside the body.
class TestServerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start()) << server.LastError();
    std::string body;
    for (int i = 0; i < 2000; ++i)
      body += "=ybody line " + std::to_string(i) + " xxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n";
    for (int n = 1; n <= 3; ++n)
      server.AddArticle("quillet.f", TTestNewsServer::MakeArticleText("quillet.f", "s" + std::to_string(n),
                                                                      "a@b", "", body));
  }
  // Unlike the content tests, Open does not read the greeting, so tests that check the banner read
  // it themselves.
  void Open(TNntpClient& c) { ASSERT_TRUE(c.Connect("127.0.0.1", server.Port())) << c.LastError(); }
  TTestNewsServer server;
};

TEST_F(TestServerFaults, ReplyRulesMatchCommandOccurrenceAndConnection) {
  // Matches only MODE commands whose arguments contain "reader", so MODE STREAM still gets the
  // server's normal answer.
  server.AddFault(
      {.command = "MODE", .contains = "reader", .action = EFaultAction::Reply, .reply = "502 go away"});
  // Only the second ARTICLE is answered with the rule's reply; the first and third get the real
  // article.
  server.AddFault(
      {.command = "ARTICLE", .occurrence = 2, .action = EFaultAction::Reply, .reply = "430 gone"});
  // GREETING stands for the banner, replaced here only on the second connection.
  server.AddFault(
      {.command = "GREETING", .connection = 2, .action = EFaultAction::Reply, .reply = "400 busy"});
  // The rule needs both conditions: the second GROUP on the third connection.
  server.AddFault({.command = "GROUP",
                   .connection = 3,
                   .occurrence = 2,
                   .action = EFaultAction::Reply,
                   .reply = "480 Authentication required"});

  TNntpClient c1;
  Open(c1);
  EXPECT_EQ(c1.Greeting().code, 200);
  EXPECT_EQ(c1.ModeReader().line, "502 go away");
  EXPECT_EQ(c1.Command("MODE STREAM").code, 501);  // "contains" did not match
  ASSERT_EQ(c1.Group("quillet.f").code, 211);
  std::vector<int> codes;
  for (int i = 0; i < 3; ++i) codes.push_back(c1.Article("1", nullptr).code);
  EXPECT_EQ(codes, (std::vector<int>{220, 430, 220}));

  TNntpClient c2;
  Open(c2);
  EXPECT_EQ(c2.Greeting().line, "400 busy");

  TNntpClient c3;
  Open(c3);
  EXPECT_EQ(c3.Greeting().code, 200);
  EXPECT_EQ(c3.Group("quillet.f").code, 211);
  EXPECT_EQ(c3.Group("quillet.f").code, 480);
  EXPECT_EQ(c3.Group("quillet.f").code, 211);
  EXPECT_EQ(server.ConnectionsAccepted(), 3);
}

TEST_F(TestServerFaults, TruncateSendsExactlyTheGivenBytesThenCloses) {
  // With no occurrence or connection given, the rule applies to every ARTICLE.
  server.AddFault({.command = "ARTICLE", .action = EFaultAction::Truncate, .bytes = 5000});
  TNntpClient c;
  Open(c);
  ASSERT_EQ(c.Group("quillet.f").code, 211);
  ASSERT_TRUE(c.SendLine("ARTICLE 2"));
  std::string data;
  // ReadToEnd succeeds because the server closes the connection normally after the cut.
  EXPECT_TRUE(c.ReadToEnd(data)) << c.LastError();
  ASSERT_EQ(data.size(), 5000u);
  // The cut keeps the start of the reply, so the status line is still intact.
  EXPECT_TRUE(data.starts_with("220 2 <")) << data.substr(0, 40);
  EXPECT_TRUE(TTestNewsServer::WaitFor([&] { return server.OpenConnections() == 0; }));
}

TEST_F(TestServerFaults, LongLineGarbageCloseAndReset) {
  // The reply is a single line starting with "224 " and padded to exactly 20000 bytes.
  server.AddFault({.command = "XOVER", .action = EFaultAction::LongLine, .reply = "224 ", .bytes = 20000});
  server.AddFault({.command = "HEAD", .action = EFaultAction::Garbage, .bytes = 777});
  // "*" matches any command, so this rule closes the second connection at its third command,
  // whatever that command is.
  server.AddFault({.command = "*", .connection = 2, .occurrence = 3, .action = EFaultAction::Close});
  server.AddFault({.command = "STAT", .connection = 3, .action = EFaultAction::Reset});

  TNntpClient c;
  Open(c);
  TNntpReply r = c.Command("XOVER 1-3");
  EXPECT_EQ(r.code, 224);
  EXPECT_EQ(r.line.size(), 20000u);
  // Garbage instead of the HEAD answer; the dialogue goes on after it.
  ASSERT_TRUE(c.SendRaw("HEAD 1\r\nDATE\r\nQUIT\r\n"));
  std::string all;
  EXPECT_TRUE(c.ReadToEnd(all)) << c.LastError();
  // 777 bytes of garbage, then the DATE reply ("111 " plus 14 digits plus CRLF, 20 bytes), then
  // the 24 bytes of "205 closing connection\r\n".
  ASSERT_EQ(all.size(), 777u + 20u + 24u);
  EXPECT_TRUE(all.substr(777).starts_with("111 ")) << all.substr(777);
  EXPECT_TRUE(all.ends_with("\r\n205 closing connection\r\n"));

  TNntpClient closing;
  Open(closing);
  EXPECT_EQ(closing.Command("DATE").code, 111);
  EXPECT_EQ(closing.Command("DATE").code, 111);
  // The third command triggers the close, so it gets no reply and -1.
  EXPECT_EQ(closing.Command("DATE").code, -1);
  std::string rest;
  EXPECT_TRUE(closing.ReadToEnd(rest));
  EXPECT_EQ(rest, "");

  TNntpClient reset;
  Open(reset);
  ASSERT_TRUE(reset.SendLine("STAT 1"));
  std::string data;
  // A reset fails the read instead of ending it cleanly, and the client's error text says so.
  EXPECT_FALSE(reset.ReadToEnd(data));
  EXPECT_NE(reset.LastError().find("reset"), std::string::npos) << reset.LastError();
}

TEST_F(TestServerFaults, StallStopsAnsweringUntilTheClientGivesUp) {
  // Without a delay, the stalled GROUP is never answered.
  server.AddFault({.command = "GROUP", .occurrence = 1, .action = EFaultAction::Stall});
  // With a delay, the DATE answer is held back for 50 ms and then sent.
  server.AddFault({.command = "DATE", .action = EFaultAction::Stall, .delay = std::chrono::milliseconds(50)});
  TNntpClient c;
  Open(c);
  c.SetTimeout(std::chrono::milliseconds(300));
  EXPECT_EQ(c.Group("quillet.f").code, -1);
  EXPECT_TRUE(c.TimedOut());
  c.Close();
  // The stalled session ends when its peer goes; later connections are served.
  EXPECT_TRUE(TTestNewsServer::WaitFor([&] { return server.OpenConnections() == 0; }));
  TNntpClient d;
  Open(d);
  // This GROUP is the first one on its own connection, yet it is answered, so occurrence counts
  // GROUP commands across all connections and the rule has already fired.
  EXPECT_EQ(d.Group("quillet.f").code, 211);
  // Only c got the 300 ms timeout; d waits long enough for the 50 ms delay.
  EXPECT_EQ(d.Command("DATE").code, 111);  // a delayed answer still comes
}

TEST_F(TestServerFaults, HoldWaitsForTheReleaseAndDropInDataCutsAPostedArticle) {
  server.AddFault({.command = "GROUP", .occurrence = 1, .action = EFaultAction::Hold});
  // The connection is dropped after 100 bytes of the article data, so the post never completes and
  // nothing is stored.
  server.AddFault({.command = "POST", .occurrence = 1, .action = EFaultAction::DropInData, .bytes = 100});
  TNntpClient c;
  Open(c);
  ASSERT_TRUE(c.SendLine("GROUP quillet.f"));
  // Waiting until the server holds the reply makes sure ReleaseHeld cannot run before the hold
  // begins.
  ASSERT_TRUE(TTestNewsServer::WaitFor([&] { return server.Held() == 1; }));
  server.ReleaseHeld();
  // The command went out with SendLine, so the reply is read separately.
  EXPECT_EQ(c.ReadReply().code, 211);
  EXPECT_EQ(server.Held(), 0);
  EXPECT_EQ(c.Group("quillet.f").code, 211);  // the rule fired once

  std::string body;
  for (int i = 0; i < 50; ++i) body += "line " + std::to_string(i) + "\r\n";
  const std::string article = TTestNewsServer::MakeArticleText("quillet.f", "cut", "a@b", "", body);
  EXPECT_EQ(c.Post(article).code, -1);  // closed without an answer
  EXPECT_EQ(server.ArticlesPosted(), 0u);
  TNntpClient d;
  Open(d);
  // The DropInData rule was for occurrence 1 only, so the same article posted on a new connection
  // is accepted.
  EXPECT_EQ(d.Post(article).code, 240);
  EXPECT_EQ(server.ArticlesPosted(), 1u);
}

TEST_F(TestServerFaults, StopEndsStalledAndIdleConnections) {
  // Every GROUP stalls, so the stalled client would otherwise wait forever.
  server.AddFault({.command = "GROUP", .action = EFaultAction::Stall});
  TNntpClient stalled, idle;
  Open(stalled);
  Open(idle);
  ASSERT_TRUE(stalled.SendLine("GROUP quillet.f"));
  // Stop must come after the server has read the GROUP, so that one session is truly stalled when
  // Stop runs.
  ASSERT_TRUE(TTestNewsServer::WaitFor([&] { return server.CountCommands("GROUP") == 1; }));
  server.Stop();
  std::string data;
  // Stop closes the idle connection as well, and ReadToEnd sees a normal end.
  EXPECT_TRUE(idle.ReadToEnd(data));
  EXPECT_EQ(server.OpenConnections(), 0);
}

}  // namespace
}  // namespace quillet
