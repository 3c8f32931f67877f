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

class ChooserQueueTest : public TGuiSandbox {
 protected:
  // A group with `files` complete two-part posts ("file100.rar" ...) and one
  // incomplete one ("broken.zip").
  TNewsGroup* Fill(const std::string& name, int files) {
    TNewsGroup* g = Core().groups->AddGroup(name);
    int64_t article = 1000;
    for (int f = 0; f < files; ++f) {
      for (int part = 1; part <= 2; ++part) {
        const std::string subject = "file" + std::to_string(100 + f) + ".rar (" + std::to_string(part) + "/2)";
        const std::string number = std::to_string(article++);
        g->Headers().AddOverviewLine(number + "\t" + subject + "\tposter" + std::to_string((files - f) % 4) +
                                     "\t11 Dec 2012 23:40:12 GMT\t<m" + number + "@x>\t\t" +
                                     std::to_string(1000 + f));
      }
    }
    g->Headers().AddOverviewLine(std::to_string(article) +
                                 "\tbroken.zip (1/3)\tposter\t11 Dec 2012 23:40:12 GMT\t<b@x>\t\t500");
    return g;
  }
  void Choose(TMainWindow& w, const std::string& name) {
    ASSERT_TRUE(WaitUntil([&] { return w.ChooserGroup()->findText(QString::fromStdString(name)) >= 0; }));
    w.ChooserGroup()->setCurrentIndex(w.ChooserGroup()->findText(QString::fromStdString(name)));
  }
  static QString Cell(const QAbstractItemModel* m, int row, int column) { return m->index(row, column).data().toString(); }
  // The subjects of a queue list, top first.
  static QStringList Subjects(const QAbstractItemModel* m) {
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) out << Cell(m, r, 0);
    return out;
  }
  static void SelectRows(QTableView* view, std::initializer_list<int> rows) {
    view->clearSelection();
    for (int r : rows)
      view->selectionModel()->select(view->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // The enabled button with the caption on the page (or panel) of the list.
  static QPushButton* ButtonIn(QWidget* list, const QString& caption) {
    QWidget* w = list->parentWidget();
    for (QPushButton* b : w->findChildren<QPushButton*>())
      if (b->text() == caption && b->isEnabled()) return b;
    return nullptr;
  }
  // The one overlay panel shown over the chooser list, or "".
  static QString ShownPanel(TMainWindow& w) {
    QString shown;
    for (QLabel* l : w.ChooserList()->viewport()->findChildren<QLabel*>())
      if (l->isVisibleTo(w.ChooserList()->viewport())) shown += l->text();
    return shown;
  }
  // The chooser's picked rows, queued in their order.
  void PickRows(TMainWindow& w, std::initializer_list<int> rows, bool toTop, int expected) {
    const int before = Core().queue->Count();
    SelectRows(w.ChooserList(), rows);
    EXPECT_EQ(w.Pick(toTop), expected);
    ASSERT_TRUE(WaitUntil([&] { return w.QueueModel()->rowCount() == before + expected; }));
  }
};

TEST_F(ChooserQueueTest, ChooserShowsTheGroupSortsSearchesAndCounts) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  EXPECT_EQ(w.ChooserModel()->rowCount(), 0);
  Core().groups->AddGroup("alt.binaries.empty");
  Fill("alt.binaries.full", 10);
  Choose(w, "alt.binaries.empty");
  EXPECT_EQ(w.ChooserModel()->rowCount(), 0);
  EXPECT_EQ(ShownPanel(w), QStringLiteral("Group is empty, or headers have not been downloaded yet. "));
  Choose(w, "alt.binaries.full");
  EXPECT_EQ(ShownPanel(w), QString());
  ASSERT_EQ(w.ChooserModel()->rowCount(), 11);
  EXPECT_EQ(w.ChooserCounts()->text(), QStringLiteral("[11 total; 0 filtered]"));
  // Column codes in order: Number, Ext, Subject, Author, Size, Parts, Status.
  const QStringList first = {"1000", "rar", "file100.rar", "poster2", "1", "2/2", ""};
  for (int c = 0; c < first.size(); ++c) EXPECT_EQ(Cell(w.ChooserModel(), 0, c), first[c]) << c;
  EXPECT_EQ(Cell(w.ChooserModel(), 10, 5), QStringLiteral("1/3"));
  EXPECT_FALSE(w.ChooserModel()->index(10, 0).data(Qt::DecorationRole).isNull());  // incomplete mark
  EXPECT_TRUE(w.ChooserModel()->index(0, 0).data(Qt::DecorationRole).isNull());

  // Subject: ascending; again: descending; Author: ascending by author.
  const int subject = 2, author = 3;
  w.ChooserList()->horizontalHeader()->sectionClicked(subject);
  EXPECT_EQ(w.ChooserFilter().sortMode, kSortSubject);
  EXPECT_EQ(w.ChooserFilter().ascending, 1);
  EXPECT_EQ(Cell(w.ChooserModel(), 0, subject), QStringLiteral("broken.zip"));
  w.ChooserList()->horizontalHeader()->sectionClicked(subject);
  EXPECT_NE(w.ChooserFilter().ascending, 1);
  EXPECT_EQ(Cell(w.ChooserModel(), 0, subject), QStringLiteral("file109.rar"));
  EXPECT_EQ(Cell(w.ChooserModel(), 10, subject), QStringLiteral("broken.zip"));
  EXPECT_EQ(w.ChooserList()->horizontalHeader()->sortIndicatorSection(), subject);
  EXPECT_EQ(w.ChooserList()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
  w.ChooserList()->horizontalHeader()->sectionClicked(author);
  EXPECT_EQ(w.ChooserFilter().sortMode, kSortAuthor);
  EXPECT_EQ(w.ChooserFilter().ascending, 1);
  EXPECT_EQ(Cell(w.ChooserModel(), 0, author), QStringLiteral("poster"));
  EXPECT_EQ(Cell(w.ChooserModel(), 10, author), QStringLiteral("poster3"));
  EXPECT_EQ(w.ChooserList()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);

  // A search narrows the list, lower-cased; the typed text heads the history.
  w.ChooserSearchBox()->setEditText(QStringLiteral("FILE105"));
  ButtonIn(w.ChooserList(), QStringLiteral("Go"))->click();
  EXPECT_EQ(w.ChooserFilter().searchText, "file105");
  EXPECT_EQ(w.ChooserSearchBox()->currentText(), QStringLiteral("file105"));
  EXPECT_EQ(w.ChooserModel()->rowCount(), 1);
  EXPECT_EQ(w.ChooserCounts()->text(), QStringLiteral("[11 total; 10 filtered]"));
  EXPECT_EQ(w.ChooserSearchBox()->itemText(0), QStringLiteral("FILE105"));
  w.ChooserSearchBox()->setEditText(QStringLiteral("nothing like it"));
  ButtonIn(w.ChooserList(), QStringLiteral("Go"))->click();
  EXPECT_EQ(ShownPanel(w), QStringLiteral("No articles match filter specification"));
  ButtonIn(w.ChooserList(), QStringLiteral("Reset"))->click();
  EXPECT_EQ(w.ChooserModel()->rowCount(), 11);
  EXPECT_EQ(w.ChooserFilter().searchText, "");

  // "today" hides these old posts; "all" shows them again.
  w.ChooserAge()->setCurrentIndex(2);
  EXPECT_EQ(w.ChooserModel()->rowCount(), 0);
  w.ChooserAge()->setCurrentIndex(0);
  EXPECT_EQ(w.ChooserModel()->rowCount(), 11);
  // No group: the list empties and says so; so does removing the shown group.
  w.ChooserGroup()->setCurrentIndex(-1);
  EXPECT_EQ(w.ChooserModel()->rowCount(), 0);
  EXPECT_EQ(ShownPanel(w), QStringLiteral("No Group Selected -- Use the Group: drop down list. "));
  EXPECT_EQ(w.ChooserCounts()->text(), QString());
  Choose(w, "alt.binaries.full");
  ASSERT_EQ(w.ChooserModel()->rowCount(), 11);
  TNewsGroup* shown = Core().groups->FindByName("alt.binaries.full");
  Core().groups->RemoveGroups({&shown, 1});
  ASSERT_TRUE(WaitUntil([&] { return w.ChooserModel()->rowCount() == 0; }));
  EXPECT_EQ(ShownPanel(w), QStringLiteral("No Group Selected -- Use the Group: drop down list. "));
}

TEST_F(ChooserQueueTest, PickingFillsTheQueueAndItsButtonsWork) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  Core().config->warnIncomplete = 0;
  Fill("alt.binaries.pick", 5);
  Choose(w, "alt.binaries.pick");
  ASSERT_EQ(w.ChooserModel()->rowCount(), 6);
  // Nothing selected: the box, and nothing queued.
  QString box;
  AnswerNextBox(QMessageBox::Ok, &box);
  w.ChooserList()->clearSelection();
  EXPECT_EQ(w.Pick(false), 0);
  EXPECT_EQ(box, QStringLiteral("Please select a header first"));

  PickRows(w, {0, 2}, false, 2);
  EXPECT_EQ(Subjects(w.QueueModel()), QStringList({"file100.rar", "file102.rar"}));
  EXPECT_EQ(Cell(w.QueueModel(), 1, 5), QStringLiteral("alt.binaries.pick"));
  EXPECT_EQ(Cell(w.QueueModel(), 1, 4), QStringLiteral("In Queue"));
  // Queued rows carry the queued mark in the chooser.
  EXPECT_TRUE(WaitUntil([&] { return !w.ChooserModel()->index(0, 0).data(Qt::DecorationRole).isNull(); }));
  // The same header again adds nothing; "Pick To Top" puts new ones first, in order.
  PickRows(w, {0}, true, 0);
  PickRows(w, {3, 4}, true, 2);
  EXPECT_EQ(Subjects(w.QueueModel()), QStringList({"file103.rar", "file104.rar", "file100.rar", "file102.rar"}));

  struct Step {
    const char* button;
    std::initializer_list<int> selected;
    QStringList order;
    std::vector<int> selectedAfter;
  };
  const QString up = QString::fromUtf8("\u25B2"), down = QString::fromUtf8("\u25BC");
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
    SelectRows(w.QueueList(), s.selected);
    ButtonIn(w.QueueList(), std::string(s.button) == "up" ? up : down)->click();
    EXPECT_EQ(Subjects(w.QueueModel()), s.order);
    Pump(30);
    std::vector<int> selected;
    for (const QModelIndex& i : w.QueueList()->selectionModel()->selectedRows()) selected.push_back(i.row());
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, s.selectedAfter);
  }
  // Re-Download on a waiting entry changes nothing.
  SelectRows(w.QueueList(), {0});
  ButtonIn(w.QueueList(), QStringLiteral("Re-Download"))->click();
  EXPECT_EQ(Cell(w.QueueModel(), 0, 4), QStringLiteral("In Queue"));
  // Open before the download: the box says why.
  AnswerNextBox(QMessageBox::Ok, &box);
  ButtonIn(w.QueueList(), QStringLiteral("Open"))->click();
  EXPECT_EQ(box, QStringLiteral("You cannot view the file because it has not been downloaded"));
  // Remove takes the selected entries out and leaves nothing selected.
  SelectRows(w.QueueList(), {1, 3});
  ButtonIn(w.QueueList(), QStringLiteral("Remove"))->click();
  ASSERT_TRUE(WaitUntil([&] { return w.QueueModel()->rowCount() == 2; }));
  EXPECT_EQ(Subjects(w.QueueModel()), QStringList({"file104.rar", "file102.rar"}));
  EXPECT_TRUE(w.QueueList()->selectionModel()->selectedRows().isEmpty());
  // The chooser's queued mark goes with the entry.
  EXPECT_TRUE(WaitUntil([&] { return w.ChooserModel()->index(0, 0).data(Qt::DecorationRole).isNull(); }));
}

