// "Message Header Information", "Newsgroup Details" and "Reload Headers" on
// real widgets: a record with its flags and parts, a queue entry's decoded
// file opened, imported and deleted, a group's stored range, and the reload
// question's effect on the group.
#include "app/details_windows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <fstream>

#include "app/header_models.h"
#include "app/nzb_import_dialog.h"
#include "app/queue_views.h"
#include "common/configuration.h"
#include "common/ps_table.h"
#include "gui/gui_fixture.h"
#include "queue/header_queue.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace quillet::test {
namespace {

using app::TGroupDetailsWindow;
using app::THeaderInfoWindow;
using app::TMainWindow;
using app::TReloadHeadersDialog;

// Captions of every flag label the info window is asked for; EnabledFlags reports those whose
// label is enabled, in this order.
constexpr const char* kFlags[] = {"OnDisk",     "InQueue",   "Downloading", "Done",       "ReDownload",
                                  "Error",      "Success",   "Incomplete",  "Del/Incomp", "Deleted",
                                  "History",    "Countable", "PartZero",    "PZ-Orphan",  "FromDisk",
                                  "FromServer", "FromQueue", "FromHistory"};

// Collects the captions of the enabled flag labels. A missing label fails the test with the flag's
// name, and it is skipped rather than dereferenced.
QStringList EnabledFlags(const THeaderInfoWindow& w) {
  QStringList out;
  for (const char* f : kFlags) {
    QLabel* l = w.FlagLabel(QString::fromLatin1(f));
    EXPECT_NE(l, nullptr) << f;
    if (l != nullptr && l->isEnabled()) out << l->text();
  }
  return out;
}

class DetailsWindowsTest : public TGuiSandbox {
 protected:
  // "movie.mkv" in three parts (articles 500..502) and "notes.nzb" in one
  // (503), by two posters.
  TNewsGroup* Fill(const std::string& name) {
    // Overview lines are tab separated: number, subject, author, date, message id, an empty field
    // and the byte count. Three parts of 2048 bytes make the 6144-byte record checked later.
    TNewsGroup* g = Core().groups->AddGroup(name);
    for (int part = 1; part <= 3; ++part) {
      const std::string number = std::to_string(499 + part);
      g->Headers().AddOverviewLine(number + "\tmovie.mkv (" + std::to_string(part) +
                                   "/3)\tJoe <joe@example.com>\tTue, 11 Dec 2012 18:40:12 +0000\t<p" +
                                   std::to_string(part) + "@example.com>\t\t2048");
    }
    g->Headers().AddOverviewLine("503\tnotes.nzb (1/1)\tAnn\tTue, 11 Dec 2012 18:40:12 +0000\t<n@x>\t\t700");
    TMainWindow& w = Window();
    // The group box fills asynchronously after AddGroup, so it is polled before the group is
    // selected. Selecting it loads the chooser, which groups the four articles into two rows.
    EXPECT_TRUE(
        WaitUntil([&] { return w.Chooser().GroupBox()->findText(QString::fromStdString(name)) >= 0; }));
    w.Chooser().GroupBox()->setCurrentIndex(w.Chooser().GroupBox()->findText(QString::fromStdString(name)));
    EXPECT_EQ(w.Chooser().Model()->rowCount(), 2);
    return g;
  }
  // Finds a row by its Subject column (2), or returns -1 when none matches, which the callers'
  // ASSERT_GE catches.
  int ChooserRow(const QString& subject) {
    const auto* m = Window().Chooser().Model();
    for (int r = 0; r < m->rowCount(); ++r)
      if (m->index(r, 2).data().toString() == subject) return r;
    return -1;
  }
  // Returns the first push button below `in` whose caption matches exactly, or nullptr.
  static QPushButton* Button(QWidget* in, const QString& caption) {
    for (QPushButton* b : in->findChildren<QPushButton*>())
      if (b->text() == caption) return b;
    return nullptr;
  }
};

TEST_F(DetailsWindowsTest, ChooserDetailsShowTheRecordWithItsFlagsAndParts) {
  Start();
  Fill("alt.binaries.details");
  TMainWindow& w = Window();
  const int row = ChooserRow("movie.mkv");
  ASSERT_GE(row, 0);
  w.Chooser().List()->selectRow(row);
  // Details acts on the selected row, so the row is selected before the button is looked up and
  // clicked.
  QPushButton* details = Button(&w.Chooser(), "Details");
  ASSERT_NE(details, nullptr);
  ASSERT_TRUE(details->isEnabled());
  details->click();
  auto* info = w.findChild<THeaderInfoWindow*>();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->isVisible());
  EXPECT_EQ(info->windowTitle(), QStringLiteral("Message Header Information"));
  // Size is 3 parts × 2048 = 6144 bytes, and 6144 / 1024 = 6 KB. First Number is the lowest
  // article, 500.
  const std::pair<const char*, QString> fields[] = {
      {"Subject:", "movie.mkv"},
      {"Author:", "Joe <joe@example.com>"},
      {"Date:", THeaderInfoWindow::DateText(1355251212)},
      {"Size (Bytes)", "6144"},
      {"Size (KB):", "6"},
      {"Refcount:", "0"},
      {"First Number:", "500"},
      {"Multi - Parts", "3"},
      {"Multi - Total Parts", "3"},
      {"Multi-Dup", "0"},
      {"Task Status:", ""},  // no download info for a chooser record
  };
  for (const auto& [caption, value] : fields) EXPECT_EQ(info->Field(caption), value) << caption;
  // A record built only from overview lines has just these two flags set.
  EXPECT_EQ(EnabledFlags(*info), QStringList({"Countable", "FromServer"}));
  // Each part gets one table row, holding the part number and then its article number: 1→500,
  // 2→501, 3→502.
  ASSERT_EQ(info->Parts()->rowCount(), 3);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(info->Parts()->item(p, 0)->text(), QString::number(p + 1));
    EXPECT_EQ(info->Parts()->item(p, 1)->text(), QString::number(500 + p));
  }
  // A record without a decoded file gets no Open button at all.
  EXPECT_EQ(info->OpenButton(), nullptr);
  Button(info, "Done")->click();
  // Done destroys the window rather than only hiding it, so findChild eventually returns nullptr.
  EXPECT_TRUE(WaitUntil([&] { return w.findChild<THeaderInfoWindow*>() == nullptr; }));
}

