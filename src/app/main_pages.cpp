// The start screen, "Download Status" and "Worker Status".
#include "app/main_pages.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/list_helpers.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "controllers/message_download.h"
#include "controllers/post_service.h"
#include "engine/worker.h"
#include "queue/header_queue.h"
#include "store/header_list.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace quillet::app {

namespace {

// The padlock shown on a worker's panel while its connection is encrypted.
QPixmap Padlock() {
  // An 18 by 22 transparent pixmap. The shackle is an arc over the top of a 10 by 12 box, with
  // short legs down to the body. The body is a rounded rectangle with a dark keyhole dot.
  QPixmap pm(18, 22);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(120, 90, 20), 2));
  p.setBrush(Qt::NoBrush);
  // Qt measures arc angles in sixteenths of a degree: starting at 0 and spanning 180 * 16 draws
  // the upper half of the ellipse.
  p.drawArc(QRectF(4, 1, 10, 12), 0, 180 * 16);
  p.drawLine(QPointF(4, 7), QPointF(4, 10));
  p.drawLine(QPointF(14, 7), QPointF(14, 10));
  p.setPen(QPen(QColor(120, 90, 20), 1));
  p.setBrush(QColor(230, 180, 40));
  p.drawRoundedRect(QRectF(1.5, 9.5, 15, 11), 2, 2);
  p.setBrush(QColor(90, 60, 10));
  p.drawEllipse(QPointF(9, 14), 1.6, 1.6);
  return pm;
}

// A label whose text can be selected with the mouse and copied. The minimum width keeps form
// columns from collapsing while the labels are empty.
QLabel* ValueLabel(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setMinimumWidth(120);
  return l;
}

}  // namespace

// ---- Start screen ---------------------------------------------------------------------

TStartPage::TStartPage(const std::vector<std::pair<QString, int>>& buttons, QWidget* parent)
    : QWidget(parent), screen_(new QWidget(this)) {
  // The buttons sit on screen_, a child with no layout in this page, so resizeEvent can centre it
  // by hand.
  auto* layout = new QVBoxLayout(screen_);
  auto* title = new QLabel(QStringLiteral("Quillet"), screen_);
  QFont big = title->font();
  big.setPointSize(30);
  big.setBold(true);
  title->setFont(big);
  title->setAlignment(Qt::AlignCenter);
  auto* subtitle = new QLabel(
      QStringLiteral("Binary newsgroup downloader: pick files from Usenet groups and get them decoded"),
      screen_);
  subtitle->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  layout->addWidget(subtitle);
  layout->addSpacing(12);
  auto* grid = new QGridLayout;
  int i = 0;
  for (const auto& [caption, page] : buttons) {
    auto* b = new QPushButton(caption, screen_);
    b->setMinimumSize(220, 44);
    const int target = page;
    connect(b, &QPushButton::clicked, this, [this, target] { emit PageChosen(target); });
    // Two buttons per row: button i goes to row i / 2, column i % 2. With five page buttons,
    // Advanced Settings takes i = 5, that is row 2, column 1.
    grid->addWidget(b, i / 2, i % 2);
    ++i;
  }
  auto* advanced = new QPushButton(QStringLiteral("Advanced Settings"), screen_);
  advanced->setMinimumSize(220, 44);
  connect(advanced, &QPushButton::clicked, this, &TStartPage::SettingsChosen);
  grid->addWidget(advanced, i / 2, i % 2);
  layout->addLayout(grid);
  // adjustSize gives screen_ its preferred size before the first resize, so centring has a size to
  // work with.
  screen_->adjustSize();
}

void TStartPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  CentreInPage(this, screen_, true, true);
}

// ---- Download Status ------------------------------------------------------------------