TEST_F(ChooserQueueTest, DroppedChooserRowsArePickedAndQueueRowsReordered) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  Core().config->warnIncomplete = 0;
  Fill("alt.binaries.drag", 5);
  Choose(w, "alt.binaries.drag");
  SelectRows(w.ChooserList(), {0, 1, 2, 3});
  std::unique_ptr<QMimeData> fromChooser(w.ChooserModel()->mimeData(w.ChooserList()->selectionModel()->selectedIndexes()));
  ASSERT_TRUE(fromChooser);
  ASSERT_TRUE(w.QueueList()->DropRows(fromChooser.get(), QPoint(5, 5)));
  ASSERT_TRUE(WaitUntil([&] { return w.QueueModel()->rowCount() == 4; }));

  // Rows of a list the queue does not know are refused.
  QMimeData foreign;
  foreign.setData(QString::fromLatin1(app::kListRowsMime), "1234");
  EXPECT_FALSE(w.QueueList()->DropRows(&foreign, QPoint(5, 5)));
  EXPECT_EQ(Core().queue->Count(), 4);

  // The queue's own rows dropped on another row move there.
  const int rowHeight = w.QueueList()->rowHeight(0);
  struct Case {
    std::initializer_list<int> dragged;
    int dropRow;  // 99: below the last row
    QStringList order;
  };
  const Case cases[] = {
      {{3}, 1, {"file100.rar", "file103.rar", "file101.rar", "file102.rar"}},
      {{0, 1}, 3, {"file101.rar", "file102.rar", "file100.rar", "file103.rar"}},
      {{2}, 0, {"file100.rar", "file101.rar", "file102.rar", "file103.rar"}},
      {{0}, 99, {"file101.rar", "file102.rar", "file103.rar", "file100.rar"}},
  };
  w.resize(900, 700);
  w.show();
  ASSERT_TRUE(WaitUntil([&] { return w.QueueList()->isVisible(); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropRow);
    SelectRows(w.QueueList(), c.dragged);
    std::unique_ptr<QMimeData> own(w.QueueModel()->mimeData(w.QueueList()->selectionModel()->selectedIndexes()));
    const QPoint at(5, c.dropRow == 99 ? w.QueueList()->viewport()->height() - 2 : c.dropRow * rowHeight + rowHeight / 2);
    ASSERT_TRUE(w.QueueList()->DropRows(own.get(), at));
    EXPECT_EQ(Subjects(w.QueueModel()), c.order);
    EXPECT_EQ(w.QueueList()->selectionModel()->selectedRows().size(), static_cast<qsizetype>(c.dragged.size()));
  }
}

