/*
 * Tests PostArticle, the body and header builder for outgoing articles. Covered are the four-line
 * footer, added at most once; splitting text into whole lines and moving them between articles;
 * the forcing of headers onto one bounded line, with MIME headers added only when text leaves
 * ASCII; and the token substitution used for templates.
 */
#include "post/post_article.h"

#include <gtest/gtest.h>

#include "unit/post/post_test_util.h"

namespace quillet {
namespace {

using testing_post::Lines;

TEST(PostArticleTest, FooterOnEmptyAndFilledBody) {
  PostArticle empty;
  empty.AddFooter();
  // A rule of 59 dashes frames the "Posted using" line and the address line.
  const std::vector<std::string> footer = {std::string(59, '-'), "Posted using Quillet Newsgroup Downloader: ",
                                           std::string(kFooterAddress), std::string(59, '-')};
  EXPECT_EQ(Lines(empty), footer);
  EXPECT_TRUE(empty.HasFooter());
  // HasFooter detects the existing footer, so a second call leaves four lines.
  empty.AddFooter();  // already there: nothing added
  EXPECT_EQ(Lines(empty).size(), 4u);

  PostArticle body;
  body.AddLine("hello");
  body.AddFooter();
  ASSERT_EQ(Lines(body).size(), 6u);
  // A non-empty body gets a blank line before the footer: 1 + 1 + 4 = 6 lines.
  EXPECT_EQ(body.BodyLine(1), "");

  // The check ignores case on the "Posted using" line but wants both lines.
  PostArticle similar;
  similar.AddLine("POSTED USING QUILLET NEWSGROUP DOWNLOADER: x");
  similar.AddFooter();
  // Only the "Posted using" line is present, so the full footer is still appended.
  EXPECT_EQ(Lines(similar).size(), 6u);
  PostArticle both;
  both.AddLine("posted using quillet newsgroup downloader: ");
  both.AddLine(std::string(kFooterAddress) + "more");
  both.AddFooter();
  // The address line is recognised even with text after it, so no footer is appended.
  EXPECT_EQ(Lines(both).size(), 2u);
}

TEST(PostArticleTest, LinesAreKeptWholeAndMoved) {
  PostArticle a;
  // CRLF, LF and a lone CR all end a line, and the final line ending leaves no empty line behind.
  a.AddText("one\r\ntwo\nthree\rfour\r\n");
  // Long lines are not wrapped here, unlike in the article reader.
  a.AddLine(std::string(3000, 'x'));
  EXPECT_EQ(Lines(a), (std::vector<std::string>{"one", "two", "three", "four", std::string(3000, 'x')}));
  PostArticle b;
  b.AddLine("first");
  // The lines are appended after b's own line and a is left empty.
  b.TakeLinesFrom(a);
  EXPECT_EQ(b.BodyLineCount(), 6u);
  EXPECT_EQ(b.BodyLine(5).size(), 3000u);
  EXPECT_EQ(a.BodyLineCount(), 0u);
}

TEST(PostArticleTest, HeadersAreOneLineAndMimeOnlyForNonAscii) {
  PostArticle a;
  // CR and LF each become a space, so the injected header stays inside the Subject value.
  a.SetSubject("evil\r\nNewsgroups: other");
  EXPECT_EQ(*a.Subject(), "evil  Newsgroups: other");
  a.SetFrom(std::string(2000, 'f'));
  // Header values are cut to 1023 characters.
  EXPECT_EQ(a.From()->size(), 1023u);
  EXPECT_EQ(a.References(), nullptr);
  a.AddLine("plain");
  EXPECT_TRUE(a.ExtraHeaders().empty());
  // A body line with non-ASCII bytes adds three extra headers, the first two of which are checked.
  a.AddLine("Grüße");
  const auto mime = a.ExtraHeaders();
  ASSERT_EQ(mime.size(), 3u);
  EXPECT_EQ(mime[0], "MIME-Version: 1.0");
  EXPECT_EQ(mime[1], "Content-Type: text/plain; charset=UTF-8");
  PostArticle h;
  h.SetSubject("Café");
  EXPECT_FALSE(h.ExtraHeaders().empty());
}

// Every occurrence is replaced in one pass. If the result would reach 1024 characters, the
// template is returned unchanged: a 1024-character value replacing a 3-character token gives 1024.
TEST(PostArticleTest, TemplateSubstitution) {
  struct TCase {
    const char* tmpl;
    const char* token;
    std::string value;
    std::string want;
  };
  const std::vector<TCase> cases = {
      {"--$HANDLE$", "$HANDLE$", "joe", "--joe"},
      {"$FROM$ says", "$FROM$", "joe@example.com", "joe@example.com says"},
      {"REQ: $SUBJ$ $SUBJ$", "$SUBJ$", "x", "REQ: x x"},
      {"REQ: $SUBJ$", "$SUBJ$", "$SUBJ$", "REQ: $SUBJ$"},            // the token itself: unchanged
      {"a $T$", "$T$", "b $T$", "a b $T$"},                            // the value is not searched again
      {"$T$", "$T$", std::string(1024, 'v'), "$T$"},  // would reach 1024 characters: stays
      {"$T$", "$T$", std::string(1023, 'v'), std::string(1023, 'v')},
  };
  for (const auto& [tmpl, token, value, want] : cases) {
    SCOPED_TRACE(tmpl);
    EXPECT_EQ(SubstituteToken(tmpl, token, value), want);
  }
}

}  // namespace
}  // namespace quillet
