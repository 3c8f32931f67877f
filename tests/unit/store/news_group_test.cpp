/*
 * Tests the news group list. It covers adding and checking names, ids and header file paths that
 * are not reused, saving to and loading from the settings store, reordering and sorting, lookups
 * and load percentages, temporary groups, and the background header loader and saver. The fixture
 * wires a headless main loop, a window table and a message reflector, so messages the list posts
 * reach messages_ only when TakeMessages runs the loop. Every list is built over the same settings
 * key and group folder, so a list made later by MakeList sees what an earlier one saved.
 */
#include "store/news_group.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "common/ps_table.h"
#include "engine/msg_reflector.h"
#include "platform/main_thread.h"
#include "platform/messages.h"
#include "platform/settings_store.h"
#include "store/header_loader.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "support/temp_dir.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::MakeTempDir;

// An overview line of a one-part post.
std::string Overview(int64_t article, const std::string& subject) {
  // Fields run article, subject, author, date, message id, an empty references field, byte count
  // and line count, all tab-separated.
  return std::to_string(article) + "\t" + subject +
         "\tposter@example.com\tTue, 11 Dec 2012 18:40:12 -0500\t<" + std::to_string(article) +
         "@x>\t\t1000\t10";
}

// A fresh set of the objects a group list needs, over a temporary folder.
class NewsGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary folder, which TearDown removes again.
    dir_ = MakeTempDir("groups");
    ASSERT_FALSE(dir_.empty());
    groupDir_ = (dir_ / "groups").string();
    fs::create_directories(groupDir_);
    settings_ = std::make_unique<TSettingsStore>((dir_ / "config").string());
    // The window's handler appends each delivered message. The three group messages are subscribed
    // so the reflector forwards them to this window.
    window_ = windows_.Open([this](const TMessage& m) { messages_.push_back(m); });
    for (uint32_t msg : {UM_GROUP_CHANGED, UM_GROUP_LIST_CHANGED, UM_GROUP_LIST_REORDERED}) {
      reflector_.Subscribe(window_, msg);
    }
    groups_ = MakeList();
  }
  void TearDown() override {
    // The list goes first, while the loop it posts to and the folder its files live in still
    // exist.
    groups_.reset();
    loop_.Shutdown();
    fs::remove_all(dir_);
  }

  std::unique_ptr<TNewsGroups> MakeList(THeaderLoader* loader = nullptr) {
    // The settings key and folder are the same for every list, so lists made in one test share
    // stored state. The loader is optional.
    auto list = std::make_unique<TNewsGroups>(*settings_, "qlt\\groups", groupDir_, strings_, flagLock_,
                                              &reflector_, loader);
    // Tells the list which message ids to post for a group change, a list change and a reorder.
    list->SetMessages(UM_GROUP_CHANGED, UM_GROUP_LIST_CHANGED, UM_GROUP_LIST_REORDERED);
    return list;
  }

  // Delivers what was posted and returns it.
  std::vector<TMessage> TakeMessages() {
    // Posted messages reach the window only when the loop runs, so tests see none until this call.
    loop_.ProcessPending();
    // clear() puts the moved-from vector into a known empty state for the next batch.
    auto out = std::move(messages_);
    messages_.clear();
    return out;
  }

  std::string Names() const {
    std::string out;
    // Takes the first letter of each name, so tests give groups distinct first letters and compare
    // orders as short strings.
    for (TNewsGroup* g : groups_->Groups()) out += g->Name().substr(0, 1);
    return out;
  }

  int64_t StoredInt(const std::string& path, const char* name) {
    TSettingsValue v;
    // Returns -999 for a missing value.
    if (!settings_->GetValue(path, name, &v)) return -999;
    int64_t n = 0;
    std::memcpy(&n, v.data.data(), v.data.size());
    // A 4-byte value is narrowed to int32_t so a stored negative number keeps its sign.
    return v.data.size() == 4 ? static_cast<int32_t>(n) : n;
  }

  fs::path dir_;
  std::string groupDir_;
  THeadlessMainLoop loop_;
  TWindowTable windows_{loop_};
  TMsgReflector reflector_{windows_};
  TWnd window_ = kNoWnd;
  std::vector<TMessage> messages_;
  TPSTable strings_;
  THeaderFlagLock flagLock_;
  std::unique_ptr<TSettingsStore> settings_;
  std::unique_ptr<TNewsGroups> groups_;
};

