// Posting a file in parts from the desktop program: the preparation dialog
// (the delayed recompute, the figures and the part list, lines per part,
// the encoding choice, refusals), the status window over the post queue
// (modify, remove, move, disable) and, against INN 2, the posts coming back
// byte for byte through search, pick and download.
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/multi_post_windows.h"
#include "app/qt_user_interface.h"
#include "app/queue_pages.h"
#include "app/queue_views.h"
#include "app/search_windows.h"
#include "app/small_dialogs.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "controllers/global_search.h"
#include "engine/thread_manager.h"
#include "gui/gui_fixture.h"
#include "post/multi_post.h"
#include "queue/header_queue.h"
#include "queue/queue_actions.h"
#include "store/header_manager.h"
#include "store/news_group.h"
#include "support/encoders.h"
#include "support/inn_env.h"
#include "support/temp_dir.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using app::TPostFileDialog;
using app::TPostStatusWindow;

class MultiPostWindowsTest : public TGuiSandbox {
 protected:
  std::string WriteFile(const std::string& name, const std::string& data) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  app::TMultiPartPosting& Posting() { return Window().Posting(); }
  TPostStatusWindow& Status() { return *Posting().StatusWindow(); }
  // A dialog filled in; the recompute has run.
  TPostFileDialog* Prepare(const std::string& path, const QString& subject, const QString& description = {},
                           TNewsGroup* group = nullptr) {
    TPostFileDialog* d = Posting().OpenDialog(group);
    d->FromBox()->setEditText(QStringLiteral("Tester <tester@quillet.test>"));
    d->SubjectBox()->setEditText(subject);
    d->DescriptionEdit()->setPlainText(description);
    d->FileEdit()->setText(QString::fromStdString(path));
    d->Recompute();
    return d;
  }
  static QStringList Column(const QAbstractItemModel* m, int column) {
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, column).data().toString();
    return out;
  }
  void SelectRow(int row) {
    Status().List()->clearSelection();
    Status().List()->selectRow(row);
  }
};

