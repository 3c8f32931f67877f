/*
 * Drives the main window's article chooser, download queue, queue viewer and history over groups
 * filled with overview lines. It covers the chooser's columns, sorting, search, age and group
 * choice, and picking headers into the queue. It also covers the queue's move, remove, re-download
 * and open buttons, drag and drop into and within the queue, and the viewer mirroring the queue
 * both ways. Other tests check that a selection stays on its files while another window changes
 * the queue, that finished entries reach the history, that the queue survives a restart, and the
 * refresh emphasis. Changes made through the core reach the views as posted updates, so checks
 * that follow them wait with WaitUntil.
 */
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <fstream>
#include <sstream>

#include "app/header_models.h"
#include "app/queue_views.h"
#include "common/configuration.h"
#include "common/ps_table.h"
#include "gui/gui_fixture.h"
#include "platform/settings_store.h"
#include "queue/header_queue.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace quillet::test {
namespace {

using app::TMainWindow;

// Helpers build groups from overview lines, drive the chooser and the queue lists through their
// widgets, and read the models back as display text.
class ChooserQueueTest : public TGuiSandbox {
 protected:
  // A group with `files` complete two-part posts ("file100.rar" ...) and one
  // incomplete one ("broken.zip").
  TNewsGroup* Fill(const std::string& name, int files) {
    TNewsGroup* g = Core().groups->AddGroup(name);
    // Article numbers increase by one per line. With files = 10, the parts use 1000 to 1019 and
    // broken.zip gets 1020.
    int64_t article = 1000;
    for (int f = 0; f < files; ++f) {
      for (int part = 1; part <= 2; ++part) {
        // The two parts "fileNNN.rar (1/2)" and "(2/2)" appear in the chooser as one row whose
        // Parts column reads "2/2".
        const std::string subject =
            "file" + std::to_string(100 + f) + ".rar (" + std::to_string(part) + "/2)";
        const std::string number = std::to_string(article++);
        // The fields are tab-separated: number, subject, author, date, message id, empty
        // references and byte count. The author index (files - f) % 4 gives "poster2" for f = 0
        // when files = 10, which the first-row check in the first test expects.
        g->Headers().AddOverviewLine(number + "\t" + subject + "\tposter" + std::to_string((files - f) % 4) +
                                     "\t11 Dec 2012 23:40:12 GMT\t<m" + number + "@x>\t\t" +
                                     std::to_string(1000 + f));
      }
    }
    // Only part 1 of 3 exists, so this row is the incomplete one. Its author, plain "poster",
    // sorts before every "posterN".
    g->Headers().AddOverviewLine(std::to_string(article) +
                                 "\tbroken.zip (1/3)\tposter\t11 Dec 2012 23:40:12 GMT\t<b@x>\t\t500");
    return g;
  }
  void Choose(TMainWindow& w, const std::string& name) {
    // The group box is filled by a posted update, so the test waits for the name to appear before
    // selecting it.
    ASSERT_TRUE(
        WaitUntil([&] { return w.Chooser().GroupBox()->findText(QString::fromStdString(name)) >= 0; }));
    w.Chooser().GroupBox()->setCurrentIndex(w.Chooser().GroupBox()->findText(QString::fromStdString(name)));
  }
  static QString Cell(const QAbstractItemModel* m, int row, int column) {
    return m->index(row, column).data().toString();
  }
  // The subjects of a queue list, top first.
  static QStringList Subjects(const QAbstractItemModel* m) {
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) out << Cell(m, r, 0);
    return out;
  }
  static void SelectRows(QTableView* view, std::initializer_list<int> rows) {
    // Whole rows are selected so that selectedRows() reports each of them.
    view->clearSelection();
    for (int r : rows)
      view->selectionModel()->select(view->model()->index(r, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // The enabled button with the caption on the page (or panel) of the list.
  static QPushButton* ButtonIn(QWidget* list, const QString& caption) {
    // The buttons sit beside the list in its parent widget. Only enabled ones are returned, and
    // null comes back if none has the caption.
    QWidget* w = list->parentWidget();
    for (QPushButton* b : w->findChildren<QPushButton*>())
      if (b->text() == caption && b->isEnabled()) return b;
    return nullptr;
  }
  // The one overlay panel shown over the chooser list, or "".
  static QString ShownPanel(TMainWindow& w) {
    // Joins the texts of every label visible on the viewport; an empty result means no panel is
    // shown.
    QString shown;
    for (QLabel* l : w.Chooser().List()->viewport()->findChildren<QLabel*>())
      if (l->isVisibleTo(w.Chooser().List()->viewport())) shown += l->text();
    return shown;
  }
  // The chooser's picked rows, queued in their order.
  void PickRows(TMainWindow& w, std::initializer_list<int> rows, bool toTop, int expected) {
    // The count is taken before the pick so the wait looks for exactly `expected` new rows. With
    // expected 0 it checks that the count is unchanged.
    const int before = Core().queue->Count();
    SelectRows(w.Chooser().List(), rows);
    // Pick returns how many headers were newly queued.
    EXPECT_EQ(w.Chooser().Pick(toTop), expected);
    ASSERT_TRUE(WaitUntil([&] { return w.Queue().Model()->rowCount() == before + expected; }));
  }
};

TEST_F(ChooserQueueTest, ChooserShowsTheGroupSortsSearchesAndCounts) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  EXPECT_EQ(w.Chooser().Model()->rowCount(), 0);
  Core().groups->AddGroup("alt.binaries.empty");
  Fill("alt.binaries.full", 10);
  Choose(w, "alt.binaries.empty");
  EXPECT_EQ(w.Chooser().Model()->rowCount(), 0);
  // The panel text, trailing space included, must match exactly.
  EXPECT_EQ(ShownPanel(w), QStringLiteral("Group is empty, or headers have not been downloaded yet. "));
  Choose(w, "alt.binaries.full");
  EXPECT_EQ(ShownPanel(w), QString());
  // Ten files plus broken.zip make 11 rows.
  ASSERT_EQ(w.Chooser().Model()->rowCount(), 11);
  EXPECT_EQ(w.Chooser().Counts()->text(), QStringLiteral("[11 total; 0 filtered]"));
  // Column codes in order: Number, Ext, Subject, Author, Size, Parts, Status.
  const QStringList first = {"1000", "rar", "file100.rar", "poster2", "1", "2/2", ""};
  for (int c = 0; c < first.size(); ++c) EXPECT_EQ(Cell(w.Chooser().Model(), 0, c), first[c]) << c;
  EXPECT_EQ(Cell(w.Chooser().Model(), 10, 5), QStringLiteral("1/3"));
  // Row 10 is broken.zip; only the incomplete row carries a decoration.
  EXPECT_FALSE(w.Chooser().Model()->index(10, 0).data(Qt::DecorationRole).isNull());  // incomplete mark
  EXPECT_TRUE(w.Chooser().Model()->index(0, 0).data(Qt::DecorationRole).isNull());

  // Subject: ascending; again: descending; Author: ascending by author.
  const int subject = 2, author = 3;
  // Emitting the header's signal directly stands in for a click on the Subject column.
  w.Chooser().List()->horizontalHeader()->sectionClicked(subject);
  EXPECT_EQ(w.Chooser().Filter().sortMode, kSortSubject);
  EXPECT_EQ(w.Chooser().Filter().ascending, 1);
  // Ascending by subject puts broken.zip before every "file" name.
  EXPECT_EQ(Cell(w.Chooser().Model(), 0, subject), QStringLiteral("broken.zip"));
  w.Chooser().List()->horizontalHeader()->sectionClicked(subject);
  // A second click on the same column flips the order.
  EXPECT_NE(w.Chooser().Filter().ascending, 1);
  EXPECT_EQ(Cell(w.Chooser().Model(), 0, subject), QStringLiteral("file109.rar"));
  EXPECT_EQ(Cell(w.Chooser().Model(), 10, subject), QStringLiteral("broken.zip"));
  EXPECT_EQ(w.Chooser().List()->horizontalHeader()->sortIndicatorSection(), subject);
  EXPECT_EQ(w.Chooser().List()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
  // A different column starts ascending again.
  w.Chooser().List()->horizontalHeader()->sectionClicked(author);
  EXPECT_EQ(w.Chooser().Filter().sortMode, kSortAuthor);
  EXPECT_EQ(w.Chooser().Filter().ascending, 1);
  EXPECT_EQ(Cell(w.Chooser().Model(), 0, author), QStringLiteral("poster"));
  EXPECT_EQ(Cell(w.Chooser().Model(), 10, author), QStringLiteral("poster3"));
  EXPECT_EQ(w.Chooser().List()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);

  // A search narrows the list, lower-cased; the typed text heads the history.
  w.Chooser().SearchBox()->setEditText(QStringLiteral("FILE105"));
  ButtonIn(w.Chooser().List(), QStringLiteral("Go"))->click();
  EXPECT_EQ(w.Chooser().Filter().searchText, "file105");
  EXPECT_EQ(w.Chooser().SearchBox()->currentText(), QStringLiteral("file105"));
  EXPECT_EQ(w.Chooser().Model()->rowCount(), 1);
  // "10 filtered" counts the rows the search hides.
  EXPECT_EQ(w.Chooser().Counts()->text(), QStringLiteral("[11 total; 10 filtered]"));
  EXPECT_EQ(w.Chooser().SearchBox()->itemText(0), QStringLiteral("FILE105"));
  w.Chooser().SearchBox()->setEditText(QStringLiteral("nothing like it"));
  ButtonIn(w.Chooser().List(), QStringLiteral("Go"))->click();
  EXPECT_EQ(ShownPanel(w), QStringLiteral("No articles match filter specification"));
  ButtonIn(w.Chooser().List(), QStringLiteral("Reset"))->click();
  EXPECT_EQ(w.Chooser().Model()->rowCount(), 11);
  EXPECT_EQ(w.Chooser().Filter().searchText, "");

  // "today" hides these old posts; "all" shows them again.
  w.Chooser().AgeBox()->setCurrentIndex(2);
  EXPECT_EQ(w.Chooser().Model()->rowCount(), 0);
  w.Chooser().AgeBox()->setCurrentIndex(0);
  EXPECT_EQ(w.Chooser().Model()->rowCount(), 11);
  // No group: the list empties and says so; so does removing the shown group.
  w.Chooser().GroupBox()->setCurrentIndex(-1);
  EXPECT_EQ(w.Chooser().Model()->rowCount(), 0);
  EXPECT_EQ(ShownPanel(w), QStringLiteral("No Group Selected -- Use the Group: drop down list. "));
  EXPECT_EQ(w.Chooser().Counts()->text(), QString());
  Choose(w, "alt.binaries.full");
  ASSERT_EQ(w.Chooser().Model()->rowCount(), 11);
  TNewsGroup* shown = Core().groups->FindByName("alt.binaries.full");
  // The span holds the single group pointer. The removal reaches the chooser as a posted update,
  // hence the wait.
  Core().groups->RemoveGroups({&shown, 1});
  ASSERT_TRUE(WaitUntil([&] { return w.Chooser().Model()->rowCount() == 0; }));
  EXPECT_EQ(ShownPanel(w), QStringLiteral("No Group Selected -- Use the Group: drop down list. "));
}

TEST_F(ChooserQueueTest, PickingFillsTheQueueAndItsButtonsWork) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  Core().config->warnIncomplete = 0;
  Fill("alt.binaries.pick", 5);
  Choose(w, "alt.binaries.pick");
  // Five files plus broken.zip make six rows.
  ASSERT_EQ(w.Chooser().Model()->rowCount(), 6);
  // Nothing selected: the box, and nothing queued.
  QString box;
  // The answer is registered before the box opens; the box's text is captured into `box`.
  AnswerNextBox(QMessageBox::Ok, &box);
  w.Chooser().List()->clearSelection();
  EXPECT_EQ(w.Chooser().Pick(false), 0);
  EXPECT_EQ(box, QStringLiteral("Please select a header first"));

  PickRows(w, {0, 2}, false, 2);
  EXPECT_EQ(Subjects(w.Queue().Model()), QStringList({"file100.rar", "file102.rar"}));
  // Column 5 holds the group name and column 4 the status.
  EXPECT_EQ(Cell(w.Queue().Model(), 1, 5), QStringLiteral("alt.binaries.pick"));
  EXPECT_EQ(Cell(w.Queue().Model(), 1, 4), QStringLiteral("In Queue"));
  // Queued rows carry the queued mark in the chooser.
  EXPECT_TRUE(WaitUntil([&] { return !w.Chooser().Model()->index(0, 0).data(Qt::DecorationRole).isNull(); }));
  // The same header again adds nothing; "Pick To Top" puts new ones first, in order.
  PickRows(w, {0}, true, 0);
  // Picked to the top, file103 and file104 keep their relative order above the older entries.
  PickRows(w, {3, 4}, true, 2);
  EXPECT_EQ(Subjects(w.Queue().Model()),
            QStringList({"file103.rar", "file104.rar", "file100.rar", "file102.rar"}));

  // Each step selects rows, presses the up or down arrow, and then checks the new order and the
  // selected rows, sorted.
  struct Step {
    const char* button;
    std::initializer_list<int> selected;
    QStringList order;
    std::vector<int> selectedAfter;
  };
  // The up and down buttons are captioned with these triangle characters.
  const QString up = QString::fromUtf8("\u25B2"), down = QString::fromUtf8("\u25BC");
  // Step 2 traced: rows 2 and 3 (file100, file102) each rise one row, so file103 drops to the
  // bottom and the selection follows to rows 1 and 2.
  const Step steps[] = {
      // Down moves the entry and keeps it selected at its new row.
      {"down", {0}, {"file104.rar", "file103.rar", "file100.rar", "file102.rar"}, {1}},
      {"up", {2, 3}, {"file104.rar", "file100.rar", "file102.rar", "file103.rar"}, {1, 2}},
      // With the top entry among the selection nothing moves at all.
      {"up", {0, 2}, {"file104.rar", "file100.rar", "file102.rar", "file103.rar"}, {0, 2}},
      {"down", {3}, {"file104.rar", "file100.rar", "file102.rar", "file103.rar"}, {3}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.button + std::string(" ") + std::to_string(*s.selected.begin()));
    SelectRows(w.Queue().List(), s.selected);
    ButtonIn(w.Queue().List(), std::string(s.button) == "up" ? up : down)->click();
    EXPECT_EQ(Subjects(w.Queue().Model()), s.order);
    // Lets the posted reselection land before the selection is read.
    Pump(30);
    std::vector<int> selected;
    for (const QModelIndex& i : w.Queue().List()->selectionModel()->selectedRows())
      selected.push_back(i.row());
    // Sorting makes the check independent of the order in which selectedRows lists them.
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, s.selectedAfter);
  }
  // Re-Download on a waiting entry changes nothing.
  SelectRows(w.Queue().List(), {0});
  ButtonIn(w.Queue().List(), QStringLiteral("Re-Download"))->click();
  EXPECT_EQ(Cell(w.Queue().Model(), 0, 4), QStringLiteral("In Queue"));
  // Open before the download: the box says why.
  AnswerNextBox(QMessageBox::Ok, &box);
  ButtonIn(w.Queue().List(), QStringLiteral("Open"))->click();
  EXPECT_EQ(box, QStringLiteral("You cannot view the file because it has not been downloaded"));
  // Remove takes the selected entries out and leaves nothing selected.
  SelectRows(w.Queue().List(), {1, 3});
  ButtonIn(w.Queue().List(), QStringLiteral("Remove"))->click();
  ASSERT_TRUE(WaitUntil([&] { return w.Queue().Model()->rowCount() == 2; }));
  EXPECT_EQ(Subjects(w.Queue().Model()), QStringList({"file104.rar", "file102.rar"}));
  EXPECT_TRUE(w.Queue().List()->selectionModel()->selectedRows().isEmpty());
  // The chooser's queued mark goes with the entry.
  EXPECT_TRUE(WaitUntil([&] { return w.Chooser().Model()->index(0, 0).data(Qt::DecorationRole).isNull(); }));
}

TEST_F(ChooserQueueTest, DroppedChooserRowsArePickedAndQueueRowsReordered) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  Core().config->warnIncomplete = 0;
  Fill("alt.binaries.drag", 5);
  Choose(w, "alt.binaries.drag");
  // Rows 0 to 3 are file100 to file103, in the chooser's default order.
  SelectRows(w.Chooser().List(), {0, 1, 2, 3});
  std::unique_ptr<QMimeData> fromChooser(
      w.Chooser().Model()->mimeData(w.Chooser().List()->selectionModel()->selectedIndexes()));
  ASSERT_TRUE(fromChooser);
  // Dropping chooser rows onto the queue picks them. The point is in viewport coordinates.
  ASSERT_TRUE(w.Queue().List()->DropRows(fromChooser.get(), QPoint(5, 5)));
  ASSERT_TRUE(WaitUntil([&] { return w.Queue().Model()->rowCount() == 4; }));