TEST_F(DetailsWindowsTest, DateTextIsLocalTimeOrBogus) {
  // The local time of the same instant, formed independently.
  const time_t t = 1355251212;
  struct tm tm {};
  // localtime_r follows the process time zone, so the expected text is right in whatever zone the
  // test runs.
  localtime_r(&t, &tm);
  char expected[64];
  strftime(expected, sizeof expected, "%a %b %e %H:%M:%S %Y", &tm);
  QString e = QString::fromLatin1(expected);
  // %e pads a one-digit day with a space, which leaves two spaces after the month; the window's
  // text has one, so the double space is collapsed.
  e.replace(QStringLiteral("  "), QStringLiteral(" "));
  EXPECT_EQ(THeaderInfoWindow::DateText(t), e);
  // A negative time and times from 2100 on are all shown as "bogus date" instead of being
  // formatted.
  for (int64_t bogus : {int64_t{-1}, int64_t{4102444800} /* 2100 */, int64_t{253402300799}})
    EXPECT_EQ(THeaderInfoWindow::DateText(bogus), QStringLiteral("bogus date")) << bogus;
}

TEST_F(DetailsWindowsTest, QueueAndHistoryDetailsOpenImportAndDeleteTheDecodedFile) {
  Start();
  Fill("alt.binaries.details");
  TMainWindow& w = Window();
  // "notes.nzb" queued, then given the result of a download.
  w.Chooser().List()->selectRow(ChooserRow("notes.nzb"));
  // Pick(false) returns how many records it queued. The queue view fills asynchronously, hence the
  // wait.
  ASSERT_EQ(w.Chooser().Pick(false), 1);
  ASSERT_TRUE(WaitUntil([&] { return w.Queue().Model()->rowCount() == 1; }));
  const std::string folder = dir_.string();
  const std::string file = folder + "/notes.nzb";
  {
    std::ofstream out(file, std::ios::binary);
    out << "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">"
           "<file subject=\"a.bin (1/1)\" poster=\"p\" date=\"1\"><groups><group>alt.test</group></groups>"
           "<segments><segment number=\"1\" bytes=\"10\">a@b</segment></segments></file></nzb>\n";
  }
  {
    // The entry is edited in place through its reference, inside a block that ends the reference
    // before the queue view is used.
    TQueueEntryRef e = Core().queue->GetRefAt(0);
    ASSERT_TRUE(e);
    e->status = 2;
    e->path = Core().strings->Intern(folder);
    e->fileName = Core().strings->Intern("notes.nzb");
    e->bytesDown = 812;
  }
  w.Queue().List()->selectRow(0);
  // Status 2 is shown as "success (2)"; the path and file name are the interned strings set above.
  THeaderInfoWindow* info = w.Queue().Actions()->Details();
  ASSERT_NE(info, nullptr);
  const std::pair<const char*, QString> fields[] = {
      {"Subject:", "notes.nzb"},  {"Task Status:", "success (2)"},
      {"Error Message:", ""},     {"Path", QString::fromStdString(folder)},
      {"Filename:", "notes.nzb"}, {"Bytes Downloaded:", "812"},
  };
  for (const auto& [caption, value] : fields) EXPECT_EQ(info->Field(caption), value) << caption;
  EXPECT_TRUE(EnabledFlags(*info).contains(QStringLiteral("InQueue")));
  // FilePath joins the entry's path and file name with a slash.
  EXPECT_EQ(info->FilePath(), QString::fromStdString(file));
  for (QPushButton* b : {info->OpenButton(), info->DeleteButton(), info->ImportButton()}) {
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
  }
  // "Import NZB" and "Open" (an .nzb, imported by the program itself).
  info->ImportButton()->click();
  ASSERT_NE(w.NzbImport(), nullptr);
  // The written NZB has one file element, so the import dialog lists one row.
  EXPECT_EQ(w.NzbImport()->List()->rowCount(), 1);
  w.NzbImport()->reject();
  ASSERT_TRUE(WaitUntil([&] { return w.NzbImport() == nullptr; }));
  // Open on an .nzb goes to the same import dialog. Each dialog is rejected and awaited so that
  // the next click starts with none open.
  info->OpenButton()->click();
  ASSERT_NE(w.NzbImport(), nullptr);
  w.NzbImport()->reject();
  ASSERT_TRUE(WaitUntil([&] { return w.NzbImport() == nullptr; }));

  // "Delete": No keeps the file; Yes deletes it, marks the record, greys the buttons.
  QString question;
  // The answer is armed before the click because the question box blocks inside the click; the
  // question's text is captured as well.
  AnswerNextBox(QMessageBox::No, &question);
  info->DeleteButton()->click();
  EXPECT_EQ(question, QStringLiteral("Delete %1 ?").arg(QString::fromStdString(file)));
  EXPECT_TRUE(std::filesystem::exists(file));
  AnswerNextBox(QMessageBox::Yes);
  // Yes removes the file from disk, and the window greys all three buttons.
  info->DeleteButton()->click();
  EXPECT_FALSE(std::filesystem::exists(file));
  for (QPushButton* b : {info->OpenButton(), info->DeleteButton(), info->ImportButton()})
    EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
  // The Deleted flag is set on the entry itself, so a newly opened Details window shows it too.
  EXPECT_TRUE(EnabledFlags(*w.Queue().Actions()->Details()).contains(QStringLiteral("Deleted")));

  // An entry whose file went away outside the program: the buttons are off
  // from the start; the window keeps its entry while the queue drops it.
  std::ofstream(file) << "x";
  // Each Details() call opens a new window that checks for the file when it opens, so recreating
  // the file enables Open again.
  auto* again = w.Queue().Actions()->Details();
  EXPECT_TRUE(again->OpenButton()->isEnabled());
  std::filesystem::remove(file);
  // With the file removed before the window opens, Open and Import start disabled.
  auto* gone = w.Queue().Actions()->Details();
  EXPECT_FALSE(gone->OpenButton()->isEnabled());
  EXPECT_FALSE(gone->ImportButton()->isEnabled());
  // The history page's "Details" shows its copy of the entry.
  {
    TQueueEntryRef e = Core().queue->GetRefAt(0);
    ASSERT_TRUE(e);
    // The history receives its own copy, so removing the queue entry later leaves this copy in
    // place.
    Core().history->AppendCopy(*e);
  }
  ASSERT_TRUE(WaitUntil([&] { return w.History().Model()->rowCount() == 1; }));
  w.History().List()->selectRow(0);
  QPushButton* historyDetails = Button(&w.History(), "Details");
  ASSERT_NE(historyDetails, nullptr);
  ASSERT_TRUE(historyDetails->isEnabled());
  // Counting windows before and after proves the history button opens exactly one. That window is
  // told apart from the queue's windows by its fields and by exclusion.
  const auto before = w.findChildren<THeaderInfoWindow*>().size();
  historyDetails->click();
  const auto windows = w.findChildren<THeaderInfoWindow*>();
  ASSERT_EQ(windows.size(), before + 1);
  THeaderInfoWindow* fromHistory = nullptr;
  for (THeaderInfoWindow* x : windows)
    if (x->isVisible() && x->Field("Filename:") == QStringLiteral("notes.nzb") &&
        x->Field("Task Status:") == QStringLiteral("success (2)") && x != gone && x != again && x != info)
      fromHistory = x;
  EXPECT_NE(fromHistory, nullptr);
  w.Queue().List()->selectAll();
  w.Queue().Actions()->Remove();
  ASSERT_TRUE(WaitUntil([&] { return Core().queue->Count() == 0; }));
  // The window still shows its entry's data after the queue has been emptied.
  EXPECT_EQ(gone->Field("Filename:"), QStringLiteral("notes.nzb"));
  gone->close();
  // Pumping lets the close be processed before the test ends.
  Pump(50);
}

