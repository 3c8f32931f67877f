/*
 * Tests TPSTable, which interns texts as 32-bit ids, with id 0 standing for no text. Equal texts
 * share one id and raise its reference count. Texts are cut to 1023 characters before lookup. The
 * table starts with 16 slots and doubles, while the text pointers it has handed out stay fixed.
 * Intern is called from several threads at once. Comparison and substring search by id ignore
 * ASCII case, but the lookup itself does not.
 */
#include "common/ps_table.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace quillet {
namespace {

TEST(PSTableTest, IdsAreStableAndCaseMatters) {
  TPSTable table;
  const uint32_t a = table.Intern("Subject one");
  const uint32_t b = table.Intern("subject one");
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(table.Intern("Subject one"), a);
  // Two Intern calls of the same text give a count of 2, while the text differing only in case is
  // a separate entry in Used.
  EXPECT_EQ(table.RefCount(a), 2u);
  EXPECT_EQ(table.Used(), 2u);
  EXPECT_EQ(table.GetText(a), "Subject one");
  EXPECT_EQ(table.GetText(b), "subject one");
  const uint32_t empty = table.Intern("");
  EXPECT_NE(empty, 0u);  // the empty text is a text; only "(NULL)" means none
  EXPECT_EQ(table.GetText(empty), "");
}

TEST(PSTableTest, LongTextsAreCutTo1023Characters) {
  TPSTable table;
  std::string long2000(2000, 'x');
  for (size_t i = 0; i < long2000.size(); ++i) long2000[i] = static_cast<char>('a' + i % 26);
  const uint32_t id = table.Intern(long2000);
  EXPECT_EQ(table.GetText(id), long2000.substr(0, 1023));
  EXPECT_EQ(table.Intern(long2000), id);
  EXPECT_EQ(table.Intern(long2000.substr(0, 1023)), id);
  // Only the first 1023 characters are kept, so any text whose first 1023 characters match gets
  // the same id. The 1022-character prefix is a different text.
  EXPECT_EQ(table.Intern(long2000.substr(0, 1024)), id);
  EXPECT_NE(table.Intern(long2000.substr(0, 1022)), id);
}

TEST(PSTableTest, NullTextBothWays) {
  TPSTable table;
  // Only InternOrNull maps the literal (NULL) to id 0, and only GetTextOrNull spells id 0 back as
  // (NULL). GetText and TextPointer give an empty string for it.
  EXPECT_EQ(table.InternOrNull("(NULL)"), 0u);
  EXPECT_EQ(table.GetTextOrNull(0), "(NULL)");
  EXPECT_EQ(table.GetText(0), "");
  EXPECT_STREQ(table.TextPointer(0), "");
  const uint32_t id = table.InternOrNull("(null)");
  EXPECT_NE(id, 0u);
  EXPECT_EQ(table.GetTextOrNull(id), "(null)");
  // Used stays 1 because id 0 takes no entry, while lowercase (null) is stored as a real text.
  EXPECT_EQ(table.Used(), 1u);
  // Ids never handed out read as no text.
  EXPECT_EQ(table.GetText(12345), "");
  // Picks the last slot, or slot 1 if the last slot is the one id handed out. Either way the slot
  // is unused and must read as empty.
  EXPECT_EQ(table.GetText(table.Capacity() - 1 == id ? 1 : table.Capacity() - 1), "");
}

TEST(PSTableTest, GrowthPastManyDoublingsKeepsEveryText) {
  TPSTable table;
  EXPECT_EQ(table.Capacity(), 16u);
  constexpr int kTexts = 100000;
  std::vector<uint32_t> ids;
  std::vector<const char*> pointers;
  for (int i = 0; i < kTexts; ++i) {
    ids.push_back(table.Intern("Some.Posting.Name.part" + std::to_string(i) + ".rar (1/50)"));
    // The pointers of the first 100 texts are kept so they can be compared again after all the
    // growth.
    if (i < 100) pointers.push_back(table.TextPointer(ids.back()));
  }
  EXPECT_EQ(table.Used(), static_cast<uint32_t>(kTexts));
  // 131072 is the smallest doubling of 16 that is at least 100000.
  EXPECT_EQ(table.Capacity(), 131072u);  // 16 doubled 13 times
  // A longest chain of at most 16 shows that these near-identical names spread over the slots.
  EXPECT_LE(table.LongestChain(), 16u);
  for (int i = 0; i < kTexts; ++i) {
    const std::string text = "Some.Posting.Name.part" + std::to_string(i) + ".rar (1/50)";
    ASSERT_EQ(table.GetText(ids[i]), text);
    ASSERT_EQ(table.Intern(text), ids[i]);
  }
  // Texts never move.
  for (size_t i = 0; i < pointers.size(); ++i) EXPECT_EQ(table.TextPointer(ids[i]), pointers[i]);
}

TEST(PSTableTest, ConcurrentInterningAgreesOnIds) {
  TPSTable table;
  constexpr int kThreads = 4, kTexts = 5000;
  std::vector<std::vector<uint32_t>> seen(kThreads, std::vector<uint32_t>(kTexts));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread walks the texts in its own order (strides prime to kTexts).
      constexpr int kStride[kThreads] = {1, 3, 7, 9};
      for (int n = 0; n < kTexts; ++n) {
        // The offset t*977 starts each thread at a different index, so threads race to be first to
        // intern the same shared text.
        const int i = (n * kStride[t] + t * 977) % kTexts;
        seen[t][i] = table.Intern("shared subject " + std::to_string(i));
        // These per-thread texts make the table grow while other threads intern. The final Used
        // check expects 5000 shared plus 4 * 5000 own texts.
        table.Intern("thread " + std::to_string(t) + " text " + std::to_string(n));
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(table.Used(), static_cast<uint32_t>(kTexts + kThreads * kTexts));
  for (int i = 0; i < kTexts; ++i) {
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][i], seen[0][i]) << i;
    EXPECT_EQ(table.GetText(seen[0][i]), "shared subject " + std::to_string(i));
    // Each shared text was interned once by each thread, so its count is 4.
    EXPECT_EQ(table.RefCount(seen[0][i]), static_cast<uint32_t>(kThreads));
  }
}

