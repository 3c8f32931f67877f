// The "Post Message" window: posting with attachments to INN 2 and reading
// the article back in the message reader to reply to it; refusals of bad
// input; a post aborted or left running when the window closes (test
// server); and the aids that fill the text (signature, request wizard,
// import and save, fonts, remembered choices).
#include "app/composer_window.h"

#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <regex>

#include "app/composer_dialogs.h"
#include "app/header_models.h"
#include "app/log_view.h"
#include "app/reader_windows.h"
#include "app/text.h"
#include "common/configuration.h"
#include "engine/log_router.h"
#include "engine/task_master.h"
#include "gui/gui_fixture.h"
#include "store/news_group.h"
#include "support/encoders.h"
#include "support/inn_env.h"
#include "support/nntp_client.h"
#include "support/temp_dir.h"
#include "support/test_news_server.h"

namespace quillet::test {
namespace {

using app::FromBytes;
using app::TComposerWindow;
using app::ToBytes;

// A text no earlier run has used (subjects stay apart in the long-lived INN).
std::string Unique(const std::string& prefix) {
  // The process id keeps concurrent runs apart and the steady-clock tick count keeps two calls in
  // one run apart. For example, prefix "composer uu " becomes "composer uu <pid>-<ticks>".
  return prefix + std::to_string(getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The string is read as UTF-8, so non-ASCII test text comes through as the same characters.
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The body lines of an article text (CR LF lines, dots unstuffed).
std::vector<std::string> BodyLines(const std::string& article) {
  // The body starts after the first empty line, meaning the first CR LF CR LF. Without that
  // separator there is no body and the result is empty.
  std::vector<std::string> lines;
  size_t pos = article.find("\r\n\r\n");
  if (pos == std::string::npos) return lines;
  // Skips the four separator bytes so the first body line does not start with CR LF.
  pos += 4;
  while (pos < article.size()) {
    size_t end = article.find("\r\n", pos);
    // A last line with no CR LF of its own runs to the end of the text rather than being dropped.
    if (end == std::string::npos) end = article.size();
    lines.push_back(article.substr(pos, end - pos));
    // A trailing CR LF adds no empty line: pos lands on article.size() and the loop ends. So "H:
    // v\r\n\r\nab\r\ncd\r\n" gives {"ab", "cd"}.
    pos = end + 2;
  }
  return lines;
}

// Whether lines holds block as consecutive lines.
bool HoldsBlock(const std::vector<std::string>& lines, const std::vector<std::string>& block) {
  // True when block appears as a run of consecutive entries in lines, in the same order. An empty
  // block counts as found.
  return std::search(lines.begin(), lines.end(), block.begin(), block.end()) != lines.end();
}

// Returns the value of the first header line named name. An absent header and an empty one both
// give "".
std::string HeaderValue(const std::string& article, const std::string& name) {
  // The leading CR LF makes the match start at a line start, so "Subject" does not match inside
  // "X-Subject". The trailing ": " keeps "Subject" from matching "Subject-Foo".
  const std::string key = "\r\n" + name + ": ";
  // Prefixing CR LF lets the very first header line match like the others.
  const size_t at = ("\r\n" + article).find(key);
  if (at == std::string::npos) return {};
  // at is an index into the prefixed text, so subtracting the two prefix bytes maps it back into
  // article. For "Subject: hi\r\n…", at is 0 and the key is 11 bytes, so start is 9 and the value
  // is "hi".
  const size_t start = at + key.size() - 2;
  return article.substr(start, article.find("\r\n", start) - start);
}

// Returns the first visible composer among the top-level windows, or nullptr if none is found.
// With a parent, only a composer owned by that widget counts; a reply composer belongs to its
// reader window.
TComposerWindow* FindComposer(QWidget* parent = nullptr) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* c = qobject_cast<TComposerWindow*>(top);
    if (c != nullptr && c->isVisible() && (parent == nullptr || c->parentWidget() == parent)) return c;
  }
  return nullptr;
}

// Adds file helpers and modal-box answering on top of the GUI sandbox. The sandbox provides Start,
// Core, Window, dir_, WaitUntil, AnswerNextBox and OnNextModal.
class ComposerWindowTest : public TGuiSandbox {
 protected:
  // Writes data into the test's own folder dir_ and returns the full path, ready to pass to
  // AddAttachments or ImportTextFrom.
  std::string WriteTestFile(const std::string& name, const std::string& data) {
    const std::filesystem::path p = dir_ / name;
    WriteFile(p.string(), data);
    return p.string();
  }
  // Waits for the "Post Successful!" box, keeps its response and presses
  // "Close the post window" (close) or "Leave the post window open". A
  // failure box instead is closed and its text kept in *response. The
  // boxes run their own event loops, so a timer answers them.
  bool AnswerSuccess(bool close, std::string* response, int ms = 30000) {
    // Held in shared pointers so the timer's lambda and this function share the outcome and text
    // by value capture.
    auto outcome = std::make_shared<int>(0);  // 1 success, -1 failure box
    auto text = std::make_shared<std::string>();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [outcome, text, close] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<app::TPostSuccessDialog*>(modal)) {
        *text = ToBytes(box->ResponseField()->text());
        *outcome = 1;
        (close ? box->CloseWindowButton() : box->KeepOpenButton())->click();
      } else if (auto* failure = qobject_cast<QMessageBox*>(modal)) {
        *text = ToBytes(failure->text());
        *outcome = -1;
        // Rejecting the failure box ends its event loop. The wait below can then see the -1
        // outcome.
        failure->reject();
      }
    });
    // Polls every 10 ms for whichever box is modal. If neither box shows within ms, the outcome
    // stays 0, *response comes back empty and the result is false.
    timer.start(10);
    WaitUntil([&] { return *outcome != 0; }, ms);
    timer.stop();
    *response = *text;
    return *outcome == 1;
  }
  TComposerWindow* NewComposer() {
    // Parented to the main window and shown, as a Post Message command would open it.
    auto* c = new TComposerWindow(program_->Env(), &Window());
    c->show();
    return c;
  }
};

