#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QProgressBar>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include "app/debug_windows.h"
#include "app/group_list_model.h"
#include "app/header_models.h"
#include "app/message_port.h"
#include "app/meter_windows.h"
#include "app/queue_views.h"
#include "app/skins.h"
#include "app/text.h"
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
#include "queue/header_queue.h"
#include "store/header_list.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace quillet::app {

namespace {

// The numbers the main window registers with the reflector, in this order.
constexpr uint32_t kReflected[] = {UM_QUEUE_VIEW_CHANGED,  UM_THREAD_STATE,         UM_GROUP_CHANGED,
                                   UM_GROUP_LIST_CHANGED,  UM_GROUP_LIST_REORDERED, UM_QUEUE_ACTIVE_CHANGED,
                                   UM_QUEUE_LIST_CHANGED,  UM_HEADER_CHANGED,       UM_HISTORY_LIST_CHANGED,
                                   UM_QUEUE_STATS};

// A status text in its state's colour. A style sheet of its own, so that the
// look applied to the whole program does not override the colour.
void SetStatusText(QLabel* label, const QString& text, const TColour& c) {
  label->setText(text);
  label->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(QColor(c.r, c.g, c.b).name()));
}

}  // namespace

TMainWindow::TMainWindow(const TAppEnv& env, QApplication& app)
    : QMainWindow(nullptr), env_(env), app_(app), ui_(this) {
  setWindowTitle(QString::fromLatin1(kTitle));
  port_ = std::make_unique<TMessagePort>(*env_.core.windows, this);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(BuildStatusStrip());
  auto* split = new QSplitter(Qt::Vertical, central);
  pages_ = new QTabWidget(split);
  pages_->addTab(BuildMainPage(), QStringLiteral("Main"));
  pages_->addTab(BuildAccountPage(), QStringLiteral("Account Config"));
  pages_->addTab(BuildGroupsPage(), QStringLiteral("Subscribed Groups"));
  pages_->addTab(BuildChooserPage(), QStringLiteral("Article Chooser"));
  pages_->addTab(BuildStatusPage(), QStringLiteral("Download Status"));
  pages_->addTab(BuildWorkersPage(), QStringLiteral("Worker Status"));
  pages_->addTab(BuildHistoryPage(), QStringLiteral("History"));
  split->addWidget(pages_);
  split->addWidget(BuildQueuePanel());
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  split->setSizes({460, 150});
  layout->addWidget(split, 1);
  setCentralWidget(central);
  BuildMenus();
  // The described 667 x 541 client area is too small for the seven page tabs
  // in the usual Linux desktop fonts; this fits them.
  resize(860, 660);

  checkpointTimer_.setInterval(60000);
  connect(&checkpointTimer_, &QTimer::timeout, this, [this] { Checkpoint(); });
  blinkTimer_.setInterval(1000);
  connect(&blinkTimer_, &QTimer::timeout, this, [this] { BlinkRefresh(); });
}

TMainWindow::~TMainWindow() {
  if (connTestTask_ != nullptr) env_.core.tasks->FreeTask(connTestTask_);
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
  QPointer<TErrorWindow> errorWindow(errors_);
  core.logs->SetPopupHandler([this, errorWindow] {
    if (!errorWindow) return;
    PlaceOverOwner(this, errorWindow);
    errorWindow->show();
    errorWindow->raise();
  });
  // 3. The account page from the configuration.
  FillAccountPage();
  // 5. Registrations, then 6. the first list posts reach this window.
  for (uint32_t msg : kReflected) core.reflector->Subscribe(Handle(), msg);
  core.groups->AnnounceListChanged();
  core.SetUserInterface(&ui_);
  core.queue->Announce();
  core.history->Announce();
  // 7, 8. Workers run idle from now on; the controllers wait for Connect.
  core.StartWorkers(Handle());
  core.StartControllers(Handle());
  // 9. The chooser's filter and an empty list.
  InitChooserFilter();
  // 10. Column layouts and the chooser's search history.
  LoadColumnLayout(groupList_, env_.store, env_.RegKey(), "lv_main_group2", kLayoutMainWindow);
  LoadColumnLayout(chooserList_, env_.store, env_.RegKey(), "lv_main_chooser3", kLayoutMainWindow);
  LoadColumnLayout(queueList_, env_.store, env_.RegKey(), "lv_main_queue2", kLayoutMainWindow);
  LoadComboHistory(chooserSearch_, env_.store, env_.RegKey(), "comboboxchoosersearch", false);
  chooserSearch_->setEditText(QString());
  chooserAge_->setCurrentIndex(0);
  // 12. The start page.
  ShowPage(kPageMain);
  // 13. Geometry under "main".
  RestoreWindowGeometry(this, env_.store, env_.RegKey(), "main");
  // 15. The look.
  ApplyConfiguredSkin();
  checkpointTimer_.start();
  blinkTimer_.start();
  // 16.
  ready_ = true;
  core.windows->Post(Handle(), UM_AFTER_CREATE, 0, 0);
}