TEST_F(ChooserQueueTest, QueueViewerFollowsTheQueueAndKeepsItsColumns) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  Core().config->warnIncomplete = 0;
  Fill("alt.binaries.viewer", 3);
  Choose(w, "alt.binaries.viewer");
  QAction* open = nullptr;
  for (QAction* menu : w.menuBar()->actions())
    for (QAction* a : menu->menu()->actions())
      if (a->text() == QStringLiteral("Large Queue Window")) open = a;
  ASSERT_NE(open, nullptr);
  ASSERT_TRUE(open->isEnabled());
  open->trigger();
  auto* viewer = w.findChild<app::TQueueViewerWindow*>();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Queue Viewer"));
  EXPECT_EQ(viewer->List()->columnWidth(0), 200);
  EXPECT_EQ(viewer->Model()->rowCount(), 0);
  PickRows(w, {0, 1, 2}, false, 3);
  ASSERT_TRUE(WaitUntil([&] { return viewer->Model()->rowCount() == 3; }));
  // A move in the main window's queue shows in the viewer, and the other way round.
  SelectRows(w.QueueList(), {2});
  ButtonIn(w.QueueList(), QString::fromUtf8("\u25B2"))->click();
  EXPECT_EQ(Subjects(viewer->Model()), QStringList({"file100.rar", "file102.rar", "file101.rar"}));
  SelectRows(viewer->List(), {0});
  viewer->Actions()->Move(app::TQueueMove::ToBottom);
  EXPECT_TRUE(WaitUntil([&] { return Subjects(w.QueueModel()) == QStringList({"file102.rar", "file101.rar", "file100.rar"}); }));
  EXPECT_EQ(viewer->List()->selectionModel()->selectedRows().value(0).row(), 2);
  // Closing stores its column widths; the next viewer restores them.
  viewer->List()->setColumnWidth(0, 321);
  viewer->close();
  Pump(30);
  w.QueueActions()->Move(app::TQueueMove::Up);  // a 1163 with no viewer left is harmless
  open->trigger();
  viewer = w.findChild<app::TQueueViewerWindow*>();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->List()->columnWidth(0), 321);
  EXPECT_EQ(viewer->Model()->rowCount(), 3);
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
  std::ofstream(received) << "data";
  for (int i = 0; i < 2; ++i) {
    TQueueEntry* e = Core().queue->TakeNext();
    ASSERT_NE(e, nullptr);
    if (i == 0) {
      e->fileName = Core().strings->Intern("file100.rar");
      e->path = Core().strings->Intern(dir_.string());
    }
    Core().flagLock->SetFlags(*e->header, header_flag::Success);
    Core().queue->Finish(e);
  }
  ASSERT_TRUE(WaitUntil([&] { return w.HistoryModel()->rowCount() == 2; }));
  EXPECT_EQ(Subjects(w.HistoryModel()), QStringList({"file100.rar", "file101.rar"}));
  EXPECT_EQ(w.HistoryModel()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Size"));
  EXPECT_TRUE(WaitUntil([&] { return Cell(w.HistoryModel(), 0, 4) == QStringLiteral("Success"); }));
  EXPECT_EQ(Cell(w.QueueModel(), 0, 4), QStringLiteral("Success"));

  // Re-Download re-arms the finished entry in the queue.
  SelectRows(w.QueueList(), {0});
  ButtonIn(w.QueueList(), QStringLiteral("Re-Download"))->click();
  EXPECT_TRUE(WaitUntil([&] { return Cell(w.QueueModel(), 0, 4) == QStringLiteral("Re-download"); }));

  // Delete: No keeps the file; Yes deletes it and marks the entry.
  w.ShowPage(TMainWindow::kPageHistory);
  SelectRows(w.HistoryList(), {0});
  QString box;
  AnswerNextBox(QMessageBox::No, &box);
  ButtonIn(w.HistoryList(), QStringLiteral("Delete"))->click();
  EXPECT_EQ(box, QStringLiteral("Selected files will be permanently deleted. Continue ?"));
  EXPECT_TRUE(std::filesystem::exists(received));
  AnswerNextBox(QMessageBox::Yes);
  ButtonIn(w.HistoryList(), QStringLiteral("Delete"))->click();
  EXPECT_FALSE(std::filesystem::exists(received));
  EXPECT_TRUE(WaitUntil([&] { return Cell(w.HistoryModel(), 0, 4) == QStringLiteral("Deleted"); }));
  // "Select All" then "Clear" empties the history; the queue keeps its entries.
  ButtonIn(w.HistoryList(), QStringLiteral("Select All"))->click();
  EXPECT_EQ(w.HistoryList()->selectionModel()->selectedRows().size(), 2);
  ButtonIn(w.HistoryList(), QStringLiteral("Clear"))->click();
  ASSERT_TRUE(WaitUntil([&] { return w.HistoryModel()->rowCount() == 0; }));
  EXPECT_EQ(w.QueueModel()->rowCount(), 3);
}

