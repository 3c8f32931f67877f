#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <algorithm>

#include "app/debug_windows.h"
#include "app/group_list_model.h"
#include "app/log_view.h"
#include "app/message_port.h"
#include "common/configuration.h"
#include "engine/log_router.h"
#include "engine/thread_manager.h"
#include "gui/gui_fixture.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/settings_store.h"
#include "store/news_group.h"
#include "support/test_news_server.h"

namespace quillet::test {
namespace {

using app::TMainWindow;

class MainWindowTest : public TGuiSandbox {
 protected:
  // The store the program uses (or, once it is closed, one over the same folder).
  TSettingsStore& Store() {
    if (program_) return program_->Env().store;
    if (!store_) store_ = std::make_unique<TSettingsStore>(ConfigDirPath());
    return *store_;
  }
  std::unique_ptr<TSettingsStore> store_;
};

// The message numbers a window's port received, in order, from now on.
class TReceived {
 public:
  explicit TReceived(TMainWindow& w) {
    QObject::connect(w.Port(), &app::TMessagePort::Received, &context_, [this](quint32 m) { got_.push_back(m); });
  }
  const std::vector<uint32_t>& Messages() const { return got_; }
  bool Has(uint32_t msg) const { return std::find(got_.begin(), got_.end(), msg) != got_.end(); }

 private:
  QObject context_;
  std::vector<uint32_t> got_;
};

TEST_F(MainWindowTest, StartUpRegistersBeforeTheFirstListPostsAndEndsWithAfterCreate) {
  // A group stored by an earlier run fills the list with the first post.
  {
    auto& p = Start();
    p.Core().groups->AddGroup("alt.binaries.first");
    p.Core().groups->AddGroup("alt.binaries.second");
    Close();
  }
  auto& p = Start();
  TMainWindow& w = p.Window();
  // Nothing was delivered yet: deliveries need the event loop, which has
  // not run since the window was made.
  TReceived received(w);
  EXPECT_TRUE(w.Ready());
  EXPECT_EQ(w.Pages()->currentIndex(), TMainWindow::kPageMain);
  // Every worker registered and was woken during start-up.
  for (int i = 0; i < TCoreContext::kWorkerCount; ++i) EXPECT_TRUE(Core().threads->IsRegistered(i)) << i;
  EXPECT_TRUE(Core().threads->IsRegistered(thread_number::header_download));
  ASSERT_TRUE(WaitUntil([&] { return received.Has(UM_AFTER_CREATE); }));
  // The list-changed post was made after the window subscribed, so it arrived
  // (before UM_AFTER_CREATE, which is posted last) and filled the views.
  const auto& r = received.Messages();
  const auto listChanged = std::find(r.begin(), r.end(), UM_GROUP_LIST_CHANGED);
  const auto afterCreate = std::find(r.begin(), r.end(), UM_AFTER_CREATE);
  ASSERT_NE(listChanged, r.end());
  EXPECT_LT(listChanged - r.begin(), afterCreate - r.begin());
  EXPECT_EQ(w.Groups().Model()->rowCount(), 2);
  EXPECT_EQ(w.Groups().Model()->index(1, 0).data().toString(), QStringLiteral("alt.binaries.second"));
  EXPECT_EQ(w.Chooser().GroupBox()->count(), 2);
  // The workers report their idle state to the worker panels.
  EXPECT_TRUE(WaitUntil([&] { return !w.Workers().Panel(0).lastMessage->text().isEmpty(); }));
}

TEST_F(MainWindowTest, GroupChangedForAnIndexAtOrPastTheRowCountIsIgnored) {
  auto& p = Start();
  p.Core().groups->AddGroup("alt.binaries.one");
  TMainWindow& w = p.Window();
  ASSERT_TRUE(WaitUntil([&] { return w.Groups().Model()->rowCount() == 1; }));
  QSignalSpy changed(w.Groups().Model(), &QAbstractItemModel::dataChanged);
  Core().windows->Post(w.Handle(), UM_GROUP_CHANGED, TGroupChange{1, "alt.binaries.none"});  // == row count
  Core().windows->Post(w.Handle(), UM_GROUP_CHANGED, TGroupChange{-1, "alt.binaries.none"});
  Pump(100);
  EXPECT_EQ(changed.count(), 0);
  Core().windows->Post(w.Handle(), UM_GROUP_CHANGED, TGroupChange{0, "alt.binaries.one"});
  EXPECT_TRUE(WaitUntil([&] { return changed.count() == 1; }));
}

TEST_F(MainWindowTest, ConnectThenDisconnectGracefullyThenForcedTwice) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  server.AddGroup("alt.binaries.gui");
  // Overview requests wait until the test lets them go, so the controller is
  // surely busy when the graceful stop comes, however slow the machine.
  TFaultRule hold;
  hold.command = "XOVER";
  hold.action = EFaultAction::Hold;
  server.AddFault(hold);
  auto& p = Start();
  TMainWindow& w = p.Window();
  Core().config->hostname = "127.0.0.1:" + std::to_string(server.Port());
  Core().config->sendAuthOnConnect = 0;
  Core().config->Publish();
  Core().groups->AddGroup("alt.binaries.gui");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // New articles, so that this round has overview lines to fetch.
    for (int i = 0; i < 5; ++i)
      server.AddArticle(
          "alt.binaries.gui",
          TTestNewsServer::MakeArticleText(
              "alt.binaries.gui", "round " + std::to_string(round) + " file " + std::to_string(i) + " (1/1)",
              "poster@example.net", "", "body"));
    ASSERT_TRUE(WaitUntil([&] { return w.Strip().ConnectButton()->isEnabled(); }));
    w.Strip().ConnectButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return w.Strip().DisconnectButton()->isEnabled(); }));
    EXPECT_FALSE(w.Strip().ConnectButton()->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return server.Held() > 0; })) << "no overview request arrived";
    w.Strip().DisconnectButton()->click();  // graceful: the work in hand finishes
    EXPECT_GT(Core().threads->GracefulPending(), 0);
    ASSERT_TRUE(WaitUntil(
        [&] { return w.Strip().HeaderStatus()->text().contains(QStringLiteral("graceful")); }, 5000))
        << w.Strip().HeaderStatus()->text().toStdString();
    w.Strip().DisconnectButton()->click();  // a second click while it is pending forces the stop
    EXPECT_EQ(Core().threads->GracefulPending(), 0);
    // Let the held requests (and any the workers still send) be answered.
    ASSERT_TRUE(WaitUntil([&] {
      server.ReleaseHeld();
      return w.Strip().ConnectButton()->isEnabled() && !w.Strip().DisconnectButton()->isEnabled();
    }));
    EXPECT_TRUE(WaitUntil([&] {
      return w.Strip().HeaderStatus()->text().startsWith(QStringLiteral("stopped"));
    })) << w.Strip().HeaderStatus()->text().toStdString();
  }
}