// ---- Against INN 2 -----------------------------------------------------------------------

TEST_F(ComposerWindowTest, PostsAttachmentsToInnAndTheReaderRepliesWithQuoteAndReferences) {
  // The test needs a reachable INN 2 server and is skipped without one.
  QUILLET_REQUIRE_INN_OR_SKIP();
  // A group of its own: the posts of other tests do not mix into its list.
  const std::string group = "quillet.test.b";
  Start();
  // The host setting carries the port after a colon, the reader port of the INN instance.
  Core().config->hostname = inn.host + ":" + std::to_string(inn.readerPort);
  Core().config->sendAuthOnConnect = 0;
  Core().config->Publish();
  Core().groups->AddGroup(group);

  // Tools > Post Message opens the composer with the group chosen.
  QAction* menuItem = nullptr;
  // Finds the menu action by its visible text; if several match, the last one wins.
  for (QAction* a : Window().menuBar()->findChildren<QAction*>())
    if (a->text() == QStringLiteral("Post Message")) menuItem = a;
  ASSERT_NE(menuItem, nullptr);
  ASSERT_TRUE(menuItem->isEnabled());
  menuItem->trigger();
  QPointer<TComposerWindow> c = FindComposer();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GroupBox()->currentText(), Q(group));
  // No encoding has been chosen yet in this sandbox, so UU is expected.
  EXPECT_EQ(c->Encoding(), TPostEncoding::kUu) << "UU unless chosen";

  // 3000 bytes, which the size column shows as "3000" below.
  const std::string data = ref::RandomBytes(3000, 7);
  const std::string file = WriteTestFile("notes.bin", data);
  const std::string subjectUu = Unique("composer uu ");
  const std::string subjectYenc = Unique("composer yenc ");
  c->FromBox()->setEditText(QStringLiteral("Tester <tester@quillet.test>"));
  c->SubjectBox()->setEditText(Q(subjectUu));
  // The line starting with a dot checks the round trip of dot handling: the read-back body must
  // show it unchanged.
  c->Body()->setPlainText(QStringLiteral("Hello from the composer\n.a line starting with a dot\nLast line"));
  ASSERT_EQ(c->AddAttachments({Q(file)}), 1);
  EXPECT_EQ(c->AttachmentList()->item(0, 1)->text(), QStringLiteral("3000"));
  // Adding a file remembers its folder for the next attach dialog.
  EXPECT_EQ(Core().config->lastAttachDir, dir_.string());

  // UU first; the window stays open for a second post in yEnc.
  ASSERT_TRUE(c->Post());
  // While a post runs, only Abort is usable; starting another post, cancelling or running the
  // request wizard is blocked.
  EXPECT_FALSE(c->PostButton()->isEnabled());
  EXPECT_FALSE(c->CancelButton()->isEnabled());
  EXPECT_FALSE(c->RequestButton()->isEnabled());
  EXPECT_TRUE(c->AbortButton()->isEnabled());
  std::string responseUu, responseYenc;
  // false presses "Leave the post window open", so the same window can post again in yEnc.
  ASSERT_TRUE(AnswerSuccess(false, &responseUu)) << responseUu;
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->PostButton()->isEnabled());
  EXPECT_EQ(c->Progress()->value(), 100);
  EXPECT_GT(c->StatusView()->List()->Count(), 0u) << "the worker's lines are shown";
  // Switching to yEnc is stored in the settings at once, without waiting for a post or a close.
  c->EncodingBox()->setCurrentIndex(c->EncodingBox()->findText(QStringLiteral("yEnc")));
  EXPECT_EQ(Core().config->postEncoding, "yenc") << "remembered";
  c->SubjectBox()->setEditText(Q(subjectYenc));
  ASSERT_TRUE(c->Post());
  ASSERT_TRUE(AnswerSuccess(true, &responseYenc)) << responseYenc;
  // QPointer turns null once the window is deleted, which shows the close choice destroyed it.
  EXPECT_TRUE(WaitUntil([&] { return c.isNull(); })) << "closed by the choice";

  std::smatch m;
  // The greedy .* makes the group capture the last <…> in a "240" reply, taken here as the new
  // article's message id.
  ASSERT_TRUE(std::regex_search(responseUu, m, std::regex("^240 .*(<[^>]+>)"))) << responseUu;
  const std::string idUu = m[1].str();
  ASSERT_TRUE(std::regex_search(responseYenc, m, std::regex("^240 .*(<[^>]+>)"))) << responseYenc;
  const std::string idYenc = m[1].str();
  // A separate NNTP connection reads the articles back, independent of the program under test.
  TNntpClient client;
  ASSERT_TRUE(client.Connect(inn.host, inn.readerPort)) << client.LastError();
  std::string uu, yenc;
  ASSERT_TRUE(client.Article(idUu, &uu).Ok()) << idUu;
  ASSERT_TRUE(client.Article(idYenc, &yenc).Ok()) << idYenc;
  EXPECT_EQ(HeaderValue(uu, "Subject"), subjectUu);
  EXPECT_EQ(HeaderValue(uu, "From"), "Tester <tester@quillet.test>");
  EXPECT_EQ(HeaderValue(uu, "Newsgroups"), group);
  // No References header on a fresh post; HeaderValue gives "" both for absent and for empty.
  EXPECT_TRUE(HeaderValue(uu, "References").empty());
  const std::vector<std::string> uuLines = BodyLines(uu);
  ASSERT_GE(uuLines.size(), 3u);
  EXPECT_EQ(uuLines[0], "Hello from the composer");
  EXPECT_EQ(uuLines[1], ".a line starting with a dot");
  // The UU block must appear whole and in order, with mode 666 and the file name on its begin
  // line.
  EXPECT_TRUE(HoldsBlock(uuLines, ref::UuEncode("notes.bin", data, "666"))) << uu;
  EXPECT_TRUE(HoldsBlock(BodyLines(yenc), ref::YencSinglePart("notes.bin", data))) << yenc;
  EXPECT_NE(uu.find("Posted using Quillet Newsgroup Downloader: "), std::string::npos);

  // The reader fetches the UU article from the chooser; Reply fills a
  // composer modal to it.
  app::TMainWindow& w = Window();
  // Connecting starts header downloads, which fill the chooser's group list.
  w.Strip().ConnectButton()->click();
  QComboBox* box = w.Chooser().GroupBox();
  ASSERT_TRUE(WaitUntil([&] { return box->findText(Q(group)) >= 0; }));
  box->setCurrentIndex(box->findText(Q(group)));
  int row = -1;
  // One header update after Connect must bring both posts: the workers that
  // posted them had selected the group before, when it ended lower. Refresh
  // once a second at most: the list is built in the background and each
  // Refresh drops the build in hand, so pressing it on every look would
  // never let one finish on a busy machine.
  QElapsedTimer sinceRefresh;
  sinceRefresh.start();
  ASSERT_TRUE(WaitUntil(
      [&] {
        QAbstractItemModel* model = w.Chooser().Model();
        // Stops scanning rows at the first row whose cell in any column contains the UU subject.
        for (int r = 0; r < model->rowCount() && row < 0; ++r)
          for (int col = 0; col < model->columnCount(); ++col)
            if (model->index(r, col).data().toString().contains(Q(subjectUu))) row = r;
        if (row >= 0) return true;
        if (sinceRefresh.elapsed() >= 1000) {
          w.Chooser().RefreshButton()->click();
          sinceRefresh.restart();
        }
        return false;
      },
      30000))
      << "rows " << w.Chooser().Model()->rowCount() << ", group "
      << (Core().groups->FindByName(group) ? Core().groups->FindByName(group)->StatusText() : "gone") << ", errors "
      << Core().logs->CopyErrors();
  w.Chooser().List()->selectRow(row);
  // Read opens a reader window for the selected row, which fetches the article in the background.
  QPointer<app::TReaderWindow> reader = w.Chooser().Read();
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->ReplyButton()->isEnabled()) << "nothing to reply to while fetching";
  ASSERT_TRUE(WaitUntil([&] { return !reader->Fetching(); }, 30000));
  // On failure the reader's result field explains why Reply stayed disabled.
  ASSERT_TRUE(reader->ReplyButton()->isEnabled()) << ToBytes(reader->ResultField()->text());
  EXPECT_EQ(reader->Text().messageId, idUu);
  reader->ReplyButton()->click();
  // The reply composer is owned by the reader, which is how it is told apart from any other
  // composer.
  QPointer<TComposerWindow> reply = FindComposer(reader);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->isModal());
  EXPECT_EQ(reply->SubjectBox()->currentText(), Q("Re: " + subjectUu));
  EXPECT_EQ(reply->GroupBox()->currentText(), Q(group));
  EXPECT_EQ(reply->References(), idUu);
  EXPECT_EQ(reply->FromBox()->currentText(), QStringLiteral("Tester <tester@quillet.test>"))
      << "the author box remembers the last author";
  // The quoted body opens with two empty lines for the answer, then each original line prefixed
  // with "> ", the dot line included.
  const QStringList quoted = reply->Body()->toPlainText().split(QLatin1Char('\n'));
  ASSERT_GE(quoted.size(), 5);
  EXPECT_EQ(quoted[0], QString());
  EXPECT_EQ(quoted[1], QString());
  EXPECT_EQ(quoted[2], QStringLiteral("> Hello from the composer"));
  EXPECT_EQ(quoted[3], QStringLiteral("> .a line starting with a dot"));
  EXPECT_TRUE(quoted.contains(QStringLiteral("> begin 666 notes.bin")));
  // Prepending one line gives "My answer", "", "", "> Hello…", the run checked in the posted
  // answer below.
  reply->Body()->setPlainText(QStringLiteral("My answer\n") + reply->Body()->toPlainText());
  ASSERT_TRUE(reply->Post());
  std::string responseReply;
  // true closes the reply window, which frees the reader to be closed at the end.
  ASSERT_TRUE(AnswerSuccess(true, &responseReply)) << responseReply;
  EXPECT_TRUE(WaitUntil([&] { return reply.isNull(); }));
  ASSERT_TRUE(std::regex_search(responseReply, m, std::regex("^240 .*(<[^>]+>)"))) << responseReply;
  std::string answer;
  ASSERT_TRUE(client.Article(m[1].str(), &answer).Ok());
  EXPECT_EQ(HeaderValue(answer, "Subject"), "Re: " + subjectUu);
  EXPECT_EQ(HeaderValue(answer, "References"), idUu);
  const std::vector<std::string> answerLines = BodyLines(answer);
  EXPECT_TRUE(HoldsBlock(answerLines, {"My answer", "", "", "> Hello from the composer"})) << answer;
  // Closed by hand because the reader is not modal and would outlive the test body otherwise.
  reader->close();
}