TEST_F(ChooserQueueTest, ClosingSavesTheQueue) {
  {
    auto& p = Start();
    TMainWindow& w = p.Window();
    Core().config->warnIncomplete = 0;
    Fill("alt.binaries.keep", 3);
    Choose(w, "alt.binaries.keep");
    w.ChooserList()->selectAll();
    EXPECT_EQ(w.Pick(false), 4);
    Close();
  }
  auto& p = Start();
  EXPECT_EQ(p.Core().queue->Count(), 4);
  EXPECT_TRUE(WaitUntil([&] { return p.Window().QueueModel()->rowCount() == 4; }));
}

TEST_F(ChooserQueueTest, NewHeadersEmphasiseRefresh) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  TNewsGroup* g = Fill("alt.binaries.grow", 2);
  Choose(w, "alt.binaries.grow");
  w.BlinkRefresh();
  EXPECT_FALSE(w.RefreshEmphasised());
  g->Headers().AddOverviewLine("5000\tnew.bin\tposter\t11 Dec 2012 23:40:12 GMT\t<n@x>\t\t10");
  w.BlinkRefresh();
  EXPECT_TRUE(w.RefreshEmphasised());
  EXPECT_TRUE(w.RefreshButton()->font().bold());
  EXPECT_EQ(w.RefreshButton()->text(), QStringLiteral("Refresh"));
  w.RefreshButton()->click();
  EXPECT_FALSE(w.RefreshEmphasised());
  EXPECT_FALSE(w.RefreshButton()->font().bold());
  EXPECT_EQ(w.ChooserModel()->rowCount(), 4);
}

}  // namespace
}  // namespace quillet::test