TEST_F(MainWindowTest, ConnectionTestShowsItsLogAndResultAndFreesTheTask) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  auto& p = Start();
  TMainWindow& w = p.Window();
  w.ShowPage(TMainWindow::kPageAccount);
  // Typing into the account page lands in the configuration and the store.
  w.Account().ServerEdit()->setText(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
  emit w.Account().ServerEdit()->textEdited(w.Account().ServerEdit()->text());
  w.Account().SendAuthCheck()->setChecked(false);
  EXPECT_EQ(Core().config->hostname, "127.0.0.1:" + std::to_string(server.Port()));
  // The store is written once typing pauses.
  EXPECT_TRUE(WaitUntil([&] {
    TSettingsKey key = OpenSettings(Store(), Core().config->regKey);
    return ReadString(key, "hostname", "") == Core().config->hostname;
  }));
  w.Account().ConnTestButton()->click();
  EXPECT_FALSE(w.Account().ConnTestButton()->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return w.Account().ConnTestButton()->isEnabled(); }));
  EXPECT_TRUE(w.Account().ConnTestResult()->text().startsWith(QStringLiteral("success")))
      << w.Account().ConnTestResult()->text().toStdString();
  TLogList* log = w.Account().ConnTestLog()->List();
  ASSERT_GE(log->Count(), 2u);
  EXPECT_EQ(log->Line(0), "Starting Connection Test...");
  w.Account().ConnTestLog()->Refresh();
  EXPECT_EQ(w.Account().ConnTestLog()->model()->rowCount(), static_cast<int>(log->Count()));
  // A quiet task: no error window, whatever happened.
  EXPECT_FALSE(w.ErrorWindow()->isVisible());
}