TEST_F(DetailsWindowsTest, GroupDetailsShowTheStoredRangeAndRefresh) {
  Start();
  TNewsGroup* g = Fill("alt.binaries.details");
  // The server range is set directly; the loaded range still comes from the stored headers
  // 500..503.
  g->firstArt = 400;
  g->lastArt = 510;
  TMainWindow& w = Window();
  w.ShowPage(TMainWindow::kPageGroups);
  // The group's index is its row in the Groups list.
  w.Groups().List()->selectRow(g->index.load());
  TGroupDetailsWindow* d = w.Groups().ShowDetails();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), QStringLiteral("Newsgroup Details"));
  // Num Headers counts the two file records, and Num Parts counts the four articles (3 + 1).
  const std::pair<const char*, QString> fields[] = {
      {"Group Name:", "alt.binaries.details"},
      {"Id:", QString::number(g->Id())},
      {"Index:", QString::number(g->index.load())},
      {"First Art:", "400"},
      {"Last Art:", "510"},
      {"First Loaded Header:", "500"},
      {"Last Loaded Header:", "503"},
      {"Loaded Percent:", QString::number(g->LoadedPercent())},
      {"Num Headers:", "2"},
      {"Num Parts:", "4"},
      {"Load In Progress:", "no"},
      {"Headers Loaded:", "yes"},
  };
  for (const auto& [caption, value] : fields) EXPECT_EQ(d->Field(caption), value) << caption;
  // Only the shape of the pointer field is checked: a pair separated by a comma.
  EXPECT_TRUE(d->Field("Pointer: (cur, last)").contains(QLatin1Char(',')));
  // Later headers show after "Refresh".
  g->Headers().AddOverviewLine("509\tother.bin (1/1)\tAnn\tTue, 11 Dec 2012 18:40:12 +0000\t<o@x>\t\t70");
  // The window shows a snapshot. The new header appears only after Refresh re-reads the group,
  // which raises the header count to 3 and the last loaded article to 509.
  EXPECT_EQ(d->Field("Num Headers:"), QStringLiteral("2"));
  d->RefreshButton()->click();
  EXPECT_EQ(d->Field("Num Headers:"), QStringLiteral("3"));
  EXPECT_EQ(d->Field("Last Loaded Header:"), QStringLiteral("509"));
  d->close();
}

