// "Import NZB File" against the project's test news server: validation with
// its progress and the missing parts, downloading the complete files,
// importing as a group the chooser lists, closing while checks run, and the
// ways the dialog is opened (a bad file, a file dropped on the window).
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QUrl>
#include <fstream>

#include "app/header_models.h"
#include "app/nzb_import_dialog.h"
#include "common/configuration.h"
#include "controllers/message_val.h"
#include "gui/gui_fixture.h"
#include "queue/header_queue.h"
#include "queue/queue_actions.h"
#include "store/news_group.h"
#include "support/fixture_posts.h"
#include "support/temp_dir.h"
#include "support/test_news_server.h"

namespace quillet::test {
namespace {

using app::TMainWindow;
using app::TNzbImportDialog;

// Fixture for the NZB dialog tests. Serve starts the test server, posts the fixture files and
// writes the NZB, and runs before Start. UseServer reads the server's port and sets values through
// Core(), so it needs both Serve and Start first. Open loads the NZB that Serve wrote.
class NzbDialogTest : public TGuiSandbox {
 protected:
  // The one group the fixture posts go to and the NZB lists.
  static constexpr const char* kGroup = "alt.binaries.gui.nzb";

  // Three files of three parts on the server; in the NZB the second part of
  // the second file names an article the server does not hold.
  void Serve() {
    ASSERT_TRUE(server_.Start());
    server_.AddGroup(kGroup);
    TFixturePostOptions options;
    options.group = kGroup;
    options.files = 3;
    options.minParts = 3;
    options.maxParts = 3;
    options.partSize = 1500;
    options.seed = 11;
    files_ = BuildFixturePosts(options);
    PostToServer(server_, kGroup, files_);
    // Only the copy written into the NZB is altered; files_ keeps the real message IDs and the
    // data the downloads are compared against.
    auto listed = files_;
    gone_ = listed[1].parts[1].messageId;
    // The listed ID keeps everything after the opening "<" behind a new "<gone." prefix, so
    // "<abc@x>" becomes "<gone.abc@x>", which the server does not hold; gone_ keeps the real ID.
    listed[1].parts[1].messageId = "<gone." + gone_.substr(1);
    nzbPath_ = (dir_ / "fixture.nzb").string();
    std::ofstream(nzbPath_, std::ios::binary) << BuildFixtureNzb({kGroup}, listed);
  }
  void UseServer() {
    // The port is the one the server took when Serve started it; Publish makes the new host and
    // download folder take effect.
    Core().config->hostname = "127.0.0.1:" + std::to_string(server_.Port());
    Core().config->sendAuthOnConnect = 0;
    Core().config->downloadDir = (dir_ / "downloads").string();
    Core().config->Publish();
  }
  // Returns null when the main window holds no dialog after the load, so callers ASSERT_NE before
  // using the result.
  TNzbImportDialog* Open() {
    EXPECT_TRUE(Window().OpenNzbImport(QString::fromStdString(nzbPath_)));
    TNzbImportDialog* d = Window().NzbImport();
    EXPECT_NE(d, nullptr);
    if (d != nullptr) {
      EXPECT_TRUE(d->isVisible());
    }
    return d;
  }
  // Reads the text of one column from every row of the dialog's table, top to bottom; every cell
  // in that column must have an item.
  static QStringList Column(const TNzbImportDialog* d, int column) {
    QStringList out;
    for (int r = 0; r < d->List()->rowCount(); ++r) out << d->List()->item(r, column)->text();
    return out;
  }
  // The main window drops its dialog once Download, Import or a close has ended it.
  void WaitClosed() {
    ASSERT_TRUE(WaitUntil([&] { return Window().NzbImport() == nullptr; }));
  }

  TTestNewsServer server_;
  std::vector<TFixtureFile> files_;
  std::string gone_;
  std::string nzbPath_;
};

TEST_F(NzbDialogTest, ValidateShowsTheMissingPartThenTheCompleteFilesDownload) {
  Serve();
  Start();
  UseServer();
  TNzbImportDialog* d = Open();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), QStringLiteral("Import NZB File"));
  ASSERT_EQ(d->List()->rowCount(), 3);
  // Rows are numbered from 0 in the order the NZB lists its files.
  EXPECT_EQ(Column(d, TNzbImportDialog::kColFile), QStringList({"0", "1", "2"}));
  for (int r = 0; r < 3; ++r) EXPECT_TRUE(d->Checked(r));

