// The message reader reached from the chooser's "Read" button against the
// project's test news server (a failed fetch, Retry, the panes, saving,
// closing while the article is on its way) and the text file viewer.
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTextBlock>

#include "app/header_models.h"
#include "app/reader_windows.h"
#include "app/text.h"
#include "common/configuration.h"
#include "gui/gui_fixture.h"
#include "store/news_group.h"
#include "support/temp_dir.h"
#include "support/test_news_server.h"

namespace quillet::test {
namespace {

using app::TReaderWindow;
using app::ToBytes;

// 3000 characters: 1023 a's, 1023 b's and 954 c's, so splitting at 1023 characters leaves exactly
// the three runs as separate lines.
const std::string kLongLine = std::string(1023, 'a') + std::string(1023, 'b') + std::string(954, 'c');

class ReaderWindowTest : public TGuiSandbox {
 protected:
  // A group holding one text file posted in two parts.
  void Serve(TTestNewsServer& server) {
    server.AddGroup(kGroup);
    // The first part's body holds the long line and a line starting with a dot, which the server
    // dot-stuffs on the wire.
    server.AddArticle(kGroup, TTestNewsServer::MakeArticleText(
                                  kGroup, "Reading notes - notes.txt (1/2)", "Poster <poster@example.org>",
                                  "<part1@example.org>", "First line\r\n" + kLongLine + "\r\n.dotted\r\nLast line\r\n"));
    server.AddArticle(kGroup, TTestNewsServer::MakeArticleText(kGroup, "Reading notes - notes.txt (2/2)",
                                                               "Poster <poster@example.org>", "<part2@example.org>",
                                                               "SECOND PART\r\n"));
  }
  // Points the configuration at the test server's port without sending credentials on connect,
  // then connects, selects the group and leaves its only row selected.
  void StartOn(const TTestNewsServer& server) {
    Start();
    Core().config->hostname = "127.0.0.1:" + std::to_string(server.Port());
    Core().config->sendAuthOnConnect = 0;
    Core().config->Publish();
    Core().groups->AddGroup(kGroup);
    app::TMainWindow& w = Window();
    w.Strip().ConnectButton()->click();
    QComboBox* box = w.Chooser().GroupBox();
    ASSERT_TRUE(WaitUntil([&] { return box->findText(QString::fromStdString(kGroup)) >= 0; }));
    box->setCurrentIndex(box->findText(QString::fromStdString(kGroup)));
    // Refresh is clicked on every turn, for up to 20 seconds, until the two parts show up together
    // as one row.
    ASSERT_TRUE(WaitUntil(
        [&] {
          if (w.Chooser().Model()->rowCount() == 1) return true;
          w.Chooser().RefreshButton()->click();
          return false;
        },
        20000));
    EXPECT_FALSE(w.Chooser().ReadButton()->isEnabled());  // nothing selected yet
    w.Chooser().List()->selectRow(0);
    ASSERT_TRUE(w.Chooser().ReadButton()->isEnabled());
  }
  // Clicks Read and returns the first top-level TReaderWindow it finds, or null if there is none.
  TReaderWindow* OpenReader() {
    Window().Chooser().ReadButton()->click();
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* r = qobject_cast<TReaderWindow*>(top)) return r;
    return nullptr;
  }

  const std::string kGroup = "alt.test.reader";
};

// The first ARTICLE command gets a 430 reply once, so the first fetch fails and the retry
// succeeds.
TEST_F(ReaderWindowTest, AFailedFetchOffersRetryAndTheRetryShowsTheFirstPart) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  Serve(server);
  TFaultRule missing;
  missing.command = "ARTICLE";
  missing.times = 1;
  missing.reply = "430 No Such Article";
  server.AddFault(missing);
  StartOn(server);

