#include "store/header_manager.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/ps_table.h"
#include "store/multipart.h"

namespace quillet {
namespace {

using namespace header_flag;

std::string Line(int64_t article, std::string_view subject, std::string_view author = "poster",
                 int64_t bytes = 100) {
  return std::to_string(article) + "\t" + std::string(subject) + "\t" + std::string(author) +
         "\t11 Dec 2012 23:40:12 GMT\t<" + std::to_string(article) + "@x>\t\t" + std::to_string(bytes) +
         "\t1";
}

class HeaderStore : public ::testing::Test {
 protected:
  TPSTable strings;
  std::vector<const THeaderRec*> posted;
  THeaderFlagLock flags{[this](const THeaderRec* r) { posted.push_back(r); }};
  THeaderManager store{strings, flags};
};

TEST_F(HeaderStore, RejectedLinesLeaveNoTrace) {
  for (const std::string& line :
       {std::string("0\ts (1/2)\tf\td\tm\tr\t1"), std::string("-4\ts\tf\td\tm\tr\t1"),
        std::string("5\ts (1/2)\tf\td\tm\tr"), std::string("6"), std::string()}) {
    EXPECT_EQ(store.AddOverviewLine(line), nullptr) << line;
  }
  EXPECT_EQ(store.RecordCount(), 0);
  EXPECT_EQ(store.PartsHeld(), 0);
  EXPECT_EQ(store.LoadedLow(), -1);
  EXPECT_EQ(store.LoadedHigh(), -1);
}

TEST_F(HeaderStore, NewRecordsCarryServerOriginAndParsedDate) {
  THeaderRec* rec = store.AddOverviewLine(Line(42, "a.bin (1/2)"));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Flags(), Countable | FromServer | Incomplete);
  EXPECT_EQ(rec->date, 1355269212);
  EXPECT_EQ(strings.TextView(rec->author), "poster");
  // Unparsable dates give -1 and the record stays.
  THeaderRec* odd = store.AddOverviewLine("43\tb.bin\tp\tnot a date\tm\tr\t5");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->date, -1);
  EXPECT_EQ(store.LoadedLow(), 42);
  EXPECT_EQ(store.LoadedHigh(), 43);
  // A record that nobody could see yet posts nothing; a change to a visible one does.
  EXPECT_TRUE(posted.empty());
  store.AddOverviewLine(Line(44, "a.bin (2/2)"));
  EXPECT_EQ(posted, (std::vector<const THeaderRec*>{rec}));
  EXPECT_FALSE(TestFlags(*rec, Incomplete));
}

TEST_F(HeaderStore, TheDuplicateSetAddsAnArticleOnce) {
  store.AddOverviewLine(Line(10, "x.rar (1/3)"));
  store.BuildDuplicateSet();
  EXPECT_TRUE(store.HasDuplicateSet());
  // Already held, and then the same new article twice.
  EXPECT_EQ(store.AddOverviewLine(Line(10, "x.rar (1/3)")), nullptr);
  THeaderRec* rec = store.AddOverviewLine(Line(11, "x.rar (2/3)"));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(store.AddOverviewLine(Line(11, "x.rar (2/3)")), nullptr);
  EXPECT_EQ(store.RecordCount(), 1);
  EXPECT_EQ(store.PartsHeld(), 2);
  EXPECT_EQ(rec->dupIndex, 0);
  store.DropDuplicateSet();
  EXPECT_FALSE(store.HasDuplicateSet());
  // Without the set a repeat of article 11 makes a record with dupIndex 1.
  THeaderRec* repeat = store.AddOverviewLine(Line(11, "x.rar (2/3)"));
  ASSERT_NE(repeat, nullptr);
  EXPECT_NE(repeat, rec);
  EXPECT_EQ(repeat->dupIndex, 1);
}

TEST_F(HeaderStore, ARecordSizeSaturatesInsteadOfOverflowing) {
  // Found by fuzzing: two parts whose byte counts add up past 2^63.
  THeaderRec* rec = store.AddOverviewLine(Line(1, "huge.bin (1/3)", "p", 9000000000000000000));
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(store.AddOverviewLine(Line(2, "huge.bin (2/3)", "p", 9000000000000000000)), rec);
  EXPECT_EQ(rec->size, INT64_MAX);
  ASSERT_EQ(store.AddOverviewLine(Line(3, "huge.bin (3/3)", "p", 5)), rec);
  EXPECT_EQ(rec->size, INT64_MAX);
}