// ---- Bad input ---------------------------------------------------------------------------

TEST_F(ComposerWindowTest, BadInputIsRefusedInWordsAndNothingIsPosted) {
  Start();
  Core().groups->AddGroup("alt.test.composer");
  TComposerWindow* c = NewComposer();
  const std::string file = WriteTestFile("a.bin", "data");
  // Each case sets group and subject, optionally adds a file that then disappears, and names the
  // box text expected on Post.
  struct TCase {
    const char* name;
    QString group, subject;
    bool attachGone;  // the attachment was deleted after it was added
    std::string message;
  };
  // The attachment case is last, so the earlier cases post with no attachment and fail only on
  // group or subject.
  const TCase cases[] = {
      {"no group", QString(), QStringLiteral("s"), false, "Please choose a group"},
      {"no subject", QStringLiteral("alt.test.composer"), QStringLiteral("  "), false,
       "Please enter a subject"},
      {"attachment gone", QStringLiteral("alt.test.composer"), QStringLiteral("s"), true,
       "Failed to encode file " + file + ". Post Aborted."},
  };
  c->FromBox()->setEditText(QStringLiteral("joe@example.com"));
  for (const TCase& k : cases) {
    c->GroupBox()->setEditText(k.group);
    c->SubjectBox()->setEditText(k.subject);
    if (k.attachGone) {
      WriteFile(file, "data");
      ASSERT_EQ(c->AddAttachments({Q(file)}), 1);
      // Deleted after adding: the list accepted it while it existed, so the failure comes only
      // when Post tries to encode it.
      std::filesystem::remove(file);
    }
    QString text;
    // Arranges for the next message box to be answered with Ok and its text recorded.
    AnswerNextBox(QMessageBox::Ok, &text);
    EXPECT_FALSE(c->Post()) << k.name;
    EXPECT_EQ(ToBytes(text), k.message) << k.name;
    EXPECT_FALSE(c->Posting()) << k.name;
    EXPECT_TRUE(c->PostButton()->isEnabled()) << k.name;
  }
  // No refused case left a task waiting in the task list.
  EXPECT_EQ(Core().tasks->CountInList(task_list::waiting), 0u);

  // Adding: a folder has no size to read (Cancel skips the rest); the second
  // of two files of just over half a megabyte breaks the 1 MB limit.
  c->AttachmentList()->clearSelection();
  // Empties the list by removing row 0 until no rows remain.
  while (c->AttachmentList()->rowCount() > 0) {
    c->AttachmentList()->selectRow(0);
    c->RemoveAttachment();
  }
  QString text;
  AnswerNextBox(QMessageBox::Ok, &text);
  // With the list empty, nothing can be selected, so Remove only shows its prompt.
  c->RemoveAttachment();
  EXPECT_EQ(text, QStringLiteral("Please select an attachment first."));
  // Each file is 524289 bytes, one more than half of 1048576. Either one alone stays under that
  // sum, and the pair is two bytes over.
  const std::string half1 = WriteTestFile("half1.bin", std::string(524289, 'x'));
  const std::string half2 = WriteTestFile("half2.bin", std::string(524289, 'y'));
  AnswerNextBox(QMessageBox::Cancel, &text);
  // The folder comes first. Answering its box with Cancel stops the whole add, so half1 is not
  // added either and the count is 0.
  EXPECT_EQ(c->AddAttachments({Q(dir_.string()), Q(half1)}), 0) << "Cancel skipped the rest";
  EXPECT_EQ(text, Q("Failed to open " + dir_.string()));
  AnswerNextBox(QMessageBox::Ok, &text);
  // The first file is added; the second is refused with the size box, and the count reports only
  // one.
  EXPECT_EQ(c->AddAttachments({Q(half1), Q(half2)}), 1);
  EXPECT_EQ(text, QStringLiteral("Attachments are too large ( > 1 MB). Please use the Post-Multipart (coming "
                                 "soon...) command for posting large files"));
  ASSERT_EQ(c->AttachmentList()->rowCount(), 1);
  EXPECT_EQ(c->AttachmentList()->item(0, 0)->text(), Q(half1));
  c->close();
}