TEST_F(DetailsWindowsTest, ReloadQuestionRequestsAScanOrAReloadOrNothing) {
  Start();
  TNewsGroup* g = Fill("alt.binaries.details");
  TMainWindow& w = Window();
  w.ShowPage(TMainWindow::kPageGroups);
  struct TCase {
    const char* button;
    int update, reload;
  } cases[] = {{"Cancel", 0, 0}, {"Scan for new headers", 1, 0}, {"Reload all headers", 1, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.button);
    // The flags are reset each round so that one case's request can't satisfy the next case.
    g->updateRequested = 0;
    g->reloadRequested = 0;
    w.Groups().List()->selectRow(g->index.load());
    // ReloadOrScan blocks in the modal dialog, so a timer polls every 10 ms, finds the dialog and
    // clicks the button. It stops and deletes itself only once the dialog is up.
    auto* timer = new QTimer;
    const QString caption = QString::fromLatin1(c.button);
    QObject::connect(timer, &QTimer::timeout, [timer, caption] {
      auto* d = qobject_cast<TReloadHeadersDialog*>(QApplication::activeModalWidget());
      if (d == nullptr) return;
      timer->stop();
      timer->deleteLater();
      EXPECT_EQ(d->windowTitle(), QStringLiteral("Reload Headers"));
      for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == caption) b->click();
    });
    timer->start(10);
    w.Groups().ReloadOrScan();
    // By the time ReloadOrScan returns, the chosen button has written its flags to the group.
    EXPECT_EQ(g->updateRequested.load(), c.update);
    EXPECT_EQ(g->reloadRequested.load(), c.reload);
  }
}

}  // namespace
}  // namespace quillet::test