TEST_F(HeaderStore, DeleteOutsideRangeKeepsRecordsWhollyInside) {
  THeaderRec* inside = store.AddOverviewLine(Line(20, "in (1/2)"));
  store.AddOverviewLine(Line(30, "in (2/2)"));
  THeaderRec* straddling = store.AddOverviewLine(Line(5, "across (1/2)"));
  store.AddOverviewLine(Line(25, "across (2/2)"));
  THeaderRec* above = store.AddOverviewLine(Line(50, "above"));
  ASSERT_EQ(store.RecordCount(), 3);

  store.DeleteOutsideRange(10, 40);
  EXPECT_EQ(store.RecordCount(), 1);
  EXPECT_EQ(store.PartsHeld(), 2);
  EXPECT_EQ(store.LoadedLow(), 20);
  EXPECT_EQ(store.LoadedHigh(), 30);
  {
    auto lock = store.LockRecords();
    const auto flat = store.FlatArray(lock);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat[0], inside);
  }
  // Records taken out stay readable for whoever still holds them.
  EXPECT_EQ(straddling->partCount, 2);
  EXPECT_EQ(strings.TextView(above->subject), "above");
  // A part of a removed record arriving again starts a new record.
  EXPECT_NE(store.AddOverviewLine(Line(5, "across (1/2)")), straddling);

  store.DeleteOutsideRange(0, -1);
  EXPECT_EQ(store.RecordCount(), 0);
  EXPECT_EQ(store.PartsHeld(), 0);
  EXPECT_EQ(store.LoadedLow(), -1);
  EXPECT_EQ(store.LoadedHigh(), -1);
}

TEST_F(HeaderStore, FlatArrayListsRecordsInTheOrderAddedAcrossRemovals) {
  // Scans over every record walk the flat array: it must hold exactly the
  // store's records, in the order they came (not in hash order).
  std::vector<int64_t> kept;
  for (int64_t a = 1; a <= 40; ++a) {
    store.AddOverviewLine(Line(a * 10, "file " + std::to_string(41 - a) + ".bin"));
    if (a * 10 >= 100 && a * 10 <= 300) kept.push_back(a * 10);
  }
  store.DeleteOutsideRange(100, 300);
  ASSERT_EQ(store.RecordCount(), static_cast<int64_t>(kept.size()));
  std::vector<int64_t> order;
  {
    auto lock = store.LockRecords();
    for (const THeaderRec* rec : store.FlatArray(lock)) order.push_back(rec->FirstArticle());
  }
  EXPECT_EQ(order, kept);
  // A record added after the removal comes last.
  store.AddOverviewLine(Line(5, "late.bin"));
  auto lock = store.LockRecords();
  const auto flat = store.FlatArray(lock);
  ASSERT_EQ(flat.size(), kept.size() + 1);
  EXPECT_EQ(flat.back()->FirstArticle(), 5);
}

TEST_F(HeaderStore, LoadedRangeCountsOnlyCountableRecords) {
  store.AddOverviewLine(Line(70, "a (1/2)"));
  THeaderRec* b = store.AddOverviewLine(Line(90, "b (1/2)"));
  flags.ClearFlags(*b, Countable);
  store.RecomputeLoadedRange();
  EXPECT_EQ(store.LoadedLow(), 70);
  EXPECT_EQ(store.LoadedHigh(), 70);
}