TEST_F(MultiPostWindowsTest, TheDialogSlicesTheFileAfterAPauseAndListsEveryPart) {
  Start();
  Core().config->multiLpp = 30;
  TNewsGroup* group = Core().groups->AddGroup("alt.binaries.slices");
  Core().groups->AddGroup("alt.other");
  TPostFileDialog* d = Posting().OpenDialog(group);
  EXPECT_EQ(d->GroupBox()->currentText(), QStringLiteral("alt.binaries.slices"));
  EXPECT_EQ(d->EncodingBox()->currentData().toString(), QStringLiteral("uu"));  // the default
  d->SubjectBox()->setEditText(QStringLiteral("holiday"));

  // Typing a name waits for the timer before the figures change.
  const std::string small = WriteFile("small.bin", std::string(100, 'x'));
  d->FileEdit()->setText(QString::fromStdString(small));
  EXPECT_TRUE(d->FileSizeLabel()->text().isEmpty());
  EXPECT_TRUE(d->RecomputeTimer().isActive());
  ASSERT_TRUE(WaitUntil([&] { return !d->FileSizeLabel()->text().isEmpty(); }, 3000));
  EXPECT_EQ(d->FileSizeLabel()->text(), QStringLiteral("100"));
  EXPECT_EQ(d->TotalLinesLabel()->text(), QStringLiteral("3"));
  EXPECT_EQ(d->TotalPartsLabel()->text(), QStringLiteral("1"));
  EXPECT_EQ(d->LinesPerPartLabel()->text(), QStringLiteral("30"));
  EXPECT_EQ(Column(d->PartModel(), 1), QStringList{QStringLiteral("holiday - \"small.bin\" (1/1)")});

  struct Case {
    size_t bytes;
    QString description;
    QStringList parts;  // the Part column
    QString partsToPost, linesToPost;
  };
  const Case cases[] = {
      // Two whole parts of 30 lines.
      {45 * 30 * 2, {}, {"1/2", "2/2"}, "2", "60"},
      // Twelve parts, two digits; the last holds one line.
      {45 * 30 * 11 + 1, {}, {"01/12", "02/12", "03/12", "04/12", "05/12", "06/12", "07/12", "08/12", "09/12",
                              "10/12", "11/12", "12/12"}, "12", "331"},
      // Blank and one-character lines make no part 0.
      {45 * 30 * 2, QStringLiteral("   \n x\n\t-\n"), {"1/2", "2/2"}, "2", "60"},
      // A real description is part 0: its two lines and the five of the footer.
      {45 * 30 * 2, QStringLiteral("Pictures of the trip\nEnjoy"), {"0/2", "1/2", "2/2"}, "3", "67"},
  };
  for (const Case& c : cases) {
    const std::string path = WriteFile("case.bin", std::string(c.bytes, 'y'));
    d->FileEdit()->setText(QString::fromStdString(path));
    d->DescriptionEdit()->setPlainText(c.description);
    d->Recompute();
    EXPECT_EQ(Column(d->PartModel(), 0), c.parts) << c.bytes;
    EXPECT_EQ(d->PartsToPostLabel()->text(), c.partsToPost) << c.bytes;
    EXPECT_EQ(d->LinesToPostLabel()->text(), c.linesToPost) << c.bytes;
  }
  EXPECT_EQ(d->TotalPartsLabel()->text(), QStringLiteral("3"));  // N + 1 with the description
  EXPECT_EQ(d->PartModel()->index(0, 1).data().toString(), QStringLiteral("holiday - \"case.bin\" (0/2)"));

  // Unticking part 2 recounts; Invert turns it back on and the others off.
  d->PartModel()->setData(d->PartModel()->index(2, 0), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_EQ(d->PartsToPostLabel()->text(), QStringLiteral("2"));
  EXPECT_EQ(d->LinesToPostLabel()->text(), QStringLiteral("37"));
  auto button = [&](const QString& caption) {
    for (QPushButton* b : d->findChildren<QPushButton*>())
      if (b->text() == caption) return b;
    return static_cast<QPushButton*>(nullptr);
  };
  button(QStringLiteral("Invert Chks"))->click();
  EXPECT_EQ(d->PartsToPostLabel()->text(), QStringLiteral("1"));
  EXPECT_EQ(d->LinesToPostLabel()->text(), QStringLiteral("30"));

  // Nothing ticked: "Post" says so and queues nothing.
  button(QStringLiteral("Check None"))->click();
  EXPECT_EQ(d->PartsToPostLabel()->text(), QStringLiteral("0"));
  QString said;
  AnswerNextBox(QMessageBox::Ok, &said);
  EXPECT_FALSE(d->Post());
  EXPECT_EQ(said, QStringLiteral("You have not selected any file parts to post"));
  EXPECT_EQ(Posting().PostQueue().Count(), 0);
  button(QStringLiteral("Check All"))->click();
  EXPECT_EQ(d->PartsToPostLabel()->text(), QStringLiteral("3"));

  // "Set ...": the lines-per-part dialog; text that is no number counts as 0
  // and is raised to the least allowed, and the figures follow.
  d->SetLppButton()->click();
  auto* lpp = d->findChild<app::TLinesPerPartDialog*>();
  ASSERT_NE(lpp, nullptr);
  EXPECT_EQ(lpp->LinesEdit()->text(), QStringLiteral("30"));
  lpp->LinesEdit()->setText(QStringLiteral("lots"));
  lpp->accept();
  EXPECT_EQ(d->LinesPerPart(), 30);
  lpp = nullptr;
  Pump(20);
  d->SetLppButton()->click();
  lpp = d->findChild<app::TLinesPerPartDialog*>();
  ASSERT_NE(lpp, nullptr);
  lpp->LinesEdit()->setText(QStringLiteral("60"));
  lpp->accept();
  EXPECT_EQ(d->LinesPerPart(), 60);
  EXPECT_EQ(Core().config->multiLpp, 60);
  EXPECT_EQ(Column(d->PartModel(), 0), (QStringList{"0/1", "1/1"}));

  // yEnc: subjects as readers look for them, and the choice is remembered.
  d->EncodingBox()->setCurrentIndex(1);
  EXPECT_EQ(Core().config->postEncoding, "yenc");
  EXPECT_EQ(d->PartModel()->index(1, 1).data().toString(), QStringLiteral("holiday - \"case.bin\" yEnc (1/1)"));
  d->close();
  TPostFileDialog* again = Posting().OpenDialog(nullptr);
  EXPECT_EQ(again->EncodingBox()->currentData().toString(), QStringLiteral("yenc"));
  EXPECT_EQ(again->GroupBox()->currentText(), QStringLiteral("alt.binaries.slices"));  // the first
  again->close();
}

TEST_F(MultiPostWindowsTest, BadInputIsRefusedWithTheReasonAndNothingIsQueued) {
  Start();
  Core().config->multiLpp = 30;
  Core().config->autoConnectMultiPost = 0;
  Core().groups->AddGroup("alt.binaries.refusals");
  const std::string file = WriteFile("fine.bin", std::string(500, 'z'));
  fs::create_directories(dir_ / "folder.bin");
  // A name too big for 9999 parts at 30 lines: a sparse file of 14 MB.
  const std::string huge = (dir_ / "huge.bin").string();
  { std::ofstream(huge, std::ios::binary).close(); }
  fs::resize_file(huge, 45ull * 30 * 10000);
  const struct {
    std::string path;
    QString group, from;
    QString said;  // the start of the box's text
  } cases[] = {
      {(dir_ / "missing.bin").string(), "alt.binaries.refusals", "A <a@b.c>", "Cannot read "},
      {(dir_ / "folder.bin").string(), "alt.binaries.refusals", "A <a@b.c>", ""},
      {"", "alt.binaries.refusals", "A <a@b.c>", "Please choose the file to post"},
      {huge, "alt.binaries.refusals", "A <a@b.c>", "The file "},
      {file, "alt.not.subscribed", "A <a@b.c>", "The newsgroup \"alt.not.subscribed\" is not one"},
      {file, "alt.binaries.refusals", "", "Please enter the author (From:)"},
  };
  for (const auto& c : cases) {
    TPostFileDialog* d = Prepare(c.path, QStringLiteral("refused"));
    d->GroupBox()->setCurrentText(c.group);
    d->FromBox()->setEditText(c.from);
    QString said;
    AnswerNextBox(QMessageBox::Ok, &said);
    EXPECT_FALSE(d->Post()) << c.path;
    EXPECT_TRUE(said.startsWith(c.said)) << c.path << ": " << said.toStdString();
    EXPECT_FALSE(said.isEmpty()) << c.path;
    if (c.path == huge) {
      EXPECT_TRUE(said.contains(QStringLiteral("Use at least 31 lines per part"))) << said.toStdString();
      EXPECT_FALSE(d->NoteLabel()->isHidden());  // said in the dialog too
    }
    d->close();
  }
  EXPECT_EQ(Posting().PostQueue().Count(), 0);
  EXPECT_FALSE(Status().isVisible());

  // Connect and Disconnect with nothing to post: the thread runs, and the
  // stop asked for between posts is honoured.
  TPostStatusWindow& w = Status();
  ASSERT_TRUE(w.Button(QStringLiteral("Connect"))->isEnabled());
  w.Button(QStringLiteral("Connect"))->click();
  ASSERT_TRUE(WaitUntil([&] { return w.Button(QStringLiteral("Disconnect"))->isEnabled(); }));
  EXPECT_FALSE(w.Button(QStringLiteral("Connect"))->isEnabled());
  w.Button(QStringLiteral("Disconnect"))->click();
  ASSERT_TRUE(WaitUntil([&] { return w.Button(QStringLiteral("Connect"))->isEnabled(); }, 5000));
  EXPECT_EQ(Core().threads->ActiveOfKind(thread_kind::multipost), 0);

  // An empty file is one part (begin, the zero-length line, end) and is queued.
  TPostFileDialog* d = Prepare(WriteFile("empty.bin", ""), QStringLiteral("nothing inside"));
  EXPECT_EQ(d->TotalPartsLabel()->text(), QStringLiteral("1"));
  EXPECT_TRUE(d->Post());
  EXPECT_EQ(Posting().PostQueue().Count(), 1);
  // Queueing shows the status window by itself.
  EXPECT_TRUE(Status().isVisible());
  // The author and description were kept for the next dialog.
  TPostFileDialog* next = Posting().OpenDialog(nullptr);
  EXPECT_EQ(next->FromBox()->currentText(), QStringLiteral("Tester <tester@quillet.test>"));
  EXPECT_GE(next->SubjectBox()->findText(QStringLiteral("nothing inside")), 0);
  next->close();
}

TEST_F(MultiPostWindowsTest, TheStatusWindowMovesDisablesModifiesAndRemovesQueuedPosts) {
  Start();
  Core().config->multiLpp = 30;
  Core().config->autoConnectMultiPost = 0;  // the poster stays stopped: entries wait
  TNewsGroup* group = Core().groups->AddGroup("alt.binaries.status");
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    TPostFileDialog* d = Prepare(WriteFile(name, std::string(3000, name[0])), QString::fromLatin1(name),
                                 QStringLiteral("About ") + QString::fromLatin1(name), group);
    ASSERT_TRUE(d->Post());
  }
  TPostStatusWindow& w = Status();
  ASSERT_TRUE(WaitUntil([&] { return w.Model()->rowCount() == 3; }));
  EXPECT_EQ(Column(w.Model(), 0), (QStringList{"a.bin", "b.bin", "c.bin"}));
  EXPECT_EQ(w.Model()->index(0, 2).data().toString(), QStringLiteral("2"));  // KB
  EXPECT_EQ(w.Model()->index(0, 3).data().toString(), QStringLiteral("4"));  // part 0 and three of data
  EXPECT_EQ(w.Model()->index(0, 5).data().toString(), QStringLiteral("alt.binaries.status"));
  EXPECT_TRUE(w.Button(QStringLiteral("Connect"))->isEnabled());
  EXPECT_FALSE(w.Button(QStringLiteral("Disconnect"))->isEnabled());

  // c up; b disabled; a removed.
  SelectRow(2);
  w.Button(QStringLiteral("up"))->click();
  EXPECT_EQ(Column(w.Model(), 0), (QStringList{"a.bin", "c.bin", "b.bin"}));
  EXPECT_TRUE(w.List()->selectionModel()->isRowSelected(1, {}));
  SelectRow(2);
  w.Button(QStringLiteral("Disable"))->click();
  ASSERT_TRUE(WaitUntil([&] { return w.Model()->index(2, 4).data().toString() == QStringLiteral("Disabled"); }));
  SelectRow(0);
  w.Button(QStringLiteral("Cancel"))->click();
  ASSERT_TRUE(WaitUntil([&] { return w.Model()->rowCount() == 2; }));
  EXPECT_EQ(Column(w.Model(), 0), (QStringList{"c.bin", "b.bin"}));

  // Modify c: the dialog comes filled in; Cancel leaves it queued as it was.
  SelectRow(0);
  QPointer<TPostFileDialog> m = w.Modify();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->PostButton()->text(), QStringLiteral("Ok"));
  EXPECT_EQ(m->SubjectBox()->currentText(), QStringLiteral("c.bin"));
  EXPECT_EQ(m->DescriptionEdit()->toPlainText(), QStringLiteral("About c.bin"));  // without the footer
  EXPECT_EQ(m->GroupBox()->currentText(), QStringLiteral("alt.binaries.status"));
  TPostEntry* c = Posting().PostQueue().GetAt(0);
  EXPECT_TRUE(c->HasFlag(post_flag::Editing));
  m->reject();
  EXPECT_FALSE(c->HasFlag(post_flag::Editing));
  Posting().PostQueue().Release(c);

  // Modify again: part 2 off and a new subject; Ok queues the new post at the
  // end and removes the old one.
  SelectRow(0);
  m = w.Modify();
  ASSERT_TRUE(m);
  m->SubjectBox()->setEditText(QStringLiteral("c changed"));
  m->Recompute();
  m->PartModel()->setData(m->PartModel()->index(2, 0), Qt::Unchecked, Qt::CheckStateRole);
  m->PostButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return m.isNull(); }));
  ASSERT_TRUE(WaitUntil([&] { return Column(w.Model(), 0) == QStringList({"b.bin", "c.bin"}); }));
  TPostEntry* changed = Posting().PostQueue().GetAt(1);
  EXPECT_EQ(changed->shortDescription, "c changed");
  EXPECT_FALSE(changed->PartEnabled(2));
  EXPECT_EQ(changed->partsToPost, 3);
  EXPECT_EQ(w.Model()->index(1, 3).data().toString(), QStringLiteral("3"));
  Posting().PostQueue().Release(changed);

  // An entry being posted cannot be modified.
  TPostEntry* taken = Posting().PostQueue().TakeNext();  // as the poster would
  ASSERT_NE(taken, nullptr);
  SelectRow(taken->index.load());
  QString said;
  AnswerNextBox(QMessageBox::Ok, &said);
  EXPECT_EQ(w.Modify(), nullptr);
  EXPECT_EQ(said, QStringLiteral("You cannot edit a post that is currently uploading"));
  Posting().PostQueue().Finish(taken);

  // Nothing selected: the buttons are off.
  w.List()->clearSelection();
  EXPECT_FALSE(w.Button(QStringLiteral("Modify"))->isEnabled());
  w.close();
  EXPECT_FALSE(w.isVisible());
}