void TMainWindow::ApplyConfiguredSkin() {
  ApplySkin(app_, env_.core.config->skin, &appliedSkin_);
}

void TMainWindow::ShowPage(TPage page) {
  pages_->setCurrentIndex(static_cast<int>(page));
}

void TMainWindow::Connect() {
  env_.core.Connect();
}

void TMainWindow::Disconnect() {
  env_.core.Disconnect();
}

bool TMainWindow::event(QEvent* e) {
  if (const TMessage* m = AsMessage(e)) {
    HandleMessage(*m);
    return true;
  }
  return QMainWindow::event(e);
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mainPage_ && event->type() == QEvent::Resize) CentreInPage(mainPage_, startScreen_, true, true);
  return QMainWindow::eventFilter(watched, event);
}

void TMainWindow::HandleMessage(const TMessage& m) {
  received_.push_back(m.msg);
  switch (m.msg) {
    case UM_WORKER_STATUS:
      OnWorkerStatus(m);
      break;
    case UM_CONNTEST_RESULT:
      OnConnTestResult(m);
      break;
    case UM_HEADDL_STATE:
      OnHeaderDownloadState(m);
      break;
    case UM_MSGDL_STATE:
      OnMessageDownloadState(m);
      break;
    case UM_QUEUE_ACTIVE_CHANGED:
      OnQueueActiveChanged();
      break;
    case UM_QUEUE_STATS:
      OnQueueStats();
      break;
    case UM_GROUP_CHANGED:
      // An index equal to the row count or beyond is stale: ignored.
      if (m.wParam < static_cast<TWParam>(groupModel_->rowCount())) groupModel_->RefreshRow(static_cast<int>(m.wParam));
      break;
    case UM_GROUP_LIST_CHANGED:
      OnGroupListChanged();
      break;
    case UM_THREAD_STATE:
      OnThreadState();
      break;
    case UM_GROUP_LIST_REORDERED:
      FillChooserGroups();
      chooserGroup_->setCurrentIndex(-1);
      RebuildChooser();
      break;
    case UM_QUEUE_LIST_CHANGED:
      queueModel_->Reload();
      break;
    case UM_HISTORY_LIST_CHANGED:
      historyModel_->Reload();
      break;
    case UM_HEADER_CHANGED:
      OnHeaderChanged(m);
      break;
    case UM_QUEUE_VIEW_CHANGED:
      if (m.lParam != ToLParam(queueList_)) queueModel_->RefreshAll();
      break;
    case UM_AFTER_CREATE:
      OnAfterCreate();
      break;
    default:
      break;
  }
}

void TMainWindow::OnWorkerStatus(const TMessage& m) {
  const TWParam number = m.wParam;
  if (number >= workerPanels_.size()) return;
  const TWorker* worker = env_.core.workers[number].get();
  if (worker == nullptr) return;
  // The worker published this copy on the main thread before it posted.
  const TWorkerStatus& s = worker->ShownStatus();
  TWorkerPanel& p = workerPanels_[number];
  p.lastMessage->setText(FromBytes(s.action));
  p.group->setText(FromBytes(s.groupText));
  p.subject->setText(FromBytes(s.detail));
  p.part->setText(QString::number(s.part));
  p.progress->setValue(std::clamp(s.percent, 0, 100));
  p.lock->setVisible(s.encrypted != 0);
}