// A server whose port names nothing is refused as it is typed, with the
// reason under the field; the last usable server stays stored.
TEST_F(MainWindowTest, AServerWithABadPortIsRefusedWithTheReason) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  w.ShowPage(TMainWindow::kPageAccount);
  const auto type = [&](const QString& text) {
    w.Account().ServerEdit()->setText(text);
    emit w.Account().ServerEdit()->textEdited(text);
  };
  type(QStringLiteral("news.example.net:563"));
  EXPECT_TRUE(w.Account().ServerProblem()->isHidden());
  EXPECT_EQ(Core().config->hostname, "news.example.net:563");
  for (const char* bad : {"127.0.0.1:99999", "127.0.0.1:abc"}) {
    SCOPED_TRACE(bad);
    type(QString::fromLatin1(bad));
    EXPECT_FALSE(w.Account().ServerProblem()->isHidden());
    EXPECT_TRUE(w.Account().ServerProblem()->text().contains(QStringLiteral("is neither a number from 1 to 65535 nor a known service name")))
        << w.Account().ServerProblem()->text().toStdString();
    EXPECT_EQ(Core().config->hostname, "news.example.net:563");
    // The store is written once typing pauses.
    EXPECT_TRUE(WaitUntil([&] {
      TSettingsKey key = OpenSettings(Store(), Core().config->regKey);
      return ReadString(key, "hostname", "") == "news.example.net:563";
    }));
  }
  type(QStringLiteral("127.0.0.1:nntp"));
  EXPECT_TRUE(w.Account().ServerProblem()->isHidden());
  EXPECT_EQ(Core().config->hostname, "127.0.0.1:nntp");
}

TEST_F(MainWindowTest, FailedConnectionTestAddsAnErrorRowWithoutPoppingTheWindow) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  Core().config->hostname = "127.0.0.1:1";  // nothing listens there
  Core().config->autoPopupErrors = 1;
  Core().config->Publish();
  w.Account().StartConnectionTest();
  ASSERT_TRUE(WaitUntil([&] { return w.Account().ConnTestButton()->isEnabled(); }));
  EXPECT_TRUE(w.Account().ConnTestResult()->text().startsWith(QStringLiteral("error")))
      << w.Account().ConnTestResult()->text().toStdString();
  EXPECT_EQ(Core().logs->Errors().size(), 1u);
  EXPECT_FALSE(w.ErrorWindow()->isVisible());
}

TEST_F(MainWindowTest, ClosingStoresGeometryColumnsAndConfiguration) {
  {
    auto& p = Start();
    TMainWindow& w = p.Window();
    w.show();
    w.resize(900, 700);
    w.move(40, 30);
    w.Groups().List()->setColumnWidth(0, 333);
    Core().config->numThreads = 7;
    Close();
  }
  TSettingsKey key = OpenSettings(Store(), "qlt");
  EXPECT_EQ(ReadInt(key, "form_main_clientwidth", 0), 900);
  EXPECT_EQ(ReadInt(key, "form_main_clientheight", 0), 700);
  EXPECT_EQ(ReadInt(key, "numthreads", 0), 7);
  TSettingsKey col = OpenSettings(Store(), "qlt\\lv_main_group2\\col0");
  EXPECT_EQ(ReadInt(col, "width", 0), 333);
  EXPECT_EQ(ReadString(col, "caption", ""), "Group Name");
  // The next start shows the list with the stored width.
  auto& p = Start();
  EXPECT_EQ(p.Window().Groups().List()->columnWidth(0), 333);
}