TEST_F(MultiPostWindowsTest, ClosingTheProgramWhileAPostRunsEndsCleanly) {
  Start();
  Core().config->multiLpp = 30;
  // A server that never answers: the poster stays busy with its first part.
  Core().config->hostname = "127.0.0.1:9";
  Core().config->Publish();
  TNewsGroup* group = Core().groups->AddGroup("alt.binaries.closing");
  TPostFileDialog* d = Prepare(WriteFile("slow.bin", std::string(45 * 30 * 4, 's')), QStringLiteral("slow"), {}, group);
  // The dialog's timer is pending when the program closes another dialog.
  TPostFileDialog* pending = Posting().OpenDialog(group);
  pending->FileEdit()->setText(QStringLiteral("/tmp"));
  ASSERT_TRUE(d->Post());  // auto-connect is on by default
  ASSERT_TRUE(WaitUntil([&] { return Core().threads->ActiveOfKind(thread_kind::multipost) > 0; }));
  Close();
  EXPECT_EQ(program_, nullptr);
}

// Writes a file of random bytes.
std::string RandomFile(const fs::path& dir, const std::string& name, size_t n, uint32_t seed) {
  const fs::path p = dir / name;
  std::ofstream(p, std::ios::binary) << ref::RandomBytes(n, seed);
  return p.string();
}

