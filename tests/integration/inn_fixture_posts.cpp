// Fixture posts go into INN and come back byte for byte; INN takes articles
// of binary size (the set-up raises its article size limit).
#include <gtest/gtest.h>

#include <string>

#include "support/fixture_posts.h"
#include "support/inn_env.h"
#include "support/nntp_client.h"

namespace quillet {
namespace {

TEST(InnFixturePosts, PostedPartsComeBackAndShowInTheOverview) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  TNntpClient c;
  ASSERT_TRUE(c.Connect(inn.host, inn.readerPort)) << c.LastError();
  const std::string group = "quillet.test.bin1";
  TNntpGroupInfo before;
  ASSERT_EQ(c.Group(group, &before).code, 211);

  auto files =
      BuildFixturePosts({.group = group, .files = 4, .minParts = 2, .maxParts = 4, .partSize = 5000});
  // One part of the size the download benchmark uses, above INN's default limit.
  auto large =
      BuildFixturePosts({.group = group, .files = 1, .minParts = 1, .maxParts = 1, .partSize = 740000});
  files.push_back(large.at(0));
  std::string error;
  ASSERT_TRUE(PostFixtures(c, files, &error)) << error;

  for (const auto& file : files) {
    std::string joined, text;
    for (const auto& part : file.parts) {
      ASSERT_EQ(c.Article(part.messageId, &text).code, 220) << part.messageId;
      joined += DecodeYencBody(text);
    }
    EXPECT_EQ(joined, file.data) << file.name;
  }

  TNntpGroupInfo after;
  ASSERT_EQ(c.Group(group, &after).code, 211);
  ASSERT_EQ(c.Command("XOVER " + std::to_string(before.high + 1) + "-").code, 224);
  std::vector<std::string> lines;
  ASSERT_TRUE(c.ReadDataLines(lines));
  for (const auto& file : files)
    for (const auto& part : file.parts) {
      bool seen = false;
      for (const auto& l : lines) seen = seen || l.find(part.messageId) != std::string::npos;
      EXPECT_TRUE(seen) << part.subject;
    }
}

}  // namespace
}  // namespace quillet
