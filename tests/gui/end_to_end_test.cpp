// The whole road in the desktop program against the project's test news
// server: subscribe, connect, headers, pick, download, history, and the
// decoded files on disk.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTableView>

#include "app/add_group_dialog.h"
#include "app/header_models.h"
#include "app/queue_views.h"
#include "common/configuration.h"
#include "engine/thread_manager.h"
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

class EndToEndTest : public TGuiSandbox {
 protected:
  // Points the program at the server, with downloads going below the sandbox.
  void UseServer(const TTestNewsServer& server) {
    Core().config->hostname = "127.0.0.1:" + std::to_string(server.Port());
    Core().config->sendAuthOnConnect = 0;
    Core().config->downloadDir = (dir_ / "downloads").string();
    Core().config->warnIncomplete = 0;
    Core().config->Publish();
  }
  // Subscribes through the add-group dialog, after loading the server's list.
  void Subscribe(const std::string& group) {
    app::TAddGroupDialog d(program_->Env(), &Window());
    d.show();
    d.RefreshButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return d.RefreshButton()->isEnabled(); }, 20000));
    d.Search()->setEditText(QString::fromStdString(group));
    ASSERT_TRUE(WaitUntil([&] { return d.Model()->rowCount() == 1; }));
    d.List()->selectAll();
    d.Subscribe();
    ASSERT_NE(Core().groups->FindByName(group), nullptr);
  }
  // Shows the group in the chooser and refreshes it until it lists `files` rows.
  void WaitForHeaders(const std::string& group, int files) {
    TMainWindow& w = Window();
    ASSERT_TRUE(
        WaitUntil([&] { return w.Chooser().GroupBox()->findText(QString::fromStdString(group)) >= 0; }));
    w.Chooser().GroupBox()->setCurrentIndex(w.Chooser().GroupBox()->findText(QString::fromStdString(group)));
    ASSERT_TRUE(WaitUntil(
        [&] {
          if (w.Chooser().Model()->rowCount() == files) return true;
          if (w.Chooser().RefreshEmphasised() || w.Chooser().Model()->rowCount() < files)
            w.Chooser().RefreshButton()->click();
          return false;
        },
        20000))
        << w.Chooser().Model()->rowCount() << " rows";
  }
  // The chooser row whose Subject column names the file.
  int ChooserRowOf(const std::string& name) {
    const auto* m = Window().Chooser().Model();
    for (int r = 0; r < m->rowCount(); ++r)
      if (m->index(r, 2).data().toString().contains(QString::fromStdString(name))) return r;
    return -1;
  }
  // A group on the server with generated yEnc posts of minParts to maxParts parts.
  static std::vector<TFixtureFile> Serve(TTestNewsServer& server, const std::string& group, int files,
                                         int minParts, int maxParts, size_t partSize) {
    server.AddGroup(group);
    TFixturePostOptions options;
    options.group = group;
    options.files = files;
    options.minParts = minParts;
    options.maxParts = maxParts;
    options.partSize = partSize;
    options.seed = 7;
    std::vector<TFixtureFile> posts = BuildFixturePosts(options);
    PostToServer(server, group, posts);
    return posts;
  }
};

TEST_F(EndToEndTest, SubscribeConnectPickTwoFilesAndFindThemDecodedInTheHistory) {
  const std::string group = "alt.binaries.gui.road";
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  std::vector<TFixtureFile> files = Serve(server, group, 4, 2, 4, 3000);

  auto& p = Start();
  TMainWindow& w = p.Window();
  UseServer(server);
  Subscribe(group);
  ASSERT_TRUE(WaitUntil([&] { return w.Strip().ConnectButton()->isEnabled(); }));
  w.Strip().ConnectButton()->click();
  WaitForHeaders(group, 4);

  // Pick the second and the fourth file with the chooser's "Pick" button.
  const TFixtureFile* wanted[] = {&files[1], &files[3]};
  w.Chooser().List()->clearSelection();
  for (const TFixtureFile* f : wanted) {
    const int row = ChooserRowOf(f->name);
    ASSERT_GE(row, 0) << f->name;
    w.Chooser().List()->selectionModel()->select(w.Chooser().Model()->index(row, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  QPushButton* pick = nullptr;
  for (QPushButton* b : w.Chooser().List()->parentWidget()->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("Pick")) pick = b;
  ASSERT_NE(pick, nullptr);
  pick->click();
  ASSERT_TRUE(WaitUntil([&] { return w.Queue().Model()->rowCount() == 2; }));

  // Both files reach the history as "Success".
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (w.History().Model()->rowCount() != 2) return false;
        for (int r = 0; r < 2; ++r)
          if (w.History().Model()->index(r, 4).data().toString() != QStringLiteral("Success")) return false;
        return true;
      },
      30000))
      << w.History().Model()->rowCount() << " history rows";
  EXPECT_EQ(w.Queue().Model()->index(0, 4).data().toString(), QStringLiteral("Success"));

  // The decoded files are the posted payloads, byte for byte.
  THeaderQueue& history = *Core().history;
  for (int r = 0; r < 2; ++r) {
    TQueueEntryRef entry = history.GetRefAt(r);
    ASSERT_TRUE(entry);
    const std::string path = ReceivedFilePath(history, *entry);
    ASSERT_FALSE(path.empty());
    const TFixtureFile* f = nullptr;
    // Decoded files are named in lower case.
    for (const TFixtureFile* candidate : wanted)
      if (path.ends_with("/" + QString::fromStdString(candidate->name).toLower().toStdString()))
        f = candidate;
    ASSERT_NE(f, nullptr) << path;
    const std::string data = test::ReadFile(path);
    EXPECT_EQ(data.size(), f->data.size()) << path;
    EXPECT_TRUE(data == f->data) << path;
  }
  w.Strip().DisconnectButton()->click();
}

