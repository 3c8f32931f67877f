// The pages over the core services: the chooser's list built in the
// background while the window keeps answering (a list overtaken by a later
// one is never shown), and the account page's edits saved once typing
// pauses, off the GUI thread, with nothing lost when the program closes.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/header_models.h"
#include "common/configuration.h"
#include "controllers/chooser_session.h"
#include "controllers/settings_saver.h"
#include "gui/gui_fixture.h"
#include "platform/settings_store.h"
#include "store/header_manager.h"
#include "store/news_group.h"

namespace quillet::test {
namespace {

using app::TMainWindow;

class ServicesTest : public TGuiSandbox {};

TEST_F(ServicesTest, TheChooserAnswersWhileItsListIsBuiltAndShowsOnlyTheNewest) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  TNewsGroup* g = Core().groups->AddGroup("alt.binaries.background");
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(1000 + i);
    g->Headers().AddOverviewLine(n + "\tfile" + n + (i % 3 == 0 ? ".rar" : ".zip") + " (1/1)\tposter\t" +
                                 "11 Dec 2012 23:40:12 GMT\t<" + n + "@x>\t\t5000\t10");
  }
  w.ShowPage(TMainWindow::kPageChooser);
  app::TChooserPage& chooser = w.Chooser();
  TChooserSession& session = chooser.Session();
  session.SetBackgroundThreshold(0);  // this small group is listed in the background too
  // The first build is held on the builder thread until the test lets go.
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, release = false;
  uint64_t held = 0;
  session.SetBuildHook([&](uint64_t generation) {
    std::unique_lock lock(m);
    if (held != 0) return;
    held = generation;
    holding = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  struct TLetGo {
    std::function<void()> fn;
    ~TLetGo() { fn(); }
  } letGo{[&] {
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  }};
  int resets = 0;
  QObject counting;  // disconnects when the test ends
  QObject::connect(chooser.Model(), &QAbstractItemModel::modelReset, &counting, [&] { ++resets; });
  ASSERT_TRUE(WaitUntil(
      [&] { return chooser.GroupBox()->findText(QStringLiteral("alt.binaries.background")) >= 0; }, 60000));
  chooser.GroupBox()->setCurrentIndex(chooser.GroupBox()->findText(QStringLiteral("alt.binaries.background")));
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard lock(m);
        return holding;
      },
      60000));
  // While the list is built the window takes input: typed keys reach the
  // search box, and a search started now overtakes the held build.
  EXPECT_EQ(chooser.Model()->rowCount(), 0);
  EXPECT_TRUE(session.Building());
  QLineEdit* search = chooser.SearchBox()->lineEdit();
  search->setFocus();
  QTest::keyClicks(search, QStringLiteral(".rar"));
  EXPECT_EQ(search->text(), QStringLiteral(".rar"));
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_GT(session.Generation(), held);  // the held build is overtaken
  Pump(100);
  EXPECT_EQ(resets, 0);
  // The held build ends now and is dropped; the search's list follows it.
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return resets > 0; }, 60000));
  Pump(300);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(chooser.Model()->rowCount(), 10);
  EXPECT_FALSE(session.Building());
  EXPECT_EQ(chooser.Counts()->text(), QStringLiteral("[30 total; 20 filtered]"));
}

TEST_F(ServicesTest, AccountEditsAreSavedOnceTypingPausesAndAtExit) {
  auto& p = Start();
  TMainWindow& w = p.Window();
  TSettingsSaver* saver = p.Env().saver;
  ASSERT_NE(saver, nullptr);
  const std::thread::id gui = std::this_thread::get_id();
  std::atomic<int> writesOnGui{0};
  saver->SetWriteHook([&] { writesOnGui += std::this_thread::get_id() == gui ? 1 : 0; });
  const int before = saver->Written();
  w.ShowPage(TMainWindow::kPageAccount);
  QLineEdit* server = w.Account().ServerEdit();
  server->setFocus();
  QTest::keyClicks(server, QStringLiteral("news.example.com"));
  EXPECT_EQ(Core().config->hostname, "news.example.com");
  // Sixteen keystrokes, one write once typing paused, not on the GUI thread.
  ASSERT_TRUE(WaitUntil([&] { return !saver->Pending(); }));
  EXPECT_EQ(saver->Written() - before, 1);
  EXPECT_EQ(writesOnGui.load(), 0);
  auto stored = [&] {
    TSettingsStore fresh(p.Env().store.Dir());
    TSettingsValue v;
    return fresh.GetValue(Core().config->regKey, "hostname", &v) ? v.data : std::string();
  };
  EXPECT_EQ(stored(), "news.example.com");
  // Typed just before the program ends: still saved.
  QTest::keyClicks(server, QStringLiteral(":563"));
  const std::string regKey = Core().config->regKey;
  const std::string dir = p.Env().store.Dir();
  program_.reset();
  TSettingsStore fresh(dir);
  TSettingsValue v;
  ASSERT_TRUE(fresh.GetValue(regKey, "hostname", &v));
  EXPECT_EQ(v.data, "news.example.com:563");
}

}  // namespace
}  // namespace quillet::test
