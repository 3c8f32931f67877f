// What a user of the pages meets first: row buttons that wait for a row,
// the usual shortcuts, the chooser's first group, columns that show their
// texts, and an opener that is missing said in words.
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <cmath>
#include <fstream>

#include "app/header_models.h"
#include "app/meter_windows.h"
#include "app/queue_views.h"
#include "common/configuration.h"
#include "common/ps_table.h"
#include "gui/gui_fixture.h"
#include "platform/settings.h"
#include "platform/settings_store.h"
#include "queue/header_queue.h"
#include "store/header_manager.h"
#include "store/news_group.h"

namespace quillet::test {
namespace {

using app::TMainWindow;

// Sandbox fixture with helpers that build a group from overview lines, select it in the chooser,
// and find buttons and menu actions by their exact visible text; a lookup that finds nothing
// yields null.
class PageUsabilityTest : public TGuiSandbox {
 protected:
  // A group with `files` complete one-part posts "name100.bin" ...
  TNewsGroup* Fill(const std::string& name, int files) {
    TNewsGroup* g = Core().groups->AddGroup(name);
    for (int f = 0; f < files; ++f) {
      // The article number also forms the message-id, and the file number is offset from the loop
      // index by 100: f = 0 gives article 1000, subject "name100.bin (1/1)", message-id <m1000@x>
      // and 2000 bytes.
      const std::string number = std::to_string(1000 + f);
      // The fields are tab-separated in this order: number, subject, poster, date, message-id, an
      // empty references field and byte count.
      g->Headers().AddOverviewLine(number + "\tname" + std::to_string(100 + f) +
                                   ".bin (1/1)\tposter\t11 Dec 2012 "
                                   "23:40:12 GMT\t<m" +
                                   number + "@x>\t\t2000");
    }
    return g;
  }
  void Choose(TMainWindow& w, const std::string& name) {
    // The group box can fill after AddGroup returns, so this waits until findText stops returning
    // -1 before it selects the entry.
    ASSERT_TRUE(
        WaitUntil([&] { return w.Chooser().GroupBox()->findText(QString::fromStdString(name)) >= 0; }));
    w.Chooser().GroupBox()->setCurrentIndex(w.Chooser().GroupBox()->findText(QString::fromStdString(name)));
  }
  static QPushButton* Button(QWidget* page, const QString& caption) {
    // Returns the first descendant button whose caption matches exactly, trailing spaces included.
    // Callers that dereference the result at once assume the caption exists.
    for (QPushButton* b : page->findChildren<QPushButton*>())
      if (b->text() == caption) return b;
    return nullptr;
  }
  static QAction* MenuAction(TMainWindow& w, const QString& text) {
    // Searches only one level deep: the menu of each menu-bar action, which must be non-null, is
    // scanned for an exact text match.
    for (QAction* menu : w.menuBar()->actions())
      for (QAction* a : menu->menu()->actions())
        if (a->text() == text) return a;
    return nullptr;
  }
  // Shows the window and waits until it takes the keyboard.
  static void ShowActive(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // Both waits are needed. The first sees the platform activate the window; the second, limited
    // to 2000 ms, checks that Qt itself counts this widget as active, which the shortcut checks
    // rely on.
    ASSERT_TRUE(WaitUntil([w] { return QApplication::activeWindow() == w; }, 2000));
  }
};

// Each page's row buttons must follow the selection both ways, while the always-on buttons stay
// enabled with nothing selected.
TEST_F(PageUsabilityTest, RowButtonsWaitForASelectedRow) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  Core().config->warnIncomplete = 0;
  Fill("alt.binaries.rows", 3);
  Choose(w, "alt.binaries.rows");
  w.Chooser().List()->selectAll();
  // Pick(false) returns how many entries it queued, and all three posts are expected.
  ASSERT_EQ(w.Chooser().Pick(false), 3);
  ASSERT_TRUE(WaitUntil([&] { return w.Queue().Model()->rowCount() == 3; }));
  // Passing one entry through TakeNext and Finish gives the history a row, so its row buttons have
  // something to select.
  Core().queue->Finish(Core().queue->TakeNext());
  ASSERT_TRUE(WaitUntil([&] { return w.History().Model()->rowCount() == 1; }));
  // The move-up and move-down buttons are captioned with these triangle characters, so they are
  // matched as text like the others.
  const QString up = QString::fromUtf8("\u25B2"), down = QString::fromUtf8("\u25BC");
  struct Case {
    const char* page;
    QWidget* holder;
    QTableView* list;
    QStringList rowButtons;
    QStringList alwaysOn;
  };
  // The groups page's "Enable " caption carries a trailing space that must match. The always-on
  // lists are not null-checked, so a missing caption there crashes instead of failing.
  const Case cases[] = {
      {"chooser", &w.Chooser(), w.Chooser().List(), {"Pick"}, {"Refresh", "Go", "Reset"}},
      {"queue", &w.Queue(), w.Queue().List(), {"Remove", up, down, "Re-Download", "Open", "Kill"}, {}},
      {"history", &w.History(), w.History().List(), {"Open", "Delete", "Clear"}, {"Select All"}},
      {"groups",
       &w.Groups(),
       w.Groups().List(),
       {"Delete", "Enable ", "Disable", up, down, "Reload/Scan"},
       {"Add"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // Starting from a cleared selection keeps the disabled check independent of what setup or an
    // earlier case left selected.
    c.list->clearSelection();
    for (const QString& caption : c.rowButtons) {
      ASSERT_NE(Button(c.holder, caption), nullptr) << caption.toStdString();
      EXPECT_FALSE(Button(c.holder, caption)->isEnabled()) << caption.toStdString();
    }
    for (const QString& caption : c.alwaysOn)
      EXPECT_TRUE(Button(c.holder, caption)->isEnabled()) << caption.toStdString();
    // Selecting row 0 needs at least one row on every page; the picked posts, the finished entry
    // and the added group supply it.
    c.list->selectRow(0);
    for (const QString& caption : c.rowButtons)
      EXPECT_TRUE(Button(c.holder, caption)->isEnabled()) << caption.toStdString();
    c.list->clearSelection();
    for (const QString& caption : c.rowButtons)
      EXPECT_FALSE(Button(c.holder, caption)->isEnabled()) << caption.toStdString();
  }
  // A selected row that leaves the list takes the buttons' enabling with it.
  w.Queue().List()->selectRow(2);
  ASSERT_TRUE(Button(&w.Queue(), "Remove")->isEnabled());
  TQueueSelection last;
  last.entries = {Core().queue->Snapshot().back()};
  // The entry is removed through the queue rather than the view, so the view must notice on its
  // own that its selected row has gone.
  Core().queue->RemoveEntries(last);
  ASSERT_TRUE(WaitUntil([&] { return w.Queue().Model()->rowCount() == 2; }));
  EXPECT_FALSE(Button(&w.Queue(), "Remove")->isEnabled());
}

// Checks that the menus show the standard shortcuts and that each key does its job: Ctrl+F, F5,
// Delete, Ctrl+W, Escape and Ctrl+Q.
TEST_F(PageUsabilityTest, StandardShortcutsWorkAndTheMenusShowThem) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  Core().config->warnIncomplete = 0;
  TNewsGroup* g = Fill("alt.binaries.keys", 3);
  Choose(w, "alt.binaries.keys");
  ShowActive(&w);

  // The menus carry the shortcuts.
  const std::pair<const char*, QKeySequence> shown[] = {
      {"Quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {"Search Articles", QKeySequence(Qt::CTRL | Qt::Key_F)},
      {"Refresh Article List", QKeySequence(Qt::Key_F5)},
  };
  for (const auto& [text, keys] : shown) {
    QAction* a = MenuAction(w, QString::fromLatin1(text));
    ASSERT_NE(a, nullptr) << text;
    EXPECT_EQ(a->shortcut(), keys) << text;
  }

  // Ctrl+F: the chooser's search box takes the keyboard, from any page.
  w.ShowPage(TMainWindow::kPageGroups);
  // The key is sent from the groups page, which shows that the shortcut switches to the chooser
  // page before it focuses the search box.
  QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(w.Pages()->currentIndex(), TMainWindow::kPageChooser);
  // Focus arrives through event processing, so it is polled for up to 2000 ms.
  EXPECT_TRUE(WaitUntil([&] { return w.Chooser().SearchBox()->lineEdit()->hasFocus(); }, 2000));
  // F5: the chooser shows the headers that arrived since.
  g->Headers().AddOverviewLine("5000\tlate.bin (1/1)\tposter\t11 Dec 2012 23:40:12 GMT\t<late@x>\t\t10");
  // The new header is in the store but not yet in the list. There are 3 rows before F5 and 4
  // after, so F5 must rebuild the list.
  ASSERT_EQ(w.Chooser().Model()->rowCount(), 3);
  QTest::keyClick(&w, Qt::Key_F5);
  EXPECT_EQ(w.Chooser().Model()->rowCount(), 4);

  // Delete on the queue removes the selected entries.
  w.Chooser().List()->selectAll();
  // Four entries: the three filled posts plus late.bin.
  ASSERT_EQ(w.Chooser().Pick(false), 4);
  ASSERT_TRUE(WaitUntil([&] { return w.Queue().Model()->rowCount() == 4; }));
  // Focus moves to the queue list first so that the list handles Delete. Removing row 1 of four
  // leaves Count() at 3.
  w.Queue().List()->setFocus();
  w.Queue().List()->selectRow(1);
  QTest::keyClick(w.Queue().List(), Qt::Key_Delete);
  EXPECT_TRUE(WaitUntil([&] { return Core().queue->Count() == 3; }, 2000));

  // The Queue Viewer closes with Ctrl+W, Escape and its Close button.
  struct Closing {
    const char* how;
    std::function<void(QWidget*)> close;
  };
  const Closing ways[] = {
      {"Ctrl+W", [](QWidget* v) { QTest::keyClick(v, Qt::Key_W, Qt::ControlModifier); }},
      {"Escape", [](QWidget* v) { QTest::keyClick(v, Qt::Key_Escape); }},
      {"Close", [](QWidget* v) { Button(v, QStringLiteral("Close"))->click(); }},
  };
  for (const Closing& c : ways) {
    SCOPED_TRACE(c.how);
    // A QPointer becomes null only when the viewer is destroyed, so the wait shows that each way
    // deletes the window rather than just hiding it.
    QPointer<app::TQueueViewerWindow> viewer = w.OpenQueueViewer();
    ShowActive(viewer);
    c.close(viewer);
    EXPECT_TRUE(WaitUntil([&] { return viewer.isNull(); }, 2000));
  }
  // So do the secondary windows, with Ctrl+W.
  w.ThroughputWindow()->show();
  ShowActive(w.ThroughputWindow());
  QTest::keyClick(w.ThroughputWindow(), Qt::Key_W, Qt::ControlModifier);
  // Unlike the viewer, this window is only hidden by Ctrl+W. Its visibility is read straight after
  // the key, with no wait.
  EXPECT_FALSE(w.ThroughputWindow()->isVisible());

  // Ctrl+Q quits.
  ShowActive(&w);
  // The main window is made active again because the throughput window held the keyboard.
  QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(WaitUntil([&] { return !w.isVisible(); }, 2000));
}

// Each case runs two sessions. The first chooses a group, or none, and closes; the second starts
// up and must show the expected group in both the box and the model's list.
TEST_F(PageUsabilityTest, ChooserStartsWithTheLastGroupShownOrTheOnlyOne) {
  struct Case {
    const char* what;
    std::vector<std::string> groups;
    std::string shownAtClose;  // empty: none chosen
    bool keepHistory;          // privChooser
    QString shownAtStart;
  };
  // With the chooser history kept, the last group shown comes back. A single group is chosen even
  // when none was shown. Several groups with none shown give no choice. With privChooser off,
  // nothing comes back even though a group was shown.
  const Case cases[] = {
      {"the last one shown", {"alt.binaries.a", "alt.binaries.b"}, "alt.binaries.b", true, "alt.binaries.b"},
      {"the only one", {"alt.binaries.only"}, "", true, "alt.binaries.only"},
      {"none of several", {"alt.binaries.a", "alt.binaries.b"}, "", true, ""},
      {"nothing remembered without the chooser's history",
       {"alt.binaries.a", "alt.binaries.b"},
       "alt.binaries.b",
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto& p = Start();
      // This is published before any group is added or chosen, so the session's choice is made
      // under the case's setting.
      p.Core().config->privChooser = c.keepHistory ? 1 : 0;
      p.Core().config->Publish();
      for (const std::string& name : c.groups) Fill(name, 2);
      if (!c.shownAtClose.empty())
        Choose(p.Window(), c.shownAtClose);
      else
        p.Window().Chooser().GroupBox()->setCurrentIndex(-1);
      Close();
    }
    auto& p = Start();
    TMainWindow& w = p.Window();
    // The second session's box fills asynchronously. Waiting for the full count keeps the
    // current-index check from reading a half-built box.
    ASSERT_TRUE(
        WaitUntil([&] { return w.Chooser().GroupBox()->count() == static_cast<int>(c.groups.size()); }));
    // A current index of -1 maps to an empty string, so it compares equal to an empty
    // shownAtStart.
    EXPECT_EQ(w.Chooser().GroupBox()->currentIndex() >= 0 ? w.Chooser().GroupBox()->currentText() : QString(),
              c.shownAtStart);
    // The group's headers are read in the background after start-up.
    // The list is built for that group.
    const TNewsGroup* listed = w.Chooser().Model()->List().group;
    EXPECT_EQ(listed != nullptr ? QString::fromStdString(listed->Name()) : QString(), c.shownAtStart);
    // A fresh start for the next case.
    const std::vector<TNewsGroup*> all = Core().groups->Groups();
    Core().groups->RemoveGroups(all);
    Core().config->privChooser = 1;
    Close();
  }
}

// The decoration a picked row gets must stand out against the list palette's plain, alternate and
// selected row backgrounds.
TEST_F(PageUsabilityTest, PickedMarkStandsOutOnPlainAndSelectedRows) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  Core().config->warnIncomplete = 0;
  Fill("alt.binaries.mark", 2);
  Choose(w, "alt.binaries.mark");
  w.Chooser().List()->selectRow(0);
  ASSERT_EQ(w.Chooser().Pick(false), 1);
  // The mark appears only once the pick reaches the model, so the decoration is polled until it is
  // non-null.
  ASSERT_TRUE(WaitUntil([&] { return !w.Chooser().Model()->index(0, 0).data(Qt::DecorationRole).isNull(); }));
  const QImage mark = w.Chooser().Model()->index(0, 0).data(Qt::DecorationRole).value<QPixmap>().toImage();
  const QPalette pal = w.Chooser().List()->palette();
  // This is the Euclidean RGB distance, ranging from 0 up to about 441.7 for black against white;
  // the threshold of 120 below is a little over a quarter of that range.
  const auto distance = [](QColor a, QColor b) {
    const int dr = a.red() - b.red(), dg = a.green() - b.green(), db = a.blue() - b.blue();
    return std::sqrt(static_cast<double>(dr * dr + dg * dg + db * db));
  };
  // Some solid pixels of the mark differ clearly from each background.
  for (const QColor background : {pal.color(QPalette::Base), pal.color(QPalette::AlternateBase),
                                  pal.color(QPalette::Active, QPalette::Highlight)}) {
    SCOPED_TRACE(background.name().toStdString());
    int clear = 0;
    for (int y = 0; y < mark.height(); ++y)
      for (int x = 0; x < mark.width(); ++x) {
        const QColor c = mark.pixelColor(x, y);
        // Only nearly opaque pixels (alpha above 200) count, which leaves out antialiased edges
        // blended with the background. Each must also be more than 120 away; 8 such pixels are
        // needed per background.
        if (c.alpha() > 200 && distance(c, background) > 120) ++clear;
      }
    EXPECT_GE(clear, 8);
  }
}

// With no desktop opener, both Explore Download Path and the history's Open must say so in a
// message box that names the path.
TEST_F(PageUsabilityTest, OpenAndExploreSayWhenTheDesktopHasNoOpener) {
  // The offscreen platform has no opener, as a desktop without one.
  auto& p = Start();
  TMainWindow& w = p.Window();
  const std::filesystem::path folder = dir_ / "downloads";
  std::filesystem::create_directories(folder);
  Core().config->downloadDir = folder.string();
  QString text;
  // This is set up before the trigger so that the box it opens gets answered with Ok and its text
  // is captured for the checks below.
  AnswerNextBox(QMessageBox::Ok, &text);
  MenuAction(w, QStringLiteral("Explore Download Path"))->trigger();
  EXPECT_TRUE(text.contains(QString::fromStdString(folder.string()))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("no program to open this folder"))) << text.toStdString();