void TMainWindow::OnHeaderDownloadState(const TMessage& m) {
  const auto state = static_cast<int32_t>(m.wParam);
  TColour colour;
  QString text = FromBytes(TThreadManager::StateText(FromLParam<const TThreadRec>(m.lParam), state, &colour));
  if (state == thread_state::running) {
    const TNewsGroup* g = env_.core.headerDownload ? env_.core.headerDownload->CurrentGroup() : nullptr;
    text = QStringLiteral("Running: ") + (g != nullptr ? FromBytes(g->Name()) : QString());
  }
  SetStatusText(headStatus_, text, colour);
}

void TMainWindow::OnMessageDownloadState(const TMessage& m) {
  TCoreContext& core = env_.core;
  TMessageDownload* dl = core.messageDownload.get();
  const auto* rec = FromLParam<const TThreadRec>(m.lParam);
  int32_t state = static_cast<int32_t>(m.wParam);
  std::string lastMessage;
  {
    auto lock = core.threads->Lock();
    if (rec != nullptr) {
      const TThreadRecView view = core.threads->Snapshot(rec);
      state = view.state;
      lastMessage = view.statusText;
    }
  }
  TColour colour;
  QString text = FromBytes(TThreadManager::StateText(rec, state, &colour));
  QString subject, author, group, parts;
  if (state == thread_state::running && dl != nullptr) {
    if (TQueueEntry* entry = dl->LockCurrentEntry()) {
      subject = FromBytes(entry->Subject());
      if (entry->header != nullptr) {
        author = FromBytes(ColumnText(*entry->header, kColAuthor, entry->group, *core.strings));
        parts = QString::number(entry->header->partTotal);
      }
      if (entry->group != nullptr) group = FromBytes(entry->group->Name());
      text = QStringLiteral("Running: ") + subject;
    }
    dl->UnlockCurrentEntry();
  }
  SetStatusText(msgStatus_, text, colour);
  dlSubject_->setText(subject);
  dlAuthor_->setText(author);
  dlGroup_->setText(group);
  dlParts_->setText(parts);
  dlLastMessage_->setText(FromBytes(lastMessage));
}

void TMainWindow::OnQueueActiveChanged() {
  TCoreContext& core = env_.core;
  if (!core.messageDownload) return;
  int percent = -1;
  if (TQueueEntry* entry = core.messageDownload->LockCurrentEntry(); entry != nullptr && entry->header != nullptr) {
    const int64_t size = entry->header->size;
    int64_t received = 0;
    {
      auto lock = core.queue->Lock();
      received = entry->bytesDown;
    }
    percent = size != 0 ? static_cast<int>(received * 100 / size) : 0;
  }
  core.messageDownload->UnlockCurrentEntry();
  if (percent >= 0) dlProgress_->setValue(std::clamp(percent, 0, 100));
}

void TMainWindow::OnQueueStats() {
  const TQueueTotals t = env_.core.queue->GetStats();
  auto kb = [](int64_t bytes) { return QStringLiteral("%1 KB").arg(bytes / 1024); };
  qsTotal_->setText(kb(t.totalBytes));
  qsDownloaded_->setText(kb(t.downloadedBytes));
  qsErrors_->setText(kb(t.errorBytes));
  const int64_t done = t.downloadedBytes + t.errorBytes;
  qsProgress_->setValue(t.totalBytes > 0 ? static_cast<int>(std::min<int64_t>(100, done * 100 / t.totalBytes)) : 0);
}

void TMainWindow::OnHeaderChanged(const TMessage& m) {
  const auto* rec = FromLParam<const THeaderRec>(m.lParam);
  if (rec == nullptr) {
    // Many headers changed: repaint what the three lists show.
    chooserModel_->RefreshAll();
    queueModel_->RefreshAll();
    historyModel_->RefreshAll();
    return;
  }
  chooserModel_->RefreshRecord(rec);
  queueModel_->RefreshRecord(rec);
  historyModel_->RefreshRecord(rec);
}

void TMainWindow::OnThreadState() {
  const int32_t active = env_.core.threads->ActiveOfKind(thread_kind::headdl) +
                         env_.core.threads->ActiveOfKind(thread_kind::msgdl);
  connect_->setEnabled(active <= 0);
  disconnect_->setEnabled(active > 0);
}

