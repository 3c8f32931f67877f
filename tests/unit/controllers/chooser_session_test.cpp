/*
 * Tests the chooser session and the helpers beside it over a whole core built in a temporary
 * folder. The fixture builds a settings store and a core on a headless loop, adds one group, and
 * fills it through Add with NNTP overview lines. The cases cover four things: the filter built
 * from the settings plus the user's choice, the listing through the blacklist and hidden
 * extensions, marking a group seen and saving that mark, and background builds. Background cases
 * steer timing with SetBackgroundThreshold(0) and a build hook that runs on the builder thread,
 * while loop_.RunUntil pumps the deliveries back.
 */
#include "controllers/chooser_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/configuration.h"
#include "common/ps_table.h"
#include "controllers/core_context.h"
#include "platform/main_thread.h"
#include "platform/settings_store.h"
#include "queue/blacklist.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"
#include "support/temp_dir.h"

namespace quillet {
namespace {

// A whole core over a temporary folder; the test's thread is the main thread.
class ChooserSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("chooser");
    ASSERT_FALSE(dir_.empty());
    ::setenv("QUILLET_HOME", (dir_ / "home").c_str(), 1);
    settings_ = std::make_unique<TSettingsStore>((dir_ / "config").string());
    core_ = std::make_unique<TCoreContext>(loop_, *settings_);
    group_ = core_->groups->AddGroup("alt.binaries.chooser");
    ASSERT_NE(group_, nullptr);
  }
  void TearDown() override {
    // The loop is shut down before the core is released, and the folder is deleted only after the
    // core built over it is gone.
    loop_.Shutdown();
    core_.reset();
    std::filesystem::remove_all(dir_);
  }
  void Add(int64_t article, const std::string& subject, int64_t bytes) {
    // Fields are tab-separated in overview order: number, subject, author, date, message id, empty
    // references, bytes, lines; Add(1, "Holiday.zip (1/1)", 5000) gives the id <1@chooser> and
    // 5000 bytes.
    const std::string line = std::to_string(article) + "\t" + subject + "\tposter@example.com\t" +
                             "11 Dec 2012 23:40:12 GMT\t<" + std::to_string(article) + "@chooser>\t\t" +
                             std::to_string(bytes) + "\t10";
    // An ASSERT in a void helper returns from Add only, and the failing line is printed with the
    // message.
    ASSERT_NE(group_->Headers().AddOverviewLine(line), nullptr) << line;
  }
  std::vector<std::string> Subjects(const THeaderList& list) {
    std::vector<std::string> out;
    // Each record's subject is a handle into the core's string table, turned back into text here.
    for (const THeaderRec* r : list.records) out.push_back(core_->strings->GetText(r->subject));
    return out;
  }

  std::filesystem::path dir_;
  // Members are destroyed in reverse order of declaration, so loop_ and settings_, which the core
  // is built with, outlive core_.
  THeadlessMainLoop loop_;
  std::unique_ptr<TSettingsStore> settings_;
  std::unique_ptr<TCoreContext> core_;
  TNewsGroup* group_ = nullptr;
};

