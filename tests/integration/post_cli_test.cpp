// quillet-cli post and postfile run as processes against INN 2 (articles read
// back and decoded byte for byte) and against the test server (a refused
// post, a connection dropped during a part's POST).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "decode/file_decoder.h"
#include "integration/post_cli_fixture.h"
#include "support/cli_sandbox.h"
#include "support/encoders.h"
#include "support/inn_env.h"
#include "support/nntp_client.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

using test::PostCliTest;
using test::TResult;
using test::Unique;

// Posts one article with a UTF-8 body and two attachments through quillet-cli, then fetches it
// from INN by the message id in the reply and decodes each attachment on its own.
TEST_F(PostCliTest, SingleArticleWithTwoAttachmentsComesBackFromInn) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  Configure("127.0.0.1:" + std::to_string(inn.readerPort), "quillet.test.post");
  const std::string a = ref::RandomBytes(3000, 41), b = ref::RandomBytes(777, 42);
  const std::string subject = Unique("single post ");
  const TResult r = Run({"post", "--group", "quillet.test.post", "--from", "Tester <t@quillet.test>", "--subject",
                         subject, "--body", File("body.txt", "Hello\nGrüße aus Köln\n"), "--attach",
                         File("a.bin", a), "--attach", File("b.bin", b)});
  ASSERT_EQ(r.code, 0) << r.output;
  std::smatch m;
  // With no multiline flag, ^ anchors at the start of the output, so the 240 reply must be the
  // first line; the greedy .* keeps the last <...> on that line as the message id.
  ASSERT_TRUE(std::regex_search(r.output, m, std::regex("^240 .*(<[^>]+>)"))) << r.output;

  TNntpClient client;
  ASSERT_TRUE(client.Connect(inn.host, inn.readerPort)) << client.LastError();
  std::string article;
  ASSERT_TRUE(client.Article(m[1].str(), &article).Ok()) << m[1];
  EXPECT_NE(article.find("Subject: " + subject), std::string::npos);
  EXPECT_NE(article.find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);
  // The body line is searched with CRLF ends because articles come back from the server with CRLF
  // line ends, and it checks that the non-ASCII text arrives unchanged.
  EXPECT_NE(article.find("\r\nGrüße aus Köln\r\n"), std::string::npos);
  EXPECT_NE(article.find("Posted using Quillet Newsgroup Downloader: "), std::string::npos);
  // Each attachment as an article of its own for the decoder.
  const size_t first = article.find("begin 666 a.bin");
  const size_t second = article.find("begin 666 b.bin");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  // A minimal header and blank line in front make each slice look like a whole message file to the
  // decoder.
  const std::string head = "Subject: x\r\n\r\n";
  EXPECT_EQ(Decode({head + article.substr(first, second - first)}, "a"), a);
  EXPECT_EQ(Decode({head + article.substr(second)}, "b"), b);
}