TEST_F(NewsGroupsTest, AddGroupIgnoresCaseAndRejectsNamesThatCannotBeGroups) {
  TNewsGroup* a = groups_->AddGroup("Alt.Binaries.Test");
  ASSERT_NE(a, nullptr);
  // Names are stored lower-cased and compared without case, so the upper-case add returns the
  // existing group.
  EXPECT_EQ(a->Name(), "alt.binaries.test");
  EXPECT_EQ(groups_->AddGroup("ALT.BINARIES.TEST"), a);
  EXPECT_EQ(groups_->Count(), 1);
  EXPECT_EQ(groups_->FindByName("alt.BINARIES.test"), a);

  // Empty names, and names with a space, CR/LF or a tab, are refused and add nothing.
  for (const char* bad : {"", "two words", "a\r\nquit", "tab\there"}) {
    EXPECT_EQ(groups_->AddGroup(bad), nullptr) << bad;
  }
  // A 1024-character name is refused.
  EXPECT_EQ(groups_->AddGroup(std::string(1024, 'a')), nullptr);
  EXPECT_EQ(groups_->Count(), 1);

  const auto posted = TakeMessages();
  ASSERT_EQ(posted.size(), 1u);  // one list-changed for the one group made
  EXPECT_EQ(posted[0].msg, UM_GROUP_LIST_CHANGED);
}

TEST_F(NewsGroupsTest, IdsAreNeverReusedAndRemovalDeletesTheHeaderFile) {
  std::vector<TNewsGroup*> made;
  for (const char* name : {"g.zero", "g.one", "g.two", "g.three", "g.four", "g.five"}) {
    made.push_back(groups_->AddGroup(name));
  }
  TNewsGroup* five = made[5];
  // Ids count up from 0 in creation order, and each header file is named after its group's id.
  ASSERT_EQ(five->Id(), 5);
  EXPECT_EQ(five->Headers().Path(), groupDir_ + "/5.hdr");
  ASSERT_NE(five->Headers().AddOverviewLine(Overview(10, "file.zip")), nullptr);
  ASSERT_EQ(five->Headers().Save().status, THeaderSaveStatus::Saved);
  ASSERT_TRUE(fs::exists(groupDir_ + "/5.hdr"));

  TNewsGroup* const remove[] = {five};
  // With no load holding the file, removal deletes it at once.
  groups_->RemoveGroups(remove);
  EXPECT_FALSE(fs::exists(groupDir_ + "/5.hdr"));
  // The removed object stays readable, so pointers still held elsewhere can see it was removed.
  EXPECT_TRUE(five->Removed());
  EXPECT_EQ(groups_->Next(five), nullptr);  // a walker holding it ends
  EXPECT_EQ(groups_->FindByName("g.five"), nullptr);

  TNewsGroup* again = groups_->AddGroup("g.five");
  EXPECT_NE(again, five);
  // Id 5 is not given out again. The new group gets 6 and a new file name.
  EXPECT_EQ(again->Id(), 6);
  EXPECT_EQ(again->Headers().Path(), groupDir_ + "/6.hdr");

  // Reloaded: the counter survives, so the next id is still new.
  groups_ = MakeList();
  groups_->Load();
  // After reload the counter is 7, one past the highest id handed out.
  EXPECT_EQ(groups_->IdCounter(), 7);
  EXPECT_EQ(groups_->AddGroup("g.six")->Id(), 7);
}