TEST_F(ChooserSessionTest, FilterFromTheSettingsWithTheChoiceOnTop) {
  TConfiguration& cfg = *core_->config;
  group_->pointerAtLoad = 77;
  struct TCase {
    const char* what;
    int minOn, minSize, maxOn, maxSize, hideIncomplete;
    TChooserChoice choice;
    bool wantMinOn;
    int64_t wantMin;
    bool wantMaxOn;
    int64_t wantMax;
    bool wantHide;
  };
  TChooserChoice sized;
  sized.minSize = 10;
  sized.maxSize = 0;
  sized.hideIncomplete = true;
  // In the third case, minSize 10 from the choice replaces the setting's 5 and turns the minimum
  // on although the setting is off. maxSize 0 replaces 9 while the maximum stays on. Hiding is on
  // because the choice asks for it. In the first case the flags stay off, yet the sizes 5 and 9
  // are still copied.
  const TCase cases[] = {
      {"settings off, no choice", 0, 5, 0, 9, 0, {}, false, 5, false, 9, false},
      {"settings on", 1, 5, 1, 9, 1, {}, true, 5, true, 9, true},
      {"the choice's sizes win; hiding adds to the setting", 0, 5, 1, 9, 0, sized, true, 10, true, 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    cfg.chooserMinSizeEnable = c.minOn;
    cfg.chooserMinSize = c.minSize;
    cfg.chooserMaxSizeEnable = c.maxOn;
    cfg.chooserMaxSize = c.maxSize;
    cfg.chooserHideIncomplete = c.hideIncomplete;
    const THeaderFilter f = BuildChooserFilter(*core_, *group_, c.choice);
    EXPECT_EQ(f.minSizeOn, c.wantMinOn);
    EXPECT_EQ(f.minSize, c.wantMin);
    EXPECT_EQ(f.maxSizeOn, c.wantMaxOn);
    EXPECT_EQ(f.maxSize, c.wantMax);
    EXPECT_EQ(f.hideIncomplete, c.wantHide);
    // In every case the start article comes from pointerAtLoad (77) and history-only records are
    // hidden. The extension list is compared by address, so it must be the configuration's own
    // extBlack.
    EXPECT_EQ(f.sinceArticle, 77);
    EXPECT_TRUE(f.hideHistoryOnly);
    EXPECT_EQ(f.excludedExtensions, &cfg.extBlack);
    EXPECT_NE(f.blacklist, nullptr);
  }
  TChooserChoice typed;
  typed.searchText = "HoLiDay";
  typed.descending = true;
  typed.sortMode = kSortSize;
  typed.ageMode = 3;
  const THeaderFilter f = BuildChooserFilter(*core_, *group_, typed);
  // The search text is lowercased ("HoLiDay" becomes "holiday"), descending clears ascending, and
  // the sort and age modes pass through unchanged.
  EXPECT_EQ(f.searchText, "holiday");
  EXPECT_NE(f.ascending, 1);
  EXPECT_EQ(f.sortMode, kSortSize);
  EXPECT_EQ(f.ageMode, 3);
}

TEST_F(ChooserSessionTest, ListsTheGroupWithTheBlacklistAndHiddenExtensions) {
  Add(1, "Holiday.zip (1/1)", 5000);
  Add(2, "Beach.jpg (1/1)", 3000);
  Add(3, "Spam offer.exe (1/1)", 4000);
  Add(4, "holiday.nfo (1/1)", 1000);
  // Of the four records, holiday.nfo is hidden by its extension and the spam subject by the
  // blacklist entry, which leaves two.
  core_->config->SetExtBlacklisted("nfo", true);
  core_->blacklist->Add("spam", kScopeSubject);
  core_->blacklist->SetEnabled(true);
  TChooserSession session(*core_);
  EXPECT_EQ(session.BuildNow().Count(), 0);  // no group yet
  session.Open(group_);
  session.Choice().sortMode = kSortSubject;
  // Subjects come back without the " (1/1)" part marker they were added with, ordered by subject.
  EXPECT_EQ(Subjects(session.BuildNow()), (std::vector<std::string>{"Beach.jpg", "Holiday.zip"}));
  session.Choice().searchText = "HOLIDAY";
  const THeaderList list = session.BuildNow();
  // Matching ignores case. holiday.nfo would match too, but it stays hidden by its extension.
  EXPECT_EQ(Subjects(list), (std::vector<std::string>{"Holiday.zip"}));
  // totalInStore counts all four records, the hidden ones included.
  EXPECT_EQ(list.totalInStore, 4);
  EXPECT_EQ(list.group, group_);
}

TEST_F(ChooserSessionTest, OpeningMarksTheGroupSeenAndSavesTheList) {
  struct TCase {
    int64_t lastArt, pointer;
    bool moves;
  };
  // Only the first case moves the pointer to lastArt. An equal pointer, or a lastArt of 0 with
  // pointer -1, leaves the pointer alone and the call returns false.
  for (const TCase& c : {TCase{500, 200, true}, TCase{500, 500, false}, TCase{0, -1, false}}) {
    SCOPED_TRACE(std::to_string(c.lastArt) + "/" + std::to_string(c.pointer));
    group_->lastArt = c.lastArt;
    group_->pointer = c.pointer;
    EXPECT_EQ(MarkGroupSeen(*core_, *group_), c.moves);
    EXPECT_EQ(group_->pointer, c.moves ? c.lastArt : c.pointer);
  }
  // The mark is in the stored list: a list loaded again has it.
  group_->lastArt = 900;
  TChooserSession session(*core_);
  EXPECT_FALSE(session.MarkSeen());  // no group open
  session.Open(group_);
  EXPECT_TRUE(session.MarkSeen());
  // After the group list is reloaded it is looked up again by name rather than through group_. Its
  // pointer of 900 shows that MarkSeen saved the list.
  core_->groups->Load();
  TNewsGroup* again = core_->groups->FindByName("alt.binaries.chooser");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->pointer, 900);
}