void TMainWindow::OnGroupListChanged() {
  groupModel_->SetRowCount(env_.core.groups->Count());
  FillChooserGroups();
  // The chooser's group was removed: its list goes with it.
  if (ChooserGroupSelected() != chooserModel_->List().group) RebuildChooser();
}

void TMainWindow::OnAfterCreate() {
  if (env_.core.config->autoStart) Connect();
}

void TMainWindow::Checkpoint() {
  env_.core.queue->Save(true);
  env_.core.bandwidth->Save();
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  TCoreContext& core = env_.core;
  TConfiguration& cfg = *core.config;
  // The queue (and the history) first: nothing picked is lost, even when
  // stopping the threads goes wrong.
  core.SaveQueues();
  StoreWindowGeometry(this, env_.store, env_.RegKey(), "main", cfg.saveMainSize != 0, cfg.saveMainPos != 0);
  if (cfg.saveGroupListCol) SaveColumnLayout(groupList_, env_.store, env_.RegKey(), "lv_main_group2");
  if (cfg.saveChooserCol) SaveColumnLayout(chooserList_, env_.store, env_.RegKey(), "lv_main_chooser3");
  if (cfg.saveQueueCol) SaveColumnLayout(queueList_, env_.store, env_.RegKey(), "lv_main_queue2");
  for (TQueueViewerWindow* viewer : findChildren<TQueueViewerWindow*>()) viewer->close();
  cfg.Save();
  core.bandwidth->Save();
  core.threads->TerminateAll();
  // The secondary windows go with the program.
  for (QWidget* w : {static_cast<QWidget*>(debug_), static_cast<QWidget*>(errors_),
                     static_cast<QWidget*>(throughput_), static_cast<QWidget*>(bandwidth_)}) {
    if (w != nullptr) w->hide();
  }
  event->accept();
}

void TMainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    if (++activateCount_ > 1) RebuildWindowMenu();
  }
  QMainWindow::changeEvent(event);
}

void TMainWindow::RebuildWindowMenu() {
  const QList<QAction*> actions = windowMenu_->actions();
  bool after = false;
  for (QAction* a : actions) {
    if (after) {
      windowMenu_->removeAction(a);
      a->deleteLater();
    }
    if (a == windowSeparator_) after = true;
  }
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == this || !w->isVisible() || w->windowTitle().isEmpty()) continue;
    QPointer<QWidget> target(w);
    QAction* a = windowMenu_->addAction(QStringLiteral("%1) %2").arg(++n).arg(w->windowTitle()));
    connect(a, &QAction::triggered, this, [target] {
      if (!target) return;
      target->show();
      target->raise();
      target->activateWindow();
    });
  }
}

