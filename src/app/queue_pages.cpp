/*
 * Builds the queue panel and the History page. Each pairs a TQueueModel over one list of the core,
 * the download queue or the history, with a view and a TQueueActions that serves its buttons,
 * double-clicks and context menu. Outside changes arrive through the On... methods: they reload
 * the model when the list itself changed, and refresh only affected records when a header changed.
 * The queue panel's view also takes drops, reordering its own rows and picking rows dragged from
 * the chooser or from another header list.
 */
#include "app/queue_pages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/chooser_page.h"
#include "app/header_models.h"
#include "app/list_helpers.h"
#include "app/queue_views.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "queue/header_queue.h"

namespace quillet::app {

// ---- The queue ------------------------------------------------------------------------

TQueuePanel::TQueuePanel(const TAppEnv& env, QWidget* parent) : QWidget(parent), env_(env) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(QStringLiteral("Queue - \"To Do List\" - items to be downloaded: "), this));
  auto* body = new QHBoxLayout;
  model_ = new TQueueModel(*env_.core.queue, false, this);
  list_ = new TDropListView(this);
  list_->setModel(model_);
  ApplyColumnWidths(list_, *model_);
  list_->setDragEnabled(true);
  body->addWidget(list_, 1);
  // The actions work on the same queue, view and model the panel shows.
  actions_ = new TQueueActions(env_, *env_.core.queue, list_, model_, this);
  // The queue's own rows are reordered.
  list_->AcceptRowsFrom(model_, [this](int row) { actions_->MoveTo(row); });
  auto* buttons = new QVBoxLayout;
  actions_->AddQueueButtons(buttons, this);
  buttons->addStretch();
  body->addLayout(buttons);
  layout->addLayout(body, 1);
  connect(list_, &QTableView::doubleClicked, actions_, &TQueueActions::Open);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, actions_, &TQueueActions::ShowMenu);
}

void TQueuePanel::AcceptPicksFrom(TChooserPage* chooser) {
  // The drop row is ignored: a drag from the chooser runs its Pick(false) wherever it lands.
  list_->AcceptRowsFrom(chooser->Model(), [chooser](int) { chooser->Pick(false); });
}

void TQueuePanel::AcceptPicksFrom(const void* model, std::function<void()> pick) {
  // The pick is moved into the handler, which also ignores the drop row.
  list_->AcceptRowsFrom(model, [pick = std::move(pick)](int) { pick(); });
}

void TQueuePanel::ForgetPicksFrom(const void* model) {
  list_->ForgetRowsFrom(model);
}

void TQueuePanel::LoadLayout() {
  // Widths are read under "lv_main_queue2", the same name SaveLayout writes.
  LoadColumnLayout(list_, env_.store, env_.RegKey(), "lv_main_queue2", kLayoutMainWindow);
  FitHeaderColumns(list_);
}

void TQueuePanel::SaveLayout() {
  // Widths are saved only while the saveQueueCol setting is on; otherwise LoadLayout keeps reading
  // the last ones saved.
  if (env_.core.config->saveQueueCol) SaveColumnLayout(list_, env_.store, env_.RegKey(), "lv_main_queue2");
}

void TQueuePanel::OnQueueListChanged() {
  model_->Reload();
}

void TQueuePanel::OnQueueViewChanged(int64_t view) {
  // A move made through this panel's own actions carries its view number and is skipped, so only
  // moves from other views reload the model.
  if (view != actions_->ViewNumber()) model_->Reload();
}

void TQueuePanel::OnHeaderChanged(const THeaderRec* rec) {
  // A null record means any header may have changed, so every row is refreshed; otherwise only
  // that record is.
  if (rec == nullptr)
    model_->RefreshAll();
  else
    model_->RefreshRecord(rec);
}

// ---- History --------------------------------------------------------------------------

THistoryPage::THistoryPage(const TAppEnv& env, QWidget* parent) : QWidget(parent), env_(env) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      IntroText(QStringLiteral("Every file downloaded so far, oldest first. Open a file, delete the "
                               "files you no longer need, or clear entries from the list."),
                this));
  model_ = new TQueueModel(*env_.core.history, true, this);
  list_ = MakeReportList(this);
  list_->setModel(model_);
  ApplyColumnWidths(list_, *model_);
  layout->addWidget(list_, 1);
  actions_ = new TQueueActions(env_, *env_.core.history, list_, model_, this);
  auto* buttons = new QHBoxLayout;
  auto* all =
      HintedButton(QStringLiteral("Select All"), QStringLiteral("Select every file of the history"), this);
  auto* details =
      HintedButton(QStringLiteral("Details"), QStringLiteral("In-depth information about a file"), this);
  auto* open = HintedButton(QStringLiteral("Open"), QStringLiteral("Open or display a file"), this);
  auto* del =
      HintedButton(QStringLiteral("Delete"),
                   QStringLiteral("Delete (or send to the recycle bin) the file that was received"), this);
  auto* clear = HintedButton(QStringLiteral("Clear"),
                             QStringLiteral("Remove the selected entries from the history"), this);
  for (QPushButton* b : {all, details, open, del, clear}) buttons->addWidget(b);
  // Details, Open, Delete and Clear follow whether any row is selected; Select All is always
  // available.
  EnableWithSelection(list_, {details, open, del, clear});
  FitHeaderColumns(list_);
  buttons->addStretch();
  layout->addLayout(buttons);
  connect(all, &QPushButton::clicked, this, [this] { SelectAllRows(list_); });
  connect(details, &QPushButton::clicked, actions_, [this] { actions_->Details(); });
  connect(open, &QPushButton::clicked, actions_, &TQueueActions::Open);
  connect(list_, &QTableView::doubleClicked, actions_, &TQueueActions::Open);
  connect(del, &QPushButton::clicked, actions_, &TQueueActions::Kill);
  connect(clear, &QPushButton::clicked, actions_, &TQueueActions::Remove);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, actions_, &TQueueActions::ShowMenu);
}

void THistoryPage::OnHistoryListChanged() {
  // Any change to the history list reloads the whole model.
  model_->Reload();
}

void THistoryPage::OnHeaderChanged(const THeaderRec* rec) {
  if (rec == nullptr)
    model_->RefreshAll();
  else
    model_->RefreshRecord(rec);
}

}  // namespace quillet::app