// A build overtaken by a later request is dropped, not shown: the first
// build is held on the builder thread until the second was asked for.
TEST_F(ChooserSessionTest, AStaleBackgroundListIsDropped) {
  // Odd i gives .rar, so 20 of the 40 subjects hold ".rar", which is the row count the second
  // build must deliver.
  for (int i = 0; i < 40; ++i)
    Add(100 + i, "file" + std::to_string(i) + (i % 2 ? ".rar" : ".zip") + " (1/1)", 1000);
  TChooserSession session(*core_);
  session.SetBackgroundThreshold(0);  // every list in the background
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> builds{0};
  // The hook runs on the builder thread with the build's generation. Only generation 1 blocks,
  // until release is set below.
  session.SetBuildHook([&](uint64_t generation) {
    ++builds;
    if (generation != 1) return;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
  });
  session.Open(group_);
  std::vector<std::pair<uint64_t, int>> shown;  // generation, rows
  auto onReady = [&](THeaderList list, uint64_t generation) { shown.emplace_back(generation, list.Count()); };
  // Each Request returns the next generation, starting at 1.
  EXPECT_EQ(session.Request(onReady), 1u);
  EXPECT_TRUE(session.Building());
  // Waiting until the builder is inside the first build makes sure the second request is made
  // while the first is still held.
  ASSERT_TRUE(loop_.RunUntil([&] { return builds.load() == 1; }, 10000));
  session.Choice().searchText = ".rar";
  EXPECT_EQ(session.Request(onReady), 2u);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(loop_.RunUntil([&] { return !shown.empty(); }, 10000));
  // Both builds ran; only the second was handed over.
  loop_.RunUntil([&] { return builds.load() == 2 && !session.Building(); }, 10000);
  // Pumping the loop a little longer gives a late delivery of generation 1 time to arrive, so the
  // size check below would catch it.
  loop_.RunUntil([] { return false; }, 100);  // a late delivery of the first would land here
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, 2u);
  EXPECT_EQ(shown[0].second, 20);
  EXPECT_FALSE(session.Building());
  EXPECT_EQ(builds.load(), 2);

  // Cancel drops the build in hand too.
  shown.clear();
  session.Request(onReady);
  // Cancel comes straight after Request, so no list may be delivered and the session must be idle
  // after the pump.
  session.Cancel();
  loop_.RunUntil([] { return false; }, 200);
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(session.Building());
}

// Quiesce returns only once the builder holds no build (the build in hand
// finishes first) and drops what was requested.
TEST_F(ChooserSessionTest, QuiesceWaitsForTheBuildInHand) {
  for (int i = 0; i < 20; ++i) Add(100 + i, "q" + std::to_string(i) + ".rar (1/1)", 1000);
  TChooserSession session(*core_);
  session.SetBackgroundThreshold(0);
  session.Open(group_);
  std::atomic<bool> inBuild{false}, finished{false};
  // The hook keeps the build busy for 300 ms, long enough for Quiesce to be called while the build
  // is in hand.
  session.SetBuildHook([&](uint64_t) {
    inBuild = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    finished = true;
  });
  std::vector<int> shown;
  session.Request([&](THeaderList list, uint64_t) { shown.push_back(list.Count()); });
  ASSERT_TRUE(loop_.RunUntil([&] { return inBuild.load(); }, 10000));
  // Quiesce blocks until the build in hand has finished, so finished must already be true when it
  // returns.
  session.Quiesce();
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(session.Building());
  loop_.RunUntil([] { return false; }, 200);
  // The finished build was dropped, and its list never reaches the callback.
  EXPECT_TRUE(shown.empty());
  // Idle: returns at once.
  session.Quiesce();
}

TEST_F(ChooserSessionTest, SmallStoresAreListedAtOnceAndASessionEndingMidBuildIsSafe) {
  // Ten records stay under the default background threshold.
  for (int i = 0; i < 10; ++i) Add(100 + i, "small" + std::to_string(i) + ".zip (1/1)", 1000);
  std::vector<int> shown;
  {
    TChooserSession session(*core_);
    session.Open(group_);
    // Under the threshold: handed over before Request returns.
    session.Request([&](THeaderList list, uint64_t) { shown.push_back(list.Count()); });
    ASSERT_EQ(shown, std::vector<int>{10});
    // In the background, then the session ends before the loop hands the
    // list over: the delivery finds the session gone and does nothing.
    session.SetBackgroundThreshold(0);
    // The thread below yields rather than pumping the loop, so the background list cannot be
    // delivered before the session is destroyed at the closing brace.
    std::atomic<bool> built{false};
    session.SetBuildHook([&](uint64_t) { built = true; });
    session.Request([&](THeaderList list, uint64_t) { shown.push_back(list.Count()); });
    while (!built) std::this_thread::yield();
  }
  loop_.RunUntil([] { return false; }, 200);
  // Only the synchronous list of 10 arrived; the later delivery found no session.
  EXPECT_EQ(shown, std::vector<int>{10});
}

}  // namespace
}  // namespace quillet
