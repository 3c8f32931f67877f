// The test news server's content and dialogue: what it stores it serves back
// byte for byte, dot-stuffed on the wire; ranges above 2^32; POST; AUTHINFO.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/nntp_client.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

// Each test gets its own server, started in SetUp, so articles, groups, faults and counters never
// carry over between tests; Open connects a client and requires the 200 greeting before any
// command is sent.
class TestServerContent : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start()) << server.LastError(); }
  // Allows 30 seconds to connect, then requires greeting code 200, so a server that answers with
  // any other code fails the test here.
  void Open(TNntpClient& c) {
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), std::chrono::seconds(30))) << c.LastError();
    ASSERT_EQ(c.Greeting().code, 200);
  }
  TTestNewsServer server;
};

TEST_F(TestServerContent, ArticleIsDotStuffedOnTheWireAndComesBackUnchanged) {
  // Three of the four lines start with a dot: ".", "..x" and ".y" must leave the server as "..",
  // "...x" and "..y", while "plain" is sent as it is.
  const std::string body = ".\r\n..x\r\n.y\r\nplain\r\n";
  std::string text = TTestNewsServer::MakeArticleText("quillet.a", "dots", "a@b.c", "<dots@t>", body);
  // The first article stored in a new group gets number 1, which the GROUP reply below confirms as
  // count, low and high.
  ASSERT_EQ(server.AddArticle("quillet.a", text), 1u);

  TNntpClient c;
  Open(c);
  ASSERT_EQ(c.Group("quillet.a").line, "211 1 1 1 quillet.a");
  // Raw wire: each line that begins with "." carries one more.
  ASSERT_EQ(c.Command("BODY 1").line, "222 1 <dots@t>");
  std::vector<std::string> raw;
  std::string line;
  // Reads exactly five lines, the four stuffed body lines plus the lone "." terminator, so the
  // loop never waits for a line that will not come.
  for (int i = 0; i < 5 && c.ReadLine(line); ++i) raw.push_back(line);
  EXPECT_EQ(raw, (std::vector<std::string>{"..", "...x", "..y", "plain", "."}));

  std::string fetched;
  // Fetched by Message-ID, the reply carries article number 0 instead of the group number.
  EXPECT_EQ(c.Article("<dots@t>", &fetched).line, "220 0 <dots@t>");
  // The client removes the dot-stuffing, so everything after the blank line that ends the headers
  // must equal the stored body byte for byte.
  EXPECT_TRUE(fetched.ends_with("\r\n\r\n" + body)) << fetched;
  EXPECT_EQ(c.Fetch("HEAD", "1", &fetched).code, 221);
  EXPECT_NE(fetched.find("Subject: dots\r\n"), std::string::npos);
  // HEAD returns only the headers, so no body line such as ".y" may appear.
  EXPECT_EQ(fetched.find(".y"), std::string::npos);

  // Codes expected: 223 for an existing number or Message-ID, 423 for a number not in the group,
  // 430 for an unknown Message-ID, 500 for an unknown command.
  constexpr std::array<std::pair<const char*, int>, 6> kCases{{{"STAT 1", 223},
                                                               {"STAT 2", 423},
                                                               {"ARTICLE <nope@t>", 430},
                                                               {"STAT <dots@t>", 223},
                                                               {"HEAD 7", 423},
                                                               {"FROB", 500}}};
  for (const auto& [command, code] : kCases) EXPECT_EQ(c.Command(command).code, code) << command;

  TNntpClient fresh;
  Open(fresh);
  // This connection has not sent GROUP, so a fetch by number has no current group and gets 412.
  EXPECT_EQ(fresh.Command("ARTICLE 1").code, 412);  // no group selected yet
}