  // Rows of a list the queue does not know are refused.
  QMimeData foreign;
  // Data under the list-rows type that names no known list is refused, and the queue stays at four
  // entries.
  foreign.setData(QString::fromLatin1(app::kListRowsMime), "1234");
  EXPECT_FALSE(w.Queue().List()->DropRows(&foreign, QPoint(5, 5)));
  EXPECT_EQ(Core().queue->Count(), 4);

  // The queue's own rows dropped on another row move there.
  const int rowHeight = w.Queue().List()->rowHeight(0);
  struct Case {
    std::initializer_list<int> dragged;
    int dropRow;  // 99: below the last row
    QStringList order;
  };
  // Each expected order equals taking the dragged rows out and inserting them at the drop row's
  // index in what remains, or at the end if that index is past it. Case 2: removing file100 and
  // file103 leaves two rows, so index 3 falls at the end.
  const Case cases[] = {
      {{3}, 1, {"file100.rar", "file103.rar", "file101.rar", "file102.rar"}},
      {{0, 1}, 3, {"file101.rar", "file102.rar", "file100.rar", "file103.rar"}},
      {{2}, 0, {"file100.rar", "file101.rar", "file102.rar", "file103.rar"}},
      {{0}, 99, {"file101.rar", "file102.rar", "file103.rar", "file100.rar"}},
  };
  // The window is sized and shown so the rows have real geometry for the drop points.
  w.resize(900, 700);
  w.show();
  ASSERT_TRUE(WaitUntil([&] { return w.Queue().List()->isVisible(); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropRow);
    SelectRows(w.Queue().List(), c.dragged);
    std::unique_ptr<QMimeData> own(
        w.Queue().Model()->mimeData(w.Queue().List()->selectionModel()->selectedIndexes()));
    // 99 aims two pixels above the viewport's bottom, below the last row.
    const QPoint at(5, c.dropRow == 99 ? w.Queue().List()->viewport()->height() - 2
                                       : c.dropRow * rowHeight + rowHeight / 2);
    ASSERT_TRUE(w.Queue().List()->DropRows(own.get(), at));
    EXPECT_EQ(Subjects(w.Queue().Model()), c.order);
    // The dropped rows stay selected after the move.
    EXPECT_EQ(w.Queue().List()->selectionModel()->selectedRows().size(),
              static_cast<qsizetype>(c.dragged.size()));
  }
}

TEST_F(ChooserQueueTest, QueueViewerFollowsTheQueueAndKeepsItsColumns) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  Core().config->warnIncomplete = 0;
  Fill("alt.binaries.viewer", 3);
  Choose(w, "alt.binaries.viewer");
  QAction* open = nullptr;
  // Looks through every menu's actions for the caption.
  for (QAction* menu : w.menuBar()->actions())
    for (QAction* a : menu->menu()->actions())
      if (a->text() == QStringLiteral("Large Queue Window")) open = a;
  ASSERT_NE(open, nullptr);
  ASSERT_TRUE(open->isEnabled());
  open->trigger();
  auto* viewer = w.findChild<app::TQueueViewerWindow*>();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Queue Viewer"));
  // A viewer opened for the first time has a column 0 width of 200.
  EXPECT_EQ(viewer->List()->columnWidth(0), 200);
  EXPECT_EQ(viewer->Model()->rowCount(), 0);
  PickRows(w, {0, 1, 2}, false, 3);
  ASSERT_TRUE(WaitUntil([&] { return viewer->Model()->rowCount() == 3; }));
  // A move in the main window's queue shows in the viewer, and the other way round.
  SelectRows(w.Queue().List(), {2});
  // The up arrow on row 2 moves file102 above file101.
  ButtonIn(w.Queue().List(), QString::fromUtf8("\u25B2"))->click();
  // The viewer's model follows the posted change (the model holds its rows).
  EXPECT_TRUE(WaitUntil([&] {
    return Subjects(viewer->Model()) == QStringList({"file100.rar", "file102.rar", "file101.rar"});
  }));
  SelectRows(viewer->List(), {0});
  // The viewer's row 0 (file100) goes to the bottom; the main queue follows.
  viewer->Actions()->Move(app::TQueueMove::ToBottom);
  EXPECT_TRUE(WaitUntil([&] {
    return Subjects(w.Queue().Model()) == QStringList({"file102.rar", "file101.rar", "file100.rar"});
  }));
  // The viewer's selection follows file100 to row 2.
  EXPECT_EQ(viewer->List()->selectionModel()->selectedRows().value(0).row(), 2);
  // Closing stores its column widths; the next viewer restores them.
  viewer->List()->setColumnWidth(0, 321);
  viewer->close();
  Pump(30);
  w.Queue().Actions()->Move(app::TQueueMove::Up);  // a 1163 with no viewer left is harmless
  open->trigger();
  viewer = w.findChild<app::TQueueViewerWindow*>();
  ASSERT_NE(viewer, nullptr);
  // The width set before closing is restored.
  EXPECT_EQ(viewer->List()->columnWidth(0), 321);
  // A new viewer loads the queue's current three entries.
  EXPECT_EQ(viewer->Model()->rowCount(), 3);
}