void TMainWindow::BuildMenus() {
  auto notYet = [](QAction* a) {
    a->setEnabled(false);
    a->setToolTip(QString::fromLatin1(kNotYet));
    return a;
  };
  auto showWindow = [this](QWidget* w) {
    PlaceOverOwner(this, w);
    w->show();
    w->raise();
  };
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setToolTipsVisible(true);
  notYet(file->addAction(QStringLiteral("Auto-exit / Auto-shutdown")));
  notYet(file->addAction(QStringLiteral("Delayed Connect / Scheduler")));
  notYet(file->addAction(QStringLiteral("Minimize to system tray / taskbar")));
  notYet(file->addAction(QStringLiteral("Import NZB File")));
  file->addSeparator();
  connect(file->addAction(QStringLiteral("Quit")), &QAction::triggered, this, &QWidget::close);

  QMenu* settings = menuBar()->addMenu(QStringLiteral("&Settings"));
  settings->setToolTipsVisible(true);
  notYet(settings->addAction(QStringLiteral("Configuration Wizard")));
  const std::pair<const char*, std::vector<const char*>> submenus[] = {
      {"Download Settings", {"Download Dir", "Download Classification"}},
      {"User Interface", {"Lists/Queues", "Misc", "Skin"}},
      {"Article && Header Retrieval", {"Threads and Parallelism", "Header Limits"}},
      {"Advanced",
       {"Debugging", "Incomplete Files", "Privacy and Cleanup", "Program Directories", "Timeouts and Retries"}},
  };
  for (const auto& [title, items] : submenus) {
    QMenu* sub = settings->addMenu(QString::fromLatin1(title));
    sub->setToolTipsVisible(true);
    for (const char* item : items) notYet(sub->addAction(QString::fromLatin1(item)));
  }

  QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
  tools->setToolTipsVisible(true);
  notYet(tools->addAction(QStringLiteral("Post Message")));
  notYet(tools->addAction(QStringLiteral("Post File as multiple parts")));
  notYet(tools->addAction(QStringLiteral("Multi-Group Search")));
  connect(tools->addAction(QStringLiteral("Explore Download Path")), &QAction::triggered, this, [this] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(FromBytes(env_.core.config->downloadDir)));
  });
  notYet(tools->addAction(QStringLiteral("Open Image Viewer")));
  notYet(tools->addAction(QStringLiteral("Associations")));

  windowMenu_ = menuBar()->addMenu(QStringLiteral("&Window"));
  windowMenu_->setToolTipsVisible(true);
  connect(windowMenu_->addAction(QStringLiteral("Large Queue Window")), &QAction::triggered, this,
          [this] { OpenQueueViewer(); });
  connect(windowMenu_->addAction(QStringLiteral("Debug Messages")), &QAction::triggered, this,
          [this, showWindow] { showWindow(debug_); });
  connect(windowMenu_->addAction(QStringLiteral("Error Messages")), &QAction::triggered, this,
          [this, showWindow] { showWindow(errors_); });
  notYet(windowMenu_->addAction(QStringLiteral("Multi-Part Message Post Status")));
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
  windowSeparator_ = windowMenu_->addSeparator();

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->setToolTipsVisible(true);
  connect(help->addAction(QStringLiteral("User's Manual")), &QAction::triggered, this, [this] {
    // "quillet.html", else "quillet.htm", in the program folder, the current
    // folder, then the folder of the program file.
    const QString folders[] = {FromBytes(env_.core.config->programDir), QDir::currentPath(),
                               QCoreApplication::applicationDirPath()};
    for (const QString& folder : folders) {
      for (const char* ext : {".html", ".htm"}) {
        const QString path = folder + QStringLiteral("/quillet") + QString::fromLatin1(ext);
        if (QFileInfo::exists(path)) {
          QDesktopServices::openUrl(QUrl::fromLocalFile(path));
          return;
        }
      }
    }
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("error"), "%s", "Unable to find documentation");
  });
  notYet(help->addAction(QStringLiteral("Quick Start")));
  notYet(help->addAction(QStringLiteral("About")));
}

QWidget* TMainWindow::BuildStatusStrip() {
  auto* strip = new QWidget(this);
  auto* layout = new QGridLayout(strip);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(new QLabel(QStringLiteral("Header Downloader Status:"), strip), 0, 0);
  layout->addWidget(new QLabel(QStringLiteral("Message Downloader Status:"), strip), 1, 0);
  headStatus_ = new QLabel(strip);
  msgStatus_ = new QLabel(strip);
  for (QLabel* l : {headStatus_, msgStatus_}) {
    TColour colour;
    const std::string text = TThreadManager::StateText(std::string_view(), thread_state::stopped, &colour);
    SetStatusText(l, FromBytes(text), colour);
    l->setMinimumWidth(200);
  }
  layout->addWidget(headStatus_, 0, 1);
  layout->addWidget(msgStatus_, 1, 1);
  layout->setColumnStretch(1, 1);
  connect_ = new QPushButton(QStringLiteral("Connect"), strip);
  disconnect_ = new QPushButton(QStringLiteral("Disconnect"), strip);
  connect_->setToolTip(QStringLiteral("Connect to the news server and start downloading"));
  disconnect_->setToolTip(
      QStringLiteral("Stop after the work in hand; click again to stop at once"));
  disconnect_->setEnabled(false);
  layout->addWidget(connect_, 0, 2, 2, 1);
  layout->addWidget(disconnect_, 0, 3, 2, 1);
  connect(connect_, &QPushButton::clicked, this, [this] { Connect(); });
  connect(disconnect_, &QPushButton::clicked, this, [this] { Disconnect(); });
  return strip;
}

}  // namespace quillet::app