  QPointer<TReaderWindow> r = OpenReader();
  ASSERT_TRUE(r);
  // The failure: the panel stays with the result; only Abort and Retry.
  ASSERT_TRUE(WaitUntil([&] { return r->RetryButton()->isEnabled(); }, 20000));
  EXPECT_TRUE(r->DownloadPanel()->isVisible());
  // The server's reply code reaches the result field.
  EXPECT_TRUE(r->ResultField()->text().contains(QStringLiteral("430"))) << ToBytes(r->ResultField()->text());
  EXPECT_TRUE(r->AbortButton()->isEnabled());
  EXPECT_FALSE(r->SaveButton()->isEnabled());
  EXPECT_TRUE(r->BodyPane()->toPlainText().isEmpty());

  r->RetryButton()->click();
  // Checked straight after the click, while the retry is still in flight.
  EXPECT_FALSE(r->CloseButton()->isEnabled());  // only Abort while fetching
  ASSERT_TRUE(WaitUntil([&] { return !r->DownloadPanel()->isVisible(); }, 20000));
  EXPECT_TRUE(r->CloseButton()->isEnabled());
  EXPECT_TRUE(r->SaveButton()->isEnabled());
  EXPECT_TRUE(r->ReplyButton()->isEnabled());
  // Only the file's first part was fetched.
  EXPECT_EQ(server.CountCommands("ARTICLE"), 2);
  const QString headers = r->HeadersPane()->toPlainText();
  EXPECT_TRUE(headers.contains(QStringLiteral("Subject: Reading notes - notes.txt (1/2)"))) << ToBytes(headers);
  EXPECT_EQ(r->Text().messageId, "<part1@example.org>");
  EXPECT_EQ(r->Text().from, "Poster <poster@example.org>");
  QStringList body = r->BodyPane()->toPlainText().split(QLatin1Char('\n'));
  while (!body.isEmpty() && body.last().isEmpty()) body.removeLast();
  // The long line arrives as three lines of at most 1023 characters; the
  // dot the server doubled is single again.
  const QStringList expected = {QStringLiteral("First line"),
                                QString(1023, QLatin1Char('a')),
                                QString(1023, QLatin1Char('b')),
                                QString(954, QLatin1Char('c')),
                                QStringLiteral(".dotted"),
                                QStringLiteral("Last line")};
  // Trailing empty strings from the split were dropped first, so a closing newline in the pane
  // does not affect the comparison.
  EXPECT_EQ(body, expected);

  // Save As writes the header pane, CR LF and the body pane.
  const QString saved = QString::fromStdString((dir_ / "export.txt").string());
  ASSERT_TRUE(r->SaveTo(saved));
  const std::string text = ReadFile(saved.toStdString());
  std::string headerPart;
  // Joins the header lines with CR LF and no trailing separator, as the start of the saved file
  // should read.
  for (const std::string& l : r->Text().headerLines) headerPart += (headerPart.empty() ? "" : "\r\n") + l;
  // 14 is the length of CR LF, "First line" and CR LF: 2 + 10 + 2.
  EXPECT_EQ(text.substr(0, headerPart.size() + 14), headerPart + "\r\nFirst line\r\n");
  EXPECT_TRUE(text.ends_with("\r\nLast line\r\n")) << text.substr(text.size() - 20);
  QString boxText;
  AnswerNextBox(QMessageBox::Ok, &boxText);
  // A folder that does not exist makes SaveTo fail and raise a box, which the answer set up just
  // above closes.
  EXPECT_FALSE(r->SaveTo(QString::fromStdString((dir_ / "no-such-folder" / "x.txt").string())));
  EXPECT_EQ(boxText, QStringLiteral("Unable to open file"));

  // The font menu switches both panes between fixed and variable pitch.
  r->VariableFontAction()->trigger();
  EXPECT_TRUE(r->VariableFontAction()->isChecked());
  EXPECT_FALSE(r->FixedFontAction()->isChecked());
  // Variable pitch means the application's default font on both panes; fixed pitch must differ
  // from it.
  EXPECT_EQ(r->BodyPane()->font(), QApplication::font());
  EXPECT_EQ(r->HeadersPane()->font(), QApplication::font());
  r->FixedFontAction()->trigger();
  EXPECT_NE(r->BodyPane()->font(), QApplication::font());

