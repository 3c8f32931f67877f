// The main window's queue (at the bottom, always visible) and its "History"
// page: views over the download queue and the history, with the shared view
// actions of queue_views.h.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/header_models.h"
#include "app/list_helpers.h"
#include "app/main_window.h"
#include "app/queue_views.h"
#include "app/widget_utils.h"
#include "controllers/core_context.h"
#include "queue/header_queue.h"

namespace quillet::app {

QWidget* TMainWindow::BuildHistoryPage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(IntroText(QStringLiteral("Every file downloaded so far, oldest first. Open a file, delete the "
                                             "files you no longer need, or clear entries from the list."),
                              page));
  historyModel_ = new TQueueModel(*env_.core.history, true, this);
  historyList_ = MakeReportList(page);
  historyList_->setModel(historyModel_);
  ApplyColumnWidths(historyList_, *historyModel_);
  layout->addWidget(historyList_, 1);
  historyActions_ = new TQueueActions(env_, *env_.core.history, historyList_, historyModel_, this);
  auto* buttons = new QHBoxLayout;
  auto* all = HintedButton(QStringLiteral("Select All"), QStringLiteral("Select every file of the history"), page);
  auto* details = NotYetButton(QStringLiteral("Details"), page, QStringLiteral("In-depth information about a file"));
  auto* open = HintedButton(QStringLiteral("Open"), QStringLiteral("Open or display a file"), page);
  auto* del = HintedButton(QStringLiteral("Delete"),
                           QStringLiteral("Delete (or send to the recycle bin) the file that was received"), page);
  auto* clear = HintedButton(QStringLiteral("Clear"), QStringLiteral("Remove the selected entries from the history"), page);
  for (QPushButton* b : {all, details, open, del, clear}) buttons->addWidget(b);
  buttons->addStretch();
  layout->addLayout(buttons);
  connect(all, &QPushButton::clicked, this, [this] { SelectAllRows(historyList_); });
  connect(open, &QPushButton::clicked, historyActions_, &TQueueActions::Open);
  connect(historyList_, &QTableView::doubleClicked, historyActions_, &TQueueActions::Open);
  connect(del, &QPushButton::clicked, historyActions_, &TQueueActions::Kill);
  connect(clear, &QPushButton::clicked, historyActions_, &TQueueActions::Remove);
  historyList_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(historyList_, &QWidget::customContextMenuRequested, historyActions_, &TQueueActions::ShowMenu);
  return page;
}

QWidget* TMainWindow::BuildQueuePanel() {
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(QStringLiteral("Queue - \"To Do List\" - items to be downloaded: "), panel));
  auto* body = new QHBoxLayout;
  queueModel_ = new TQueueModel(*env_.core.queue, false, this);
  queueList_ = new TDropListView(panel);
  queueList_->setModel(queueModel_);
  ApplyColumnWidths(queueList_, *queueModel_);
  queueList_->setDragEnabled(true);
  body->addWidget(queueList_, 1);
  queueActions_ = new TQueueActions(env_, *env_.core.queue, queueList_, queueModel_, this);
  // Rows from the chooser are picked; the queue's own rows are reordered.
  queueList_->AcceptRowsFrom(chooserModel_, [this](int) { Pick(false); });
  queueList_->AcceptRowsFrom(queueModel_, [this](int row) { queueActions_->MoveTo(row); });
  auto* buttons = new QVBoxLayout;
  queueActions_->AddQueueButtons(buttons, panel);
  buttons->addStretch();
  body->addLayout(buttons);
  layout->addLayout(body, 1);
  connect(queueList_, &QTableView::doubleClicked, queueActions_, &TQueueActions::Open);
  queueList_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(queueList_, &QWidget::customContextMenuRequested, queueActions_, &TQueueActions::ShowMenu);
  return panel;
}

TQueueViewerWindow* TMainWindow::OpenQueueViewer() {
  auto* viewer = new TQueueViewerWindow(env_, this);
  PlaceOverOwner(this, viewer);
  viewer->show();
  return viewer;
}

}  // namespace quillet::app
