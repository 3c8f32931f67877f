#include "store/multipart.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/ps_table.h"
#include "store/header_manager.h"

namespace quillet {
namespace {

TEST(ParseSubject, SplitsTheCounterOffTheBaseSubject) {
  struct Case {
    std::string_view subject;
    std::string_view base;
    int32_t part;
    int32_t total;
    bool found;
  };
  constexpr std::array cases{
      Case{"holiday.zip (03/15)", "holiday.zip", 3, 15, true},
      Case{"holiday.zip (03/15) (Repost)", "holiday.zip", 3, 15, true},
      Case{"holiday.zip [03/15] (Repost)", "holiday.zip  (Repost)", 3, 15, true},
      Case{"pic.jpg yEnc (1 - 2)", "pic.jpg yEnc", 1, 2, true},
      Case{"file (0/5)", "file", 0, 5, true},
      Case{"file (6/5)", "file (6/5)", 0, 0, false},
      Case{"file (5)", "file (5)", 0, 0, false},
      // An unclosed counter at the end still counts.
      Case{"file (2/5", "file", 2, 5, true},
      // A bracket opening a word is dropped with everything after it; the
      // last remaining bracket is the only candidate.
      Case{"a (1/2) b (x", "a  b", 1, 2, true},
      Case{"a (1/2) b (3", "a (1/2) b (3", 0, 0, false},
      // Text after the counter stays, the seam keeps its white space.
      Case{"[1/10] - \"file.rar\" yEnc (1/50)", "[1/10] - \"file.rar\" yEnc", 1, 50, true},
      Case{"\"file.rar\" (1/50) yEnc", "\"file.rar\"  yEnc", 1, 50, true},
      // Whatever character ends the total ends the counter (a space, a letter).
      Case{"name ( 7 / 9 )", "name )", 7, 9, true},
      Case{"x (1/2a) tail", "x ) tail", 1, 2, true},
      Case{"x (0/0)", "x (0/0)", 0, 0, false},
      Case{"(1/1)", "", 1, 1, true},
      Case{"no counter at all", "no counter at all", 0, 0, false},
      Case{"", "", 0, 0, false},
  };
  for (const auto& [subject, base, part, total, found] : cases) {
    TSubjectBuffer buffer;
    TSubjectParts out;
    EXPECT_EQ(ParseSubject(subject, buffer, out), found) << subject;
    EXPECT_EQ(out.base, base) << subject;
    EXPECT_EQ(out.part, part) << subject;
    EXPECT_EQ(out.total, total) << subject;
  }
}

TEST(ParseSubject, LongSubjectsAreCutAndHugeCountersSaturate) {
  const std::string longSubject = std::string(2000, 'a') + " (1/2)";
  TSubjectBuffer buffer;
  TSubjectParts out;
  EXPECT_FALSE(ParseSubject(longSubject, buffer, out));
  EXPECT_EQ(out.base.size(), kMaxSubjectLength);

  EXPECT_TRUE(ParseSubject("f (99999999999999/99999999999999)", buffer, out));
  EXPECT_EQ(out.part, INT32_MAX);
  EXPECT_EQ(out.total, INT32_MAX);
}

// A store fed with overview lines built from (subject, author, article).
class Assembly : public ::testing::Test {
 protected:
  THeaderRec* Add(std::string_view subject, int64_t article, std::string_view author = "poster <p@x>",
                  int64_t bytes = 1000) {
    const std::string line = std::to_string(article) + "\t" + std::string(subject) + "\t" +
                             std::string(author) + "\tTue, 11 Dec 2012 18:40:12 -0500\t<" +
                             std::to_string(article) + "@x>\t\t" + std::to_string(bytes) + "\t10";
    return store.AddOverviewLine(line);
  }
  std::vector<int32_t> Parts(const THeaderRec& rec) {
    std::vector<int32_t> parts;
    for (const TPartPair& p : store.CopyParts(rec)) parts.push_back(p.part);
    return parts;
  }