  // "Open" on a received file in the history.
  Core().config->warnIncomplete = 0;
  Fill("alt.binaries.open", 1);
  Choose(w, "alt.binaries.open");
  w.Chooser().List()->selectAll();
  ASSERT_EQ(w.Chooser().Pick(false), 1);
  std::ofstream(folder / "name100.bin") << "data";
  TQueueEntry* e = Core().queue->TakeNext();
  ASSERT_NE(e, nullptr);
  // The name and folder are interned and set on the taken entry before Finish, so the history row
  // and the message shown on Open carry folder/name100.bin.
  e->fileName = Core().strings->Intern("name100.bin");
  e->path = Core().strings->Intern(folder.string());
  Core().queue->Finish(e);
  ASSERT_TRUE(WaitUntil([&] { return w.History().Model()->rowCount() == 1; }));
  w.History().List()->selectRow(0);
  // Cleared so that the first box's text cannot satisfy the second box's checks.
  text.clear();
  AnswerNextBox(QMessageBox::Ok, &text);
  Button(&w.History(), QStringLiteral("Open"))->click();
  EXPECT_TRUE(text.contains(QString::fromStdString((folder / "name100.bin").string()))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("no program to open this file"))) << text.toStdString();
}

// Checks how the chooser and queue columns resize when the window widens, and that the queue
// viewer fits every column inside its viewport.
TEST_F(PageUsabilityTest, SubjectTakesTheSpareWidthStatusFitsAndTheViewerShowsEveryColumn) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  w.resize(900, 700);
  ShowActive(&w);
  w.ShowPage(TMainWindow::kPageChooser);
  // The pixel width of "Deleted-Incomplete" in the list's own font; each status column must be at
  // least this wide.
  const int statusText =
      w.Chooser().List()->fontMetrics().horizontalAdvance(QStringLiteral("Deleted-Incomplete"));
  struct Case {
    const char* list;
    QTableView* view;
    int subject, status;
  };
  // Subject and status column indices for each list: 2 and 6 in the chooser, 0 and 4 in the queue.
  const Case cases[] = {
      {"chooser", w.Chooser().List(), 2, 6},
      {"queue", w.Queue().List(), 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Pump(50);
    EXPECT_GE(c.view->columnWidth(c.status), statusText);
    const int before = c.view->columnWidth(c.subject);
    const int last = c.view->model()->columnCount() - 1;
    const int lastBefore = c.view->columnWidth(last);
    // Widening by 300 pixels must grow the subject column within 2000 ms while the last column
    // keeps its width. The window then returns to 900 so the next case starts from the same size.
    w.resize(1200, 700);
    ASSERT_TRUE(WaitUntil([&] { return c.view->columnWidth(c.subject) > before; }, 2000));
    EXPECT_EQ(c.view->columnWidth(last), lastBefore) << "the last column took the room";
    w.resize(900, 700);
    Pump(50);
  }
  app::TQueueViewerWindow* viewer = w.OpenQueueViewer();
  ShowActive(viewer);
  Pump(50);
  QHeaderView* header = viewer->List()->horizontalHeader();
  const int last = header->count() - 1;
  // The last section's right edge must lie within the viewport, so no column is pushed off to the
  // right. Its size must also reach the width that the model's column list gives it.
  EXPECT_LE(header->sectionViewportPosition(last) + header->sectionSize(last),
            viewer->List()->viewport()->width());
  EXPECT_GE(header->sectionSize(last), viewer->Model()->Columns().back().width);
}

}  // namespace
}  // namespace quillet::test