TMessageDownloadShown DescribeMessageDownload(TCoreContext& core, const TThreadStateNotice& notice) {
  // Starts from the thread manager's state text and colour. Only while the downloader is running
  // and has a current entry does it add subject, author, parts and group, and replace the text
  // with "Running: " plus the subject. Otherwise those fields stay empty.
  TMessageDownloadShown out;
  TMessageDownload* dl = core.messageDownload.get();
  const int32_t state = notice.state;
  out.text = FromBytes(TThreadManager::StateText(notice.idleText, state, &out.colour));
  out.lastMessage = FromBytes(notice.statusText);
  if (state == thread_state::running && dl != nullptr) {
    // UnlockCurrentEntry follows whether or not an entry came back, so the two calls stay paired
    // on every path.
    if (TQueueEntry* entry = dl->LockCurrentEntry()) {
      out.subject = FromBytes(entry->Subject());
      // An entry without a header leaves author and parts empty, but still shows its subject and
      // group.
      if (entry->header != nullptr) {
        out.author = FromBytes(ColumnText(*entry->header, kColAuthor, entry->group, *core.strings));
        out.parts = QString::number(entry->header->partTotal);
      }
      if (entry->group != nullptr) out.group = FromBytes(entry->group->Name());
      out.text = QStringLiteral("Running: ") + out.subject;
    }
    dl->UnlockCurrentEntry();
  }
  return out;
}

TDownloadStatusPage::TDownloadStatusPage(const TAppEnv& env, QWidget* parent) : QWidget(parent), env_(env) {
  auto* layout = new QVBoxLayout(this);
  auto* dl = new QGroupBox(QStringLiteral("Message Downloader:"), this);
  auto* form = new QFormLayout(dl);
  dlLastMessage_ = ValueLabel(dl);
  dlGroup_ = ValueLabel(dl);
  dlAuthor_ = ValueLabel(dl);
  dlSubject_ = ValueLabel(dl);
  dlParts_ = ValueLabel(dl);
  dlProgress_ = new QProgressBar(dl);
  dlProgress_->setRange(0, 100);
  dlProgress_->setValue(0);
  form->addRow(QStringLiteral("Last Message:"), dlLastMessage_);
  form->addRow(QStringLiteral("Group:"), dlGroup_);
  form->addRow(QStringLiteral("Author:"), dlAuthor_);
  form->addRow(QStringLiteral("Subject:"), dlSubject_);
  form->addRow(QStringLiteral("Parts:"), dlParts_);
  form->addRow(QStringLiteral("Progress:"), dlProgress_);
  layout->addWidget(dl);
  auto* qs = new QGroupBox(QStringLiteral("Queue Statistics:"), this);
  auto* qf = new QFormLayout(qs);
  qsTotal_ = ValueLabel(qs);
  qsDownloaded_ = ValueLabel(qs);
  qsErrors_ = ValueLabel(qs);
  qsProgress_ = new QProgressBar(qs);
  qsProgress_->setRange(0, 100);
  qsProgress_->setValue(0);
  // The byte labels start at "0 KB" so the page reads sensibly before the first statistics arrive.
  for (QLabel* l : {qsTotal_, qsDownloaded_, qsErrors_}) l->setText(QStringLiteral("0 KB"));
  qf->addRow(QStringLiteral("Total Bytes:"), qsTotal_);
  qf->addRow(QStringLiteral("Downloaded:"), qsDownloaded_);
  qf->addRow(QStringLiteral("Error Bytes:"), qsErrors_);
  qf->addRow(QString(), qsProgress_);
  qf->addRow(new QLabel(
      QStringLiteral("[Note: Bytes reflect raw message size, before file decoding is performed]"), qs));
  // Side by side with the queue's statistics, so the page (and the
  // smallest main window) grows no taller.
  auto* row = new QHBoxLayout;
  // The stretch factors 3 and 2 share the row's width between queue statistics and
  // post-processing.
  row->addWidget(qs, 3);
  auto* pp = new QGroupBox(QStringLiteral("Post-processing:"), this);
  auto* pf = new QFormLayout(pp);
  ppSet_ = ValueLabel(pp);
  ppStage_ = ValueLabel(pp);
  ppWaiting_ = ValueLabel(pp);
  ppProgress_ = new QProgressBar(pp);
  ppProgress_->setRange(0, 100);
  ppProgress_->setValue(0);
  pf->addRow(QStringLiteral("Set:"), ppSet_);
  pf->addRow(QStringLiteral("Stage:"), ppStage_);
  pf->addRow(QStringLiteral("Progress:"), ppProgress_);
  pf->addRow(QStringLiteral("Waiting sets:"), ppWaiting_);
  row->addWidget(pp, 2);
  layout->addLayout(row);
  layout->addStretch();
  // The service runs on its own thread and posts nothing: its state (a copy
  // under its lock) is read twice a second.
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &TDownloadStatusPage::ShowPostProcessing);
  timer->start(500);
  // Called once here so the labels are filled before the first tick, 500 ms later.
  ShowPostProcessing();
}