  // Nothing ticked: nothing is sent and Validate stays usable.
  for (int r = 0; r < 3; ++r) d->SetChecked(r, false);
  d->ValidateButton()->click();
  EXPECT_TRUE(d->ValidateButton()->isEnabled());
  // With every row unticked, no STAT check reaches the server.
  EXPECT_EQ(server_.CountCommands("STAT"), 0);
  for (int r = 0; r < 3; ++r) d->SetChecked(r, true);

  d->ValidateButton()->click();
  EXPECT_FALSE(d->ValidateButton()->isEnabled());
  EXPECT_TRUE(d->Progress()->isVisibleTo(d));
  // The bar counts one step per ticked file: three here.
  EXPECT_EQ(d->Progress()->maximum(), 3);
  // Pending counts the checks sent and not yet answered; it reaches 0 when the last answer is in.
  ASSERT_TRUE(WaitUntil([&] { return d->Pending() == 0; }, 30000)) << d->Pending();
  EXPECT_TRUE(d->ValidateButton()->isEnabled());
  EXPECT_FALSE(d->Progress()->isVisibleTo(d));
  const QStringList results = Column(d, TNzbImportDialog::kColResult);
  EXPECT_EQ(results[0], QStringLiteral("Success"));
  EXPECT_TRUE(results[1].startsWith(QStringLiteral("Error ("))) << results[1].toStdString();
  EXPECT_EQ(results[2], QStringLiteral("Success"));
  // The missing part is reported counted from 1: parts[1] of file 1, altered in Serve, shows as
  // "2".
  EXPECT_EQ(Column(d, TNzbImportDialog::kColMissing), QStringList({"", "2", ""}));

  // Download the complete files.
  d->SetChecked(1, false);
  d->DownloadButton()->click();
  WaitClosed();
  ASSERT_EQ(Core().queue->Count(), 2);
  ASSERT_TRUE(WaitUntil([&] { return Window().Strip().ConnectButton()->isEnabled(); }));
  Window().Strip().ConnectButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return Core().history->Count() == 2; }, 30000))
      << server_.CountCommands("ARTICLE") << " ARTICLE commands";
  for (int r = 0; r < 2; ++r) {
    TQueueEntryRef e = Core().history->GetRefAt(r);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status.load(), 2);
    const std::string path = ReceivedFilePath(*Core().history, *e);
    // History rows follow queue order, so row 0 holds file 0 and row 1 holds file 2.
    const TFixtureFile& f = files_[r == 0 ? 0 : 2];
    EXPECT_TRUE(ReadFile(path) == f.data) << path;
  }
  Window().Strip().DisconnectButton()->click();
}

TEST_F(NzbDialogTest, ImportAsGroupListsTheFilesInTheChooser) {
  Serve();
  Start();
  TMainWindow& w = Window();
  // "NZB: <file name>" made a group name (no white space, lower case).
  const QString group = QStringLiteral("nzb:fixture.nzb");
  // Each step imports again into the same group name; rows is how many files the chooser lists
  // afterwards.
  struct TStep {
    const char* what;
    std::vector<bool> ticked;
    int rows;
  } steps[] = {
      {"every file", {true, true, true}, 3},
      {"first row unticked: the group keeps its headers, none doubled", {false, true, false}, 3},
      {"first row ticked: the group is replaced", {true, false, false}, 1},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.what);
    TNzbImportDialog* d = Open();
    ASSERT_NE(d, nullptr);
    for (int r = 0; r < 3; ++r) d->SetChecked(r, s.ticked[static_cast<size_t>(r)]);
    d->ImportButton()->click();
    WaitClosed();
    // Importing ends the dialog and switches the main window to the chooser page, showing the new
    // group.
    EXPECT_EQ(w.Pages()->currentIndex(), static_cast<int>(TMainWindow::kPageChooser));
    EXPECT_EQ(w.Chooser().GroupBox()->currentText(), group);
    ASSERT_TRUE(WaitUntil([&] { return w.Chooser().Model()->rowCount() == s.rows; }))
        << w.Chooser().Model()->rowCount();
  }
  EXPECT_TRUE(
      w.Chooser().Model()->index(0, 2).data().toString().contains(QString::fromStdString(files_[0].name)));
  // A row of the group is picked like any other.
  w.Chooser().List()->selectRow(0);
  // Pick returns how many entries it queued: one for the one selected row.
  EXPECT_EQ(w.Chooser().Pick(false), 1);
  EXPECT_EQ(Core().queue->Count(), 1);
}