// ---- Abort and closing mid-post (test server) --------------------------------------------

TEST_F(ComposerWindowTest, AbortStopsThePostAndClosingLeavesItToFinish) {
  const std::string group = "alt.test.composer";
  // An in-process news server that can be told to hold a command instead of answering it.
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  server.AddGroup(group);
  // Holding POST keeps the post in progress until ReleaseHeld, so Abort and Close can be pressed
  // mid-post.
  TFaultRule hold;
  hold.command = "POST";
  hold.action = EFaultAction::Hold;
  server.AddFault(hold);
  Start();
  Core().config->hostname = "127.0.0.1:" + std::to_string(server.Port());
  Core().config->sendAuthOnConnect = 0;
  Core().config->Publish();
  Core().groups->AddGroup(group);
  // Connecting first, so the post worker finds a session ready.
  Window().Strip().ConnectButton()->click();

  QPointer<TComposerWindow> c = NewComposer();
  c->FromBox()->setEditText(QStringLiteral("joe@example.com"));
  c->SubjectBox()->setEditText(QStringLiteral("held"));
  c->Body()->setPlainText(QStringLiteral("text"));
  ASSERT_TRUE(c->Post());
  // Waits until the post has reached the server and is being held there.
  ASSERT_TRUE(WaitUntil([&] { return server.Held() == 1; }, 20000));
  EXPECT_TRUE(c->Posting());
  c->AbortButton()->click();
  // Abort disables itself at once, so it cannot be pressed twice.
  EXPECT_FALSE(c->AbortButton()->isEnabled());
  // Releasing lets the held command finish so the worker can notice the abort and end.
  server.ReleaseHeld();
  ASSERT_TRUE(WaitUntil([&] { return !c->Posting(); }, 20000));
  EXPECT_TRUE(c->PostButton()->isEnabled()) << "ready to post again";
  const std::vector<std::string> status = c->StatusView()->List()->Lines();
  EXPECT_NE(std::find(status.begin(), status.end(), "Post cancelled: nothing was posted"), status.end());
  EXPECT_FALSE(QApplication::activeModalWidget()) << "no failure box for a cancel";
  // Either the group has no range yet or it has no article: the aborted post left nothing stored.
  EXPECT_FALSE(server.GroupRange(group) && server.GroupRange(group)->count > 0);

  // Closed while the post is held: hidden, still there for the outcome, and
  // gone once the post has gone through.
  c->SubjectBox()->setEditText(QStringLiteral("posted after the window closed"));
  ASSERT_TRUE(c->Post());
  ASSERT_TRUE(WaitUntil([&] { return server.Held() == 1; }, 20000));
  // Closing mid-post only hides the window; it stays alive to receive the post's outcome.
  c->close();
  // Gives queued close events time to run before checking that the window still exists.
  Pump(200);
  ASSERT_FALSE(c.isNull());
  EXPECT_FALSE(c->isVisible());
  server.ReleaseHeld();
  // After the held post completes, the hidden window deletes itself, so the QPointer becomes null.
  EXPECT_TRUE(WaitUntil([&] { return c.isNull(); }, 20000));
  ASSERT_TRUE(server.GroupRange(group));
  // Exactly one article: the second post, not the aborted one.
  EXPECT_EQ(server.GroupRange(group)->count, 1u);
  const auto stored = server.FindArticle(group, server.GroupRange(group)->high);
  ASSERT_TRUE(stored);
  // rfind with position 0 tests for a prefix: the stored body starts with the "text" line.
  EXPECT_EQ(stored->body.rfind("text\r\n", 0), 0u) << stored->body;
}

