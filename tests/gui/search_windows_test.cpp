// The multi-group search windows over the headers two subscribed groups
// hold: the dialog and its history, the results (by group, sorted by a
// column), a search cancelled while a store is held, picking into the queue.
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include "app/qt_user_interface.h"
#include "app/queue_pages.h"
#include "app/queue_views.h"
#include "app/search_windows.h"
#include "common/configuration.h"
#include "controllers/global_search.h"
#include "gui/gui_fixture.h"
#include "queue/header_queue.h"
#include "store/header_manager.h"
#include "store/news_group.h"

namespace quillet::test {
namespace {

using app::TSearchResultsWindow;

class SearchWindowsTest : public TGuiSandbox {
 protected:
  void Add(TNewsGroup* g, int64_t article, const std::string& subject) {
    const std::string line = std::to_string(article) + "\t" + subject +
                             "\tposter@example.org\t11 Dec 2012 23:40:12 GMT\t<" + std::to_string(article) + "@" +
                             g->Name() + ">\t\t4000\t30";
    ASSERT_NE(g->Headers().AddOverviewLine(line), nullptr) << line;
  }
  // The Group and Subject cells of every row.
  static std::vector<std::string> Rows(const TSearchResultsWindow& w) {
    std::vector<std::string> out;
    const auto* m = w.Model();
    for (int r = 0; r < m->rowCount(); ++r)
      out.push_back(m->index(r, 0).data().toString().toStdString() + ":" +
                    m->index(r, 2).data().toString().toStdString());
    return out;
  }
  static bool Ended(const TSearchResultsWindow& w) {
    return !w.Search().Running() && (w.ProgressWindow() == nullptr || !w.ProgressWindow()->isVisible());
  }
};

TEST_F(SearchWindowsTest, TwoGroupsAreSearchedSortedCancelledAndPickedIntoTheQueue) {
  Start();
  app::TQtUserInterface ui(&Window());
  // The dialog: Ok only with a text; the text goes into the history.
  {
    app::TSearchDialog d(program_->Env(), &Window());
    EXPECT_FALSE(d.OkButton()->isEnabled());
    EXPECT_EQ(d.AgeBox()->count(), kAgeModeCount);
    EXPECT_EQ(d.AgeBox()->currentIndex(), 0);
    d.SearchBox()->setEditText(QStringLiteral("  HoliDay "));
    ASSERT_TRUE(d.OkButton()->isEnabled());
    d.AgeBox()->setCurrentIndex(0);
    d.OkButton()->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.SearchText(), "holiday");
    app::TSearchDialog again(program_->Env(), &Window());
    EXPECT_EQ(again.SearchBox()->findText(QStringLiteral("HoliDay")), 0);
  }

  QPointer<TSearchResultsWindow> w = new TSearchResultsWindow(program_->Env(), ui, &Window());
  w->Search().filter.searchText = "holiday";
  w->show();
  // No groups: the search ends at once with nothing.
  w->StartSearch();
  ASSERT_TRUE(WaitUntil([&] { return Ended(*w); }));
  EXPECT_EQ(w->Model()->rowCount(), 0);
  EXPECT_TRUE(w->NoMatchPanel()->isVisible());
  EXPECT_EQ(w->NoMatchPanel()->text(), QStringLiteral("No articles match filter specification"));