TEST_F(MultiPostWindowsTest, PostsMadeInTheWindowsComeBackByteForByteFromInn) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  const std::string groupName = "quillet.test.post";
  Start();
  TConfiguration& cfg = *Core().config;
  cfg.hostname = inn.host + ":" + std::to_string(inn.readerPort);
  cfg.sendAuthOnConnect = 0;
  cfg.downloadDir = (dir_ / "downloads").string();
  cfg.warnIncomplete = 0;
  cfg.multiLpp = 30;
  cfg.autoConnectMultiPost = 0;
  cfg.Publish();
  TNewsGroup* group = Core().groups->AddGroup(groupName);
  ASSERT_NE(group, nullptr);

  // A token no other run has used, in every subject.
  const std::string token = "mp" + std::to_string(getpid()) + "x" + std::to_string(std::time(nullptr));
  const std::string uuPath = RandomFile(dir_, token + "-uu.bin", 45 * 30 * 2 + 77, 71);
  const std::string yencPath = RandomFile(dir_, token + "-yenc.bin", 45 * 30 * 3, 72);
  const std::string skipped = RandomFile(dir_, token + "-skip.bin", 900, 73);
  TPostFileDialog* d = Prepare(uuPath, QString::fromStdString(token + " uu"), QStringLiteral("Three parts in UU"), group);
  ASSERT_TRUE(d->Post());
  d = Prepare(yencPath, QString::fromStdString(token + " yenc"), {}, group);
  d->EncodingBox()->setCurrentIndex(1);
  ASSERT_TRUE(d->Post());
  d = Prepare(skipped, QString::fromStdString(token + " skipped"), {}, group);
  d->EncodingBox()->setCurrentIndex(0);
  ASSERT_TRUE(d->Post());
  TPostStatusWindow& w = Status();
  ASSERT_TRUE(w.isVisible());
  ASSERT_TRUE(WaitUntil([&] { return w.Model()->rowCount() == 3; }));
  SelectRow(2);
  w.Button(QStringLiteral("Disable"))->click();

  // Connect: the two enabled posts go, the progress bar fills, the thread
  // shows what it does.
  int highest = 0;
  QObject::connect(w.Progress(), &QProgressBar::valueChanged, [&highest](int v) { highest = std::max(highest, v); });
  QString subjectSeen;
  QObject::connect(w.Progress(), &QProgressBar::valueChanged,
                   [&] { if (subjectSeen.isEmpty()) subjectSeen = w.SubjectLabel()->text(); });
  w.Button(QStringLiteral("Connect"))->click();
  const std::vector<TPostEntry*> entries = Posting().PostQueue().Snapshot();
  ASSERT_EQ(entries.size(), 3u);
  ASSERT_TRUE(WaitUntil([&] { return entries[0]->HasFlag(post_flag::Done) && entries[1]->HasFlag(post_flag::Done); },
                        60000))
      << w.LastMessage()->text().toStdString();
  for (int r = 0; r < 2; ++r) {
    EXPECT_TRUE(WaitUntil([&] { return w.Model()->index(r, 4).data().toString() == QStringLiteral("Success"); }, 2000))
        << r << ": " << entries[static_cast<size_t>(r)]->statusText.Get();
  }
  EXPECT_EQ(w.Model()->index(2, 4).data().toString(), QStringLiteral("Disabled"));
  EXPECT_EQ(highest, 100);
  EXPECT_TRUE(subjectSeen.startsWith(QString::fromStdString(token))) << subjectSeen.toStdString();
  EXPECT_TRUE(WaitUntil([&] { return !w.LastMessage()->text().isEmpty(); }));
  EXPECT_TRUE(w.Button(QStringLiteral("Disconnect"))->isEnabled());
  w.Button(QStringLiteral("Disconnect"))->click();
  EXPECT_TRUE(WaitUntil([&] { return w.Button(QStringLiteral("Connect"))->isEnabled(); }));

  // Back through the download road: headers, a search for the token, pick
  // (by dragging the rows onto the queue), download.
  app::TMainWindow& main = Window();
  main.Strip().ConnectButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return group->Headers().RecordCount() > 0 && group->updateRequested.load() == 0; },
                        60000));
  app::TQtUserInterface ui(&main);
  QPointer<app::TSearchResultsWindow> results = new app::TSearchResultsWindow(program_->Env(), ui, &main);
  results->Search().filter.searchText = token;
  results->show();
  // The headers come in while the search runs again and again.
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (results->Search().Running()) return false;
        if (results->Model()->rowCount() >= 2) return true;
        results->StartSearch();
        return false;
      },
      60000))
      << group->Headers().RecordCount() << " headers, " << results->Model()->rowCount() << " found";
  // Two files; the disabled one was never posted. A description part is
  // no file of its own, or a file the decoder passes over.
  QStringList subjects = Column(results->Model(), 2);
  EXPECT_EQ(subjects.filter(QStringLiteral("skipped")).size(), 0) << subjects.join('|').toStdString();
  results->List()->selectAll();
  QMimeData* mime = results->Model()->mimeData(results->List()->selectionModel()->selectedRows());
  ASSERT_NE(mime, nullptr);
  auto* queueView = qobject_cast<app::TDropListView*>(main.Queue().findChild<QTableView*>());
  ASSERT_NE(queueView, nullptr);
  EXPECT_TRUE(queueView->DropRows(mime, QPoint(5, 5)));
  delete mime;
  ASSERT_TRUE(WaitUntil([&] { return Core().queue->Count() >= 2; }))
      << Core().queue->Count() << " queued of " << subjects.join('|').toStdString() << " / "
      << Column(results->Model(), 6).join('|').toStdString();

  THeaderQueue& history = *Core().history;
  // Done entries stay in the queue list; the history holds their copies.
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (main.History().Model()->rowCount() < 2) return false;
        for (int r = 0; r < main.History().Model()->rowCount(); ++r)
          if (main.History().Model()->index(r, 4).data().toString() != QStringLiteral("Success")) return false;
        return true;
      },
      60000))
      << Core().queue->Count() << " queued: " << Column(main.Queue().Model(), 0).join('|').toStdString() << " / "
      << Column(main.Queue().Model(), 4).join('|').toStdString() << " / " << main.Strip().MessageStatus()->text().toStdString();
  int matched = 0;
  for (int r = 0; r < history.Count(); ++r) {
    TQueueEntryRef entry = history.GetRefAt(r);
    ASSERT_TRUE(entry);
    const std::string path = ReceivedFilePath(history, *entry);
    for (const std::string& original : {uuPath, yencPath}) {
      const std::string name = fs::path(original).filename().string();
      if (!path.ends_with("/" + name)) continue;
      ++matched;
      EXPECT_TRUE(ReadFile(path) == ReadFile(original)) << path;
    }
  }
  EXPECT_EQ(matched, 2);
  results->close();
  main.Strip().DisconnectButton()->click();
}

}  // namespace
}  // namespace quillet::test