TEST_F(TestServerContent, SyntheticRangesAboveTwoToThe32) {
  // kLow is 4294967301 and kHigh is 8589934599, so both ends and the count of 4294967299 need all
  // 64 bits.
  constexpr std::uint64_t kLow = (1ull << 32) + 5, kHigh = (1ull << 33) + 7;
  // No generators are given, so the XOVER and XPAT answers below come from the server's own
  // generated lines.
  server.AddSyntheticGroup({"quillet.huge", kLow, kHigh, 0, {}, {}});
  TNntpClient c;
  Open(c);
  TNntpGroupInfo info;
  ASSERT_EQ(c.Group("quillet.huge", &info).code, 211);
  EXPECT_EQ(info.low, kLow);
  EXPECT_EQ(info.high, kHigh);
  EXPECT_EQ(info.count, kHigh - kLow + 1);

  // A chunk straddling the low end: only numbers inside the range, in order.
  const std::uint64_t a = kLow - 3, b = kLow + 10000;
  ASSERT_EQ(c.Command("XOVER " + std::to_string(a) + "-" + std::to_string(b)).code, 224);
  std::vector<std::string> lines;
  ASSERT_TRUE(c.ReadDataLines(lines));
  // 10001 is b - kLow + 1, the part of the range inside the group.
  ASSERT_EQ(lines.size(), 10001u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].substr(0, lines[i].find('\t')), std::to_string(kLow + i));
    // Seven tabs give eight fields: the article number plus seven overview fields.
    ASSERT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 7) << lines[i];
  }
  // Beyond the range: an empty list, as INN answers.
  ASSERT_EQ(c.Command("XOVER " + std::to_string(kHigh + 1) + "-").code, 224);
  // The vector is cleared first, so the empty check sees only this reply's lines.
  ASSERT_TRUE(c.ReadDataLines(lines = {}));
  EXPECT_TRUE(lines.empty());

  // XPAT matches on the generated subjects (twenty parts per file).
  ASSERT_EQ(
      c.Command("XPAT Subject " + std::to_string(kHigh - 39) + "-" + std::to_string(kHigh) + " *(1/20)*")
          .code,
      221);
  // The 40 numbers from kHigh-39 to kHigh hold two complete 20-part files, so exactly two subjects
  // contain "(1/20)".
  ASSERT_TRUE(c.ReadDataLines(lines = {}));
  ASSERT_EQ(lines.size(), 2u);
  // kHigh-39 is 8589934560, which is 20 × 429496728, so the first part of a file falls on a
  // multiple of 20.
  EXPECT_EQ(std::stoull(lines[0].substr(0, lines[0].find(' '))) % 20, 0u);
}

TEST_F(TestServerContent, SyntheticGroupsUseTheGivenGenerators) {
  TSyntheticGroup g{"quillet.gen", 10, 20, 0, {}, {}};
  g.overview = [](std::uint64_t n) -> std::optional<std::string> {
    // A number whose generator returns nullopt is left out of XOVER, so only the even numbers 16
    // and 18 from 15-18 are listed.
    if (n % 2) return std::nullopt;  // odd numbers do not exist
    // The generator gives the line without its number; the expected lines show the server putting
    // "n\t" in front.
    return "s" + std::to_string(n) + "\tf\td\t<g" + std::to_string(n) + "@t>\t\t10\t1";
  };
  g.article = [](std::uint64_t n) -> std::optional<std::string> {
    // The generated article uses bare LF, and the fetched body below shows the server sending it
    // with CRLF line ends.
    return "Subject: s" + std::to_string(n) + "\n\nbody " + std::to_string(n) + "\n";
  };
  server.AddSyntheticGroup(g);
  TNntpClient c;
  Open(c);
  ASSERT_EQ(c.Group("quillet.gen").code, 211);
  ASSERT_EQ(c.Command("XOVER 15-18").code, 224);
  std::vector<std::string> lines;
  ASSERT_TRUE(c.ReadDataLines(lines));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"16\ts16\tf\td\t<g16@t>\t\t10\t1", "18\ts18\tf\td\t<g18@t>\t\t10\t1"}));
  std::string body;
  ASSERT_EQ(c.Fetch("BODY", "12", &body).code, 222);
  EXPECT_EQ(body, "body 12\r\n");
  // 21 lies past the group's high end of 20, so STAT gets 423.
  EXPECT_EQ(c.Command("STAT 21").code, 423);
}

