/*
 * Runs a scripted screenshot session. A single-shot timer tied to the main window applies a skin
 * and fills the demo lists. It then walks the main window's pages, side windows, dialogs, picture
 * viewer, reader windows and a queued NZB import, saving each grab as a PNG in the given folder,
 * and finally closes the window. Each step shows a widget, lets events run through Settle so
 * layouts and posted core messages arrive, grabs it, then hides or closes it, so the steps run one
 * after another on the GUI thread. Some steps change the shared configuration for a picture and
 * put the old values back, and later steps rely on the queue and history that FillDemoLists leaves
 * behind.
 */
#include "app/screenshots.h"

#include <QApplication>
#include <QFile>
#include <cmath>
#include <QComboBox>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QListWidget>
#include <QLinearGradient>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

#include "app/add_group_dialog.h"
#include "app/associations_dialog.h"
#include "app/auto_exit.h"
#include "app/chooser_page.h"
#include "app/debug_windows.h"
#include "app/desktop_program.h"
#include "app/dialog_screenshots.h"
#include "app/delayed_start.h"
#include "app/tray.h"
#include "app/groups_page.h"
#include "app/main_window.h"
#include "app/nzb_import_dialog.h"
#include "app/meter_windows.h"
#include "app/queue_pages.h"
#include "app/queue_views.h"
#include "app/composer_window.h"
#include "app/reader_windows.h"
#include "app/server_dialog.h"
#include "app/settings_dialog.h"
#include "app/small_dialogs.h"
#include "app/skins.h"
#include "app/status_strip.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "platform/tick.h"
#include "controllers/core_context.h"
#include "queue/header_queue.h"
#include "store/header_rec.h"
#include "viewer/viewer_window.h"

