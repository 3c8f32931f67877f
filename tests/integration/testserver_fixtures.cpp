// Fixture posts survive the trip through the test news server byte for byte,
// with the subject styles, authors and Message-IDs they promise.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "support/fixture_posts.h"
#include "support/nntp_client.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

TEST(TestServerFixtures, MultiPartPostsRoundTripThroughTheServer) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start()) << server.LastError();
  TFixturePostOptions options{
      .group = "quillet.fix", .files = 6, .minParts = 1, .maxParts = 7, .partSize = 3000};
  auto files = BuildFixturePosts(options);
  PostToServer(server, options.group, files);

  const std::regex quoted(R"re("[^"]+" yEnc \((\d+)/(\d+)\) (\d+) bytes)re");
  const std::regex counted(R"re(\[\d\d/06\] - "[^"]+" yEnc \((\d+)/(\d+)\))re");
  std::set<std::string> ids, authors;
  TNntpClient c;
  ASSERT_TRUE(c.Connect("127.0.0.1", server.Port())) << c.LastError();
  for (std::size_t f = 0; f < files.size(); ++f) {
    const auto& file = files[f];
    authors.insert(file.from);
    std::string joined;
    for (const auto& part : file.parts) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(part.subject, m, f % 2 ? counted : quoted)) << part.subject;
      EXPECT_EQ(std::stoi(m[1]), part.part);
      EXPECT_EQ(std::stoul(m[2]), file.parts.size());
      EXPECT_TRUE(ids.insert(part.messageId).second) << part.messageId;
      EXPECT_NE(part.number, 0u);
      std::string text;
      ASSERT_EQ(c.Article(part.messageId, &text).code, 220);
      joined += DecodeYencBody(text);
    }
    EXPECT_EQ(joined, file.data) << file.name;
  }
  EXPECT_GE(authors.size(), 3u);

  // Another build for the same group never repeats a Message-ID.
  for (const auto& file : BuildFixturePosts(options))
    for (const auto& part : file.parts) EXPECT_FALSE(ids.count(part.messageId)) << part.messageId;
}

}  // namespace
}  // namespace quillet