  r->CloseButton()->click();
  EXPECT_TRUE(WaitUntil([&] { return r.isNull(); }));
}

// The server holds every ARTICLE reply until released, so the window is first closed and then
// aborted while a fetch is in flight.
TEST_F(ReaderWindowTest, ClosedOrAbortedWhileFetchingTheWindowGoesWhenTheFetchIsOver) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  Serve(server);
  TFaultRule hold;
  hold.command = "ARTICLE";
  hold.action = EFaultAction::Hold;
  server.AddFault(hold);
  StartOn(server);

  for (const bool abort : {false, true}) {
    QPointer<TReaderWindow> r = OpenReader();
    ASSERT_TRUE(r);
    // One held request shows the fetch is in flight before the window is closed or aborted.
    ASSERT_TRUE(WaitUntil([&] { return server.Held() == 1; }, 20000)) << abort;
    EXPECT_TRUE(r->Fetching());
    EXPECT_FALSE(r->CloseButton()->isEnabled());
    if (abort)
      r->AbortButton()->click();
    else
      r->close();
    Pump(200);
    // Hidden, but still there for the worker's lines and its notice.
    ASSERT_FALSE(r.isNull()) << abort;
    EXPECT_FALSE(r->isVisible());
    server.ReleaseHeld();
    // Releasing the reply lets the fetch end, after which the window must delete itself within 20
    // seconds.
    EXPECT_TRUE(WaitUntil([&] { return r.isNull(); }, 20000)) << abort;
  }
}

// One viewer case: the file name stem, the file content and the lines the viewer pane is expected
// to show.
struct TViewerCase {
  const char* name;
  std::string content;
  QStringList lines;
};

TEST(TextFileViewer, ShowsLinesOfAtMost1023CharactersOrSaysTheFileCannotBeOpened) {
  const std::filesystem::path dir = MakeCliSandbox("viewer");
  // The cases cover CR LF endings, a last line without a newline, the 1023-character split and
  // empty lines inside the text; a final newline adds no empty line.
  const TViewerCase cases[] = {
      {"crlf", "Group: x\r\nRelease\r\n", {QStringLiteral("Group: x"), QStringLiteral("Release")}},
      {"no final newline", "one\ntwo", {QStringLiteral("one"), QStringLiteral("two")}},
      {"long line",
       kLongLine + "\nend\n",
       {QString(1023, QLatin1Char('a')), QString(1023, QLatin1Char('b')), QString(954, QLatin1Char('c')),
        QStringLiteral("end")}},
      {"empty lines kept", "a\n\nb\n", {QStringLiteral("a"), QString(), QStringLiteral("b")}},
  };
  for (const TViewerCase& c : cases) {
    const std::filesystem::path file = dir / (std::string(c.name) + ".nfo");
    WriteFile(file.string(), c.content);
    // The viewer is a top-level window with no parent. Closing it must delete it, which the
    // QPointer shows.
    QPointer<app::TTextFileViewer> v = app::ShowTextFile(QString::fromStdString(file.string()), nullptr);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(v->Pane()->toPlainText().split(QLatin1Char('\n')), c.lines) << c.name;
    EXPECT_EQ(v->Pane()->font().family(), app::TTextFileViewer::FontFamily());
    v->close();
    EXPECT_TRUE(WaitUntil([&] { return v.isNull(); }));
  }
  QString boxText;
  AnswerNextBox(QMessageBox::Ok, &boxText);
  // A missing file gives a null viewer and a box with this text. The loop below checks that no
  // viewer window was left behind.
  EXPECT_EQ(app::ShowTextFile(QString::fromStdString((dir / "missing.nfo").string()), nullptr), nullptr);
  EXPECT_EQ(boxText, QStringLiteral("failed to open file"));
  for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<app::TTextFileViewer*>(top), nullptr);
  RemoveTree(dir);
}

}  // namespace
}  // namespace quillet::test
