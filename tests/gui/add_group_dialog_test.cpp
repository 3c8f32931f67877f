/*
 * Exercises the add-group dialog over a sandboxed program. Names are put into the newsrc directly,
 * or are downloaded from a local test news server. The quick filters and the case-insensitive
 * search narrow the dialog's model, and selecting rows fills the selection box that Subscribe
 * turns into subscribed groups. Refresh shows progress and fills the newsrc, and closing the
 * dialog during a refresh still lets the download finish. Each test calls Start() before building
 * a dialog over its Env and main window.
 */
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include "app/add_group_dialog.h"
#include "app/text.h"
#include "common/configuration.h"
#include "engine/task_master.h"
#include "gui/gui_fixture.h"
#include "store/news_group.h"
#include "store/newsrc.h"
#include "support/test_news_server.h"

namespace quillet::test {
namespace {

// Adds nothing to TGuiSandbox; each test gets the sandbox's own setup and teardown.
class AddGroupDialogTest : public TGuiSandbox {};

// Reads the column-0 display text of every model row, top first, so filter results can be compared
// in the order the list shows them.
QStringList Names(app::TAddGroupDialog& d) {
  QStringList out;
  for (int i = 0; i < d.Model()->rowCount(); ++i) out << d.Model()->index(i, 0).data().toString();
  return out;
}

TEST_F(AddGroupDialogTest, QuickFiltersSearchAndSubscribe) {
  auto& p = Start();
  for (const char* name : {"alt.binaries.pictures.nude", "alt.binaries.erotica", "alt.binaries.sounds.mp3",
                           "comp.lang.c", "Alt.Binaries.Pictures"})
    Core().newsrc->AddName(name);
  app::TAddGroupDialog d(p.Env(), &p.Window());
  // The newsrc already holds names here, so the first-list panel stays hidden; compare the refresh
  // test, where an empty newsrc shows it.
  EXPECT_FALSE(d.FirstListPanel()->isVisibleTo(&d));
  // The mixed-case "Alt.Binaries.Pictures" counts as its own row, giving five.
  EXPECT_EQ(d.Model()->rowCount(), 5);
  d.SetFilter(4);  // "Pictures (Adult)"
  // The capitalised "Alt.Binaries.Pictures" is not among this filter's matches, though the search
  // below finds it.
  EXPECT_EQ(Names(d), (QStringList{"alt.binaries.erotica", "alt.binaries.pictures.nude"}));
  d.SetFilter(6);  // "Music"
  EXPECT_EQ(Names(d), (QStringList{"alt.binaries.sounds.mp3"}));
  d.SetFilter(10);  // "Other"
  EXPECT_TRUE(Names(d).isEmpty());
  // Filter 0 is set back first, so only the search text narrows the next result.
  d.SetFilter(0);
  d.Search()->setEditText(QStringLiteral("PICTURES"));
  // The upper-case search matches both case variants, and the capitalised name comes first in the
  // list.
  EXPECT_EQ(Names(d), (QStringList{"Alt.Binaries.Pictures", "alt.binaries.pictures.nude"}));

  // Selecting rows fills the box; Subscribe adds every named group.
  d.List()->selectAll();
  // The selected names are joined with ';' in row order.
  EXPECT_EQ(d.Selection()->text(), QStringLiteral("Alt.Binaries.Pictures;alt.binaries.pictures.nude"));
  d.Subscribe();
  EXPECT_TRUE(d.Selection()->text().isEmpty());
  EXPECT_NE(Core().groups->FindByName("alt.binaries.pictures.nude"), nullptr);
  // Only the two selected names were subscribed.
  EXPECT_EQ(Core().groups->Count(), 2);
  // Subscribed rows carry the mark.
  EXPECT_FALSE(d.Model()->index(1, 0).data(Qt::DecorationRole).value<QPixmap>().toImage().isNull());
}

// Each name is 39 characters and takes 40 with its ';', so n names need 40n-1: 25 names fit in 999
// characters and 26 would need 1039, hence the 1022 / 40 = 25 whole names.
TEST_F(AddGroupDialogTest, TheSelectionTextStaysWithin1022Characters) {
  auto& p = Start();
  // The 40 names run from suffix 100 to 139, so all of them have the same length.
  for (int i = 0; i < 40; ++i) Core().newsrc->AddName("alt.binaries.long.group.name.number." + std::to_string(100 + i));
  app::TAddGroupDialog d(p.Env(), &p.Window());
  d.List()->selectAll();
  const QString text = d.Selection()->text();
  EXPECT_LE(text.size(), app::TAddGroupDialog::kMaxSelectionText);
  EXPECT_FALSE(text.endsWith(QLatin1Char(';')));
  EXPECT_EQ(text.split(QLatin1Char(';')).size(), 1022 / 40);  // whole names only
}

TEST_F(AddGroupDialogTest, RefreshDownloadsTheServersListWithProgress) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  for (int i = 0; i < 250; ++i) server.AddGroup("alt.binaries.refresh." + std::to_string(i));
  auto& p = Start();
  // Points the program at the local test server's port; the settings are changed before the dialog
  // is built.
  Core().config->hostname = "127.0.0.1:" + std::to_string(server.Port());
  Core().config->sendAuthOnConnect = 0;
  Core().config->Publish();
  app::TAddGroupDialog d(p.Env(), &p.Window());
  d.show();
  // With an empty newsrc, the first-list panel is visible once the dialog is shown.
  EXPECT_TRUE(d.FirstListPanel()->isVisible());
  d.RefreshButton()->click();
  EXPECT_TRUE(d.Progress()->isVisible());
  // The button stays disabled while the refresh runs; its re-enabling is the completion signal
  // awaited next, for up to 20 seconds.
  EXPECT_FALSE(d.RefreshButton()->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return d.RefreshButton()->isEnabled(); }, 20000));
  EXPECT_FALSE(d.Progress()->isVisible());
  // Now that the list is filled, the first-list panel hides again.
  EXPECT_FALSE(d.FirstListPanel()->isVisible());
  EXPECT_EQ(d.Model()->rowCount(), 250);
  EXPECT_EQ(Core().newsrc->TotalCount(), 250);
}