void TDownloadStatusPage::ShowPostProcessing() {
  TPostService* service = env_.core.postService.get();
  // Without a service, a default state is shown: the set label stays empty rather than saying
  // "Idle".
  const TPostService::TState s = service ? service->State() : TPostService::TState{};
  ppSet_->setText(s.busy ? FromBytes(s.set) : (service ? QStringLiteral("Idle") : QString()));
  ppStage_->setText(FromBytes(s.stage));
  ppWaiting_->setText(QString::number(s.waiting));
  // The fraction is scaled and clamped: 0.456 gives 45, and anything above 1 gives 100. A bar for
  // an idle service reads 0.
  ppProgress_->setValue(s.busy ? std::clamp(static_cast<int>(s.fraction * 100), 0, 100) : 0);
}

// Copies the described download into the labels. The file's progress bar is left to
// OnQueueActiveChanged.
void TDownloadStatusPage::OnMessageDownloadState(const TThreadStateNotice& notice) {
  const TMessageDownloadShown shown = DescribeMessageDownload(env_.core, notice);
  dlSubject_->setText(shown.subject);
  dlAuthor_->setText(shown.author);
  dlGroup_->setText(shown.group);
  dlParts_->setText(shown.parts);
  dlLastMessage_->setText(shown.lastMessage);
}

void TDownloadStatusPage::OnQueueActiveChanged() {
  TCoreContext& core = env_.core;
  if (!core.messageDownload) return;
  // -1 means no current entry with a header; in that case the bar keeps its last value instead of
  // dropping to 0.
  int percent = -1;
  if (TQueueEntry* entry = core.messageDownload->LockCurrentEntry();
      entry != nullptr && entry->header != nullptr) {
    const int64_t size = entry->header->size;
    int64_t received = 0;
    {
      // bytesDown is read under the queue's lock, while the current entry stays locked by the
      // downloader.
      auto lock = core.queue->Lock();
      received = entry->bytesDown;
    }
    // For example, 300000 bytes received of 1200000 gives 25. A size of 0 gives 0 rather than
    // dividing by zero.
    percent = size != 0 ? static_cast<int>(received * 100 / size) : 0;
  }
  core.messageDownload->UnlockCurrentEntry();
  if (percent >= 0) dlProgress_->setValue(std::clamp(percent, 0, 100));
}

void TDownloadStatusPage::OnQueueStats() {
  const TQueueTotals t = env_.core.queue->GetStats();
  // Integer division truncates: 1500 bytes shows as "1 KB", and anything under 1024 bytes as "0
  // KB".
  auto kb = [](int64_t bytes) { return QStringLiteral("%1 KB").arg(bytes / 1024); };
  qsTotal_->setText(kb(t.totalBytes));
  qsDownloaded_->setText(kb(t.downloadedBytes));
  qsErrors_->setText(kb(t.errorBytes));
  // Error bytes count as done, so failed parts still advance the bar. For example, a total of 1000
  // with 600 downloaded and 100 errors gives 70, capped at 100.
  const int64_t done = t.downloadedBytes + t.errorBytes;
  qsProgress_->setValue(t.totalBytes > 0 ? static_cast<int>(std::min<int64_t>(100, done * 100 / t.totalBytes))
                                         : 0);
}

// ---- Worker Status --------------------------------------------------------------------