TEST_F(MainWindowTest, AGroupTheServerDoesNotCarryIsMarkedAndSaidOnceInWords) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start());
  server.AddGroup("alt.binaries.here");
  auto& p = Start();
  TMainWindow& w = p.Window();
  Core().config->hostname = "127.0.0.1:" + std::to_string(server.Port());
  Core().config->sendAuthOnConnect = 0;
  Core().config->autoPopupErrors = 1;
  Core().config->Publish();
  Core().groups->AddGroup("alt.binaries.here");
  Core().groups->AddGroup("alt.binaries.missing");
  const auto cell = [&](int row, int column) {
    return w.Groups().Model()->index(row, column).data().toString();
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const size_t errorsBefore = Core().logs->Errors().size();
    ASSERT_TRUE(WaitUntil([&] { return w.Strip().ConnectButton()->isEnabled(); }));
    w.Strip().ConnectButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return Core().logs->Errors().size() > errorsBefore; }));
    EXPECT_TRUE(WaitUntil([&] { return cell(1, 1) == QStringLiteral("not on the server"); }));
    EXPECT_EQ(cell(1, 2), QString());
    EXPECT_EQ(cell(1, 3), QString());
    EXPECT_EQ(cell(0, 1), QStringLiteral("enabled"));
    const TErrorRow row = Core().logs->Errors().back();
    EXPECT_TRUE(row.msg.starts_with("alt.binaries.missing is not on the server: 411")) << row.msg;
    // The error list comes up the first time only.
    EXPECT_EQ(w.ErrorWindow()->isVisible(), round == 0);
    w.ErrorWindow()->hide();
    w.Strip().DisconnectButton()->click();
    w.Strip().DisconnectButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return w.Strip().ConnectButton()->isEnabled(); }));
  }
}

TEST_F(MainWindowTest, SkinIsAppliedOnceAndMinusOneIsThePlainLook) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  EXPECT_EQ(w.AppliedSkin(), -1);
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  Core().config->skin = 3;
  w.ApplyConfiguredSkin();
  EXPECT_EQ(w.AppliedSkin(), 3);
  const QString steel = qApp->styleSheet();
  EXPECT_FALSE(steel.isEmpty());
  qApp->setStyleSheet(QStringLiteral("/* changed */"));
  w.ApplyConfiguredSkin();  // the same index: nothing is reloaded
  EXPECT_EQ(qApp->styleSheet(), QStringLiteral("/* changed */"));
  Core().config->skin = -1;
  w.ApplyConfiguredSkin();
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

}  // namespace
}  // namespace quillet::test

namespace quillet::test {
namespace {

class HelpMenuTest : public TGuiSandbox {
 protected:
  static QAction* HelpAction(TMainWindow& w, const QString& text) {
    for (QAction* menu : w.menuBar()->actions())
      if (menu->text() == QStringLiteral("&Help"))
        for (QAction* a : menu->menu()->actions())
          if (a->text() == text) return a;
    return nullptr;
  }
  // Triggers the action and returns the text of the box it shows (the
  // offscreen platform has no program to open a page with).
  static QString BoxOf(QAction* action) {
    QString text;
    AnswerNextBox(QMessageBox::Ok, &text);
    action->trigger();
    return text;
  }
};

TEST_F(HelpMenuTest, ManualAndQuickStartOpenTheManualFoundFirst) {
  Start();
  TMainWindow& w = Window();
  QAction* manual = HelpAction(w, QStringLiteral("User's Manual"));
  QAction* quick = HelpAction(w, QStringLiteral("Quick Start"));
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(quick, nullptr);
  EXPECT_EQ(manual->shortcut(), QKeySequence(QKeySequence::HelpContents));

  const std::filesystem::path folder = Core().config->programDir;
  // A .htm in the program folder is found before the folders after it.
  std::ofstream(folder / "quillet.htm") << "<html></html>";
  EXPECT_EQ(w.ManualPath().toStdString(), (folder / "quillet.htm").string());
  // .html is looked for first.
  std::ofstream(folder / "quillet.html") << "<html></html>";
  const std::string html = (folder / "quillet.html").string();
  EXPECT_EQ(w.ManualPath().toStdString(), html);

  const QString url = QUrl::fromLocalFile(QString::fromStdString(html)).toDisplayString();
  QString text = BoxOf(manual);
  EXPECT_TRUE(text.endsWith(url)) << text.toStdString();
  text = BoxOf(quick);
  EXPECT_TRUE(text.endsWith(url + QStringLiteral("#getting-started"))) << text.toStdString();

  // Without one there: the build tree's manual (this binary is <build>/tests/gui).
  std::filesystem::remove(folder / "quillet.html");
  std::filesystem::remove(folder / "quillet.htm");
  const QString built =
      QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../../doc/quillet.html"));
  if (!QFileInfo::exists(built)) GTEST_SKIP() << "the build tree's manual is not made in this build";
  if (QFileInfo::exists(QStringLiteral("/usr/share/doc/quillet/quillet.html")))
    GTEST_SKIP() << "an installed package's manual comes before the build tree's";
  EXPECT_EQ(w.ManualPath(), built);
}

}  // namespace
}  // namespace quillet::test