TEST_F(HeaderStore, NzbRecordsKeepTheirKeyAndNeverTakeParts) {
  TNzbHeaderInfo info;
  info.subject = strings.Intern("nzb.file");
  info.poster = strings.Intern("poster");
  info.segments = 3;
  info.date = 77;
  info.bytes = 3000;
  const auto* file = reinterpret_cast<const TNzbFile*>(&info);  // any address stands for the NZB record
  THeaderRec* rec = store.AddNzbHeader(file, info, 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(store.AddNzbHeader(file, info, 0), rec);
  EXPECT_EQ(rec->Flags(), FromNzb);
  EXPECT_EQ(rec->ext.nzb, file);
  EXPECT_EQ(rec->partCount, 3);
  EXPECT_EQ(rec->size, 3000);
  EXPECT_EQ(store.RecordCount(), 1);
  EXPECT_EQ(store.PartsHeld(), 0);
  EXPECT_TRUE(store.CopyParts(*rec).empty());
  // An overview part with the same key makes its own record.
  THeaderRec* server = store.AddOverviewLine(Line(8, "nzb.file (1/3)"));
  EXPECT_NE(server, rec);
  EXPECT_EQ(rec->ext.nzb, file);
  // Range deletion leaves it; emptying the store takes it.
  store.DeleteOutsideRange(100, 200);
  EXPECT_EQ(store.RecordCount(), 1);
  std::string out;
  EXPECT_FALSE(store.WriteHeaderLine(out, *rec));
  EXPECT_TRUE(out.empty());
  store.DeleteOutsideRange(0, -1);
  EXPECT_EQ(store.RecordCount(), 0);
}

TEST_F(HeaderStore, TheGroupRowIsRefreshedEvery1001Lines) {
  int calls = 0;
  store.SetGroupChangedHook([&] { ++calls; });
  int article = 0;
  auto add = [&](int lines) {
    for (int i = 0; i < lines; ++i, ++article) {
      store.AddOverviewLine(Line(article + 1, "s (" + std::to_string(article + 1) + "/9000)"));
    }
  };
  add(1000);
  EXPECT_EQ(calls, 0);
  add(1);
  EXPECT_EQ(calls, 1);
  add(1000);
  store.AddOverviewLine("0	rejected lines	are	not	counted		1");
  EXPECT_EQ(calls, 1);
  add(1);
  EXPECT_EQ(calls, 2);
}

TEST_F(HeaderStore, BucketsGrowWithoutLosingRecords) {
  // More than two records per initial bucket forces the record hash to grow.
  const int n = (2 << THeaderManager::kInitialBucketBits) + 100;
  for (int i = 1; i <= n; ++i) store.AddOverviewLine(Line(i, "single " + std::to_string(i)));
  EXPECT_EQ(store.RecordCount(), n);
  auto lock = store.LockRecords();
  const auto flat = store.FlatArray(lock);
  ASSERT_EQ(flat.size(), static_cast<std::size_t>(n));
  // Growing the hash leaves the flat array in the order the records came.
  for (int i = 1; i <= n; ++i) ASSERT_EQ(flat[static_cast<std::size_t>(i - 1)]->FirstArticle(), i);
  for (int i : {1, n / 2, n}) {
    TRecordKey key;
    key.subject = strings.Intern("single " + std::to_string(i));
    key.author = strings.Intern("poster");
    key.article = i;
    const THeaderRec* rec = store.FindRecord(lock, key);
    ASSERT_NE(rec, nullptr) << i;
    EXPECT_EQ(rec->FirstArticle(), i);
  }
}

TEST_F(HeaderStore, ThreeWorkersFeedingOneStoreLoseNothing) {
  // Three threads add interleaved parts of the same posts, as three header
  // connections do with overlapping chunks.
  constexpr int kPosts = 300;
  constexpr int kParts = 30;
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([this, w] {
      for (int post = 0; post < kPosts; ++post) {
        for (int part = 1 + w; part <= kParts; part += 3) {
          const int64_t article = int64_t{post} * kParts + part;
          store.AddOverviewLine(Line(article, "post" + std::to_string(post) + " (" + std::to_string(part) +
                                                  "/" + std::to_string(kParts) + ")"));
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(store.RecordCount(), kPosts);
  EXPECT_EQ(store.PartsHeld(), kPosts * kParts);
  auto lock = store.LockRecords();
  for (const THeaderRec* rec : store.FlatArray(lock)) {
    ASSERT_EQ(rec->partCount, kParts);
    EXPECT_FALSE(TestFlags(*rec, Incomplete));
    for (int i = 0; i < kParts; ++i) EXPECT_EQ(rec->Pairs()[i].part, i + 1);
  }
}

}  // namespace
}  // namespace quillet
