/*
 * Tests the two layers of the blacklist. TReStringManager, the wildcard matcher, is checked
 * against MatchHere/ReferenceMatch, a slow recursive reference, on fixed cases, random patterns,
 * removal, its state limit and a long pattern list. TBlackListManager keeps text entries each with
 * a scope, tests subject or author headers against them, and saves and loads a tab-separated file.
 * The fixture makes a temporary folder for each test and removes it afterwards.
 */
#include "queue/blacklist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "queue/re_matcher.h"
#include "queue_fixture.h"

namespace quillet::test {
namespace {

// Wildcard matching written the plain way: does the pattern match some
// prefix of the text?
bool MatchHere(std::string_view p, std::string_view t) {
  // An empty pattern matches at once, so any prefix of the text is enough.
  if (p.empty()) return true;
  if (p[0] == '*') {
    // A star tries every skip from 0 to the whole rest, so "a**b" matches "ab" with both stars
    // empty.
    for (size_t skip = 0; skip <= t.size(); ++skip) {
      if (MatchHere(p.substr(1), t.substr(skip))) return true;
    }
    return false;
  }
  if (t.empty()) return false;
  if (p[0] == '?') return MatchHere(p.substr(1), t.substr(1));
  char want = p[0];
  size_t used = 1;
  // A backslash takes the next character literally. A trailing backslash has nothing after it, so
  // it matches a backslash itself, as in "end\\" against "the end\\".
  if (want == '\\' && p.size() > 1) {
    want = p[1];
    used = 2;
  }
  // Only ASCII A to Z are folded; every other byte must match exactly.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (lower(want) != lower(t[0])) return false;
  return MatchHere(p.substr(used), t.substr(1));
}

// Some pattern occurs somewhere in the text.
bool ReferenceMatch(const std::vector<std::string>& patterns, std::string_view text) {
  for (const std::string& p : patterns) {
    // Start positions run up to the text's length inclusive, so "*" matches the empty text. An
    // empty pattern list matches nothing.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (MatchHere(p, text.substr(i))) return true;
    }
  }
  return false;
}

TEST(ReMatcherTest, WildcardsCaseAndEscapesAgainstTheReference) {
  struct Case {
    std::vector<std::string> patterns;
    std::string text;
    bool blocked;
  };
  const Case cases[] = {
      {{"joe"}, "Hello Joe!", true},
      {{"joe"}, "misterjoe", true},
      {{"joe"}, "JOE", true},
      {{"joe"}, "jo e", false},
      {{"a*z"}, "xxabczyy", true},
      {{"a*z"}, "za", false},
      {{"a?z"}, "abz", true},
      {{"a?z"}, "az", false},
      {{"a\\*z"}, "a*z", true},
      {{"a\\*z"}, "abz", false},
      {{"a\\\\z"}, "a\\z", true},
      {{"end\\"}, "the end\\", true},
      {{"end\\"}, "the end", false},
      {{"*"}, "", true},
      {{"?"}, "", false},
      {{"?"}, "x", true},
      {{"??"}, "x", false},
      {{"a**b"}, "ab", true},
      {{"\xe9t\xe9"}, "\xc9T\xc9", false},  // only A to Z ignore case
      {{"\xe9t\xe9"}, "\xe9T\xe9", true},
      {{"foo", "bar*baz", "q?x"}, "xxbarXbazz", true},
      {{"foo", "bar*baz", "q?x"}, "qux", true},
      {{"foo", "bar*baz", "q?x"}, "barbaXz qx", false},
      {{}, "anything", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TReStringManager m;
    for (const std::string& p : c.patterns) m.Intern(p);
    EXPECT_EQ(m.Match(c.text), c.blocked);
    EXPECT_EQ(ReferenceMatch(c.patterns, c.text), c.blocked);
    // Asked again, through the cached states.
    EXPECT_EQ(m.Match(c.text), c.blocked);
  }
}

TEST(ReMatcherTest, RandomPatternsAgreeWithTheReference) {
  std::mt19937 rng(20261213);
  const std::string alphabet = "abAB*?\\x";
  auto randomText = [&](size_t maxLen, bool pattern) {
    std::uniform_int_distribution<size_t> len(pattern ? 1 : 0, maxLen);
    // Patterns draw from all of the alphabet, including wildcards and backslash. Texts draw
    // indices 0 to 4 of "abABx" only.
    std::uniform_int_distribution<size_t> pick(0, pattern ? alphabet.size() - 1 : 4);
    const std::string textChars = "abABx";
    std::string s;
    for (size_t n = len(rng); n > 0; --n) s += pattern ? alphabet[pick(rng)] : textChars[pick(rng)];
    return s;
  };
  // One pool is shared by every manager made in the loop.
  TReSystem pool;
  int blocked = 0;
  for (int round = 0; round < 300; ++round) {
    TReStringManager m(&pool);
    std::vector<std::string> patterns;
    // Each round has 1 to 4 patterns of length 1 to 5 and 12 texts of length 0 to 12, so 3600
    // texts are checked in all.
    const int count = 1 + round % 4;
    for (int i = 0; i < count; ++i) {
      patterns.push_back(randomText(5, true));
      m.Intern(patterns.back());
    }
    for (int t = 0; t < 12; ++t) {
      const std::string text = randomText(12, false);
      const bool want = ReferenceMatch(patterns, text);
      blocked += want ? 1 : 0;
      ASSERT_EQ(m.Match(text), want) << "text '" << text << "' patterns '" << patterns[0] << "'...";
    }
  }
  // Both answers occur often enough for the comparison to mean something.
  EXPECT_GT(blocked, 300);
  // The bounds 300 and 3300 out of 3600 require both answers to occur many times.
  EXPECT_LT(blocked, 3300);
}

TEST(ReMatcherTest, ChangesTakeEffectAndTheStateLimitRebuilds) {
  TReStringManager m;
  m.Intern("abc");
  EXPECT_TRUE(m.Match("xabcx"));
  // Once removed, a pattern blocks nothing at once.
  m.Remove("abc");
  EXPECT_FALSE(m.Match("xabcx"));
  m.Intern("b*c*d*e");
  // Many different texts build many states; past the limit the matcher
  // starts afresh and still answers right.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (int k = 0; k < 40; ++k) text += static_cast<char>('a' + rng() % 6);
    ASSERT_EQ(m.Match(text), ReferenceMatch({"b*c*d*e"}, text));
    // Random 40-letter texts over a to f reach many distinct states. The count may exceed
    // kStateLimit by at most 64 before the matcher starts afresh.
    ASSERT_LE(m.StateCount(), TReStringManager::kStateLimit + 64);
  }
  m.Clear();
  // Clear drops every pattern, so even an exact text no longer matches.
  EXPECT_FALSE(m.Match("bcde"));
}

TEST(ReMatcherTest, AVeryLongListOfPatterns) {
  TReStringManager m;
  for (int i = 0; i < 20000; ++i) m.Intern("poster" + std::to_string(i) + "x");
  EXPECT_TRUE(m.Match("from Poster19999X at home"));
  // Matching ignores case, so "Poster19999X" matches. No pattern matches "poster20000x", since
  // each one needs an x right after a number below 20000.
  EXPECT_FALSE(m.Match("from poster20000x at home"));
}

class BlacklistTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir("blacklist"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path() const { return (dir_ / "blacklist.txt").string(); }
  std::filesystem::path dir_;
};

TEST_F(BlacklistTest, ScopesDecideWhichHeaderIsTested) {
  TBlackListManager b(Path());
  b.SetEnabled(true);
  // A kScopeAny entry is tested against both subject and author.
  b.Add("Joe", kScopeAny);
  EXPECT_TRUE(b.Match(kScopeSubject, "pictures from JOE"));
  EXPECT_TRUE(b.Match(kScopeAuthor, "misterjoe@example.com"));
  // The same text with another scope: one entry, the new scope, at once.
  b.Add("joe", kScopeAuthor);
  EXPECT_EQ(b.Count(), 1);
  EXPECT_TRUE(b.Modified());
  EXPECT_FALSE(b.Match(kScopeSubject, "pictures from JOE"));
  EXPECT_TRUE(b.Match(kScopeAuthor, "Joe <j@x>"));
  b.Add("spam", kScopeSubject);
  // Per these checks, Blocks takes the subject first and the author second, and tests each against
  // entries of its own scope.
  EXPECT_TRUE(b.Blocks("spam here", "someone"));
  EXPECT_FALSE(b.Blocks("someone", "spam here"));
  EXPECT_TRUE(b.Blocks("x", "joe"));
  // All entries author-only: no subject is ever blocked.
  b.Remove("SPAM");
  EXPECT_FALSE(b.Match(kScopeSubject, "spam joe"));
  EXPECT_FALSE(b.Add("", kScopeAny));
  EXPECT_TRUE(b.Active());
  b.SetEnabled(false);
  EXPECT_FALSE(b.Active());
}

TEST_F(BlacklistTest, TheFileRoundTripsInDisplayOrder) {
  TBlackListManager b(Path());
  b.Add("zeta", kScopeSubject);
  b.Add("Alpha*", kScopeAny);
  b.Add("mid?le", kScopeAuthor);
  b.SetEnabled(true);
  ASSERT_TRUE(b.Save());
  EXPECT_FALSE(b.Modified());
  std::ifstream in(Path(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // Expected file: a "1" line, then the enabled flag, then one line per entry of scope (0 any, 1
  // author, 2 subject), two -1 fields and the text. Texts are lowercased, sorted by text and end
  // in CRLF.
  EXPECT_EQ(ss.str(), "1\r\n1\r\n0\t-1\t-1\talpha*\r\n1\t-1\t-1\tmid?le\r\n2\t-1\t-1\tzeta\r\n");

  TBlackListManager again(Path());
  again.Load();
  EXPECT_TRUE(again.Enabled());
  EXPECT_FALSE(again.Modified());
  ASSERT_EQ(again.Count(), 3);
  EXPECT_EQ(again.EntryAt(0)->text, "alpha*");
  EXPECT_EQ(again.EntryAt(1)->scope, kScopeAuthor);
  EXPECT_EQ(again.EntryAt(2)->text, "zeta");
  // EntryAt past the last entry returns nullptr.
  EXPECT_EQ(again.EntryAt(3), nullptr);
  EXPECT_TRUE(again.Match(kScopeSubject, "ALPHABET"));
  TViewSelection rows{3, {0, 2}, 0};
  // Rows 0 and 2 in display order, here "alpha*" and "zeta", are removed.
  again.RemoveSelected(rows);
  ASSERT_EQ(again.Count(), 1);
  EXPECT_EQ(again.EntryAt(0)->text, "mid?le");
  EXPECT_FALSE(again.Match(kScopeSubject, "ALPHABET"));
}

TEST_F(BlacklistTest, OddFilesGiveWhatTheyCan) {
  struct Case {
    const char* what;
    std::string file;
    int count;
    bool enabled;
  };
  const Case cases[] = {
      {"version 0", "0\n1\n0\t-1\t-1\tjoe\n", 0, false},
      {"no second line", "1\n", 0, false},
      {"LF only", "1\n1\n0\t-1\t-1\tjoe\n2\t-1\t-1\tbob\n", 2, true},
      {"short lines skipped", "1\n0\n0\t-1\tjoe\n\n1\t\t-1\t-1\t\tbob\n", 1, false},
      {"missing", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file.empty()) {
      std::filesystem::remove(Path());
    } else {
      // An empty case stands for a missing file, so the file is deleted rather than written empty.
      std::ofstream(Path(), std::ios::binary | std::ios::trunc) << c.file;
    }
    TBlackListManager b(Path());
    b.Add("left over", kScopeAny);
    b.SetEnabled(true);
    // Load replaces the entry and enabled flag set just before it, and clears Modified even when
    // the file gives nothing.
    b.Load();
    // A first line of 0 or a missing second line yields no entries and disabled. An LF-only file
    // loads. In the short-lines case, the three-field line and the empty line are skipped, leaving
    // one entry.
    EXPECT_EQ(b.Count(), c.count);
    EXPECT_EQ(b.Enabled(), c.enabled);
    EXPECT_FALSE(b.Modified());
  }
}

TEST_F(BlacklistTest, AFailedSaveKeepsItModified) {
  // The folder does not exist, so the save cannot create the file and the entries stay unsaved.
  TBlackListManager b((dir_ / "missing-folder" / "blacklist.txt").string());
  b.Add("joe", kScopeAny);
  EXPECT_FALSE(b.Save());
  EXPECT_TRUE(b.Modified());
}

}  // namespace
}  // namespace quillet::test
