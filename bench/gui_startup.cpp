// Start-up of the desktop program with a big group: the time from the
// process start to the main window's first paint, to the group's header file
// being loaded, and to the Article Chooser's first paint with every record of
// the group listed; and the memory that takes (peak and current resident set).
//
//   gui_startup write DIR RECORDS   a settings and data folder below DIR with
//                                   one group of RECORDS one-part files, its
//                                   header file written by the header store
//   gui_startup start DIR           starts the program over DIR (offscreen)
//                                   and prints the figures as key=value lines
//   gui_startup stall DIR           starts the program over DIR, then opens,
//                                   searches, sorts and resets the chooser on
//                                   the group and types on the account page,
//                                   printing the GUI thread's longest gap in
//                                   event processing during each step
//
// bench/run_gui_startup.sh writes 1 million records and an empty group, runs
// both and prints the figures with the ratio to the empty start;
// bench/run_gui_stall.sh does the same for the stall figures.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "app/account_page.h"
#include "app/chooser_page.h"
#include "app/desktop_program.h"
#include "app/header_models.h"
#include "app/main_window.h"
#include "bench_util.h"
#include "controllers/chooser_session.h"
#include "controllers/core_context.h"
#include "store/header_manager.h"
#include "store/news_group.h"

namespace {

using namespace quillet;

constexpr const char* kGroup = "alt.binaries.startup";

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// CPU time of the whole process (every thread) so far.
int64_t CpuNs() {
  return static_cast<int64_t>(quillet::bench::CpuSeconds() * 1e9);
}

// A value of /proc/self/status in kB ("VmRSS").
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

int Fail(const char* what) {
  std::fprintf(stderr, "gui_startup: %s\n", what);
  return 1;
}

void UseFolder(const std::string& dir) {
  ::setenv("QUILLET_HOME", (dir + "/home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
}

// Runs the event loop until pred holds (checked every 5 ms) or ms passed.
// The loop sleeps between checks, so waiting adds next to nothing to the CPU
// figures, which count every thread of the process.
bool Wait(const std::function<bool()>& pred, int ms) {
  if (pred()) return true;
  QElapsedTimer t;
  t.start();
  QEventLoop loop;
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (pred() || t.elapsed() > ms) loop.quit();
  });
  tick.start();
  loop.exec();
  return pred();
}

int Write(QApplication& app, const std::string& dir, int records) {
  UseFolder(dir);
  app::TDesktopProgram program(app, {});
  TNewsGroup* g = program.Core().groups->AddGroup(kGroup);
  char line[512];
  for (int i = 0; i < records; ++i) {
    const unsigned posting = static_cast<unsigned>(i / 40), file = static_cast<unsigned>(i % 40);
    std::snprintf(line, sizeof line,
                  "%d\t[%02u/40] - \"Holiday.Pictures.%06u.part%02u.rar\" yEnc (1/1)\tposter%u@example.com\t"
                  "11 Dec 2012 23:40:12 GMT\t<%d.startup@example.com>\t\t%u\t100",
                  1000000 + i, file + 1, posting, file, posting % 3000, i, 250000 + (i % 97) * 1000);
    g->Headers().AddOverviewLine(line);
  }
  const THeaderSaveResult saved = g->Headers().Save();
  std::printf("records=%lld saved=%d file=%s\n", static_cast<long long>(g->Headers().RecordCount()),
              saved.status == THeaderSaveStatus::Saved ? 1 : 0, g->Headers().Path().c_str());
  program.Window().close();
  return saved.status == THeaderSaveStatus::Saved ? 0 : 1;
}

// Counts the paints of a widget.
class TPaintWatch final : public QObject {
 public:
  explicit TPaintWatch(QWidget* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && at == 0) {
      at = NowNs();
      cpu = CpuNs();
    }
    return false;
  }
  int64_t at = 0;
  int64_t cpu = 0;
};