TEST_F(TestServerContent, PostStoresTheArticleAndListShowsTheNewRange) {
  server.AddGroup("quillet.p1");
  server.AddGroup("quillet.p2");
  TNntpClient c;
  Open(c);
  const std::string article =
      "From: poster <p@example.com>\nNewsgroups: quillet.p1, quillet.p2, quillet.none\nSubject: hello\n"
      "Message-ID: <posted.1@t>\n\nline one\n.\n..two\n";
  EXPECT_EQ(c.Post(article).code, 240);
  EXPECT_EQ(c.Post(article).code, 441);  // duplicate Message-ID
  // Rejected because none of the listed groups exists.
  EXPECT_EQ(c.Post("From: a@b\nNewsgroups: quillet.none\nSubject: x\n\nbody\n").code, 441);
  // Rejected because the article has no From header.
  EXPECT_EQ(c.Post("Newsgroups: quillet.p1\nSubject: x\n\nno sender\n").code, 441);
  // Of the four posts, only the first one was stored.
  EXPECT_EQ(server.ArticlesPosted(), 1u);

  for (const char* group : {"quillet.p1", "quillet.p2"}) {
    ASSERT_EQ(c.Group(group).line, std::string("211 1 1 1 ") + group);
    std::string text;
    ASSERT_EQ(c.Article("1", &text).code, 220);
    // The client stuffs the body when it sends and the server removes the stuffing, so the body
    // comes back exactly as posted.
    EXPECT_TRUE(text.ends_with("\r\n\r\nline one\r\n.\r\n..two\r\n")) << text;
  }
  ASSERT_EQ(c.Command("LIST ACTIVE quillet.p*").code, 215);
  std::vector<std::string> lines;
  ASSERT_TRUE(c.ReadDataLines(lines));
  // Each line gives the group, its high and low numbers padded to ten digits, and the posting
  // flag.
  EXPECT_EQ(lines, (std::vector<std::string>{"quillet.p1 0000000001 0000000001 y",
                                             "quillet.p2 0000000001 0000000001 y"}));

  server.SetPostingAllowed(false);
  // With posting turned off, POST is refused with 440, and MODE READER then reports 201, reader
  // mode without posting.
  EXPECT_EQ(c.Command("POST").code, 440);
  EXPECT_EQ(c.ModeReader().code, 201);
}

TEST_F(TestServerContent, AuthinfoRepliesAndThePasswordNeverReachesTheLog) {
  TNntpClient c;
  Open(c);
  // No account is configured yet, so AUTHINFO is not available at all.
  EXPECT_EQ(c.Command("AUTHINFO USER joe").code, 502);  // no account configured
  server.SetAccount("joe", "s3cret", /*authRequired=*/true);
  EXPECT_EQ(c.Command("GROUP x").code, 480);
  // PASS without a preceding USER is out of sequence and gets 482.
  EXPECT_EQ(c.Command("AUTHINFO PASS s3cret").code, 482);
  EXPECT_EQ(c.Authenticate("joe", "wrong").code, 481);
  EXPECT_EQ(c.Authenticate("joe", "s3cret").code, 281);
  EXPECT_EQ(c.Command("AUTHINFO USER joe").code, 502);  // already authenticated
  // Once authenticated, GROUP gets past the 480 check and fails only because group "x" does not
  // exist.
  EXPECT_EQ(c.Command("GROUP x").code, 411);
  // A DATE reply is "111 " plus 14 digits of time, 18 characters in all.
  EXPECT_EQ(c.Command("DATE").line.size(), 18u);

  for (const auto& line : server.CommandLines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  // Three PASS commands were sent: the bare one above and one in each Authenticate call, and all
  // three are logged with the password masked.
  EXPECT_EQ(server.CountCommands("AUTHINFO PASS ****"), 3);
}

// Ten threads, each with its own connection, fetch all 20 bodies. A thread counts as good only if
// every fetch returns 222 with the full payload.
TEST_F(TestServerContent, TenClientsFetchConcurrently) {
  std::string payload;
  // The payload has 4000 lines, so each body takes many socket reads.
  for (int i = 0; i < 4000; ++i) payload += "line " + std::to_string(i) + " of a longer body\r\n";
  for (int n = 1; n <= 20; ++n)
    server.AddArticle("quillet.c", TTestNewsServer::MakeArticleText("quillet.c", "s" + std::to_string(n),
                                                                    "a@b", "", payload));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  std::atomic<std::uint64_t> received{0};
  for (int t = 0; t < 10; ++t) {
    threads.emplace_back([&] {
      TNntpClient c;
      if (!c.Connect("127.0.0.1", server.Port()) || c.Group("quillet.c").code != 211) return;
      for (int n = 1; n <= 20; ++n) {
        std::string body;
        // Any failure ends the thread early, before good is incremented, so a single bad fetch
        // shows up in the count of 10.
        if (c.Fetch("BODY", std::to_string(n), &body).code != 222 || body != payload) return;
        received += body.size();
      }
      ++good;
    });
  }
  // All threads are joined before the atomics are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 10);
  EXPECT_EQ(server.ConnectionsAccepted(), 10);
  // A client can have its last reply before the server's thread has counted
  // that send: read the count once every session has seen its client go.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.OpenConnections() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(server.OpenConnections(), 0);
  // The server also sends greetings, status lines and terminators that are not part of any body,
  // so its byte count must exceed the body bytes the clients received.
  EXPECT_GT(server.BytesSent(), received.load());
}

}  // namespace
}  // namespace quillet
