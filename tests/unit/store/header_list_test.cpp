/*
 * Tests for taking filtered, sorted snapshots of one news group's header store, and for the
 * helpers that read those snapshots. The fixture turns tab-separated overview lines into records
 * through AddOverviewLine. Snapshot then runs TakeSnapshot with the shared THeaderFilter to fill a
 * THeaderList. Other tests check the counts line, column texts and rows, picking records from a
 * view, and IndexOf. The fixture's string table, flag lock, group and filter are shared by all
 * helpers, so filter fields must be set before each Snapshot call.
 */
#include "store/header_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "common/ps_table.h"
#include "common/string_manager.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"
#include "support/scripted_ui.h"

namespace quillet {
namespace {

using namespace header_flag;
using Strings = std::vector<std::string>;

// A small store: records made from overview lines, dates and flags set by
// the test.
class HeaderListTest : public ::testing::Test {
 protected:
  // Builds a line of eight tab-separated fields: number, subject, author, a fixed date, a message
  // id made from the number, an empty field, the byte count and "1". A subject with a part marker
  // can join a record already held, so two calls may return the same record.
  THeaderRec* Add(int64_t article, const std::string& subject, const std::string& author = "poster",
                  int64_t bytes = 1000) {
    const std::string line = std::to_string(article) + "\t" + subject + "\t" + author +
                             "\t11 Dec 2012 23:40:12 GMT\t<" + std::to_string(article) + "@x>\t\t" +
                             std::to_string(bytes) + "\t1";
    THeaderRec* rec = group.Headers().AddOverviewLine(line);
    // A rejected line fails the test but still returns null, so callers that dereference the
    // result must ASSERT first.
    EXPECT_NE(rec, nullptr) << line;
    return rec;
  }
  THeaderList Snapshot() {
    THeaderList list;
    // TakeSnapshot can write back into the filter: AgeChoicesCountLocalCalendarDays reads
    // filter.now after a snapshot.
    TakeSnapshot(group.Headers(), filter, list);
    return list;
  }
  Strings Subjects(const THeaderList& list) {
    Strings out;
    // Subjects are handles into the string table and are turned back into text here.
    for (THeaderRec* r : list.records) out.push_back(strings.GetText(r->subject));
    return out;
  }
  // A filter with a fixed clock: 2026-12-13 00:30 local time at UTC-5.
  void FixClock() {
    // zoneWest is in seconds west of UTC, so 5 * 3600 puts local time at UTC-5. The clock reads
    // local midnight plus 30 minutes.
    filter.zoneWest = 5 * 3600;
    filter.clock = [] { return int64_t{1765584000} + 5 * 3600 + 30 * 60; };
  }