TEST_F(PostCliTest, MultiPartPostArrivesInNumberedPartsAndDecodes) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  Configure("127.0.0.1:" + std::to_string(inn.readerPort), "quillet.test.post");
  // At 45 bytes a uuencoded line, 3,000,000 bytes make 66667 lines.
  const std::string data = ref::RandomBytes(3'000'000, 43);
  const std::string subject = Unique("multi part ");
  // With several posting threads the server's article order can differ from part order, so parts
  // are mapped below by the number in their subject rather than by article number.
  ASSERT_EQ(Run({"config", "set", "numpostthreads", "3"}).code, 0);
  const TResult r = Run({"postfile", "--group", "quillet.test.post", "--from", "Tester <t@quillet.test>",
                         "--subject", subject, "--description", File("desc.txt", "The file\nin parts\n"),
                         "--lpp", "5000", File("big.bin", data)});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("big.bin: Success"), std::string::npos) << r.output;
  const int n = 14;  // 66667 lines at 5000 a part

  TNntpClient client;
  ASSERT_TRUE(client.Connect(inn.host, inn.readerPort)) << client.LastError();
  TNntpGroupInfo info;
  ASSERT_TRUE(client.Group("quillet.test.post", &info).Ok());
  // substr(11) drops "multi part " and keeps the pid-and-clock token, so XPAT matches only this
  // run's subjects.
  const TNntpReply x = client.Command("XPAT Subject " + std::to_string(info.low) + "-" + std::to_string(info.high) +
                                      " *" + subject.substr(11) + "*");
  ASSERT_EQ(x.code, 221) << x.line;
  std::vector<std::string> lines;
  ASSERT_TRUE(client.ReadDataLines(lines));
  // n + 1 lines: data parts 01 to 14 and part 00, which carries the description.
  ASSERT_EQ(lines.size(), static_cast<size_t>(n + 1));
  std::vector<std::string> byPart(n + 1);
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(l, m, std::regex("^(\\d+) .*\\((\\d\\d)/14\\)$"))) << l;
    byPart[static_cast<size_t>(std::stoi(m[2]))] = m[1];
  }
  std::vector<std::string> articles;
  for (int p = 0; p <= n; ++p) {
    ASSERT_FALSE(byPart[static_cast<size_t>(p)].empty()) << "part " << p;
    std::string text;
    ASSERT_TRUE(client.Article(byPart[static_cast<size_t>(p)], &text).Ok());
    // Part 00 holds only the description text and is left out of the decoding.
    if (p == 0) {
      EXPECT_NE(text.find("\r\n\r\nThe file\r\nin parts\r\n"), std::string::npos);
      continue;
    }
    articles.push_back(text);
  }
  EXPECT_EQ(Decode(articles, "multi"), data);

  // The whole road back: headers merge the parts into one record, which
  // search finds, pick queues and download decodes, byte for byte.
  const std::string token = subject.substr(11);
  TResult h = Run({"headers"});
  ASSERT_EQ(h.code, 0) << h.output;
  TResult s = Run({"search", token, "--groups", "quillet.test.post"});
  ASSERT_EQ(s.code, 0) << s.output;
  EXPECT_NE(s.output.find("quillet.test.post"), std::string::npos) << s.output;
  EXPECT_NE(s.output.find("big.bin"), std::string::npos) << s.output;
  TResult l = Run({"list", "quillet.test.post", "--search", token});
  ASSERT_EQ(l.code, 0) << l.output;
  int bigRow = 0;
  {
    std::istringstream in(l.output);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      // Rows carrying "(00/" are the description post and are skipped; if several rows match, the
      // last one wins.
      if (std::regex_search(line, m, std::regex("^\\s*(\\d+) .*big\\.bin")) && line.find("(00/") == std::string::npos) {
        bigRow = std::stoi(m[1]);
      }
    }
  }
  ASSERT_GT(bigRow, 0) << l.output;
  ASSERT_EQ(Run({"pick", "quillet.test.post", std::to_string(bigRow), "--search", token, "--yes"}).code, 0);
  TResult d = Run({"download", "--no-headers"});
  ASSERT_EQ(d.code, 0) << d.output;
  std::string got;
  // The download lands somewhere under the sandbox home, so the whole tree is searched for
  // big.bin; the last match is kept.
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "home")) {
    if (e.is_regular_file() && e.path().filename() == "big.bin") {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      got = ss.str();
    }
  }
  // Compared with == so that a failure prints the size and the download output rather than 3 MB of
  // data.
  EXPECT_TRUE(got == data) << "downloaded " << got.size() << " bytes\n" << d.output;
}

// Runs against the test server, so INN is not needed; with posting switched off it answers POST
// with a 440.
TEST_F(PostCliTest, RefusedPostReportsTheServersReply) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start()) << server.LastError();
  server.AddGroup("quillet.post.refused");
  server.SetPostingAllowed(false);
  Configure("127.0.0.1:" + std::to_string(server.Port()), "quillet.post.refused");
  TResult r = Run({"post", "--group", "quillet.post.refused", "--from", "a@b", "--subject", "s"});
  // A refused post ends quillet-cli with exit code 1 and the server's reply quoted.
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("Message send failure. Server Response: '440"), std::string::npos) << r.output;
  // A retry count of 0 lets postfile give up on the first refusal.
  ASSERT_EQ(Run({"config", "set", "retrycount", "0"}).code, 0);
  r = Run({"postfile", "--group", "quillet.post.refused", "--from", "a@b", "--subject", "s", "--lpp", "30",
           File("f.bin", ref::RandomBytes(5000, 44))});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("f.bin: Error"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("440"), std::string::npos) << r.output;
  // The count in this line is of files posted, not parts: one file here.
  EXPECT_NE(r.output.find("0 of 1 posts succeeded"), std::string::npos) << r.output;
  EXPECT_EQ(server.ArticlesPosted(), 0u);
}

TEST_F(PostCliTest, ConnectionDroppedDuringAPartIsRetried) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start()) << server.LastError();
  server.AddGroup("quillet.post.drop");
  // The second POST command, once only, gets its connection closed instead of a reply.
  TFaultRule drop;
  drop.command = "POST";
  drop.occurrence = 2;
  drop.times = 1;
  drop.action = EFaultAction::Close;
  server.AddFault(drop);
  Configure("127.0.0.1:" + std::to_string(server.Port()), "quillet.post.drop");
  const TResult r = Run({"postfile", "--group", "quillet.post.drop", "--from", "a@b", "--subject", "drop", "--lpp",
                         "30", File("d.bin", ref::RandomBytes(45 * 30 * 3, 45))});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("d.bin: Success"), std::string::npos) << r.output;
  EXPECT_EQ(server.ArticlesPosted(), 3u);
  // Four POSTs: the three parts plus the one dropped on the second, which was sent again and
  // stored once.
  EXPECT_EQ(server.CountCommands("POST"), 4);
}

}  // namespace
}  // namespace quillet
