/*
 * Assembles the main window: a status strip above a vertical splitter that holds seven page tabs
 * and the queue panel, plus the menus and three timers. The constructor builds only widgets and
 * wiring. Create does everything that touches the core: secondary windows, reflector
 * subscriptions, the first list announcements, workers, controllers, layouts, geometry and skin.
 * Core messages reach the window through the message port, whose typed signals ConnectPort routes
 * to the pages. UM_AFTER_CREATE, posted last by Create, opens a start file and may connect.
 * Closing saves the queues first, then layouts and configuration, and only then terminates the
 * threads.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include "app/account_page.h"
#include "app/associations_dialog.h"
#include "app/auto_exit.h"
#include "app/chooser_page.h"
#include "app/composer_window.h"
#include "app/debug_windows.h"
#include "app/groups_page.h"
#include "app/delayed_start.h"
#include "app/list_helpers.h"
#include "app/main_pages.h"
#include "app/message_port.h"
#include "app/multi_post_windows.h"
#include "app/meter_windows.h"
#include "app/nzb_import_dialog.h"
#include "app/open_file.h"
#include "app/queue_pages.h"
#include "app/queue_views.h"
#include "app/reader_windows.h"
#include "app/search_windows.h"
#include "app/settings_dialog.h"
#include "app/skins.h"
#include "app/small_dialogs.h"
#include "app/status_strip.h"
#include "app/text.h"
#include "app/tray.h"
#include "app/widget_utils.h"
#include "app/window_geometry.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "controllers/header_download.h"
#include "controllers/message_download.h"
#include "engine/bandwidth_counters.h"
#include "engine/msg_reflector.h"
#include "engine/task_master.h"
#include "engine/thread_manager.h"
#include "engine/worker.h"
#include "platform/settings.h"
#include "queue/nzb.h"
#include "queue/nzb_store.h"
#include "controllers/post_service.h"
#include "queue/header_queue.h"
#include "queue/nzb.h"
#include "queue/nzb_store.h"
#include "store/header_list.h"
#include "store/header_rec.h"
#include "store/news_group.h"
#include "viewer/decode_pool.h"
#include "viewer/viewer_window.h"

namespace quillet::app {

TMainWindow::TMainWindow(const TAppEnv& env, QApplication& app)
    : QMainWindow(nullptr), env_(env), app_(app), ui_(this) {
  setWindowTitle(QString::fromLatin1(kTitle));
  // The port exists before any page, because the account page at 102 is given its handle.
  port_ = new TMessagePort(*env_.core.windows, this);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);
  strip_ = new TStatusStrip(env_, central);
  layout->addWidget(strip_);
  auto* split = new QSplitter(Qt::Vertical, central);
  pages_ = new QTabWidget(split);
  // Each start-page entry pairs a label with a TPage value; PageChosen hands that value back as an
  // int, which the lambda at 124 casts back for ShowPage.
  start_ = new TStartPage({{QStringLiteral("Configure Account Settings"), kPageAccount},
                           {QStringLiteral("Subscribe to Groups"), kPageGroups},
                           {QStringLiteral("Choose articles to Download"), kPageChooser},
                           {QStringLiteral("Download Status"), kPageStatus},
                           {QStringLiteral("History"), kPageHistory}},
                          pages_);
  account_ = new TAccountPage(env_, port_->Handle(), pages_);
  groups_ = new TGroupsPage(env_, pages_);
  chooser_ = new TChooserPage(env_, ui_, pages_);
  status_ = new TDownloadStatusPage(env_, pages_);
  workers_ = new TWorkerStatusPage(env_, pages_);
  history_ = new THistoryPage(env_, pages_);
  // Tabs are added in exactly the order of the TPage enum, because ShowPage uses the enum value
  // directly as the tab index. Inserting or reordering a tab here would misdirect every ShowPage
  // call, for example kPageChooser (3) would no longer land on "Article Chooser".
  pages_->addTab(start_, QStringLiteral("Main"));
  pages_->addTab(account_, QStringLiteral("Account Config"));
  pages_->addTab(groups_, QStringLiteral("Subscribed Groups"));
  pages_->addTab(chooser_, QStringLiteral("Article Chooser"));
  pages_->addTab(status_, QStringLiteral("Download Status"));
  pages_->addTab(workers_, QStringLiteral("Worker Status"));
  pages_->addTab(history_, QStringLiteral("History"));
  queue_ = new TQueuePanel(env_, split);
  // The queue panel takes the articles picked in the chooser page.
  queue_->AcceptPicksFrom(chooser_);
  split->addWidget(pages_);
  split->addWidget(queue_);
  // With stretch factors 3 and 1, extra height is split three to one between the pages and the
  // queue; setSizes gives the starting heights of 460 and 150.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  split->setSizes({460, 150});
  // Stretch 1 lets the splitter, not the status strip, take the window's spare height.
  layout->addWidget(split, 1);
  setCentralWidget(central);
  connect(start_, &TStartPage::PageChosen, this, [this](int page) { ShowPage(static_cast<TPage>(page)); });
  connect(start_, &TStartPage::SettingsChosen, this, [this] { ShowSettings(env_, this, 1); });
  connect(groups_, &TGroupsPage::GroupOpened, this, [this](TNewsGroup* g) {
    ShowPage(kPageChooser);
    chooser_->ShowGroup(g);
  });
  tray_ = new THideOnTaskbar(env_, this);
  // The delayed start shows its countdown in the strip's delay panel and calls Connect when its
  // time comes.
  delayed_ = new TDelayedStart(env_, this, strip_->DelayPanel(), [this] { Connect(); });
  BuildMenus();
  // The described 667 x 541 client area is too small for the seven page tabs
  // in the usual Linux desktop fonts; this fits them.
  resize(860, 660);
  setAcceptDrops(true);

  // The timer is only configured here; Create starts it, so no checkpoint runs before the core is
  // set up.
  checkpointTimer_.setInterval(60000);
  connect(&checkpointTimer_, &QTimer::timeout, this, [this] { Checkpoint(); });
  // Every second: has all work been done (auto-exit)?
  power_ = MakeLogindPowerOff();
  // The auto-exit hooks, in order, are: the number of active header-download, message-download and
  // multipost threads; whether any thread runs; whether work is left (queued entries, queued
  // posts, or a busy post service); how to power off; and how to close the window.
  autoExit_ = new TAutoExit(
      *env_.core.config, this,
      [this] {
        const TThreadManager& t = *env_.core.threads;
        return t.ActiveOfKind(thread_kind::headdl) + t.ActiveOfKind(thread_kind::msgdl) +
               t.ActiveOfKind(thread_kind::multipost);
      },
      [this] { return !env_.core.threads->NoneRunning(); },
      [this] {
        // posting_ is null until Create makes it, hence the check before PostQueue.
        return env_.core.queue->Count() > 0 || (posting_ && posting_->PostQueue().Count() > 0) ||
               (env_.core.postService && !env_.core.postService->Idle());
      },
      [this](std::string* error) { return power_->PowerOff(error); }, [this] { close(); });
  idleTimer_.setInterval(1000);
  connect(&idleTimer_, &QTimer::timeout, this, [this] { autoExit_->IdleCheckTick(); });
  blinkTimer_.setInterval(1000);
  connect(&blinkTimer_, &QTimer::timeout, this, [this] { chooser_->BlinkRefresh(); });
  // The page handlers can only be connected once every page above exists.
  ConnectPort();
}

// Teardown order matters: viewers, then the poster, then the decode pool, then the core's link to
// ui_, and the port last.
TMainWindow::~TMainWindow() {
  // The viewers go before the pool that decodes for them.
  for (viewer::TFormViewer* v : findChildren<viewer::TFormViewer*>()) delete v;
  // The poster thread is joined before its queue and window go.
  posting_.reset();
  decodePool_.reset();
  // The core is detached from ui_ before the ui_ member itself is destroyed, so nothing in the
  // core reaches a dead interface.
  env_.core.SetUserInterface(nullptr);
  port_->Close();
}

TWnd TMainWindow::Handle() const {
  return port_->Handle();
}

void TMainWindow::Create() {
  TCoreContext& core = env_.core;
  // 1. The secondary windows, owned by this window and hidden.
  debug_ = new TDebugWindow(env_, this);
  errors_ = new TErrorWindow(env_, this);
  throughput_ = new TThroughputWindow(env_, this);
  bandwidth_ = new TBandwidthWindow(env_, this);
  for (QWidget* w : std::initializer_list<QWidget*>{debug_, errors_, throughput_, bandwidth_})
    AddCloseShortcuts(w);
  // The guard makes the popup handler do nothing once the error window is gone, since the log
  // keeps the handler.
  QPointer<TErrorWindow> errorWindow(errors_);
  core.logs->SetPopupHandler([this, errorWindow] {
    if (!errorWindow) return;
    PlaceOverOwner(this, errorWindow);
    errorWindow->show();
    errorWindow->raise();
  });
  // 3. The account page from the configuration.
  account_->Fill();
  // 5. Registrations, then 6. the first list posts reach this window.
  // The numbers the main window registers with the reflector, in this order.
  port_->Subscribe(*core.reflector, {UM_QUEUE_VIEW_CHANGED, UM_THREAD_STATE, UM_GROUP_CHANGED, UM_GROUP_LIST_CHANGED,
                                     UM_GROUP_LIST_REORDERED, UM_QUEUE_ACTIVE_CHANGED, UM_QUEUE_LIST_CHANGED,
                                     UM_HEADER_CHANGED, UM_HISTORY_LIST_CHANGED, UM_QUEUE_STATS});
  // These announcements come after Subscribe, so the list-changed posts they send arrive at this
  // window and fill the pages.
  core.groups->AnnounceListChanged();
  core.SetUserInterface(&ui_);
  core.queue->Announce();
  core.history->Announce();
  // 7, 8. Workers run idle from now on; the controllers wait for Connect.
  core.StartWorkers(Handle());
  core.StartControllers(Handle());
  // Until this line runs, Posting() dereferences a null pointer.
  posting_ = std::make_unique<TMultiPartPosting>(env_, ui_, this);
  // 9, 10. The chooser's filter, an empty list and the search history; the
  // column layouts.
  groups_->LoadLayout();
  chooser_->Init();
  queue_->LoadLayout();
  // 12. The start page.
  ShowPage(kPageMain);
  // 13. Geometry under "main".
  RestoreWindowGeometry(this, env_.store, env_.RegKey(), "main");
  // 15. The look.
  ApplyConfiguredSkin();
  // The timers start only now, after the chooser's Init and the core's workers exist; a tick
  // before that would touch unprepared state.
  checkpointTimer_.start();
  blinkTimer_.start();
  idleTimer_.start();
  delayed_->Start();
  // 16.
  ready_ = true;
  // Posting rather than calling means the start file and auto-connect run from the event loop,
  // after Create has returned.
  core.windows->Post(Handle(), UM_AFTER_CREATE);
}

void TMainWindow::ApplyConfiguredSkin() {
  // appliedSkin_ is passed by address so ApplySkin can record which skin it applied; before any
  // call it holds -2.
  ApplySkin(app_, env_.core.config->skin, &appliedSkin_);
}

void TMainWindow::ShowPage(TPage page) {
  // The enum value is the tab index (see the order of addTab in the constructor).
  pages_->setCurrentIndex(static_cast<int>(page));
}

void TMainWindow::Connect() {
  env_.core.Connect();
}

void TMainWindow::Disconnect() {
  env_.core.Disconnect();
}

// Some signals fan out to several receivers: MessageDownloadState to the strip and the status
// page, GroupListChanged to the groups and chooser pages, and HeaderChanged to the chooser, queue
// and history. Each receiver is the connection's context object, so a connection ends when its
// page is destroyed.
void TMainWindow::ConnectPort() {
  TMessagePort* p = port_;
  connect(p, &TMessagePort::WorkerStatus, workers_, &TWorkerStatusPage::OnWorkerStatus);
  connect(p, &TMessagePort::ConnTestResult, account_, &TAccountPage::OnConnTestResult);
  connect(p, &TMessagePort::HeaderDownloadState, strip_, &TStatusStrip::OnHeaderDownloadState);
  connect(p, &TMessagePort::MessageDownloadState, strip_, &TStatusStrip::OnMessageDownloadState);
  connect(p, &TMessagePort::MessageDownloadState, status_, &TDownloadStatusPage::OnMessageDownloadState);
  connect(p, &TMessagePort::QueueActiveChanged, status_, [this] { status_->OnQueueActiveChanged(); });
  connect(p, &TMessagePort::QueueStats, status_, &TDownloadStatusPage::OnQueueStats);
  // The lambdas unwrap the change structs, because those handlers take only the index or the
  // record.
  connect(p, &TMessagePort::GroupChanged, groups_, [this](const TGroupChange& c) { groups_->OnGroupChanged(c.index); });
  connect(p, &TMessagePort::GroupListChanged, groups_, &TGroupsPage::OnGroupListChanged);
  connect(p, &TMessagePort::GroupListChanged, chooser_, &TChooserPage::OnGroupListChanged);
  connect(p, &TMessagePort::ThreadStateChanged, strip_, &TStatusStrip::OnThreadState);
  connect(p, &TMessagePort::GroupListReordered, chooser_, &TChooserPage::OnGroupListReordered);
  connect(p, &TMessagePort::QueueListChanged, queue_, &TQueuePanel::OnQueueListChanged);
  connect(p, &TMessagePort::HistoryListChanged, history_, &THistoryPage::OnHistoryListChanged);
  connect(p, &TMessagePort::HeaderChanged, chooser_, [this](const THeaderChange& c) { chooser_->OnHeaderChanged(c.record); });
  connect(p, &TMessagePort::HeaderChanged, queue_, [this](const THeaderChange& c) { queue_->OnHeaderChanged(c.record); });
  connect(p, &TMessagePort::HeaderChanged, history_, [this](const THeaderChange& c) { history_->OnHeaderChanged(c.record); });
  connect(p, &TMessagePort::QueueViewChanged, queue_, &TQueuePanel::OnQueueViewChanged);
  connect(p, &TMessagePort::AfterCreate, this, [this] {
    setAcceptDrops(true);
    // The start file is opened forced, so it is handled internally by type rather than sent to the
    // desktop; auto-connect follows it.
    const std::string startFile = env_.core.config->startFile;
    if (!startFile.empty()) OpenFile(startFile, true);
    if (env_.core.config->autoStart) Connect();
  });
}

void TMainWindow::Checkpoint() {
  // Runs every 60 seconds once Create starts the timer, so at most about a minute of queue and
  // bandwidth changes is unsaved.
  env_.core.queue->Save(true);
  env_.core.bandwidth->Save();
}

bool TMainWindow::FileInHand() const {
  TMessageDownload* dl = env_.core.messageDownload.get();
  if (dl == nullptr) return false;
  // UnlockCurrentEntry follows LockCurrentEntry whether or not an entry came back; only whether
  // one was returned is kept.
  const bool busy = dl->LockCurrentEntry() != nullptr;
  dl->UnlockCurrentEntry();
  return busy;
}

bool TMainWindow::ConfirmQuit() {
  // No question is asked when nothing is downloading, or when the stored setting is 0. A missing
  // setting reads as 1, so the question is asked by default.
  if (!FileInHand()) return true;
  TSettingsKey key = OpenSettings(env_.store, env_.RegKey());
  if (ReadInt(key, kAskQuitSetting, 1) == 0) return true;
  QMessageBox box(QMessageBox::Question, QStringLiteral("Quit"),
                  QStringLiteral("A file is being downloaded. Quit anyway?\n\nThe queue is kept; the file in "
                                 "hand is downloaded again from the start next time."),
                  QMessageBox::Yes | QMessageBox::No, this);
  // No is the default, so pressing Enter keeps the program running.
  box.setDefaultButton(QMessageBox::No);
  box.setCheckBox(new QCheckBox(QStringLiteral("Do not ask again"), &box));
  PlaceOverOwner(this, &box);
  const bool quit = box.exec() == QMessageBox::Yes;
  // The "do not ask" choice is stored only together with Yes; ticking it and answering No stores
  // nothing.
  if (quit && box.checkBox()->isChecked()) {
    WriteInt(key, kAskQuitSetting, 0);
    FlushSettings(key);
  }
  return quit;
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  // An ignored event leaves the window open and nothing saved.
  if (!ConfirmQuit()) {
    event->ignore();
    return;
  }
  TCoreContext& core = env_.core;
  TConfiguration& cfg = *core.config;
  // The queue (and the history) first: nothing picked is lost, even when
  // stopping the threads goes wrong.
  core.SaveQueues();
  // Size and position are stored separately, each only when its configuration flag is nonzero.
  StoreWindowGeometry(this, env_.store, env_.RegKey(), "main", cfg.saveMainSize != 0, cfg.saveMainPos != 0);
  groups_->SaveLayout();
  chooser_->SaveState();
  queue_->SaveLayout();
  // The queue viewer windows are children of this window (see OpenQueueViewer), so findChildren
  // finds every one still open.
  for (TQueueViewerWindow* viewer : findChildren<TQueueViewerWindow*>()) viewer->close();
  cfg.Save();
  core.bandwidth->Save();
  // The threads are terminated only after every save above, so a failure here loses nothing
  // already written.
  core.threads->TerminateAll();
  // The secondary windows go with the program.
  for (QWidget* w : {static_cast<QWidget*>(debug_), static_cast<QWidget*>(errors_),
                     static_cast<QWidget*>(throughput_), static_cast<QWidget*>(bandwidth_),
                     posting_ ? static_cast<QWidget*>(posting_->StatusWindow()) : nullptr}) {
    if (w != nullptr) w->hide();
  }
  event->accept();
}

void TMainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    // The first activation, when the window first appears, is skipped; each later activation
    // rebuilds the Window menu so it lists the windows open at that moment.
    if (++activateCount_ > 1) RebuildWindowMenu();
  }
  QMainWindow::changeEvent(event);
}

void TMainWindow::RebuildWindowMenu() {
  // A copy of the action list is walked, so removing actions inside the loop does not disturb it.
  const QList<QAction*> actions = windowMenu_->actions();
  bool after = false;
  for (QAction* a : actions) {
    if (after) {
      windowMenu_->removeAction(a);
      a->deleteLater();
    }
    // after is set only once the separator has been checked, so the separator itself and the fixed
    // entries above it stay.
    if (a == windowSeparator_) after = true;
  }
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == this || !w->isVisible() || w->windowTitle().isEmpty()) continue;
    QPointer<QWidget> target(w);
    // Entries are numbered from 1 in the order of topLevelWidgets, for example "1) Debug Messages"
    // followed by "2) Error Messages".
    QAction* a = windowMenu_->addAction(QStringLiteral("%1) %2").arg(++n).arg(w->windowTitle()));
    // The QPointer makes an entry for a window destroyed since the last rebuild do nothing.
    connect(a, &QAction::triggered, this, [target] {
      if (!target) return;
      target->show();
      target->raise();
      target->activateWindow();
    });
  }
}

void TMainWindow::BuildMenus() {
  // Each secondary window is moved over the main window before it is shown and raised.
  auto showWindow = [this](QWidget* w) {
    PlaceOverOwner(this, w);
    w->show();
    w->raise();
  };
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setToolTipsVisible(true);
  connect(file->addAction(QStringLiteral("Auto-exit / Auto-shutdown")), &QAction::triggered, this, [this] {
    auto* dialog = new TAutoExitSettingsDialog(*env_.core.config, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    PlaceOverOwner(this, dialog);
    dialog->open();
  });
  connect(file->addAction(QStringLiteral("Delayed Connect / Scheduler")), &QAction::triggered, this,
          [this] { delayed_->ShowDelayedStart(); });
  connect(file->addAction(QStringLiteral("Minimize to system tray / taskbar")), &QAction::triggered, this,
          [this] { tray_->ShowTraySettings(); });
  connect(file->addAction(QStringLiteral("Import NZB File")), &QAction::triggered, this,
          [this] { OpenNzbImport(); });
  file->addSeparator();
  QAction* quit = file->addAction(QStringLiteral("Quit"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quit, &QAction::triggered, this, &QWidget::close);

  QMenu* settings = menuBar()->addMenu(QStringLiteral("&Settings"));
  settings->setToolTipsVisible(true);
  connect(settings->addAction(QStringLiteral("Configuration Wizard")), &QAction::triggered, this,
          [this] { ShowSettings(env_, this, 1); });
  using TPageLink = std::pair<const char*, int>;
  // Each submenu item names a settings-dialog page number; the order of the items here sets the
  // menu order, not the page numbers. In menu text, "&&" shows a single ampersand.
  const std::pair<const char*, std::vector<TPageLink>> submenus[] = {
      {"Download Settings", {{"Download Dir", 1}, {"Download Classification", 2}, {"Post-processing", 13}}},
      {"User Interface", {{"Lists/Queues", 8}, {"Misc", 7}, {"Skin", 9}}},
      {"Article && Header Retrieval", {{"Threads and Parallelism", 3}, {"Header Limits", 12}}},
      {"Advanced",
       {{"Debugging", 4}, {"Incomplete Files", 11}, {"Privacy and Cleanup", 10}, {"Program Directories", 6},
        {"Timeouts and Retries", 5}}},
  };
  for (const auto& [title, items] : submenus) {
    QMenu* sub = settings->addMenu(QString::fromLatin1(title));
    sub->setToolTipsVisible(true);
    for (const auto& [item, page] : items) {
      // Pages the settings dialog does not offer leave no menu entry.
      if (!TSettingsDialog::PageAvailable(page)) continue;
      // The structured binding is copied into a plain variable because a lambda cannot capture a
      // structured binding before C++20.
      const int target = page;
      connect(sub->addAction(QString::fromLatin1(item)), &QAction::triggered, this,
              [this, target] { ShowSettings(env_, this, target); });
    }
  }

  QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
  tools->setToolTipsVisible(true);
  QAction* find = tools->addAction(QStringLiteral("Search Articles"));
  find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  connect(find, &QAction::triggered, this, [this] {
    ShowPage(kPageChooser);
    chooser_->FocusSearch();
  });
  QAction* refresh = tools->addAction(QStringLiteral("Refresh Article List"));
  refresh->setShortcut(QKeySequence(Qt::Key_F5));
  connect(refresh, &QAction::triggered, this, [this] {
    ShowPage(kPageChooser);
    chooser_->Rebuild();
  });
  tools->addSeparator();
  connect(tools->addAction(QStringLiteral("Post Message")), &QAction::triggered, this,
          [this] { OpenComposer(env_, this); });
  connect(tools->addAction(QStringLiteral("Post File as multiple parts")), &QAction::triggered, this, [this] {
    // The group passed to the dialog is found by the name currently shown in the chooser's group
    // box.
    if (posting_) posting_->OpenDialog(env_.core.groups->FindByName(ToBytes(chooser_->GroupBox()->currentText())));
  });
  connect(tools->addAction(QStringLiteral("Multi-Group Search")), &QAction::triggered, this,
          [this] { RunMultiGroupSearch(env_, ui_, this); });
  connect(tools->addAction(QStringLiteral("Explore Download Path")), &QAction::triggered, this, [this] {
    OpenWithDesktop(this, FromBytes(env_.core.config->downloadDir), QStringLiteral("folder"));
  });
  connect(tools->addAction(QStringLiteral("Open Image Viewer")), &QAction::triggered, this,
          [this] { OpenImageViewer({}); });
  connect(tools->addAction(QStringLiteral("Associations")), &QAction::triggered, this, [this] { OpenAssociations(); });

  windowMenu_ = menuBar()->addMenu(QStringLiteral("&Window"));
  windowMenu_->setToolTipsVisible(true);
  connect(windowMenu_->addAction(QStringLiteral("Large Queue Window")), &QAction::triggered, this,
          [this] { OpenQueueViewer(); });
  connect(windowMenu_->addAction(QStringLiteral("Debug Messages")), &QAction::triggered, this,
          [this, showWindow] { showWindow(debug_); });
  connect(windowMenu_->addAction(QStringLiteral("Error Messages")), &QAction::triggered, this,
          [this, showWindow] { showWindow(errors_); });
  connect(windowMenu_->addAction(QStringLiteral("Multi-Part Message Post Status")), &QAction::triggered, this,
          [this] {
            if (posting_) posting_->ShowStatus();
          });
  connect(windowMenu_->addAction(QStringLiteral("Throughput-O-Meter")), &QAction::triggered, this,
          [this, showWindow] {
            showWindow(throughput_);
            throughput_->Redraw();
          });
  connect(windowMenu_->addAction(QStringLiteral("Bandwidth Counters")), &QAction::triggered, this,
          [this, showWindow] {
            showWindow(bandwidth_);
            bandwidth_->Refresh(true);
          });
  // RebuildWindowMenu keeps everything up to this separator and regenerates the window list after
  // it.
  windowSeparator_ = windowMenu_->addSeparator();

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->setToolTipsVisible(true);
  // The manual opens at the top; Quick Start at its getting-started section.
  auto openManual = [this](const QString& section) {
    const QString path = ManualPath();
    if (path.isEmpty()) {
      ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("error"), "%s", "Unable to find documentation");
      return;
    }
    QUrl url = QUrl::fromLocalFile(path);
    if (!section.isEmpty()) url.setFragment(section);
    // openUrl returns false when no handler opens the URL; the message then shows the URL it
    // tried.
    if (!QDesktopServices::openUrl(url)) {
      const QByteArray text =
          QStringLiteral("The desktop has no program to open the manual:\n%1").arg(url.toDisplayString()).toUtf8();
      ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s", text.constData());
    }
  };
  QAction* manual = help->addAction(QStringLiteral("User's Manual"));
  manual->setShortcut(QKeySequence::HelpContents);
  connect(manual, &QAction::triggered, this, [openManual] { openManual(QString()); });
  connect(help->addAction(QStringLiteral("Quick Start")), &QAction::triggered, this,
          [openManual] { openManual(QStringLiteral("getting-started")); });
  connect(help->addAction(QStringLiteral("About")), &QAction::triggered, this, [this] { ShowAbout(this); });
}

QString TMainWindow::ManualPath() const {
  const QString programFolder = QCoreApplication::applicationDirPath();
  // The folders are tried in this order, and within each folder ".html" is tried before ".htm".
  // The first existing file wins, so "quillet.htm" in the program folder beats "quillet.html" in
  // the current folder.
  const QString folders[] = {FromBytes(env_.core.config->programDir),
                             QDir::currentPath(),
                             programFolder,
                             QDir::cleanPath(programFolder + QStringLiteral("/../share/doc/quillet")),
                             QStringLiteral("/usr/share/doc/quillet"),
                             // <build>/src/app/quillet and <build>/tests/gui/gui_tests: <build>/doc
                             QDir::cleanPath(programFolder + QStringLiteral("/../../doc"))};
  for (const QString& folder : folders) {
    for (const char* ext : {".html", ".htm"}) {
      const QString path = folder + QStringLiteral("/quillet") + QString::fromLatin1(ext);
      if (QFileInfo(path).isFile()) return path;
    }
  }
  return {};
}

TNzbImportDialog* TMainWindow::NzbImport() const {
  return nzbImport_.data();
}

TMainWindow* TMainWindow::Of(QWidget* widget) {
  // The walk starts at the widget itself, so passing the main window returns it.
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget())
    if (auto* main = qobject_cast<TMainWindow*>(w)) return main;
  return nullptr;
}

void TMainWindow::OpenFile(const QString& path) {
  // encodeName gives the path in the local file-name encoding; lists open files unforced.
  OpenFile(QFile::encodeName(path).toStdString(), false);
}

bool TMainWindow::OpenNzbImport(const QString& given) {
  QString path = given;
  // Only an empty argument brings up the file dialog; cancelling it returns false and shows
  // nothing.
  if (path.isEmpty()) {
    path = QFileDialog::getOpenFileName(this, QStringLiteral("Import NZB File"), QString(),
                                        QStringLiteral("NZB Files (*.nzb)"));
    if (path.isEmpty()) return false;
  }
  std::string why;
  // On failure Read fills why, which is shown after "Failed to load NZB file".
  const TNzb* nzb = env_.core.nzbs->Read(ToBytes(path), &why);
  if (nzb == nullptr) {
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "Failed to load NZB file\n\n%s",
                         why.c_str());
    return false;
  }
  auto* dialog = new TNzbImportDialog(env_, *nzb, this);
  // A group made by the import is shown at once in the chooser page.
  connect(dialog, &TNzbImportDialog::ImportedAsGroup, this, [this](TNewsGroup* group) {
    ShowPage(kPageChooser);
    chooser_->ShowGroup(group);
  });
  // nzbImport_ is a QPointer, so NzbImport returns null once this dialog is destroyed.
  nzbImport_ = dialog;
  PlaceOverOwner(this, dialog);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return true;
}

void TMainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Only drags that carry URLs are accepted; any other drag is never offered a drop.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainWindow::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  // Only local-file URLs are kept; other URLs in the same drop are skipped silently.
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  }
  event->acceptProposedAction();
  // Each dropped file is opened forced, in the order the drag listed them.
  for (const std::string& p : paths) OpenFile(p, true);
}

void TMainWindow::OpenFile(const std::string& path, bool forced) {
  // ChooseOpenAction decides the action from the path, the forced flag and the configuration;
  // kNothing does nothing.
  switch (ChooseOpenAction(path, forced, *env_.core.config)) {
    case TOpenAction::kImportNzb:
      OpenNzbImport(QFile::decodeName(path.c_str()));
      break;
    case TOpenAction::kViewPicture:
      OpenImageViewer(path);
      break;
    case TOpenAction::kViewText:
      ShowTextFile(QFile::decodeName(path.c_str()), this);
      break;
    case TOpenAction::kDesktop:
      OpenWithDesktop(this, FromBytes(path), QStringLiteral("file"));
      break;
    case TOpenAction::kNothing:
      break;
  }
}

viewer::TDecodePool& TMainWindow::DecodePool() {
  // The pool is made on first use and then shared by every viewer; the destructor deletes all
  // viewers before this pool.
  if (!decodePool_) decodePool_ = std::make_unique<viewer::TDecodePool>();
  return *decodePool_;
}

viewer::TFormViewer* TMainWindow::OpenImageViewer(const std::string& path) {
  const QString downloads = QFile::decodeName(env_.core.config->downloadDir.c_str());
  // The viewer's settings live under "<program key>\viewer", and the folder-delete confirmation
  // uses that same key.
  const std::string key = env_.RegKey() + "\\viewer";
  auto* v = new viewer::TFormViewer(env_.store, key, DecodePool(), {downloads}, this);
  v->SetDeleteFolderConfirmation([this, v, key](const QString& folder) {
    return ConfirmDeleteFolder(v, env_.store, QFile::encodeName(folder).toStdString(), key, true);
  });
  // Each viewer deletes itself on close; the pool it uses stays.
  v->setAttribute(Qt::WA_DeleteOnClose);
  AddCloseShortcuts(v);
  v->show();
  // The viewer is shown before it is given a file or folder; an empty path opens the download
  // folder.
  if (path.empty()) v->OpenFolder(downloads);
  else v->OpenFile(QFile::decodeName(path.c_str()));
  v->raise();
  v->activateWindow();
  return v;
}

void TMainWindow::SetPowerOff(std::unique_ptr<TPowerOff> power) {
  // Replaces the power-off used by the auto-exit hook set up in the constructor.
  power_ = std::move(power);
}

TAssociationsDialog* TMainWindow::OpenAssociations() {
  auto* dialog = new TAssociationsDialog(env_, DefaultAssocPlaces(), ThisProgramCommand(), this);
  // The dialog deletes itself on close, and open() makes it window-modal over this window.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  PlaceOverOwner(this, dialog);
  dialog->open();
  return dialog;
}

TQueueViewerWindow* TMainWindow::OpenQueueViewer() {
  // The viewer is parented to this window, which lets closeEvent find and close it.
  auto* viewer = new TQueueViewerWindow(env_, this);
  PlaceOverOwner(this, viewer);
  viewer->show();
  return viewer;
}

}  // namespace quillet::app