TEST_F(NewsGroupsTest, SaveWritesOnlySubscribedGroupsInListOrderAndLoadRestoresThem) {
  TNewsGroup* a = groups_->AddGroup("a.group");
  // Temporary groups use up ids and list positions but are left out of the saved list.
  groups_->AddGroup("t.temp1", kGroupTemporary | kGroupNoHeaderDownload);
  TNewsGroup* b = groups_->AddGroup("b.group");
  groups_->AddGroup("t.temp2", kGroupTemporary);
  TNewsGroup* c = groups_->AddGroup("c.group");
  // Article numbers above 2^32 must come back from the settings store as 64-bit values.
  a->SetArticleRange(5'000'000'000LL, 5'000'000'123LL);  // past 2^32
  a->pointer = 5'000'000'100LL;
  TNewsGroup* const disable[] = {b};
  groups_->SetEnabled(disable, 0);  // saves
  (void)c;

  EXPECT_EQ(StoredInt("qlt\\groups", "count"), 3);
  // Five groups were made, temporary ones included, so the counter is 5.
  EXPECT_EQ(StoredInt("qlt\\groups", "idcounter"), 5);
  // Saved entries are numbered 0 to 2 in list order, and each keeps its own id. The temporary
  // groups' ids 1 and 3 leave gaps.
  const std::array<std::pair<const char*, int>, 3> expected{{{"a.group", 0}, {"b.group", 2}, {"c.group", 4}}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string key = "qlt\\groups\\" + std::to_string(i);
    TSettingsValue name;
    ASSERT_TRUE(settings_->GetValue(key, "name", &name));
    EXPECT_EQ(name.data, expected[i].first);
    EXPECT_EQ(StoredInt(key, "id"), expected[i].second);
  }
  EXPECT_EQ(StoredInt("qlt\\groups\\0", "lastArt"), 5'000'000'123LL);

  auto loaded = MakeList();
  loaded->Load();
  ASSERT_EQ(loaded->Count(), 3);
  TNewsGroup* la = loaded->GetAt(0);
  EXPECT_EQ(la->Name(), "a.group");
  EXPECT_EQ(la->firstArt.load(), 5'000'000'000LL);
  EXPECT_EQ(la->lastArt.load(), 5'000'000'123LL);
  // The saved pointer comes back as pointerAtLoad, and every loaded group is marked as wanting an
  // update.
  EXPECT_EQ(la->pointerAtLoad, 5'000'000'100LL);
  EXPECT_EQ(la->updateRequested.load(), 1);
  // b.group comes back disabled.
  EXPECT_EQ(loaded->GetAt(1)->enabled.load(), 0);
  EXPECT_EQ(loaded->GetAt(2)->Id(), 4);
  EXPECT_EQ(loaded->GetAt(2)->Headers().Path(), groupDir_ + "/4.hdr");
}

TEST_F(NewsGroupsTest, LoadSkipsDamagedEntriesAndKeepsIdsAheadOfStoredOnes) {
  // A stored list whose counter fell behind, with a nameless entry, a
  // duplicate and an entry below "count" that is missing altogether.
  auto dword = [](const char* n, uint32_t v) { return TSettingsChange{n, false, TSettingsValue::Dword(v)}; };
  auto text = [](const char* n, const char* v) { return TSettingsChange{n, false, TSettingsValue::Text(v)}; };
  // The counter says 2 although an entry holds id 9. A count of 5 covers entries 0 to 4, and entry
  // 3 is missing.
  ASSERT_EQ(settings_->Apply("qlt\\groups", {dword("count", 5), dword("idcounter", 2)}, true), kSettingsOk);
  ASSERT_EQ(settings_->Apply("qlt\\groups\\0", {dword("id", 9), text("name", "Real.Group")}, true),
            kSettingsOk);
  // Entry 1 has an id but no name.
  ASSERT_EQ(settings_->Apply("qlt\\groups\\1", {dword("id", 3)}, true), kSettingsOk);
  // Entry 2 repeats entry 0's name in another case.
  ASSERT_EQ(settings_->Apply("qlt\\groups\\2", {dword("id", 4), text("name", "real.group")}, true),
            kSettingsOk);
  ASSERT_EQ(settings_->Apply("qlt\\groups\\4", {dword("id", 1), text("name", "other.group")}, true),
            kSettingsOk);
  // Left over from a longer list: ignored.
  ASSERT_EQ(settings_->Apply("qlt\\groups\\5", {dword("id", 7), text("name", "stale.group")}, true),
            kSettingsOk);

  groups_->Load();
  // Only entries 0 and 4 survive. The nameless entry, the case duplicate and the missing entry are
  // skipped, and entry 5 lies past count.
  ASSERT_EQ(groups_->Count(), 2);
  EXPECT_EQ(groups_->GetAt(0)->Name(), "real.group");
  EXPECT_EQ(groups_->GetAt(0)->enabled.load(), 1);  // missing values take their defaults
  EXPECT_EQ(groups_->GetAt(0)->firstArt.load(), -1);
  EXPECT_EQ(groups_->GetAt(1)->Name(), "other.group");
  EXPECT_EQ(groups_->FindById(9), groups_->GetAt(0));
  // The counter becomes one past the highest stored id: 9 + 1 = 10. A new group cannot take a
  // stored id.
  EXPECT_EQ(groups_->IdCounter(), 10);

  ASSERT_TRUE(groups_->Save());
  EXPECT_EQ(StoredInt("qlt\\groups", "count"), 2);
  EXPECT_EQ(StoredInt("qlt\\groups", "idcounter"), 10);
  // Saving numbers entries densely, so other.group, stored at entry 4, becomes entry 1 and keeps
  // id 1.
  EXPECT_EQ(StoredInt("qlt\\groups\\1", "id"), 1);
}

TEST_F(NewsGroupsTest, MovesFollowTheSelectionRules) {
  struct Case {
    const char* name;
    int op;  // 0 up, 1 down, 2 top, 3 bottom
    const char* selected;
    const char* order;
    bool moved;
  };
  // Selections and orders are first letters, starting from abcde. When a selected group already
  // sits at the edge the move goes toward, nothing moves, not even the other selected groups.
  // Adjacent selections move as a block.
  constexpr std::array cases{
      Case{"up", 0, "ce", "acbed", true},
      Case{"up with the first", 0, "ac", "abcde", false},
      Case{"up adjacent", 0, "bc", "bcade", true},
      Case{"down", 1, "bd", "acbed", true},
      Case{"down with the last", 1, "ce", "abcde", false},
      Case{"down adjacent", 1, "cd", "abecd", true},
      Case{"top", 2, "bd", "bdace", true},
      Case{"top with the first", 2, "ad", "abcde", false},
      Case{"bottom", 3, "bd", "acebd", true},
      Case{"bottom with the last", 3, "ae", "abcde", false},
      Case{"nothing", 2, "", "abcde", false},
  };
  for (const auto& [name, op, selected, order, moved] : cases) {
    SCOPED_TRACE(name);
    // Each case gets a new list that is never loaded, so it builds a to e afresh.
    groups_ = MakeList();
    for (const char* g : {"a.g", "b.g", "c.g", "d.g", "e.g"}) groups_->AddGroup(g);
    // Discards the adds' list-changed messages, so only the move's messages are counted.
    TakeMessages();
    std::vector<TNewsGroup*> pick;
    for (const char* s = selected; *s; ++s) pick.push_back(groups_->FindByName(std::string(1, *s) + ".g"));
    switch (op) {
      case 0:
        groups_->MoveUp(pick);
        break;
      case 1:
        groups_->MoveDown(pick);
        break;
      case 2:
        groups_->MoveToTop(pick);
        break;
      default:
        groups_->MoveToBottom(pick);
        break;
    }
    EXPECT_EQ(Names(), order);
    // Each group's index must be renumbered to match its new position.
    for (int i = 0; i < groups_->Count(); ++i) EXPECT_EQ(groups_->GetAt(i)->index.load(), i);
    int reordered = 0;
    for (const TMessage& m : TakeMessages()) reordered += m.msg == UM_GROUP_LIST_REORDERED;
    EXPECT_EQ(reordered, moved ? 1 : 0);
    // The order is what a reload sees.
    auto reloaded = MakeList();
    reloaded->Load();
    std::string stored;
    for (TNewsGroup* g : reloaded->Groups()) stored += g->Name().substr(0, 1);
    EXPECT_EQ(stored, order);
  }
}

TEST_F(NewsGroupsTest, SortByNameIgnoresCaseAndPostsEveryRow) {
  for (const char* g : {"c.g", "a.g", "b.g"}) groups_->AddGroup(g);
  TakeMessages();
  groups_->SortByName();
  EXPECT_EQ(Names(), "abc");
  std::vector<TGroupChange> changed;
  for (const TMessage& m : TakeMessages()) {
    // Keeps only change messages that carry a TGroupChange. Each one names a row and the group now
    // in that row.
    if (m.msg == UM_GROUP_CHANGED && m.Value<TGroupChange>() != nullptr) changed.push_back(*m.Value<TGroupChange>());
  }
  // One change message for each of the three rows.
  ASSERT_EQ(changed.size(), 3u);
  for (const TGroupChange& c : changed) {
    ASSERT_NE(groups_->GetAt(c.index), nullptr);
    EXPECT_EQ(c.name, groups_->GetAt(c.index)->Name());
  }
}

TEST_F(NewsGroupsTest, LookupsAndPercent) {
  TNewsGroup* g = groups_->AddGroup("p.group");
  // Indexes before and after the only group give null.
  EXPECT_EQ(groups_->GetAt(-1), nullptr);
  EXPECT_EQ(groups_->GetAt(1), nullptr);
  EXPECT_EQ(groups_->GetAt(0), g);
  EXPECT_EQ(groups_->First(), g);
  EXPECT_EQ(groups_->Next(g), nullptr);
  EXPECT_STREQ(g->StatusText(), "enabled");

  // Four one-part records, articles 1 to 4, are the basis for each percentage below.
  for (int64_t n = 1; n <= 4; ++n)
    ASSERT_NE(g->Headers().AddOverviewLine(Overview(n, "f" + std::to_string(n))), nullptr);
  struct Case {
    int64_t first, last;
    int percent;
  };
  // The percent is held records over the range's size, capped at 100. For 1..8, 4 of 8 gives 50.
  // For 1..2 the result is capped. For 1..400 it gives 1. Empty or reversed ranges give 0.
  // INT64_MAX-3..INT64_MAX gives 100 although no held article lies in it, so the record count is
  // what is compared.
  constexpr std::array cases{Case{11, 10, 0}, Case{1, 8, 50}, Case{1, 2, 100}, Case{1, 3, 100},
                             Case{1, 400, 1}, Case{-1, -1, 100}, Case{10, 1, 0},
                             // Ranges a server once reported must not overflow
                             // (the sanitizer build checks).
                             Case{0, INT64_MAX, 0}, Case{-1, INT64_MAX, 0},
                             Case{INT64_MAX - 3, INT64_MAX, 100}, Case{INT64_MAX - 7, INT64_MAX, 50}};
  for (const auto& [first, last, percent] : cases) {
    g->SetArticleRange(first, last);
    EXPECT_EQ(g->LoadedPercent(), percent) << first << ".." << last;
  }
}

TEST(TempGroups, GetMakesOneUnsavedGroupPerName) {
  TPSTable strings;
  THeaderFlagLock flagLock;
  TTempGroups temp(strings, flagLock);
  // Temporary groups are found by lower-cased name, have id -1, are marked not saved and download
  // no headers.
  TNewsGroup* g = temp.Get("Alt.Binaries.Nzb");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(temp.Get("alt.binaries.nzb"), g);
  EXPECT_EQ(g->Id(), -1);
  EXPECT_EQ(g->notSaved.load(), 1);
  EXPECT_EQ(g->noHeaderDownload.load(), 1);
  EXPECT_EQ(temp.Get("bad name"), nullptr);
  EXPECT_EQ(temp.Count(), 1);
}

// ---- Loader and saver --------------------------------------------------------

TEST_F(NewsGroupsTest, LoaderReadsQueuedGroupsOneAfterAnotherInListOrder) {
  // Three groups with header files of different sizes.
  const std::array<int, 3> records{1500, 10, 300};
  // Each group's records are saved to its header file, so the loader's list can read them.
  for (size_t i = 0; i < records.size(); ++i) {
    TNewsGroup* g = groups_->AddGroup("load.g" + std::to_string(i));
    for (int n = 1; n <= records[i]; ++n)
      g->Headers().AddOverviewLine(Overview(n, "file" + std::to_string(n)));
    ASSERT_EQ(g->Headers().Save().status, THeaderSaveStatus::Saved);
  }

  THeaderLoader loader;
  std::mutex m;
  std::vector<std::string> events;
  // The loader may run these reports on its own thread, so events is guarded by the mutex. The
  // second report is not set.
  loader.SetReports(
      [&](TNewsGroup& g, const THeaderLoadResult& r) {
        std::lock_guard guard(m);
        events.push_back(g.Name() + ":" + std::to_string(r.records));
      },
      nullptr);
  // A second list over the same settings and folder, given the loader, so its groups start with
  // stores that are not loaded.
  auto list = MakeList(&loader);
  list->Load();
  // Only queues the loads. Nothing loads until the loader starts, as the check before Start shows.
  list->LoadAllHeaders();
  for (TNewsGroup* g : list->Groups()) EXPECT_FALSE(g->Headers().Loaded());
  ASSERT_TRUE(loader.Start());
  ASSERT_TRUE(loader.WaitForLoads(60000));
  // Reports arrive in list order, one at a time, even though the first file is the largest.
  EXPECT_EQ(events, (std::vector<std::string>{"load.g0:1500", "load.g1:10", "load.g2:300"}));
  for (size_t i = 0; i < records.size(); ++i) {
    THeaderManager& h = list->GetAt(static_cast<int>(i))->Headers();
    EXPECT_TRUE(h.Loaded());
    EXPECT_EQ(h.RecordCount(), records[i]);
  }
}

TEST_F(NewsGroupsTest, SaveRequestedDuringALoadWritesLoadedAndNewRecords) {
  TNewsGroup* g = groups_->AddGroup("save.during.load");
  // 3000 records pass the 1001-line progress interval, so the hook runs during the load.
  for (int n = 1; n <= 3000; ++n) g->Headers().AddOverviewLine(Overview(n, "old" + std::to_string(n)));
  ASSERT_EQ(g->Headers().Save().status, THeaderSaveStatus::Saved);

  THeaderLoader loader;
  auto list = MakeList(&loader);
  list->Load();
  TNewsGroup* lg = list->GetAt(0);
  // The store reports progress every 1001 lines while it loads: ask for a
  // save then, from inside the load, after adding a record of our own.
  std::atomic<bool> asked{false};
  // The hook runs on each progress report. exchange makes it act only once, and only while
  // loading.
  lg->Headers().SetGroupChangedHook([&] {
    if (lg->Headers().Loading() && !asked.exchange(true)) {
      lg->Headers().AddOverviewLine(Overview(9999, "new file"));
      // The save is asked for from inside the load. It must wait for the load and then write both
      // the loaded records and the new one.
      loader.StartSave(lg);
    }
  });
  list->LoadAllHeaders();
  ASSERT_TRUE(loader.Start());
  ASSERT_TRUE(loader.WaitForLoads(60000));
  ASSERT_TRUE(loader.WaitForSaves(60000));
  ASSERT_TRUE(asked.load());

  auto check = MakeList();
  check->Load();
  THeaderManager& h = check->GetAt(0)->Headers();
  // A third list reads the saved file straight from disk to check what was written.
  ASSERT_EQ(h.Load().status, THeaderLoadStatus::Loaded);
  // 3000 loaded plus 1 added gives 3001, and the highest article is the added 9999.
  EXPECT_EQ(h.RecordCount(), 3001);
  EXPECT_EQ(h.LoadedHigh(), 9999);
}

// Removing a group whose header file is being read: the caller (the main
// window) does not wait for the load; the file goes once the load let go.
TEST_F(NewsGroupsTest, RemovingAGroupDuringItsLoadDoesNotWaitForTheLoad) {
  TNewsGroup* g = groups_->AddGroup("remove.during.load");
  for (int n = 1; n <= 3000; ++n) g->Headers().AddOverviewLine(Overview(n, "file" + std::to_string(n)));
  ASSERT_EQ(g->Headers().Save().status, THeaderSaveStatus::Saved);
  const std::string path = g->Headers().Path();

  THeaderLoader loader;
  auto list = MakeList(&loader);
  list->Load();
  TNewsGroup* lg = list->GetAt(0);
  // The load is held at its first progress report, with the file in hand.
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, release = false;
  // Blocks the loader at its first progress report until release is set. Later reports pass
  // because holding stays true.
  lg->Headers().SetGroupChangedHook([&] {
    std::unique_lock lock(m);
    if (holding) return;
    holding = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  list->LoadAllHeaders();
  ASSERT_TRUE(loader.Start());
  {
    std::unique_lock lock(m);
    // Waits until the loader is parked inside the hook.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return holding; }));
  }
  TNewsGroup* const remove[] = {lg};
  // Removal runs on another thread, so a call that waited for the load shows up as a timeout
  // instead of hanging the test.
  auto removed = std::async(std::launch::async, [&] { list->RemoveGroups(remove); });
  const bool returned = removed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "RemoveGroups waited for the load of the group";
  EXPECT_TRUE(lg->Removed());
  EXPECT_TRUE(fs::exists(path));  // the delete waits for the load
  {
    std::lock_guard lock(m);
    // Set under the mutex so the hook's wait sees it. The load can then finish and let the delayed
    // delete go ahead.
    release = true;
  }
  cv.notify_all();
  removed.wait();
  ASSERT_TRUE(loader.WaitForLoads(60000));
  ASSERT_TRUE(loader.WaitForSaves(60000));
  // Once loads and saves have finished, the delayed delete has removed the file.
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace quillet