TWorkerStatusPage::TWorkerStatusPage(const TAppEnv& env, QWidget* parent) : QWidget(parent), env_(env) {
  // No margins, so the scroll area fills the whole page.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  inner_ = new QWidget(scroll);
  grid_ = new QGridLayout(inner_);
  for (int i = 0; i < kPanels; ++i) AddPanel();
  // setWidget comes after the first panels are built, and widgetResizable lets inner_ follow the
  // scroll area's width.
  scroll->setWidget(inner_);
}

void TWorkerStatusPage::AddPanel() {
  // The new panel's number is the current count, so panels are titled 0, 1, 2 and so on in order.
  const int i = static_cast<int>(panels_.size());
  QWidget* inner = inner_;
  // A function-local static: the padlock is painted once and shared by every panel.
  static const QPixmap lock = Padlock();
  panels_.emplace_back();
  TWorkerPanel& p = panels_.back();
  {
    p.box = new QGroupBox(QString::number(i), inner);
    auto* form = new QGridLayout(p.box);
    form->setVerticalSpacing(1);
    p.lastMessage = ValueLabel(p.box);
    p.group = ValueLabel(p.box);
    p.subject = ValueLabel(p.box);
    p.part = ValueLabel(p.box);
    p.progress = new QProgressBar(p.box);
    p.progress->setRange(0, 100);
    p.progress->setValue(0);
    p.progress->setMaximumHeight(14);
    p.progress->setTextVisible(false);
    p.lock = new QLabel(p.box);
    p.lock->setPixmap(lock);
    p.lock->setToolTip(QStringLiteral("The connection is encrypted (TLS)"));
    p.lock->setVisible(false);
    const std::pair<const char*, QWidget*> rows[] = {{"Last Message:", p.lastMessage},
                                                     {"Group:", p.group},
                                                     {"Subject:", p.subject},
                                                     {"Part:", p.part},
                                                     {"Progress:", p.progress}};
    int r = 0;
    for (const auto& [caption, widget] : rows) {
      form->addWidget(new QLabel(QString::fromLatin1(caption), p.box), r, 0);
      form->addWidget(widget, r, 1);
      ++r;
    }
    // The padlock spans the first two rows in a third column, aligned top right; column 1's
    // stretch gives the values the spare width.
    form->addWidget(p.lock, 0, 2, 2, 1, Qt::AlignTop | Qt::AlignRight);
    form->setColumnStretch(1, 1);
    // Panels fill a two-column grid: panel 7 goes to row 3, column 1.
    grid_->addWidget(p.box, i / 2, i % 2);
  }
}

// Ignores numbers outside 0 to kMaxPanels - 1. A number past the existing panels that reports no
// server is also ignored. Otherwise panels are added up to that number, so any skipped numbers get
// blank panels too.
void TWorkerStatusPage::OnWorkerStatus(const TWorkerStatusNotice& notice) {
  if (notice.number < 0 || notice.number >= kMaxPanels) return;
  // The copy of the status block the worker published before it posted.
  const TWorkerStatus& s = notice.status;
  if (notice.number >= PanelCount() && s.server.empty()) return;  // a disabled worker of another server
  while (PanelCount() <= notice.number) AddPanel();
  TWorkerPanel& p = panels_[static_cast<size_t>(notice.number)];
  // With several servers each panel says which one its worker serves.
  const TConfigSnapshotPtr cfg = env_.core.config->Snapshot();
  // The server name goes into the title only when more than one server is active and this worker
  // reports one, giving a title such as "12 – " followed by the server.
  const bool several = ActiveServerCount(cfg->servers, cfg->maxConnections) > 1;
  p.box->setTitle(several && !s.server.empty()
                      ? QString::number(notice.number) + QStringLiteral(" \u2013 ") + FromBytes(s.server)
                      : QString::number(notice.number));
  p.lastMessage->setText(FromBytes(s.action));
  p.group->setText(FromBytes(s.groupText));
  p.subject->setText(FromBytes(s.detail));
  p.part->setText(QString::number(s.part));
  p.progress->setValue(std::clamp(s.percent, 0, 100));
  // The padlock is shown only while the worker reports an encrypted connection, and hidden again
  // as soon as it reports otherwise.
  p.lock->setVisible(s.encrypted != 0);
}

}  // namespace quillet::app