TEST_F(ChooserQueueTest, SelectionStaysOnTheChosenFilesWhenAnotherWindowChangesTheQueue) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  Core().config->warnIncomplete = 0;
  Fill("alt.binaries.rows", 6);
  Choose(w, "alt.binaries.rows");
  // All six files are queued; broken.zip, at chooser row 6, stays unpicked for the fourth step.
  PickRows(w, {0, 1, 2, 3, 4, 5}, false, 6);
  app::TQueueViewerWindow* viewer = w.OpenQueueViewer();
  ASSERT_TRUE(WaitUntil([&] { return viewer->Model()->rowCount() == 6; }));
  // Rows 2 and 4 are file102 and file104. Every step must leave exactly those two files selected
  // in the main window, wherever they move.
  SelectRows(w.Queue().List(), {2, 4});
  const auto selectedInMain = [&] {
    QStringList out;
    QModelIndexList rows = w.Queue().List()->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    for (const QModelIndex& i : rows) out << Cell(w.Queue().Model(), i.row(), 0);
    return out;
  };
  ASSERT_EQ(selectedInMain(), QStringList({"file102.rar", "file104.rar"}));

  struct Step {
    const char* what;
    std::function<void()> change;
    QStringList order;
  };
  // Step 1 traced: removing row 3 (file103) moves file104 from row 4 to row 3, and the selection
  // must move with it.
  const Step steps[] = {
      {"remove between the chosen rows",
       [&] {
         SelectRows(viewer->List(), {3});
         viewer->Actions()->Remove();
       },
       {"file100.rar", "file101.rar", "file102.rar", "file104.rar", "file105.rar"}},
      {"remove above them",
       [&] {
         SelectRows(viewer->List(), {0});
         viewer->Actions()->Remove();
       },
       {"file101.rar", "file102.rar", "file104.rar", "file105.rar"}},
      {"move the last entry to the top",
       [&] {
         SelectRows(viewer->List(), {3});
         viewer->Actions()->Move(app::TQueueMove::ToTop);
       },
       {"file105.rar", "file101.rar", "file102.rar", "file104.rar"}},
      {"pick a file to the top",
       [&] {
         // Chooser row 6 is broken.zip, picked to the top of the queue.
         SelectRows(w.Chooser().List(), {6});
         EXPECT_EQ(w.Chooser().Pick(true), 1);
       },
       {"broken.zip", "file105.rar", "file101.rar", "file102.rar", "file104.rar"}},
      {"step one entry down past another",
       [&] {
         // Row 1 (file105) steps below file101.
         SelectRows(viewer->List(), {1});
         viewer->Actions()->Move(app::TQueueMove::Down);
       },
       {"broken.zip", "file101.rar", "file105.rar", "file102.rar", "file104.rar"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    // Waits for the main queue's order and prints the actual subjects if it is never reached.
    ASSERT_TRUE(WaitUntil([&] { return Subjects(w.Queue().Model()) == s.order; }))
        << Subjects(w.Queue().Model()).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(Subjects(viewer->Model()), s.order);
    EXPECT_EQ(selectedInMain(), QStringList({"file102.rar", "file104.rar"}));
  }
}

TEST_F(ChooserQueueTest, FinishedFilesReachTheHistoryWhoseButtonsWork) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  Core().config->warnIncomplete = 0;
  Core().config->recycle = 0;
  Fill("alt.binaries.done", 3);
  Choose(w, "alt.binaries.done");
  PickRows(w, {0, 1, 2}, false, 3);
  // Finish two files as the downloader does; the first has a received file.
  const std::filesystem::path received = dir_ / "file100.rar";
  // Creates a real file for the first entry, so Delete has something to remove.
  std::ofstream(received) << "data";
  for (int i = 0; i < 2; ++i) {
    // Takes the next entry as the downloader would; the first one is file100.
    TQueueEntry* e = Core().queue->TakeNext();
    ASSERT_NE(e, nullptr);
    if (i == 0) {
      // Only the first entry names the received file, interned, in the sandbox folder.
      e->fileName = Core().strings->Intern("file100.rar");
      e->path = Core().strings->Intern(dir_.string());
    }
    // The Success flag is set on the header before Finish hands the entry on.
    Core().flagLock->SetFlags(*e->header, header_flag::Success);
    Core().queue->Finish(e);
  }
  // Only the two finished entries reach the history.
  ASSERT_TRUE(WaitUntil([&] { return w.History().Model()->rowCount() == 2; }));
  EXPECT_EQ(Subjects(w.History().Model()), QStringList({"file100.rar", "file101.rar"}));
  EXPECT_EQ(w.History().Model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Size"));
  EXPECT_TRUE(WaitUntil([&] { return Cell(w.History().Model(), 0, 4) == QStringLiteral("Success"); }));
  // The queue row shows the same Success status.
  EXPECT_EQ(Cell(w.Queue().Model(), 0, 4), QStringLiteral("Success"));

  // Re-Download re-arms the finished entry in the queue.
  SelectRows(w.Queue().List(), {0});
  ButtonIn(w.Queue().List(), QStringLiteral("Re-Download"))->click();
  EXPECT_TRUE(WaitUntil([&] { return Cell(w.Queue().Model(), 0, 4) == QStringLiteral("Re-download"); }));

  // Delete: No keeps the file; Yes deletes it and marks the entry.
  w.ShowPage(TMainWindow::kPageHistory);
  SelectRows(w.History().List(), {0});
  QString box;
  // Answering No leaves the file on disk.
  AnswerNextBox(QMessageBox::No, &box);
  ButtonIn(w.History().List(), QStringLiteral("Delete"))->click();
  EXPECT_EQ(box, QStringLiteral("Selected files will be permanently deleted. Continue ?"));
  EXPECT_TRUE(std::filesystem::exists(received));
  AnswerNextBox(QMessageBox::Yes);
  ButtonIn(w.History().List(), QStringLiteral("Delete"))->click();
  EXPECT_FALSE(std::filesystem::exists(received));
  EXPECT_TRUE(WaitUntil([&] { return Cell(w.History().Model(), 0, 4) == QStringLiteral("Deleted"); }));
  // "Select All" then "Clear" empties the history; the queue keeps its entries.
  ButtonIn(w.History().List(), QStringLiteral("Select All"))->click();
  EXPECT_EQ(w.History().List()->selectionModel()->selectedRows().size(), 2);
  ButtonIn(w.History().List(), QStringLiteral("Clear"))->click();
  ASSERT_TRUE(WaitUntil([&] { return w.History().Model()->rowCount() == 0; }));
  // Clear empties the history only; the queue still holds all three entries.
  EXPECT_EQ(w.Queue().Model()->rowCount(), 3);
}

TEST_F(ChooserQueueTest, ClosingSavesTheQueue) {
  {
    auto& p = Start();
    TMainWindow& w = p.Window();
    Core().config->warnIncomplete = 0;
    Fill("alt.binaries.keep", 3);
    Choose(w, "alt.binaries.keep");
    w.Chooser().List()->selectAll();
    // Selecting all picks the three files and broken.zip.
    EXPECT_EQ(w.Chooser().Pick(false), 4);
    // Close() shuts the first program down at the end of its scope, before the second Start.
    Close();
  }
  auto& p = Start();
  // The second start in the same sandbox loads the four saved entries.
  EXPECT_EQ(p.Core().queue->Count(), 4);
  EXPECT_TRUE(WaitUntil([&] { return p.Window().Queue().Model()->rowCount() == 4; }));
}

TEST_F(ChooserQueueTest, NewHeadersEmphasiseRefresh) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  TNewsGroup* g = Fill("alt.binaries.grow", 2);
  Choose(w, "alt.binaries.grow");
  // No headers have arrived since the group was shown, so the blink leaves the button plain.
  w.Chooser().BlinkRefresh();
  EXPECT_FALSE(w.Chooser().RefreshEmphasised());
  g->Headers().AddOverviewLine("5000\tnew.bin\tposter\t11 Dec 2012 23:40:12 GMT\t<n@x>\t\t10");
  w.Chooser().BlinkRefresh();
  // One new header line is enough for the next blink to emphasise the button.
  EXPECT_TRUE(w.Chooser().RefreshEmphasised());
  EXPECT_TRUE(w.Chooser().RefreshButton()->font().bold());
  // The caption stays "Refresh"; only the font changes.
  EXPECT_EQ(w.Chooser().RefreshButton()->text(), QStringLiteral("Refresh"));
  w.Chooser().RefreshButton()->click();
  EXPECT_FALSE(w.Chooser().RefreshEmphasised());
  EXPECT_FALSE(w.Chooser().RefreshButton()->font().bold());
  // After the refresh, two files, broken.zip and new.bin make four rows.
  EXPECT_EQ(w.Chooser().Model()->rowCount(), 4);
}

}  // namespace
}  // namespace quillet::test
