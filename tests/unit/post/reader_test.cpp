/*
 * Tests the article reader. ParseArticleText splits raw text at the first blank line, keeps every
 * header line and picks out From, Subject, Newsgroups and Message-ID regardless of case.
 * BuildReply turns the result into a quoted reply. Body lines over 1023 characters are split, and
 * the header and body panes can be saved to a file and an article loaded from one.
 */
#include "post/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/post/post_test_util.h"

namespace quillet {
namespace {

// The headers carry their own line endings, so this adds the blank line that ends them.
std::string Article(const std::string& headers, const std::string& body) {
  return headers + "\r\n" + body;
}

TEST(ReaderTest, SplitsHeadersAndBodyAndKeepsFourHeaders) {
  const TReaderText t = ParseArticleText(Article(
      "From: Joe <joe@example.com>\r\nSUBJECT: RE: the file\r\nNewsgroups: a.b,c.d\r\nMessage-ID: <x@y>\r\n"
      "X-Other: 1\r\n",
      "line one\r\n\r\nline three\r\n"));
  // All five header lines are kept, even the one no field is taken from.
  EXPECT_EQ(t.headerLines.size(), 5u);
  EXPECT_EQ(t.from, "Joe <joe@example.com>");
  EXPECT_EQ(t.subject, "RE: the file");
  EXPECT_EQ(t.newsgroups, "a.b,c.d");
  EXPECT_EQ(t.messageId, "<x@y>");
  EXPECT_EQ(t.bodyLines, (std::vector<std::string>{"line one", "", "line three"}));
  EXPECT_EQ(t.BodyPane(), "line one\r\n\r\nline three\r\n");
  EXPECT_EQ(t.SaveText(), t.HeaderPane() + "\r\n" + t.BodyPane());

  // RE: in capitals is kept; the article's groups and id come along.
  const TComposition r = BuildReply(t);
  EXPECT_EQ(r.subject, "RE: the file");
  EXPECT_EQ(r.newsgroups, "a.b,c.d");
  EXPECT_EQ(r.references, "<x@y>");
  // Two empty lines come first, then each body line prefixed with "> ", so an empty line becomes
  // "> ".
  EXPECT_EQ(r.body, "\r\n\r\n> line one\r\n> \r\n> line three\r\n");
}

TEST(ReaderTest, ReplyRules) {
  std::string body;
  // The body uses bare LF endings, which the parser also accepts.
  for (int i = 1; i <= 1500; ++i) body += "l" + std::to_string(i) + "\n";
  const TReaderText t = ParseArticleText(Article("Subject: Pictures\n", body));
  const TComposition r = BuildReply(t);
  EXPECT_EQ(r.subject, "Re: Pictures");
  EXPECT_TRUE(r.references.empty());  // no Message-ID line: no References
  // Quoting stops after 1000 lines.
  EXPECT_NE(r.body.find("> l1000\r\n"), std::string::npos);
  EXPECT_EQ(r.body.find("> l1001"), std::string::npos);
  EXPECT_EQ(r.body.size() - 4, [&] {
    size_t n = 0;
    for (int i = 1; i <= 1000; ++i) n += 2 + std::to_string(i).size() + 1 + 2;
    return n;
  }());
  const TComposition none = BuildReply(ParseArticleText(Article("From: x\n", "b\n")));
  // With no Subject header the reply subject stays empty rather than becoming "Re: ".
  EXPECT_TRUE(none.subject.empty());
}

TEST(ReaderTest, LongLinesBecomeSeveralAndSaveWritesBothPanes) {
  const std::string longLine(3000, 'q');
  const TReaderText t = ParseArticleText(Article("Subject: " + std::string(1500, 's') + "\r\n", longLine + "\r\n"));
  // 3000 characters split into 1023 + 1023 + 954.
  ASSERT_EQ(t.bodyLines.size(), 3u);
  EXPECT_EQ(t.bodyLines[0].size(), 1023u);
  EXPECT_EQ(t.bodyLines[1].size(), 1023u);
  EXPECT_EQ(t.bodyLines[2].size(), 954u);
  EXPECT_EQ(t.headerLines.size(), 2u);
  // The header line is cut to 1023 characters, and "Subject: " takes 9 of them, leaving 1014.
  EXPECT_EQ(t.subject.size(), 1023u - 9);

  testing_post::TTempDir dir;
  const std::string path = (dir.path() / "export.txt").string();
  ASSERT_TRUE(SaveReaderText(t, path));
  EXPECT_EQ(testing_post::ReadFile(path), t.SaveText());
  TReaderText again;
  ASSERT_TRUE(LoadArticleFile(dir.File("a.msg", Article("Subject: s\r\n", "b\r\n")), again));
  EXPECT_EQ(again.subject, "s");
  // Loading a missing file fails, and so does saving into a folder that does not exist.
  EXPECT_FALSE(LoadArticleFile((dir.path() / "none").string(), again));
  EXPECT_FALSE(SaveReaderText(t, (dir.path() / "no" / "dir.txt").string()));
}

}  // namespace
}  // namespace quillet