  TPSTable strings;
  THeaderFlagLock flags;
  THeaderManager store{strings, flags};
};

TEST_F(Assembly, PartsOfOnePostJoinOneRecordInPartOrder) {
  THeaderRec* a = Add("holiday.zip (03/03)", 103);
  THeaderRec* b = Add("holiday.zip (01/03)", 101);
  ASSERT_EQ(a, b);
  EXPECT_TRUE(TestFlags(*a, header_flag::Incomplete));
  EXPECT_EQ(Add("holiday.zip (02/03)", 102), a);
  EXPECT_EQ(Parts(*a), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_FALSE(TestFlags(*a, header_flag::Incomplete));
  EXPECT_EQ(a->size, 3000);
  EXPECT_EQ(store.RecordCount(), 1);
  EXPECT_EQ(store.PartsHeld(), 3);
  EXPECT_EQ(strings.TextView(a->subject), "holiday.zip");
  EXPECT_EQ(a->partTotal, 3);
  EXPECT_EQ(a->date, 1355269212);

  int64_t low = 0, high = 0;
  {
    auto lock = store.LockRecords();
    ArticleRange(*a, low, high);
    EXPECT_TRUE(HoldsPart(*a, 2));
    EXPECT_FALSE(HoldsPart(*a, 4));
  }
  EXPECT_EQ(low, 101);
  EXPECT_EQ(high, 103);
}

TEST_F(Assembly, TwoAuthorsMakeTwoRecords) {
  THeaderRec* a = Add("holiday.zip (1/2)", 1, "alice");
  THeaderRec* b = Add("holiday.zip (2/2)", 2, "bob");
  EXPECT_NE(a, b);
  EXPECT_EQ(store.RecordCount(), 2);
  EXPECT_TRUE(TestFlags(*a, header_flag::Incomplete));
  EXPECT_TRUE(TestFlags(*b, header_flag::Incomplete));
}

TEST_F(Assembly, PartZeroIsADescriptionNotAPiece) {
  THeaderRec* rec = Add("file (0/3)", 10);
  EXPECT_TRUE(TestFlags(*rec, header_flag::PartZero));
  EXPECT_TRUE(TestFlags(*rec, header_flag::Incomplete));
  for (int p = 1; p <= 3; ++p) EXPECT_EQ(Add("file (" + std::to_string(p) + "/3)", 10 + p), rec);
  EXPECT_EQ(rec->partCount, 4);
  EXPECT_EQ(HeldPartCount(*rec), 3);
  EXPECT_FALSE(TestFlags(*rec, header_flag::Incomplete));
  EXPECT_EQ(StatusText(*rec), "Desc (read)");
}

TEST_F(Assembly, OnlyTheDescriptionOfAOnePartPostIsAnOrphan) {
  THeaderRec* rec = Add("one (0/1)", 20);
  EXPECT_TRUE(TestFlags(*rec, header_flag::PZOrphan));
  EXPECT_FALSE(TestFlags(*rec, header_flag::Incomplete));
  // Part 1/1 keys on its own article number (a single-part post), so it is a
  // record of its own; the orphan stays until a part joins it.
  THeaderRec* single = Add("one (1/1)", 21);
  EXPECT_NE(single, rec);
  EXPECT_FALSE(TestFlags(*single, header_flag::PZOrphan));
  auto lock = store.LockRecords();
  store.AddPart(lock, *rec, 1, 21, 0);
  EXPECT_FALSE(TestFlags(*rec, header_flag::PZOrphan));
  EXPECT_FALSE(TestFlags(*rec, header_flag::Incomplete));
}

TEST_F(Assembly, ARepeatedPartStartsARecordWithTheNextDupIndex) {
  THeaderRec* first = Add("movie (2/5)", 2);
  THeaderRec* second = Add("movie (2/5)", 7);
  ASSERT_NE(first, second);
  EXPECT_EQ(first->dupIndex, 0);
  EXPECT_EQ(second->dupIndex, 1);
  // Part 3 still joins the first record, which lacks it.
  EXPECT_EQ(Add("movie (3/5)", 3), first);
  // Without a duplicate set the same article twice repeats the part, too.
  EXPECT_EQ(Add("movie (2/5)", 2)->dupIndex, 2);
}

TEST_F(Assembly, SinglePartPostsAreRecordsOfTheirOwn) {
  THeaderRec* a = Add("same subject", 1);
  THeaderRec* b = Add("same subject", 2);
  EXPECT_NE(a, b);
  EXPECT_FALSE(TestFlags(*a, header_flag::Incomplete));
  // The same article again without a duplicate set: a record with dupIndex 1.
  THeaderRec* again = Add("same subject", 1);
  EXPECT_NE(again, a);
  EXPECT_EQ(again->dupIndex, 1);
}

TEST_F(Assembly, ManyPartsArriveInAnyOrderAndStaySorted) {
  // Exercises the growing part arrays: a permutation of 1..500.
  THeaderRec* rec = nullptr;
  for (int i = 0; i < 500; ++i) {
    const int part = (i * 197) % 500 + 1;
    rec = Add("big.bin (" + std::to_string(part) + "/500)", 1000 + part);
  }
  const std::vector<TPartPair> pairs = store.CopyParts(*rec);
  ASSERT_EQ(pairs.size(), 500u);
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(pairs[static_cast<std::size_t>(i)].part, i + 1);
    EXPECT_EQ(pairs[static_cast<std::size_t>(i)].Article(), 1001 + i);
  }
  EXPECT_FALSE(TestFlags(*rec, header_flag::Incomplete));
  EXPECT_EQ(store.RecordCount(), 1);
}

}  // namespace
}  // namespace quillet