// ---- Aids ----------------------------------------------------------------------------------

TEST_F(ComposerWindowTest, SignatureRequestWizardTextFilesFontAndRememberedChoices) {
  Start();
  Core().groups->AddGroup("alt.test.composer");
  QPointer<TComposerWindow> c = NewComposer();
  c->FromBox()->setEditText(QStringLiteral("joe@example.com"));
  c->SubjectBox()->setEditText(QStringLiteral("Holiday pictures"));

  // Signatures: the default at the bottom, the caret kept; at the cursor
  // after a line break of its own.
  c->Body()->setPlainText(QStringLiteral("first\nsecond"));
  // The caret is put after "fir" to check that appending the default signature leaves it there.
  QTextCursor at = c->Body()->textCursor();
  at.setPosition(3);
  c->Body()->setTextCursor(at);
  c->SignButton()->click();
  EXPECT_EQ(c->Body()->toPlainText(), QStringLiteral("first\nsecond\n--joe"));
  EXPECT_EQ(c->Body()->textCursor().position(), 3);
  // Fills and accepts the signature dialog when EditSignature opens it modally.
  OnNextModal<app::TSignatureDialog>([](app::TSignatureDialog* d) {
    d->Memo()->setPlainText(QStringLiteral("-- \n$FROM$ on $SUBJ$"));
    d->accept();
  });
  c->EditSignature();
  EXPECT_EQ(Core().config->sigTemplate, "-- \r\n$FROM$ on $SUBJ$") << "stored with CR LF lines";
  c->Body()->setPlainText(QStringLiteral("ab"));
  at = c->Body()->textCursor();
  at.setPosition(1);
  c->Body()->setTextCursor(at);
  // true inserts at the caret, after a line break of its own. "ab" with the caret at 1 becomes
  // "a", a line break, the signature, then "b", with $FROM$ and $SUBJ$ filled from the author and
  // subject boxes.
  c->InsertSignature(true);
  EXPECT_EQ(c->Body()->toPlainText(), QStringLiteral("a\n-- \njoe@example.com on Holiday picturesb"));
  OnNextModal<app::TSignatureDialog>([](app::TSignatureDialog* d) {
    // Defaults puts the built-in template back into the editor before accepting.
    d->DefaultsButton()->click();
    d->accept();
  });
  c->EditSignature();
  EXPECT_EQ(Core().config->sigTemplate, "--$HANDLE$");
  OnNextModal<app::TSignatureDialog>([](app::TSignatureDialog* d) {
    d->Memo()->setPlainText(QStringLiteral("discarded"));
    // Rejecting discards the edited text, so the stored template stays "--$HANDLE$".
    d->reject();
  });
  c->EditSignature();
  EXPECT_EQ(Core().config->sigTemplate, "--$HANDLE$");

  // The request wizard, its template editor's defaults being the settings'.
  TConfiguration fresh(Core().config->Store(), dir_.string());
  EXPECT_EQ(app::TRequestTemplateDialog::kDefaultSubject, fresh.reqSubjTemplate);
  EXPECT_EQ(app::TRequestTemplateDialog::kDefaultBody, fresh.reqBodyTemplate);
  // The template dialog opens modally from inside the wizard, so its handler is armed within the
  // wizard's handler. That inner handler then also finishes the wizard.
  OnNextModal<app::TRequestWizard>([](app::TRequestWizard* wizard) {
    OnNextModal<app::TRequestTemplateDialog>([wizard](app::TRequestTemplateDialog* t) {
      t->SubjectEdit()->setText(QStringLiteral("WANTED: $SUBJ$"));
      // Setting 1200 characters checks that the editor cuts them to kMaxTemplate.
      t->BodyEdit()->setPlainText(QString(1200, QLatin1Char('b')));  // cut to 1000
      EXPECT_EQ(t->BodyEdit()->toPlainText().size(), app::TRequestTemplateDialog::kMaxTemplate);
      t->BodyEdit()->setPlainText(QStringLiteral("Has anyone got $SUBJ$?\nThanks"));
      t->accept();
      // The request text replaces $SUBJ$ in both templates when the wizard is accepted.
      wizard->RequestEdit()->setText(QStringLiteral("the 1999 edition"));
      wizard->accept();
    });
    wizard->TemplateButton()->click();
  });
  c->RunRequestWizard();
  EXPECT_EQ(Core().config->reqSubjTemplate, "WANTED: $SUBJ$");
  // Stored with CR LF between lines, as the signature template is.
  EXPECT_EQ(Core().config->reqBodyTemplate, "Has anyone got $SUBJ$?\r\nThanks");
  EXPECT_EQ(c->SubjectBox()->currentText(), QStringLiteral("WANTED: the 1999 edition"));
  EXPECT_EQ(c->Body()->toPlainText(), QStringLiteral("Has anyone got the 1999 edition?\nThanks"));
  // Rejecting the wizard leaves subject and body as they were.
  OnNextModal<app::TRequestWizard>([](app::TRequestWizard* wizard) { wizard->reject(); });
  c->RunRequestWizard();
  EXPECT_EQ(c->SubjectBox()->currentText(), QStringLiteral("WANTED: the 1999 edition"))
      << "Cancel changes nothing";

  // Import appends the file's lines; Save writes every line with a line end.
  const std::string in = WriteTestFile("in.txt", "imported one\r\nimported two\r\n");
  // The file's CR LF lines are appended as plain lines after the existing text, each ending with a
  // line break.
  ASSERT_TRUE(c->ImportTextFrom(Q(in)));
  EXPECT_EQ(c->Body()->toPlainText(),
            QStringLiteral("Has anyone got the 1999 edition?\nThanks\nimported one\nimported two\n"));
  const std::string out = (dir_ / "message.txt").string();
  // Saved lines end with LF, not CR LF, and the last line gets one too.
  ASSERT_TRUE(c->SaveTextTo(Q(out)));
  EXPECT_EQ(ReadFile(out), "Has anyone got the 1999 edition?\nThanks\nimported one\nimported two\n");
  // A missing file for Import and a file in a missing folder for Save must both give the same box.
  for (const std::string& bad : {(dir_ / "missing.txt").string(), (dir_ / "no-dir" / "x.txt").string()}) {
    QString text;
    AnswerNextBox(QMessageBox::Ok, &text);
    EXPECT_FALSE(bad.ends_with("missing.txt") ? c->ImportTextFrom(Q(bad)) : c->SaveTextTo(Q(bad))) << bad;
    EXPECT_EQ(text, QStringLiteral("Failed to open file")) << bad;
  }

  // Font: the ruler shows with the fixed pitch only.
  EXPECT_TRUE(c->FixedFontAction()->isChecked());
  EXPECT_FALSE(c->Ruler()->isHidden());
  EXPECT_EQ(c->Ruler()->font(), c->Body()->font());
  c->VariableFontAction()->trigger();
  EXPECT_TRUE(c->VariableFontAction()->isChecked());
  EXPECT_FALSE(c->FixedFontAction()->isChecked());
  EXPECT_TRUE(c->Ruler()->isHidden());
  // The variable font is the application's default font, and the ruler is hidden with it.
  EXPECT_EQ(c->Body()->font(), QApplication::font());

  // The encoding, the author and the subject are there again next time.
  c->EncodingBox()->setCurrentIndex(1);
  c->close();
  // Waits for the window's deletion, after which a new composer reads the remembered choices.
  ASSERT_TRUE(WaitUntil([&] { return c.isNull(); }));
  TComposerWindow* next = NewComposer();
  EXPECT_EQ(next->Encoding(), TPostEncoding::kYenc);
  EXPECT_EQ(next->FromBox()->currentText(), QStringLiteral("joe@example.com"));
  // The subject box starts empty, but its history list still offers the earlier subject.
  EXPECT_TRUE(next->SubjectBox()->currentText().isEmpty());
  EXPECT_GE(next->SubjectBox()->findText(QStringLiteral("WANTED: the 1999 edition")), 0);
  next->EncodingBox()->setCurrentIndex(0);
  // Choosing index 0 stores "uu" at once.
  EXPECT_EQ(Core().config->postEncoding, "uu");
  next->close();
}

}  // namespace
}  // namespace quillet::test
