/*
 * Tests TGlobalSearch across several groups of a TNewsGroups list that is built directly, with its
 * own string table and flag lock. Add writes overview lines with a chosen author and size. Rows
 * renders each result as "group:subject" from the result's parallel record and group arrays. The
 * cases cover ordering and column sorting, matching by subject or author under the filter's rules,
 * empty results, and a cancelled threaded search followed by a full one. Threaded runs go through
 * Start and Wait, with progress posted to a window on a headless loop.
 */
#include "controllers/global_search.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ps_table.h"
#include "platform/main_thread.h"
#include "platform/settings_store.h"
#include "platform/user_interface.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"
#include "unit/controllers/controller_fixture.h"

namespace quillet {
namespace {

class GlobalSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_controllers::MakeTempDir("search");
    settings_ = std::make_unique<TSettingsStore>((dir_ / "config").string());
    // strings_ and flagLock_ are handed to the group list and are declared before groups_, so they
    // outlive it.
    groups_ = std::make_unique<TNewsGroups>(*settings_, "qlt\\groups", (dir_ / "groups").string(), strings_,
                                            flagLock_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  THeaderRec* Add(TNewsGroup* g, int64_t article, const std::string& subject, const std::string& author = "poster",
                  int64_t bytes = 1000) {
    // The message id carries the group name, so equal article numbers in different groups still
    // give distinct ids.
    const std::string line = std::to_string(article) + "\t" + subject + "\t" + author +
                             "\t11 Dec 2012 23:40:12 GMT\t<" + std::to_string(article) + "@" + g->Name() + ">\t\t" +
                             std::to_string(bytes) + "\t1";
    THeaderRec* rec = g->Headers().AddOverviewLine(line);
    EXPECT_NE(rec, nullptr) << line;
    return rec;
  }
  std::vector<std::string> Rows(const TGlobalSearch& s) {
    std::vector<std::string> out;
    const THeaderList& r = s.Results();
    // records and groups run in parallel: groups[i] is the group that holds records[i].
    for (size_t i = 0; i < r.records.size(); ++i) {
      out.push_back(r.groups[i]->Name() + ":" + strings_.GetText(r.records[i]->subject));
    }
    return out;
  }

  std::filesystem::path dir_;
  TPSTable strings_;
  THeaderFlagLock flagLock_;
  std::unique_ptr<TSettingsStore> settings_;
  std::unique_ptr<TNewsGroups> groups_;
};

TEST_F(GlobalSearchTest, ThreeStoresMergedByGroupAndSortedByColumn) {
  TNewsGroup* c = groups_->AddGroup("c.pictures");
  TNewsGroup* a = groups_->AddGroup("a.pictures");
  TNewsGroup* b = groups_->AddGroup("b.pictures");
  TNewsGroup* none = groups_->AddGroup("d.nothing");
  Add(c, 1, "Holiday beach.jpg");
  Add(c, 2, "work.doc");
  Add(a, 5, "holiday HOTEL.jpg");
  Add(a, 6, "Holiday beach.jpg");  // the same subject as in c
  Add(b, 9, "the HOLIDAY.zip");
  Add(none, 3, "nothing here");

  TGlobalSearch search(*groups_);
  search.filter.searchText = "holiday";
  search.Run();
  EXPECT_FALSE(search.Running());
  // Results are ordered by group name (a, b, c), not by the order the groups were added. d.nothing
  // adds nothing, and matching ignores case. Within a.pictures, articles 5 and 6 keep that order
  // rather than subject order.
  EXPECT_EQ(Rows(search), (std::vector<std::string>{"a.pictures:holiday HOTEL.jpg", "a.pictures:Holiday beach.jpg",
                                                    "b.pictures:the HOLIDAY.zip", "c.pictures:Holiday beach.jpg"}));
  // The first SortBy on a column sorts ascending; a second call on the same column reverses the
  // order.
  search.SortBy(kSortSubject);
  EXPECT_EQ(Rows(search).back(), "b.pictures:the HOLIDAY.zip");
  search.SortBy(kSortSubject);  // again: descending
  EXPECT_EQ(Rows(search).front(), "b.pictures:the HOLIDAY.zip");

  // Run on its own thread, with progress and the end posted.
  THeadlessMainLoop loop;
  TWindowTable windows(loop);
  std::vector<uint32_t> got;
  const TWnd wnd = windows.Open([&](const TMessage& m) { got.push_back(m.msg); });
  search.SetProgress(&windows, wnd);
  search.filter.searchText = "beach";
  ASSERT_TRUE(search.Start());
  EXPECT_TRUE(loop.RunUntil([&] { return !got.empty() && got.back() == UM_SEARCH_DONE; }, 10000));
  search.Wait();
  EXPECT_EQ(search.Results().Count(), 2);
  // Four groups give four progress messages, and the done message makes five.
  EXPECT_EQ(got.size(), 5u);  // one progress message per group, then done
  windows.Close(wnd);
  loop.Shutdown();
}

TEST_F(GlobalSearchTest, MatchesSubjectOrAuthorAndKeepsTheFilterRules) {
  TNewsGroup* a = groups_->AddGroup("a.misc");
  TNewsGroup* b = groups_->AddGroup("b.misc");
  Add(a, 1, "by subject: Sunset.jpg");
  Add(a, 2, "by author", "SUNSET lover <s@example.com>");
  // This record matches on both subject and author, yet it appears only once.
  Add(a, 3, "sunset in both", "sunset@example.com");  // listed once
  Add(a, 4, "small sunset", "poster", 10);            // under the minimum size
  THeaderRec* history = Add(b, 7, "sunset from the history");
  // Marks the record as coming from history alone, so the default filter hides it.
  flagLock_.UpdateFlags(*history, header_flag::FromHistory, header_flag::kOrigin & ~header_flag::FromHistory);
  Add(b, 8, "no match", "nobody");
  // Records taken out of a store are not searched.
  Add(b, 900, "sunset taken out");
  // Removes article 900, which lies outside 1..100, from b's store.
  b->Headers().DeleteOutsideRange(1, 100);

  TGlobalSearch search(*groups_);
  search.filter.searchText = "SunSet";
  search.filter.sortMode = kSortNumber;
  search.filter.minSizeOn = true;
  search.filter.minSize = 100;
  search.Run();
  EXPECT_EQ(Rows(search), (std::vector<std::string>{"a.misc:by subject: Sunset.jpg", "a.misc:by author",
                                                    "a.misc:sunset in both"}));
  // numbers holds the rows' article numbers, in kSortNumber order.
  EXPECT_EQ(search.Results().numbers, (std::vector<int64_t>{1, 2, 3}));
  // The filter's text is untouched by the search; history-only records show
  // when they are not hidden.
  EXPECT_EQ(search.filter.searchText, "SunSet");
  search.filter.minSizeOn = false;
  search.filter.hideHistoryOnly = false;
  search.Run();
  // Five results: the three from before, plus the small article 4 and the history-only article 7.
  EXPECT_EQ(search.Results().Count(), 5);
  // A text no subject or author holds, and one longer than any stored text.
  search.filter.searchText = "sunrise";
  search.Run();
  EXPECT_EQ(search.Results().Count(), 0);
  // 1100 characters, longer than any subject or author here, simply finds nothing.
  search.filter.searchText = std::string(1100, 's');
  search.Run();
  EXPECT_EQ(search.Results().Count(), 0);
}

TEST_F(GlobalSearchTest, NoGroupsOrNoHitsGiveAnEmptyResult) {
  TGlobalSearch search(*groups_);
  search.filter.searchText = "x";
  search.Run();
  // With no groups at all the result is empty rather than an error.
  EXPECT_EQ(search.Results().Count(), 0);
  TNewsGroup* g = groups_->AddGroup("a.b");
  Add(g, 1, "other");
  search.Run();
  EXPECT_EQ(search.Results().Count(), 0);
}

TEST_F(GlobalSearchTest, ACancelledSearchEndsWithNothingAndTheNextFindsEverything) {
  TNewsGroup* a = groups_->AddGroup("a.one");
  TNewsGroup* b = groups_->AddGroup("b.two");
  Add(a, 1, "wanted.part1.rar");
  Add(b, 2, "wanted.part2.rar");
  THeadlessMainLoop loop;
  TWindowTable windows(loop);
  int done = 0;
  const TWnd wnd = windows.Open([&](const TMessage& m) { done += m.msg == UM_SEARCH_DONE ? 1 : 0; });
  TGlobalSearch search(*groups_);
  search.SetProgress(&windows, wnd);
  search.filter.searchText = "wanted";
  {
    // The second store is held: the search cannot pass it before the cancel.
    auto hold = b->Headers().LockRecords();
    // While b's records are locked the search cannot finish. It is therefore still running when
    // the second Start fails and when Cancel is called.
    ASSERT_TRUE(search.Start());
    EXPECT_FALSE(search.Start());  // one at a time
    search.Cancel();
  }
  // Done is posted exactly once, even for a cancelled search.
  EXPECT_TRUE(loop.RunUntil([&] { return done == 1; }, 10000));
  search.Wait();
  EXPECT_TRUE(search.Cancelled());
  // The cancelled search keeps nothing, not even a.one's hit.
  EXPECT_EQ(search.Results().Count(), 0);

  // The same object can be started again after Wait.
  ASSERT_TRUE(search.Start());
  EXPECT_TRUE(loop.RunUntil([&] { return done == 2; }, 10000));
  search.Wait();
  EXPECT_FALSE(search.Cancelled());
  EXPECT_EQ(Rows(search), (std::vector<std::string>{"a.one:wanted.part1.rar", "b.two:wanted.part2.rar"}));
  windows.Close(wnd);
  loop.Shutdown();
}

}  // namespace
}  // namespace quillet