TEST_F(EndToEndTest, ClosingWhileDownloadingSavesTheQueueFirst) {
  const std::string group = "alt.binaries.gui.close";
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  Serve(server, group, 3, 1, 1, 500);
  // Articles answer late: the download is under way when the window closes.
  TFaultRule slow;
  slow.command = "ARTICLE";
  slow.action = EFaultAction::Stall;
  slow.delay = std::chrono::milliseconds(3000);
  server.AddFault(slow);

  auto& p = Start();
  TMainWindow& w = p.Window();
  UseServer(server);
  Core().groups->AddGroup(group);
  w.Strip().ConnectButton()->click();
  WaitForHeaders(group, 3);
  w.Chooser().List()->selectAll();
  ASSERT_EQ(w.Chooser().Pick(false), 3);
  ASSERT_TRUE(WaitUntil([&] { return Core().queue->Count() == 3; }));
  ASSERT_TRUE(WaitUntil([&] { return server.CountCommands("ARTICLE") > 0; }));
  const std::string queueFile = Core().queue->FilePath();
  AnswerNextBox(QMessageBox::Yes);  // "Quit anyway?"
  Close();

  // Every picked file is in the saved queue, also the one being fetched.
  const std::string saved = test::ReadFile(queueFile);
  int entries = 0;
  for (size_t at = 0; (at = saved.find("\nQ\t", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, 3) << saved;
  auto& again = Start();
  EXPECT_EQ(again.Core().queue->Count(), 3);
}

TEST_F(EndToEndTest, QuittingWhileAFileDownloadsAsksUntilToldNotTo) {
  const std::string group = "alt.binaries.gui.quit";
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  Serve(server, group, 3, 1, 1, 500);
  TFaultRule slow;
  slow.command = "ARTICLE";
  slow.action = EFaultAction::Stall;
  slow.delay = std::chrono::milliseconds(3000);
  server.AddFault(slow);
  // Answers the next box, ticking "Do not ask again" first when asked to;
  // *asked tells whether a box came.
  const auto answer = [](QMessageBox::StandardButton button, bool tick, bool* asked, QString* text,
                         int maxTries = 300) {
    *asked = false;
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr && ++*tries < maxTries) return;
      timer->stop();
      timer->deleteLater();
      if (box == nullptr) return;
      *asked = true;
      *text = box->text();
      if (tick && box->checkBox() != nullptr) box->checkBox()->setChecked(true);
      box->button(button)->click();
    });
    timer->start(10);
  };
  const auto startDownloading = [&](int articlesBefore) {
    auto& p = Start();
    UseServer(server);
    if (p.Core().groups->Count() == 0) p.Core().groups->AddGroup(group);
    p.Window().Strip().ConnectButton()->click();
    if (p.Core().queue->Count() == 0) {
      WaitForHeaders(group, 3);
      p.Window().Chooser().List()->selectAll();
      EXPECT_EQ(p.Window().Chooser().Pick(false), 3);
    }
    EXPECT_TRUE(WaitUntil([&] { return server.CountCommands("ARTICLE") > articlesBefore; }));
  };

  startDownloading(0);
  bool asked = false;
  QString text;
  // No: the window stays and the download goes on.
  answer(QMessageBox::No, false, &asked, &text);
  EXPECT_FALSE(Window().close());
  EXPECT_TRUE(asked);
  EXPECT_TRUE(text.startsWith(QStringLiteral("A file is being downloaded. Quit anyway?")))
      << text.toStdString();
  EXPECT_GT(Core().threads->ActiveOfKind(thread_kind::msgdl), 0);
  // Yes with "Do not ask again": it closes, and the next time asks nothing.
  answer(QMessageBox::Yes, true, &asked, &text);
  EXPECT_TRUE(Window().close());
  EXPECT_TRUE(asked);
  program_.reset();
  startDownloading(server.CountCommands("ARTICLE"));
  answer(QMessageBox::No, false, &asked, &text, 1);  // looks once: a box would be there at once
  EXPECT_TRUE(Window().close());
  Pump(50);
  EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace quillet::test