int Start(QApplication& app, const std::string& dir) {
  UseFolder(dir);
  app::TDesktopProgram program(app, {});
  app::TMainWindow& w = program.Window();
  TPaintWatch windowPaint(&w);
  w.show();
  if (!Wait([&] { return windowPaint.at != 0; }, 60000)) return Fail("the main window was not painted");
  TNewsGroup* g = program.Core().groups->FindByName(kGroup);
  if (g == nullptr) return Fail("no group");
  if (!Wait([&] { return g->Headers().Loaded(); }, 600000)) return Fail("the header file was not loaded");
  const int64_t loaded = NowNs(), loadedCpu = CpuNs();
  // The chooser opens the only group by itself at start-up (or the group
  // shown last); choosing it again is no change and lists nothing new. The
  // figure is the first paint of the chooser once it lists every record.
  app::TChooserPage& chooser = w.Chooser();
  const QString name = QString::fromLatin1(kGroup);
  if (!Wait([&] { return chooser.GroupBox()->findText(name) >= 0; }, 60000))
    return Fail("the chooser does not list the group");
  const int at = chooser.GroupBox()->findText(name);
  if (chooser.GroupBox()->currentIndex() != at) chooser.GroupBox()->setCurrentIndex(at);
  // A list taken while the header file was still being read lacks records;
  // then Refresh is clicked, as the user would.
  const auto all = static_cast<int>(g->Headers().RecordCount());
  if (!Wait([&] { return !chooser.Session().Building(); }, 600000)) return Fail("the chooser built no list");
  const bool refreshed = chooser.Model()->rowCount() != all;
  if (refreshed) chooser.RefreshButton()->click();
  if (!Wait([&] { return !chooser.Session().Building() && chooser.Model()->rowCount() == all; }, 600000)) {
    std::fprintf(stderr, "the chooser lists %d of %d records\n", chooser.Model()->rowCount(), all);
    return 1;
  }
  TPaintWatch chooserPaint(chooser.List()->viewport());
  w.ShowPage(app::TMainWindow::kPageChooser);
  chooser.List()->viewport()->update();
  if (!Wait([&] { return chooserPaint.at != 0; }, 60000)) return Fail("the chooser was not painted");
  std::printf("window_painted_ns=%lld\nheaders_loaded_ns=%lld\nchooser_painted_ns=%lld\n"
              "window_painted_cpu=%lld\nheaders_loaded_cpu=%lld\nchooser_painted_cpu=%lld\nrows=%d\n"
              "peak_rss_kb=%ld\nrss_kb=%ld\nrefresh_clicked=%d\n",
              static_cast<long long>(windowPaint.at), static_cast<long long>(loaded),
              static_cast<long long>(chooserPaint.at), static_cast<long long>(windowPaint.cpu),
              static_cast<long long>(loadedCpu), static_cast<long long>(chooserPaint.cpu),
              w.Chooser().Model()->rowCount(), static_cast<long>(quillet::bench::PeakMemoryMb() * 1024),
              StatusKb("VmRSS"), refreshed ? 1 : 0);
  std::fflush(stdout);
  w.close();
  return 0;
}

// The GUI thread's longest gap between two beats of a 1 ms timer: how long
// the thread went without processing events. Reset at the start of a step.
class THeartbeat final : public QObject {
 public:
  THeartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    connect(&timer_, &QTimer::timeout, this, [this] {
      const int64_t now = NowNs();
      maxGapNs_ = std::max(maxGapNs_, now - last_);
      last_ = now;
    });
    timer_.start();
  }
  void Reset() {
    last_ = NowNs();
    maxGapNs_ = 0;
  }
  // The longest gap so far, counting the one still open.
  double MaxGapMs() const { return static_cast<double>(std::max(maxGapNs_, NowNs() - last_)) / 1e6; }

 private:
  QTimer timer_;
  int64_t last_ = NowNs();
  int64_t maxGapNs_ = 0;
};

// Counts the resets of a model (the chooser shows each new list with one).
class TResetCount final : public QObject {
 public:
  explicit TResetCount(QAbstractItemModel* m) {
    connect(m, &QAbstractItemModel::modelReset, this, [this] { ++count; });
  }
  int count = 0;
};