TEST(PSTableTest, CompareTextsIgnoresCase) {
  TPSTable table;
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  constexpr std::array<Case, 6> kCases = {{
      {"Alpha", "alpha", 0},
      {"alpha", "Beta", -1},
      {"Zeta", "alpha", 1},
      {"abc", "ABCD", -1},
      {"", "a", -1},
      {"a_b", "A_B", 0},
  }};
  for (const auto& [a, b, sign] : kCases) {
    const int c = table.CompareTexts(table.Intern(a), table.Intern(b));
    // Only the sign of CompareTexts counts, folded to -1, 0 or 1.
    EXPECT_EQ((c > 0) - (c < 0), sign) << a << " vs " << b;
  }
  // Id 0 compares equal to the empty text.
  EXPECT_EQ(table.CompareTexts(0, table.Intern("")), 0);
}

TEST(PSTableTest, TextContainsIgnoresCase) {
  TPSTable table;
  const uint32_t id = table.Intern("My.Holiday.Pictures.PART01.rar");
  struct Case {
    std::string search;
    bool found;
  };
  const std::vector<Case> cases = {
      {"holiday", true},
      {"PART01.RAR", true},
      {"", true},
      {"part02", false},
      {"My.Holiday.Pictures.PART01.rar.", false},
      {std::string(1024, 'a'), false},
  };
  // The empty search is found, while a search longer than the stored text never is.
  for (const auto& [search, found] : cases) EXPECT_EQ(table.TextContains(id, search), found) << search;
  // Id 0 has no text, so a search in it finds nothing.
  EXPECT_FALSE(table.TextContains(0, "a"));
}

}  // namespace
}  // namespace quillet