  TPSTable strings;
  THeaderFlagLock flags;
  TNewsGroup group{strings, flags, "alt.binaries.test"};
  THeaderFilter filter;
};

struct FakeBlacklist final : THeaderBlacklist {
  bool Active() const override { return true; }
  // The case-sensitive find hides only "buy spam.zip" and the record by "the troll" in the filter
  // test.
  bool Blocks(std::string_view subject, std::string_view author) override {
    return subject.find("spam") != std::string_view::npos || author.find("troll") != std::string_view::npos;
  }
};

TEST_F(HeaderListTest, FilterRulesLeaveOutWhatTheyShould) {
  THeaderRec* small = Add(1, "small.jpg", "a", 100);
  THeaderRec* big = Add(2, "big.iso", "b", 5000);
  THeaderRec* broken = Add(3, "broken.rar (1/3)", "c", 1000);
  THeaderRec* spam = Add(4, "buy spam.zip", "d");
  THeaderRec* troll = Add(5, "nice.avi", "the troll");
  THeaderRec* volume = Add(6, "archive.r07", "e");
  THeaderRec* reply = Add(7, "Re: about holiday.jpg", "f", 1800);
  THeaderRec* longReply = Add(8, "Re: holiday.jpg", "Search Me", 3000);
  // Only part 1 of 3 is added, so the record is marked Incomplete.
  ASSERT_TRUE(TestFlags(*broken, Incomplete));
  TStringManager exts(0, 6);
  FakeBlacklist blacklist;

  struct Case {
    const char* what;
    std::function<void(THeaderFilter&)> set;
    std::vector<THeaderRec*> out;
  };
  // Each case lists the records it must hide. "min size off" shows that minSize does nothing
  // without minSizeOn. A max of 2999 hides 5000 and 3000 bytes. "search me" matches the author
  // "Search Me" regardless of case, so only that record stays. sinceArticle 5 hides articles 1 to
  // 5, while -1 hides none.
  const std::vector<Case> cases = {
      {"nothing", [](THeaderFilter&) {}, {}},
      {"incomplete", [](THeaderFilter& f) { f.hideIncomplete = true; }, {broken}},
      {"min size", [](THeaderFilter& f) { f.minSizeOn = true, f.minSize = 1000; }, {small}},
      {"min size off", [](THeaderFilter& f) { f.minSize = 1000; }, {}},
      {"max size", [](THeaderFilter& f) { f.maxSizeOn = true, f.maxSize = 2999; }, {big, longReply}},
      {"search", [](THeaderFilter& f) { f.searchText = "search me"; },
       {small, big, broken, spam, troll, volume, reply}},
      {"search subject", [](THeaderFilter& f) { f.searchText = "holiday"; },
       {small, big, broken, spam, troll, volume}},
      {"blacklist", [&](THeaderFilter& f) { f.blacklist = &blacklist; }, {spam, troll}},
      {"since", [](THeaderFilter& f) { f.ageMode = 1, f.sinceArticle = 5; }, {small, big, broken, spam, troll}},
      {"since -1", [](THeaderFilter& f) { f.ageMode = 1, f.sinceArticle = -1; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets the filter so each case tests one rule alone.
    filter = THeaderFilter{};
    c.set(filter);
    THeaderList list = Snapshot();
    // Shown plus expected-hidden must equal all 8, so no record outside c.out may be hidden.
    EXPECT_EQ(list.Count() + static_cast<int32_t>(c.out.size()), 8);
    for (THeaderRec* r : c.out) EXPECT_EQ(IndexOf(list, r), -1) << strings.GetText(r->subject);
  }
  // Extensions: "rar" also hides split-archive volumes; a short reply has none.
  filter = THeaderFilter{};
  exts.Intern("rar");
  exts.Intern("jpg");
  filter.excludedExtensions = &exts;
  THeaderList list = Snapshot();
  // Excluding "rar" hides both "broken.rar (1/3)" and the volume "archive.r07". Excluding "jpg"
  // hides "small.jpg" and "Re: holiday.jpg". "Re: about holiday.jpg" stays because its extension
  // is empty (checked on the next line).
  EXPECT_EQ(Subjects(list), (Strings{"big.iso", "buy spam.zip", "nice.avi", "Re: about holiday.jpg"}));
  EXPECT_EQ(Extension(*reply, strings), "");
  EXPECT_EQ(Extension(*longReply, strings), "jpg");
  EXPECT_EQ(Extension(*volume, strings), "r07");
}

TEST_F(HeaderListTest, AgeChoicesCountLocalCalendarDays) {
  FixClock();
  // Local midnight of 2026-12-13 at UTC-5 is 1765584000 + 5 h.
  const int64_t midnight = 1765584000 + 5 * 3600;
  struct Rec {
    THeaderRec* rec;
    int64_t date;
  };
  // Dates sit just after or before local day boundaries. Each "n days" record is one minute after
  // the midnight n days back.
  const std::vector<Rec> recs = {
      {Add(1, "ten past midnight.bin"), midnight + 10 * 60},
      {Add(2, "ten to midnight.bin"), midnight - 10 * 60},
      {Add(3, "two days.bin"), midnight - 2 * 86400 + 60},
      {Add(4, "eight days.bin"), midnight - 8 * 86400 + 60},
      {Add(5, "thirty-one days.bin"), midnight - 31 * 86400 + 60},
  };
  // Overwrites the date parsed from the overview line with the chosen local time.
  for (const Rec& r : recs) r.rec->date = r.date;
  // Pairs of age mode and how many of the five records stay. Mode 2 keeps 1, so "ten to midnight",
  // only 20 minutes before the clock, already falls on the previous local day.
  const std::pair<int, int> kept[] = {{0, 5}, {2, 1}, {3, 2}, {4, 3}, {5, 3}, {9, 3}, {10, 4}, {12, 4}};
  for (auto [mode, count] : kept) {
    filter.ageMode = mode;
    EXPECT_EQ(Snapshot().Count(), count) << AgeModeName(mode);
  }
  filter.ageMode = 2;
  EXPECT_EQ(Subjects(Snapshot()), Strings{"ten past midnight.bin"});
  // The snapshot stores the clock's reading in filter.now.
  EXPECT_EQ(filter.now, midnight + 30 * 60);
}

TEST_F(HeaderListTest, AgeFilterTakesDatesFarOutsideTheCalendar) {
  // Dates from outside (an NZB file, a header file) at the ends of the
  // range: the day arithmetic must not wrap them into "today".
  FixClock();
  const int64_t midnight = 1765584000 + 5 * 3600;
  const struct {
    const char* subject;
    int64_t date;
    bool shown;  // within the last day
  } cases[] = {
      {"today.bin", midnight + 60, true},     {"lowest.bin", INT64_MIN, false},
      {"very old.bin", INT64_MIN / 2, false}, {"far future.bin", INT64_MAX, true},
      {"unknown date.bin", -1, false},
  };
  int64_t article = 0;
  // Add returns the record, whose date is replaced with the extreme value.
  for (const auto& c : cases) Add(++article, c.subject)->date = c.date;
  // One zone west of UTC and one far east of it (a negative zoneWest), so day arithmetic is
  // checked with both signs of offset.
  for (int64_t zoneWest : {int64_t{5 * 3600}, int64_t{-14 * 3600}}) {
    SCOPED_TRACE(zoneWest);
    filter.zoneWest = zoneWest;
    filter.ageMode = 2;
    const THeaderList list = Snapshot();
    for (const auto& c : cases) {
      bool found = false;
      for (THeaderRec* r : list.records) found = found || strings.GetText(r->subject) == c.subject;
      EXPECT_EQ(found, c.shown) << c.subject;
    }
  }
}

TEST_F(HeaderListTest, CountsLineOfTheChooser) {
  // 100 records: 10 known only from the history, 30 of the rest filtered.
  for (int i = 0; i < 100; ++i) {
    THeaderRec* rec = Add(1000 + i, "file" + std::to_string(i) + ".bin", "p", i < 40 ? 10 : 100000);
    // Leaves FromHistory as the record's only origin flag. These are 10 of the 40 small records.
    if (i < 10) flags.UpdateFlags(*rec, FromHistory, kOrigin & ~FromHistory);
  }
  filter.minSizeOn = true;
  filter.minSize = 1000;
  THeaderList list = Snapshot();
  // Records 0 to 39 are 10 bytes and fall under minSize, so 60 are shown. 10 of the 40 hidden ones
  // are history-only.
  EXPECT_EQ(list.totalInStore, 100);
  EXPECT_EQ(list.hiddenHistory, 10);
  EXPECT_EQ(list.Count(), 60);
  // With history-only records left out, the total is 100 - 10 = 90, and filtered is 90 - 60 = 30.
  EXPECT_EQ(CountsLine(list), "[90 total; 30 filtered]");
  filter.hideHistoryOnly = false;
  // Counting history-only records again gives 100 total and 40 filtered.
  EXPECT_EQ(CountsLine(Snapshot()), "[100 total; 40 filtered]");
}

TEST_F(HeaderListTest, EverySortOrder) {
  THeaderRec* c = Add(30, "charlie.rar", "Zed", 300);
  THeaderRec* a = Add(10, "Alpha.zip", "yves", 200);
  THeaderRec* b = Add(20, "bravo.avi", "xena", 200);
  THeaderRec* d = Add(5, "delta.mp3", "Walt", 100);
  flags.SetFlags(*b, InQueue);
  flags.SetFlags(*c, Success);
  struct Case {
    int mode;
    Strings order;
  };
  // Ties fall back to the article number: Alpha (10) comes before bravo (20) at size 200, and
  // delta (5) comes before Alpha, both with empty status. Author order ignores case: Walt, xena,
  // yves, Zed.
  const Case cases[] = {
      {kSortNumber, {"delta.mp3", "Alpha.zip", "bravo.avi", "charlie.rar"}},
      {kSortSubject, {"Alpha.zip", "bravo.avi", "charlie.rar", "delta.mp3"}},
      {kSortAuthor, {"delta.mp3", "bravo.avi", "Alpha.zip", "charlie.rar"}},
      {kSortSize, {"delta.mp3", "Alpha.zip", "bravo.avi", "charlie.rar"}},  // equal sizes by number
      {kSortStatus, {"delta.mp3", "Alpha.zip", "bravo.avi", "charlie.rar"}},  // "", "", "In Queue", "Success"
      {kSortExtension, {"bravo.avi", "delta.mp3", "charlie.rar", "Alpha.zip"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    filter.sortMode = k.mode;
    filter.ascending = 1;
    EXPECT_EQ(Subjects(Snapshot()), k.order);
    // Descending reverses the whole order, ties included.
    filter.ascending = -1;
    Strings reversed(k.order.rbegin(), k.order.rend());
    EXPECT_EQ(Subjects(Snapshot()), reversed);
  }
  // An order without a key leaves the snapshot's order.
  filter.sortMode = kSortNumber;
  filter.ascending = 1;
  THeaderList list = Snapshot();
  // Mode 4 has no sort key, so the list keeps its order.
  SortList(4, 1, list);
  EXPECT_EQ(Subjects(list), (Strings{"delta.mp3", "Alpha.zip", "bravo.avi", "charlie.rar"}));
  // A multi-group list sorts by group name, then by number; records and
  // groups move together.
  TNewsGroup other(strings, flags, "a.first");
  THeaderList multi;
  multi.records = {a, b, c, d};
  multi.groups = {&group, &other, &group, &other};
  SortList(kSortGroup, 1, multi);
  EXPECT_EQ(Subjects(multi), (Strings{"delta.mp3", "bravo.avi", "Alpha.zip", "charlie.rar"}));
  EXPECT_EQ(multi.groups[0], &other);
  EXPECT_EQ(multi.groups[3], &group);
  // IndexOf still finds records after the parallel arrays were reordered.
  EXPECT_EQ(IndexOf(multi, c), 3);
}

TEST_F(HeaderListTest, TextOrdersAgreeWithAPlainComparisonOnSharedPrefixes) {
  // Subjects of a few letters in both cases, many sharing long prefixes and
  // many equal but for case, so every step of the text sort is exercised.
  std::mt19937 rng(42);
  const std::string prefixes[] = {"", "[01/50] - \"Holiday.Pictures.", "[01/50] - \"holiday.pictures.x"};
  for (int i = 0; i < 3000; ++i) {
    std::string subject = prefixes[rng() % 3];
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) subject += "aAbB.9"[rng() % 6];
    // Empty subjects are replaced, so every record has text to compare.
    if (subject.empty()) subject = "z";
    // The author is derived from the subject, so the author sort sees the same shared prefixes.
    Add(10000 + i, subject, subject + "@x");
  }
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  for (int mode : {kSortSubject, kSortAuthor}) {
    SCOPED_TRACE(mode);
    filter.sortMode = mode;
    THeaderList list = Snapshot();
    ASSERT_EQ(list.Count(), 3000);
    for (int32_t i = 1; i < list.Count(); ++i) {
      const THeaderRec* a = list.records[static_cast<size_t>(i - 1)];
      const THeaderRec* b = list.records[static_cast<size_t>(i)];
      const uint32_t ta = mode == kSortSubject ? a->subject : a->author;
      const uint32_t tb = mode == kSortSubject ? b->subject : b->author;
      const std::string la = lower(strings.GetText(ta)), lb = lower(strings.GetText(tb));
      // Each adjacent pair must be in order by lowercased text, with equal text ordered by first
      // article.
      ASSERT_TRUE(la < lb || (la == lb && a->FirstArticle() < b->FirstArticle()))
          << strings.GetText(ta) << " / " << strings.GetText(tb);
    }
  }
}

TEST_F(HeaderListTest, ColumnTextsAndRows) {
  THeaderRec* rec = nullptr;
  for (int part = 1; part <= 2; ++part) {
    // Parts 1 and 2 of 3 join one record, so rec points to it after the loop.
    rec = Add(4710 + part, "movie.mkv (" + std::to_string(part) + "/3)", "Some One", 2048 * 5);
  }
  ASSERT_NE(rec, nullptr);
  // The number column shows the first article, 4711. The size is 2 * 10240 = 20480 bytes, shown as
  // "20".
  EXPECT_EQ(ColumnText(*rec, kColNumber, &group, strings), "4711");
  EXPECT_EQ(ColumnText(*rec, kColSubject, &group, strings), "movie.mkv");
  EXPECT_EQ(ColumnText(*rec, kColAuthor, &group, strings), "Some One");
  EXPECT_EQ(ColumnText(*rec, kColSizeKb, &group, strings), "20");
  EXPECT_EQ(ColumnText(*rec, kColParts, &group, strings), "2/3");
  EXPECT_EQ(ColumnText(*rec, kColStatus, &group, strings), "Incomplete");
  EXPECT_EQ(ColumnText(*rec, kColGroup, &group, strings), "alt.binaries.test");
  // Without a group the group column gives this fixed text.
  EXPECT_EQ(ColumnText(*rec, kColGroup, nullptr, strings), "snafu");
  EXPECT_EQ(ColumnText(*rec, kColExtension, &group, strings), "mkv");
  // Column 6 gives an empty text.
  EXPECT_EQ(ColumnText(*rec, 6, &group, strings), "");
  // Each letter picks a column, and the texts come back in the same order as the letters.
  THeaderRow row = FillRow(*rec, "sfkptg", &group, strings);
  EXPECT_EQ(row.image, 2);
  EXPECT_EQ(row.texts, (Strings{"movie.mkv", "Some One", "20", "2/3", "Incomplete", "alt.binaries.test"}));
  THeaderRec* single = Add(9, "one.bin", "x", 10);
  // A single-part record has no parts text.
  EXPECT_EQ(ColumnText(*single, kColParts, &group, strings), "");
  const int columns[] = {kColNumber, kColExtension, kColSubject};
  // FillRow also takes an array of column ids.
  EXPECT_EQ(FillRow(*single, columns, nullptr, strings).texts, (Strings{"9", "bin", "one.bin"}));
}

TEST_F(HeaderListTest, SelectionsFromTheView) {
  for (int i = 0; i < 4; ++i) Add(100 + i, "f" + std::to_string(i) + ".bin");
  THeaderList list = Snapshot();
  test::TScriptedUi ui;
  THeaderList picked;
  TViewSelection view{4, {3, 1}, 1};
  // A null output list still returns the number of selected rows.
  EXPECT_EQ(GetSelection(view, list, nullptr, &ui), 2);
  EXPECT_EQ(GetSelection(view, list, &picked, &ui), 2);
  // Picked records follow the selection's order (3, then 1), not the list's order.
  EXPECT_EQ(Subjects(picked), (Strings{"f3.bin", "f1.bin"}));
  EXPECT_EQ(picked.store, &group.Headers());
  EXPECT_EQ(picked.totalInStore, 4);
  // A view that shows an older snapshot: nothing, quietly.
  TViewSelection stale{5, {1}, 1};
  // A view whose first number doesn't match the list returns 0 without a message.
  EXPECT_EQ(GetSelection(stale, list, &picked, &ui), 0);
  EXPECT_TRUE(ui.messages.empty());
  TViewSelection none{4, {}, -1};
  // An empty selection returns 0 and shows one message.
  EXPECT_EQ(GetSelection(none, list, &picked, &ui), 0);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Please select a header first");
  TNewsGroup* g = nullptr;
  // Returns the record at the first selected index, 3, and sets its group.
  EXPECT_EQ(GetSelected(view, list, &g, &ui), list.records[3]);
  EXPECT_EQ(g, &group);
  EXPECT_EQ(GetSelected(none, list, &g, &ui), nullptr);
  EXPECT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(IndexOf(list, list.records[2]), 2);
  FreeList(list);
  // FreeList empties the list, so IndexOf then finds nothing.
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(IndexOf(list, picked.records[0]), -1);
}

TEST_F(HeaderListTest, IndexOfFindsEveryRowOfAListInBlocksOfAscendingAddresses) {
  // Rows in blocks whose records ascend in memory but whose blocks do not
  // (a list in store order over several blocks of the pool), with a record
  // listed twice: each record's first row is found, a record not listed is not.
  constexpr int kRecords = 3000;
  for (int i = 1; i <= kRecords; ++i) Add(i, "file " + std::to_string(i) + ".bin");
  THeaderList all = Snapshot();
  ASSERT_EQ(all.Count(), kRecords);
  // Sorting pointers gives the records in address order, used to build blocks that ascend in
  // memory.
  std::vector<THeaderRec*> byAddress = all.records;
  std::sort(byAddress.begin(), byAddress.end());
  for (const int block : {250, 7}) {
    THeaderList list;
    list.store = &group.Headers();
    // Blocks taken from the end first, each ascending within.
    for (int end = kRecords - 1; end >= 0; end -= block) {
      for (int i = std::max(0, end - block + 1); i <= end; ++i) list.records.push_back(byAddress[i]);
    }
    // The last row is removed to serve as an absent record. Row 10 is appended again as a
    // duplicate.
    THeaderRec* const absent = list.records.back();
    list.records.pop_back();
    list.records.push_back(list.records[10]);
    // Stops before the duplicate row, which must resolve to its first occurrence at 10.
    for (int row = 0; row < list.Count() - 1; ++row) {
      ASSERT_EQ(IndexOf(list, list.records[row]), row) << "block " << block << " row " << row;
    }
    EXPECT_EQ(IndexOf(list, list.records.back()), 10);
    EXPECT_EQ(IndexOf(list, absent), -1);
  }
}

}  // namespace
}  // namespace quillet