TEST_F(NzbDialogTest, ValidationAnswersWhileADownloadRuns) {
  Serve();
  // The first article answers late: its file is still being fetched while
  // the check runs on the other connections.
  TFaultRule slow;
  // Only the first ARTICLE command stalls, once, for 8 seconds. This keeps the download of file 0
  // running while the second dialog's checks go over the other connections.
  slow.command = "ARTICLE";
  slow.action = EFaultAction::Stall;
  slow.occurrence = 1;
  slow.times = 1;
  slow.delay = std::chrono::milliseconds(8000);
  server_.AddFault(slow);
  Start();
  UseServer();
  TNzbImportDialog* d = Open();
  ASSERT_NE(d, nullptr);
  // Only file 0 is queued for download.
  d->SetChecked(1, false);
  d->SetChecked(2, false);
  d->DownloadButton()->click();
  WaitClosed();
  ASSERT_TRUE(WaitUntil([&] { return Window().Strip().ConnectButton()->isEnabled(); }));
  Window().Strip().ConnectButton()->click();
  // Waiting for an ARTICLE command makes sure the stall has begun before validation starts.
  ASSERT_TRUE(WaitUntil([&] { return server_.CountCommands("ARTICLE") > 0; }, 20000));
  d = Open();
  ASSERT_NE(d, nullptr);
  // The second dialog checks files 1 and 2 only; row 0 stays without a result.
  d->SetChecked(0, false);
  d->ValidateButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return d->Pending() == 0; }, 20000));
  EXPECT_EQ(Core().history->Count(), 0);                             // the download is still under way
  EXPECT_EQ(Column(d, TNzbImportDialog::kColResult)[0], QString());  // not ticked, not checked
  EXPECT_TRUE(Column(d, TNzbImportDialog::kColResult)[1].startsWith(QStringLiteral("Error (")));
  EXPECT_EQ(Column(d, TNzbImportDialog::kColResult)[2], QStringLiteral("Success"));
  d->reject();
  Window().Strip().DisconnectButton()->click();
}

TEST_F(NzbDialogTest, ClosingWhileChecksRunCancelsThemAndNothingReachesTheClosedDialog) {
  Serve();
  TFaultRule hold;
  hold.command = "STAT";
  // Hold leaves every STAT unanswered until ReleaseHeld, so all three checks stay pending.
  hold.action = EFaultAction::Hold;
  server_.AddFault(hold);
  Start();
  UseServer();
  TNzbImportDialog* d = Open();
  ASSERT_NE(d, nullptr);
  d->ValidateButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return server_.CountCommands("STAT") > 0; }, 20000));
  EXPECT_EQ(d->Pending(), 3);
  // Stop marks the checks cancelled; the dialog closes before any answer.
  d->close();
  WaitClosed();
  // The held answers are released only after the dialog is gone. Waiting for the validator to
  // empty its queue and then pumping events gives any late delivery to the closed dialog time to
  // happen.
  server_.ReleaseHeld();
  ASSERT_TRUE(WaitUntil([&] { return Core().validator->Waiting() == 0; }, 20000));
  Pump(300);
  // The validator goes on with other work: a new dialog validates.
  server_.ClearFaults();
  d = Open();
  ASSERT_NE(d, nullptr);
  d->ValidateButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return d->Pending() == 0; }, 30000));
  EXPECT_EQ(Column(d, TNzbImportDialog::kColResult)[0], QStringLiteral("Success"));
  d->reject();
}

TEST_F(NzbDialogTest, BadFileIsRefusedAndADroppedNzbOpensTheDialog) {
  Serve();
  Start();
  TMainWindow& w = Window();
  const std::string bad = (dir_ / "bad.nzb").string();
  // The NZB is cut off with its tags left open, so loading fails and no dialog is kept.
  std::ofstream(bad) << "<nzb><file subject=\"x\"><segments>";
  QString text;
  // Presses Ok on the next message box and stores its text in text.
  AnswerNextBox(QMessageBox::Ok, &text);
  EXPECT_FALSE(w.OpenNzbImport(QString::fromStdString(bad)));
  EXPECT_TRUE(text.startsWith(QStringLiteral("Failed to load NZB file"))) << text.toStdString();
  EXPECT_EQ(w.NzbImport(), nullptr);

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(nzbPath_))});
  // The main window accepts dragging in a local file URL.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &enter);
  EXPECT_TRUE(enter.isAccepted());
  // Dropping the NZB opens the import dialog on that file, listing its three files.
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &drop);
  ASSERT_NE(w.NzbImport(), nullptr);
  EXPECT_EQ(w.NzbImport()->List()->rowCount(), 3);
  w.NzbImport()->reject();
}

}  // namespace
}  // namespace quillet::test