TEST_F(AddGroupDialogTest, ClosingTheDialogWhileTheRefreshRunsLeavesTheWorkerNothingFreedToWriteInto) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  for (int i = 0; i < 40; ++i) server.AddGroup("alt.binaries.closed." + std::to_string(i));
  // Makes the server hold its LIST reply until ReleaseHeld, so the dialog can be destroyed while
  // the worker still waits.
  TFaultRule hold;
  hold.command = "LIST";
  hold.action = EFaultAction::Hold;
  server.AddFault(hold);
  auto& p = Start();
  Core().config->hostname = "127.0.0.1:" + std::to_string(server.Port());
  Core().config->sendAuthOnConnect = 0;
  Core().config->Publish();
  auto d = std::make_unique<app::TAddGroupDialog>(p.Env(), &p.Window());
  d->show();
  d->RefreshButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return server.Held() == 1; }, 20000));
  Pump(50);  // the lines logged so far reach the dialog's list
  // Destroys the dialog and its log view while the LIST reply is still held.
  d.reset();
  // The worker now receives the list and logs every step of it, ending with
  // its last line after the dialog and its log view are gone.
  server.ReleaseHeld();
  ASSERT_TRUE(WaitUntil([&] { return Core().newsrc->TotalCount() == 40; }, 20000));
  // The worker finished (and freed) the task: its last lines are posted.
  ASSERT_TRUE(WaitUntil([&] { return Core().tasks->CountInList(task_list::taken) == 0; }, 20000));
  // Delivers the worker's last posted lines while no dialog exists to take them.
  Pump(200);
  // The directory is whole, and a new dialog shows it.
  app::TAddGroupDialog again(p.Env(), &p.Window());
  EXPECT_EQ(again.Model()->rowCount(), 40);
}

TEST_F(AddGroupDialogTest, SearchHistoryIsKeptWhenTheDialogCloses) {
  auto& p = Start();
  {
    app::TAddGroupDialog d(p.Env(), &p.Window());
    d.Search()->setEditText(QStringLiteral("mp3"));
    // The search text is accepted, and the dialog is destroyed at the end of the scope; the next
    // dialog must still list the text first.
    d.accept();
  }
  app::TAddGroupDialog again(p.Env(), &p.Window());
  ASSERT_GE(again.Search()->count(), 1);
  EXPECT_EQ(again.Search()->itemText(0), QStringLiteral("mp3"));
}

}  // namespace
}  // namespace quillet::test