namespace quillet::app {

namespace {

// Lets the window system and the core's posts settle for a while.
void Settle(int ms) {
  // Polls the elapsed timer instead of sleeping in one go. Each pass handles events for at most 50
  // ms and then sleeps 10 ms, so signals, timers and posted messages keep being delivered while
  // the wait lasts.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
}

void Grab(QWidget* w, const QString& folder, const QString& name) {
  // Raising and settling for 300 ms lets pending layout and paint work finish before the widget is
  // rendered into a pixmap, which is written as folder/name.png.
  w->raise();
  Settle(300);
  w->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Fills the demo's lists: the first group in the chooser, a few of its files
// picked and downloaded into the history, a few more waiting in the queue.
void FillDemoLists(TMainWindow& w) {
  // With no group in the chooser's group box there is nothing to pick, and the lists stay as they
  // are.
  if (w.Chooser().GroupBox()->count() == 0) return;
  w.Chooser().GroupBox()->setCurrentIndex(0);
  // Rebuilding after selecting group 0 makes the chooser's model hold that group's files before
  // its rows are read below.
  w.Chooser().Rebuild();
  QAbstractItemModel* chooser = w.Chooser().List()->model();
  // next is shared by both calls of pick, so the second batch resumes after the rows the first one
  // scanned instead of reselecting them.
  int next = 0;
  // Picks up to n files that are neither queued nor incomplete (so no question pops up).
  auto pick = [&](int n) {
    w.Chooser().List()->clearSelection();
    for (; n > 0 && next < chooser->rowCount(); ++next) {
      // Rows carrying any decoration are skipped. For example, with six rows and only row 2
      // decorated, pick(4) selects rows 0, 1, 3 and 4 and leaves next at 5.
      if (!chooser->index(next, 0).data(Qt::DecorationRole).isNull()) continue;
      w.Chooser().List()->selectionModel()->select(chooser->index(next, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
      --n;
    }
    w.Chooser().Pick(false);
  };
  pick(4);
  // Waits up to 20 s, in 100 ms steps, for four entries to reach the history. On timeout it
  // carries on with whatever has arrived.
  QElapsedTimer t;
  t.start();
  while (w.History().List()->model()->rowCount() < 4 && t.elapsed() < 20000) Settle(100);
  // Disconnected, the next picks stay in the queue.
  w.Disconnect();
  // The connect button becoming enabled is taken as the sign that the disconnect has gone through;
  // up to 10 s is allowed.
  t.restart();
  while (w.Strip().ConnectButton()->isEnabled() == false && t.elapsed() < 10000) Settle(100);
  // These six picks are made while disconnected, so they stay waiting and the queue page has
  // entries to show.
  pick(6);
  Settle(1500);
  w.Chooser().List()->clearSelection();
  // Highlights the row after the last one scanned, clamped to the last row, so the chooser picture
  // shows a selection that was not picked.
  w.Chooser().List()->selectRow(std::min(next, chooser->rowCount() - 1));
  w.Chooser().List()->scrollToTop();
  w.History().List()->selectRow(0);
}

// An NZB import of a RAR set with its par2 files, queued while the program
// is disconnected: the set's files wait "In Queue" and its par2 volumes
// "Paused", held until a repair needs their blocks. The entries leave the
// queue again once grabbed.
void GrabPausedPar2Volumes(TDesktopProgram& program, const QString& folder) {
  TMainWindow& w = program.Window();
  // The temporary directory, and the NZB written into it, are removed when this function returns.
  QTemporaryDir dir;
  if (!dir.isValid()) return;
  // Each entry is a file name and its segment count as text. The count appears in the subject's
  // "(1/n)" and sets how many segment lines are written.
  const char* files[][2] = {{"holiday.part1.rar", "3"}, {"holiday.part2.rar", "3"}, {"holiday.part3.rar", "2"},
                            {"holiday.par2", "1"},      {"holiday.vol00+01.par2", "1"},
                            {"holiday.vol01+02.par2", "1"}, {"holiday.vol03+04.par2", "2"},
                            {"holiday.vol07+08.par2", "3"}};
  QByteArray xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
  int id = 0;
  for (const auto& f : files) {
    const int parts = QByteArray(f[1]).toInt();
    // The subject wraps the file name in escaped quotes followed by a yEnc part count, all inside
    // one XML attribute.
    xml += QByteArray("<file poster=\"Binary Poster &lt;poster@example.org&gt;\" date=\"1780000000\" subject=\"&quot;") +
           f[0] + "&quot; yEnc (1/" + f[1] + ")\">\n<groups><group>alt.binaries.quillet.demo</group></groups>\n<segments>\n";
    // Every segment but the last is 739200 bytes and the last is 412345. Message ids are numbered
    // across all files, so with 3+3+2+1+1+1+2+3 segments they run from 1 to 16.
    for (int p = 1; p <= parts; ++p)
      xml += "<segment bytes=\"" + QByteArray::number(p < parts ? 739200 : 412345) + "\" number=\"" +
             QByteArray::number(p) + "\">holiday." + QByteArray::number(++id) + "@example.org</segment>\n";
    xml += "</segments>\n</file>\n";
  }
  xml += "</nzb>\n";
  const QString path = dir.filePath(QStringLiteral("holiday.nzb"));
  QFile out(path);
  // A failed open or a short write abandons the step before any import or grab.
  if (!out.open(QIODevice::WriteOnly) || out.write(xml) != xml.size()) return;
  out.close();
  // If the import dialog cannot open the file the step ends here; otherwise Download queues the
  // imported files.
  if (!w.OpenNzbImport(path)) return;
  w.NzbImport()->Download();
  Settle(300);
  // The status page shows the queue, which is scrolled to its bottom before the grab.
  w.ShowPage(TMainWindow::kPageStatus);
  w.Queue().List()->scrollToBottom();
  Grab(&w, folder, QStringLiteral("queue-paused-par2-volumes"));
  TCoreContext& core = program.Core();
  TQueueSelection added;
  {
    // The queue lock is held across both the snapshot and the removal, so the entries collected
    // cannot change in between. Only entries whose header reports IsNzb are removed.
    THeaderQueue::TLock lock = core.queue->Lock();
    for (TQueueEntry* e : core.queue->Snapshot())
      if (e->header && e->header->IsNzb()) added.entries.push_back(e);
    core.queue->RemoveEntries(added);
  }
  // Returns to the first page so later grabs of the main window start from there.
  w.Pages()->setCurrentIndex(0);
}

// A few drawn pictures for the viewer: a landscape in three sizes and
// formats, and a JPEG cut short.
void MakeDemoPictures(const QString& folder) {
  // One picture's file name, size and the two base colours its sky and hills are drawn from.
  struct TPicture {
    const char* name;
    int w, h;
    QColor sky, hill;
  };
  const TPicture pictures[] = {{"harbour.jpg", 1600, 1000, QColor(90, 150, 220), QColor(40, 110, 60)},
                               {"meadow.png", 420, 300, QColor(250, 170, 90), QColor(90, 140, 40)},
                               {"valley.bmp", 900, 1200, QColor(60, 80, 160), QColor(30, 70, 50)}};
  for (const TPicture& p : pictures) {
    // Each picture is a vertical sky gradient with a sun at three quarters across and a quarter
    // down, whose radius is 8% of the width. For harbour.jpg that is a centre of (1200, 250) and a
    // radius of 128.
    QImage img(p.w, p.h, QImage::Format_RGB32);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, p.h);
    sky.setColorAt(0, p.sky.lighter(130));
    sky.setColorAt(1, p.sky.darker(110));
    g.fillRect(img.rect(), sky);
    g.setBrush(QColor(255, 230, 120));
    g.setPen(Qt::NoPen);
    g.drawEllipse(QPointF(p.w * 0.75, p.h * 0.25), p.w * 0.08, p.w * 0.08);
    for (int i = 0; i < 3; ++i) {
      QPolygonF hill;
      hill << QPointF(0, p.h);
      for (int x = 0; x <= 20; ++x)
        hill << QPointF(p.w * x / 20.0, p.h * (0.55 + 0.12 * i) + std::sin(x * 0.7 + i * 2.0) * p.h * 0.06);
      hill << QPointF(p.w, p.h);
      // darker(100), darker(125) and darker(150) make each nearer, lower hill darker than the one
      // behind it.
      g.setBrush(p.hill.darker(100 + 25 * i));
      g.drawPolygon(hill);
    }
    g.end();
    // QImage::save picks JPEG, PNG or BMP from the file's suffix.
    img.save(folder + QLatin1Char('/') + QString::fromLatin1(p.name));
  }
  QFile whole(folder + QStringLiteral("/harbour.jpg"));
  QFile cut(folder + QStringLiteral("/zz-damaged.jpg"));
  // The damaged file is only the first 200 bytes of harbour.jpg. If either file fails to open, no
  // damaged file is written.
  if (whole.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly)) cut.write(whole.read(200));
}

void GrabViewer(TMainWindow& w, const QString& folder) {
  QTemporaryDir pictures;
  if (!pictures.isValid()) return;
  MakeDemoPictures(pictures.path());
  viewer::TFormViewer* v = w.OpenImageViewer(QFile::encodeName(pictures.path() + "/harbour.jpg").toStdString());
  v->resize(980, 640);
  // modes and files are parallel arrays, and m is cast straight to TFitMode, so the names are
  // taken to follow that enum's order. harbour.jpg is used twice, for the default and fullsize
  // modes.
  const char* modes[] = {"default", "shrink", "fullsize", "stretch"};
  const char* files[] = {"harbour.jpg", "meadow.png", "harbour.jpg", "valley.bmp"};
  for (int m = 0; m < 4; ++m) {
    v->OpenFile(pictures.path() + QLatin1Char('/') + QString::fromLatin1(files[m]));
    v->SetMode(static_cast<viewer::TFitMode>(m));
    Settle(600);
    Grab(v, folder, QStringLiteral("viewer-") + QString::fromLatin1(modes[m]));
  }
  // The fit mode is reset before the truncated JPEG is opened, so that picture shows the viewer's
  // default handling.
  v->SetMode(viewer::TFitMode::kDefault);
  v->OpenFile(pictures.path() + QStringLiteral("/zz-damaged.jpg"));
  Settle(600);
  Grab(v, folder, QStringLiteral("viewer-damaged"));
  // The viewer is closed before the temporary folder holding its pictures is removed at the end of
  // the function.
  v->close();
}

// Turns a caption into a file-name part: lowercase, spaces to hyphens, ampersands dropped. For
// example "Save & Exit" becomes "save--exit".
QString Slug(const QString& caption) {
  QString s = caption.toLower();
  s.replace(QLatin1Char(' '), QLatin1Char('-'));
  s.remove(QLatin1Char('&'));
  return s;
}

// The tray, auto-exit and delayed-start dialogs, and the tray icon's menu.
void GrabUnattendedDialogs(TDesktopProgram& program, const QString& folder) {
  TMainWindow& w = program.Window();
  TConfiguration& cfg = *program.Core().config;
  // Places the dialog over the main window, shows, grabs and hides it. Each dialog lives on the
  // stack and is destroyed when its block ends.
  auto shoot = [&](QDialog* d, const QString& name) {
    PlaceOverOwner(&w, d);
    d->show();
    Grab(d, folder, name);
    d->hide();
  };
  {
    // Filling and confirming a password and ticking its box makes the picture show the password
    // option in use.
    TTraySettingsDialog d(w.Tray().LoadSettings(), &w);
    d.PasswordEdit()->setText(QStringLiteral("secret"));
    d.ConfirmEdit()->setText(QStringLiteral("secret"));
    d.UsePasswordBox()->setChecked(true);
    shoot(&d, QStringLiteral("shrink-to-tray"));
  }
  {
    // The dialog works on the shared configuration, so delayStartTime is saved here and written
    // back after the grab.
    const double pending = cfg.delayStartTime;
    TDelayedStartDialog d(cfg, NowLocalDateTime, &w);
    d.HoursBox()->setValue(1);
    d.MinutesBox()->setValue(30);
    shoot(&d, QStringLiteral("delayed-start"));
    cfg.delayStartTime = pending;
  }
  {
    // autoExit is forced on for both dialogs. It and autoShutdown are restored afterwards, so the
    // screenshots leave the configuration as they found it.
    const int exitBefore = cfg.autoExit, shutdownBefore = cfg.autoShutdown;
    cfg.autoExit = 1;
    TAutoExitSettingsDialog settings(cfg, &w);
    shoot(&settings, QStringLiteral("automatic-shutdown-settings"));
    TAutoExitCountdown countdown(cfg, &w);
    // Three ticks advance the countdown so the picture shows it already running.
    for (int i = 0; i < 3; ++i) countdown.Tick();
    shoot(&countdown, QStringLiteral("automatic-shutdown-countdown"));
    cfg.autoExit = exitBefore;
    cfg.autoShutdown = shutdownBefore;
  }
  {
    // A backup server in its edit dialog, as "Add..." on the account page opens it.
    TServerConfig fill;
    fill.name = "fill";
    fill.host = "news.fill.example";
    fill.port = 563;
    fill.useSsl = 1;
    fill.username = "reader";
    fill.password = "secret";
    fill.connections = 4;
    fill.level = 1;
    fill.optional = 1;
    TServerDialog d(fill, cfg.AllServers(), false, &w);
    shoot(&d, QStringLiteral("server-edit"));
  }
  {
    QMenu* menu = w.Tray().IconMenu();
    // The tray menu pops up at the main window's centre, since there is no real tray click to
    // anchor it.
    menu->popup(w.geometry().center());
    Grab(menu, folder, QStringLiteral("tray-menu"));
    menu->hide();
  }
}

// The settings dialog on each page, and the shell's small dialogs.
void GrabSettingsDialogs(TDesktopProgram& program, const QString& folder) {
  TMainWindow& w = program.Window();
  {
    TSettingsDialog::TTargets targets;
    targets.lists = {w.Groups().List(), w.Chooser().List(), w.Queue().List()};
    TSettingsDialog dialog(program.Env(), targets, 1, &w);
    PlaceOverOwner(&w, &dialog);
    dialog.show();
    // Walks pages 1 through kPageCount and skips the ones PageAvailable rejects.
    for (int page = 1; page <= TSettingsDialog::kPageCount; ++page) {
      if (!TSettingsDialog::PageAvailable(page)) continue;
      dialog.ShowPage(page);
      // Names carry the two-digit page and the link's slug with slashes removed and double hyphens
      // collapsed. A link "Sort / Filter" gives "sort-/-filter", then "sort--filter", and page 3
      // becomes "settings-03-sort-filter".
      Grab(&dialog, folder, QStringLiteral("settings-%1-%2").arg(page, 2, 10, QLatin1Char('0')).arg(Slug(dialog.Link(page)->text()).remove(QLatin1Char('/')).replace(QStringLiteral("--"), QStringLiteral("-"))));
    }
    dialog.hide();
  }
  auto shoot = [&](QDialog* d, const QString& name) {
    PlaceOverOwner(&w, d);
    d->show();
    Grab(d, folder, name);
    d->hide();
  };
  {
    TListCustomizer d(w.Chooser().List(), &w);
    shoot(&d, QStringLiteral("list-customizer"));
  }
  {
    TDirectoryBrowser d(FromBytes(program.Core().config->downloadDir), &w);
    // Shown ahead of shoot so the tree has its two seconds to load; shoot shows it again
    // harmlessly before grabbing.
    d.show();
    Settle(2000);  // the folder tree is read in the background
    shoot(&d, QStringLiteral("select-directory"));
  }
  {
    // Two remembered server entries, the first selected, give the recall dialog a filled list.
    TRecallDialog d({{"news.example.net", "reader", true, false, ""}, {"secure.example.org:563", "reader2", true, true, ""}},
                    &w);
    d.List()->selectRow(0);
    shoot(&d, QStringLiteral("recall-server-settings"));
  }
  {
    QMessageBox d(QMessageBox::Question, QString::fromLatin1(kSslConfirmTitle), QString::fromLatin1(kSslConfirmText),
                  QMessageBox::Yes | QMessageBox::No, &w);
    shoot(&d, QStringLiteral("confirm-encrypted-usenet"));
  }
  {
    TLinesPerPartDialog d(program.Core().config->multiLpp, &w);
    shoot(&d, QStringLiteral("set-lines-per-part"));
  }
  {
    TDeleteFolderDialog d(program.Env().store, program.Core().config->downloadDir + "/pictures",
                          program.Core().config->regKey + "\\screenshots", true, &w);
    shoot(&d, QStringLiteral("delete-folder-confirmation"));
  }
  {
    TConfirmBox d(QStringLiteral("Delete the 3 selected pictures?"), &w);
    shoot(&d, QStringLiteral("confirm"));
  }
  {
    TAboutBox d(&w);
    shoot(&d, QStringLiteral("about"));
  }
  // Runs last, after the settings dialog and the small dialogs above.
  GrabUnattendedDialogs(program, folder);
}

// The message reader on the demo's text message, and the text file viewer.
void GrabReaderWindows(TDesktopProgram& program, const QString& folder) {
  TMainWindow& w = program.Window();
  QAbstractItemModel* chooser = w.Chooser().List()->model();
  // Looks in column 2 for a row whose text contains "readme.txt". The break after the first match
  // means only one row is ever read.
  for (int r = 0; r < chooser->rowCount(); ++r) {
    if (!chooser->index(r, 2).data().toString().contains(QStringLiteral("readme.txt"))) continue;
    w.Chooser().List()->clearSelection();
    w.Chooser().List()->selectRow(r);
    // Read may return no window, in which case nothing is grabbed for that row.
    if (TReaderWindow* reader = w.Chooser().Read()) {
      // Waits up to 10 s for the message body to be fetched before sizing and grabbing the reader.
      QElapsedTimer t;
      t.start();
      while (reader->Fetching() && t.elapsed() < 10000) Settle(100);
      reader->resize(760, 520);
      Grab(reader, folder, QStringLiteral("message-reader"));
      if (TComposerWindow* reply = reader->Reply()) {
        Grab(reply, folder, QStringLiteral("post-message-reply"));
        reply->close();
      }
      reader->close();
    }
    break;
  }
  // The demo .nfo goes to the system temp folder with CRLF line ends and is deleted after the
  // viewer has been grabbed.
  const QString nfo = QDir::temp().filePath(QStringLiteral("quillet-demo.nfo"));
  QFile f(nfo);
  if (f.open(QIODevice::WriteOnly)) {
    f.write("  +------------------------------------+\r\n"
            "  |      Q U I L L E T    D E M O      |\r\n"
            "  +------------------------------------+\r\n"
            "\r\n"
            "  Release ....: Demo files\r\n"
            "  Parts ......: 6 x 200000 bytes, yEnc\r\n"
            "  Checked ....: par2 included\r\n");
    f.close();
    if (TTextFileViewer* viewer = ShowTextFile(nfo, &w)) {
      viewer->resize(560, 300);
      Grab(viewer, folder, QStringLiteral("text-file-viewer"));
      viewer->close();
    }
    QFile::remove(nfo);
  }
}

}  // namespace

void ScheduleScreenshots(TDesktopProgram& program, const QString& folder) {
  // mkpath creates any missing parent folders, and it succeeds if the folder already exists.
  QDir().mkpath(folder);
  // QUILLET_SCREENSHOT_WAIT sets the start delay in ms. It falls back to 1500 when unset,
  // unreadable or not positive.
  const int wait = qEnvironmentVariableIntValue("QUILLET_SCREENSHOT_WAIT");
  // The timer's context is the main window, so the run is dropped if that window is destroyed
  // first. The lambda holds program by reference, so the program must outlive it.
  QTimer::singleShot(wait > 0 ? wait : 1500, &program.Window(), [&program, folder] {
    TMainWindow& w = program.Window();
    // QUILLET_SCREENSHOT_SKIN, when set, overrides the configured skin for the whole run until the
    // skin loop at the end.
    const int skin = qEnvironmentVariableIsSet("QUILLET_SCREENSHOT_SKIN")
                         ? qEnvironmentVariableIntValue("QUILLET_SCREENSHOT_SKIN")
                         : program.Core().config->skin;
    int applied = w.AppliedSkin();
    // applied tracks the skin currently in force, and ApplySkin updates it for later calls.
    ApplySkin(*qApp, skin, &applied);
    FillDemoLists(w);
    // Each tab is grabbed under "main-" plus the slug of its tab text.
    for (int page = 0; page < w.Pages()->count(); ++page) {
      w.Pages()->setCurrentIndex(page);
      Grab(&w, folder, QStringLiteral("main-") + Slug(w.Pages()->tabText(page)));
    }
    w.Pages()->setCurrentIndex(0);
    // The four side windows are shown one at a time and named from their window titles.
    QWidget* windows[] = {w.DebugWindow(), w.ErrorWindow(), w.ThroughputWindow(), w.BandwidthWindow()};
    for (QWidget* sw : windows) {
      sw->show();
      if (sw == w.ThroughputWindow()) {
        // A few samples so the chart has a line.
        for (int i = 0; i < 5; ++i) {
          w.ThroughputWindow()->Tick();
          Settle(200);
        }
      }
      Grab(sw, folder, Slug(sw->windowTitle()));
      // The debug window also gets a picture of its last page, then returns to page 0 so its next
      // showing starts there.
      if (sw == w.DebugWindow()) {
        // The thread list, on the page after the log pages.
        w.DebugWindow()->Pages()->setCurrentIndex(w.DebugWindow()->Pages()->count() - 1);
        Grab(sw, folder, QStringLiteral("debug-threads"));
        w.DebugWindow()->Pages()->setCurrentIndex(0);
      }
      sw->hide();
    }
    {
      TQueueViewerWindow* viewer = w.OpenQueueViewer();
      viewer->resize(760, 320);
      Grab(viewer, folder, QStringLiteral("queue-viewer"));
      viewer->close();
    }
    {
      TAddGroupDialog dialog(program.Env(), &w);
      dialog.show();
      Grab(&dialog, folder, QStringLiteral("add-newsgroup"));
      // The filtered picture is only taken when QUILLET_SCREENSHOT_FILTER is set, and its integer
      // value is handed to SetFilter.
      if (qEnvironmentVariableIsSet("QUILLET_SCREENSHOT_FILTER")) {
        dialog.SetFilter(qEnvironmentVariableIntValue("QUILLET_SCREENSHOT_FILTER"));
        Grab(&dialog, folder, QStringLiteral("add-newsgroup-filtered"));
      }
      dialog.hide();
    }
    GrabSettingsDialogs(program, folder);
    GrabChooserDialogs(program, folder);
    GrabPostAndSearchWindows(program, folder);
    {
      TAssociationsDialog* dialog = w.OpenAssociations();
      Grab(dialog, folder, QStringLiteral("associations-internal"));
      // Page 1 of the associations dialog holds the external list, grabbed after the internal one.
      dialog->Pages()->setCurrentIndex(1);
      Grab(dialog, folder, QStringLiteral("associations-external"));
      dialog->reject();
    }
    GrabViewer(w, folder);
    GrabReaderWindows(program, folder);
    GrabComposerWindows(program, folder);
    // The paused-par2 step removes its own queue entries again, leaving the earlier picks in the
    // queue.
    GrabPausedPar2Volumes(program, folder);
    // Every skin is applied in turn and the main window grabbed under its name. The last skin in
    // the list stays applied when the window closes.
    for (int s = 0; s < kSkinCount; ++s) {
      ApplySkin(*qApp, s, &applied);
      Grab(&w, folder, QStringLiteral("skin-") + Slug(QString::fromLatin1(SkinName(s))));
    }
    // Closing the main window ends the screenshot run.
    w.close();
  });
}

}  // namespace quillet::app