  TNewsGroup* two = Core().groups->AddGroup("alt.search.two");
  TNewsGroup* one = Core().groups->AddGroup("alt.search.one");
  Add(two, 7, "Zebra holiday hotel.jpg");
  Add(one, 3, "Holiday beach.jpg");
  Add(one, 4, "work notes.doc (1/1)");
  w->RefreshButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return Ended(*w); }));
  // By group name first.
  EXPECT_EQ(Rows(*w), (std::vector<std::string>{"alt.search.one:Holiday beach.jpg",
                                                "alt.search.two:Zebra holiday hotel.jpg"}));
  EXPECT_FALSE(w->NoMatchPanel()->isVisible());
  EXPECT_EQ(w->Model()->index(0, 1).data().toString(), QStringLiteral("3"));
  // "Subject" twice: ascending, then descending.
  w->List()->horizontalHeader()->sectionClicked(2);
  EXPECT_EQ(Rows(*w).front(), "alt.search.one:Holiday beach.jpg");
  w->List()->horizontalHeader()->sectionClicked(2);
  EXPECT_EQ(Rows(*w).front(), "alt.search.two:Zebra holiday hotel.jpg");

  // A search cancelled while the second store is held ends with nothing.
  {
    auto hold = two->Headers().LockRecords();
    w->RefreshButton()->click();
    ASSERT_NE(w->ProgressWindow(), nullptr);
    EXPECT_TRUE(w->ProgressWindow()->isVisible());
    EXPECT_TRUE(w->Search().Running());
    EXPECT_EQ(w->Model()->rowCount(), 0);  // nothing is drawn while it runs
    w->RefreshButton()->click();           // a second start does nothing
    w->ProgressWindow()->CancelButton()->click();
    EXPECT_FALSE(w->ProgressWindow()->CancelButton()->isEnabled());
  }
  ASSERT_TRUE(WaitUntil([&] { return Ended(*w); }));
  EXPECT_TRUE(w->Search().Cancelled());
  EXPECT_EQ(w->Model()->rowCount(), 0);
  EXPECT_TRUE(w->NoMatchPanel()->isVisible());
  EXPECT_EQ(w->NoMatchPanel()->text(), QStringLiteral("Search cancelled"));

  // Searched again, and a hit picked into the queue.
  w->RefreshButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return Ended(*w); }));
  ASSERT_EQ(w->Model()->rowCount(), 2);
  EXPECT_FALSE(w->PickButton()->isEnabled());
  QString said;
  AnswerNextBox(QMessageBox::Ok, &said);
  EXPECT_EQ(w->Pick(), 0);  // nothing selected: nothing added, and why
  EXPECT_EQ(said, QStringLiteral("Please select a header first"));
  const int before = Core().queue->Count();
  const int row = Rows(*w).front().starts_with("alt.search.two") ? 0 : 1;
  w->List()->selectRow(row);
  ASSERT_TRUE(w->PickButton()->isEnabled());
  w->PickButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return Core().queue->Count() == before + 1; }));
  TQueueEntryRef entry = Core().queue->GetRefAt(Core().queue->Count() - 1);
  ASSERT_TRUE(entry);
  // The queue shows the picked file.
  EXPECT_TRUE(WaitUntil([&] {
    const auto* q = Window().Queue().Model();
    return q->rowCount() == before + 1 &&
           q->index(before, 0).data().toString() == QStringLiteral("Zebra holiday hotel.jpg");
  }));

  // Rows dragged onto the main window's queue are picked too; once the
  // window is gone its rows are refused.
  auto* queueView = qobject_cast<app::TDropListView*>(Window().Queue().findChild<QTableView*>());
  ASSERT_NE(queueView, nullptr);
  w->List()->clearSelection();
  w->List()->selectRow(1 - row);
  std::unique_ptr<QMimeData> mime(w->Model()->mimeData(w->List()->selectionModel()->selectedRows()));
  ASSERT_NE(mime, nullptr);
  EXPECT_TRUE(queueView->DropRows(mime.get(), QPoint(5, 5)));
  ASSERT_TRUE(WaitUntil([&] { return Core().queue->Count() == before + 2; }));

  w->close();
  EXPECT_TRUE(WaitUntil([&] { return w.isNull(); }));
  EXPECT_FALSE(queueView->DropRows(mime.get(), QPoint(5, 5)));
  EXPECT_EQ(Core().queue->Count(), before + 2);
}

TEST_F(SearchWindowsTest, ClosingTheResultsWhileTheSearchRunsStopsIt) {
  Start();
  app::TQtUserInterface ui(&Window());
  TNewsGroup* g = Core().groups->AddGroup("alt.search.held");
  Add(g, 1, "held.jpg");
  QPointer<TSearchResultsWindow> w = new TSearchResultsWindow(program_->Env(), ui, &Window());
  w->Search().filter.searchText = "held";
  w->show();
  {
    auto hold = g->Headers().LockRecords();
    w->StartSearch();
    ASSERT_TRUE(w->Search().Running());
    // Closed (and destroyed) with the store still held: the window cancels
    // the search; the wait for it ends once the store is let go.
    w->close();
  }
  EXPECT_TRUE(WaitUntil([&] { return w.isNull(); }));
}

}  // namespace
}  // namespace quillet::test