void TypeKey(QWidget* target, Qt::Key key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}

int Stall(QApplication& app, const std::string& dir) {
  UseFolder(dir);
  app::TDesktopProgram program(app, {});
  app::TMainWindow& w = program.Window();
  w.show();
  TNewsGroup* g = program.Core().groups->FindByName(kGroup);
  if (g == nullptr) return Fail("no group");
  if (!Wait([&] { return g->Headers().Loaded(); }, 600000)) return Fail("the header file was not loaded");
  w.ShowPage(app::TMainWindow::kPageChooser);
  // The chooser lists the only group by itself at start-up; once that list
  // is in, the group is deselected so that "open" chooses it afresh (picking
  // the group already shown would change nothing and list nothing).
  app::TChooserPage& chooser = w.Chooser();
  const QString name = QString::fromLatin1(kGroup);
  if (!Wait([&] { return chooser.GroupBox()->findText(name) >= 0; }, 60000))
    return Fail("the chooser does not list the group");
  if (!Wait([&] { return !chooser.Session().Building(); }, 600000)) return Fail("the chooser built no list");
  chooser.GroupBox()->setCurrentIndex(-1);
  THeartbeat beat;
  TResetCount resets(chooser.Model());
  Wait([] { return false; }, 200);  // settle
  // Runs one step: the GUI thread's longest gap from the action until the
  // chooser shows its new list, and how long that took.
  auto step = [&](const char* name, const std::function<void()>& action) {
    const int before = resets.count;
    beat.Reset();
    const int64_t start = NowNs();
    action();
    const bool shown = Wait([&] { return resets.count != before; }, 120000);
    if (!shown) std::fprintf(stderr, "%s: the chooser showed no new list within 2 minutes\n", name);
    const int64_t done = NowNs();
    std::printf("%s_stall_ms=%.1f\n%s_done_ms=%.1f\n%s_rows=%d\n", name, beat.MaxGapMs(), name,
                static_cast<double>(done - start) / 1e6, name, shown ? w.Chooser().Model()->rowCount() : -1);
    std::fflush(stdout);
  };
  step("open", [&] {
    w.Chooser().GroupBox()->setCurrentIndex(w.Chooser().GroupBox()->findText(QString::fromLatin1(kGroup)));
  });
  QLineEdit* search = w.Chooser().SearchBox()->lineEdit();
  step("search", [&] {
    search->setText(QStringLiteral("part07"));
    TypeKey(search, Qt::Key_Return, QStringLiteral("\r"));
  });
  step("sort", [&] { emit w.Chooser().List()->horizontalHeader()->sectionClicked(2); });
  step("reset", [&] {
    search->clear();
    TypeKey(search, Qt::Key_Return, QStringLiteral("\r"));
  });
  // Typing a server name on the account page, a key every 20 ms.
  w.ShowPage(app::TMainWindow::kPageAccount);
  QLineEdit* server = w.Account().ServerEdit();
  server->setFocus();
  Wait([] { return false; }, 100);
  beat.Reset();
  const QString typed = QStringLiteral("news.example.com");
  for (QChar c : typed) {
    TypeKey(server, Qt::Key_A, QString(c));
    Wait([] { return false; }, 20);
  }
  std::printf("typing_stall_ms=%.1f\ntyping_keys=%d\n", beat.MaxGapMs(), static_cast<int>(typed.size()));
  std::fflush(stdout);
  w.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (argc < 3) {
    std::fprintf(stderr, "usage: gui_startup write DIR RECORDS | start DIR | stall DIR\n");
    return 2;
  }
  const std::string mode = argv[1], dir = argv[2];
  int qargc = 1;
  QApplication app(qargc, argv);
  if (mode == "write" && argc >= 4) return Write(app, dir, std::atoi(argv[3]));
  if (mode == "start") return Start(app, dir);
  if (mode == "stall") return Stall(app, dir);
  std::fprintf(stderr, "usage: gui_startup write DIR RECORDS | start DIR | stall DIR\n");
  return 2;
}
