/*
 * Implements the Add Newsgroup dialog on top of the shared newsrc directory. RefreshList pushes
 * the search text and the chosen quick filter into the newsrc view, and TGroupDirectoryModel only
 * mirrors that view: it keeps the row count and asks newsrc for each row's name, marking names
 * already found among the subscribed groups. Refresh submits a get_newsrc task whose notices come
 * back through the message port to OnListResult, which reloads the model as names arrive and frees
 * the task at the end. Selected rows fill a ;-separated text box, and Subscribe adds each name in
 * it.
 */
#include "app/add_group_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/log_view.h"
#include "app/message_port.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "engine/task.h"
#include "engine/task_master.h"
#include "store/news_group.h"
#include "store/newsrc.h"

namespace quillet::app {

namespace {

// The mark of a group that is already subscribed.
QPixmap SubscribedMark() {
  // A 14 by 14 transparent pixmap with a green tick drawn as two antialiased strokes.
  QPixmap pm(14, 14);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(20, 130, 40), 2.5));
  p.drawLine(QPointF(2, 7.5), QPointF(5.5, 11));
  p.drawLine(QPointF(5.5, 11), QPointF(12, 3));
  return pm;
}

}  // namespace

TGroupDirectoryModel::TGroupDirectoryModel(TNewsRc& newsrc, TNewsGroups& groups, QObject* parent)
    : QAbstractListModel(parent), newsrc_(newsrc), groups_(groups) {}

void TGroupDirectoryModel::Reload() {
  // A full reset, not row inserts: after a new pattern or filter the view's rows can change
  // entirely. The count is cached so rowCount does not ask newsrc.
  beginResetModel();
  count_ = newsrc_.ViewCount();
  endResetModel();
}

int TGroupDirectoryModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has rows.
  return parent.isValid() ? 0 : count_;
}

QVariant TGroupDirectoryModel::data(const QModelIndex& index, int role) const {
  // Rows at or past the cached count give nothing, even if the view grew before the next Reload.
  if (!index.isValid() || index.row() >= count_) return {};
  if (role == Qt::DisplayRole) return FromBytes(newsrc_.ViewName(index.row()));
  if (role == Qt::DecorationRole) {
    // Both pixmaps are built once, on first use, and shared by every row. The blank one keeps
    // unsubscribed names lined up with the ticked ones.
    static const QPixmap mark = SubscribedMark();
    static const QPixmap none = [] {
      QPixmap pm(14, 14);
      pm.fill(Qt::transparent);
      return pm;
    }();
    // Each painted row looks its name up among the subscribed groups, so the ticks follow
    // Subscribe after a Reload.
    return groups_.FindByName(newsrc_.ViewName(index.row())) != nullptr ? mark : none;
  }
  return {};
}

TAddGroupDialog::TAddGroupDialog(const TAppEnv& env, QWidget* parent)
    : QDialog(parent), env_(env), model_(new TGroupDirectoryModel(*env.core.newsrc, *env.core.groups, this)) {
  setWindowTitle(QStringLiteral("Add Newsgroup"));
  resize(720, 560);
  // The port receives the refresh task's notices; NewsrcResult leads to OnListResult.
  port_ = new TMessagePort(*env_.core.windows, this);
  connect(port_, &TMessagePort::NewsrcResult, this, &TAddGroupDialog::OnListResult);
  auto* layout = new QHBoxLayout(this);

  auto* left = new QVBoxLayout;
  auto* searchRow = new QHBoxLayout;
  searchRow->addWidget(new QLabel(QStringLiteral("Search:"), this));
  search_ = new QComboBox(this);
  search_->setEditable(true);
  search_->setInsertPolicy(QComboBox::NoInsert);
  searchRow->addWidget(search_, 1);
  left->addLayout(searchRow);
  list_ = new QListView(this);
  list_->setModel(model_);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setUniformItemSizes(true);
  left->addWidget(list_, 1);
  // As a child of the list's viewport the panel floats over the list; RefreshList shows it only
  // while the directory is empty.
  firstList_ = new QLabel(
      QStringLiteral("<b>Downloading your first Newsgroup List:</b><br><br>Quillet does not know the groups of "
                     "your news server yet. Click <b>Refresh</b> to download the server's list of newsgroups; "
                     "it can take a minute on servers that carry 100,000 groups or more."),
      list_->viewport());
  firstList_->setWordWrap(true);
  firstList_->setAutoFillBackground(true);
  firstList_->setMargin(12);
  firstList_->setFrameShape(QFrame::Box);
  firstList_->setFixedWidth(300);
  firstList_->adjustSize();
  firstList_->move(20, 20);
  auto* selRow = new QHBoxLayout;
  selection_ = new QLineEdit(this);
  selection_->setPlaceholderText(QStringLiteral("group.one;group.two"));
  auto* subscribe = new QPushButton(QStringLiteral("Subscribe"), this);
  subscribe->setToolTip(QStringLiteral("Subscribe to the groups named in the box (separated by ;)"));
  selRow->addWidget(selection_, 1);
  selRow->addWidget(subscribe);
  left->addLayout(selRow);
  layout->addLayout(left, 1);

  auto* right = new QVBoxLayout;
  auto* quick = new QGroupBox(QStringLiteral("Quick Filters"), this);
  auto* ql = new QVBoxLayout(quick);
  filters_ = new QButtonGroup(this);
  // Each filter mode gets one radio button with the mode as its id, so checkedId is the mode that
  // RefreshList hands to SetFilter.
  for (int mode = 0; mode < kFilterModeCount; ++mode) {
    // "&" marks a shortcut letter in a button's text; the captions mean it as is.
    const std::string_view caption = FilterModeCaption(mode);
    QString text = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    // Doubling "&" makes Qt show a literal ampersand instead of underlining the next letter.
    auto* radio = new QRadioButton(text.replace(QLatin1Char('&'), QStringLiteral("&&")), quick);
    filters_->addButton(radio, mode);
    ql->addWidget(radio);
  }
  filters_->button(0)->setChecked(true);
  right->addWidget(quick);
  refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
  refresh_->setToolTip(QStringLiteral("Download the list of newsgroups from the server"));
  right->addWidget(refresh_);
  progress_ = new QGroupBox(QStringLiteral("Newsgroup Refresh In Progress:"), this);
  auto* pl = new QVBoxLayout(progress_);
  downloaded_ = new QLabel(QStringLiteral("Groups Downloaded: 0"), progress_);
  pl->addWidget(downloaded_);
  statusView_ = new TLogListView(progress_);
  statusView_->SetList(statusLog_);
  statusView_->setMinimumHeight(90);
  pl->addWidget(statusView_);
  progress_->hide();
  right->addWidget(progress_, 1);
  right->addStretch();
  auto* finished = new QPushButton(QStringLiteral("Finished: Click here when you are done adding groups."), this);
  right->addWidget(finished);
  layout->addLayout(right);

  // The history fills the drop-down, but the edit text is cleared so the dialog opens with an
  // empty search.
  LoadComboHistory(search_, env_.store, env_.RegKey(), "comboboxgroupsearch", false);
  search_->setCurrentIndex(-1);
  search_->setEditText(QString());
  connect(search_, &QComboBox::editTextChanged, this, [this] {
    // Each edit restarts the quiet-time count and filters the list at once.
    ticksSinceTyping_ = 0;
    RefreshList();
  });
  connect(filters_, &QButtonGroup::idClicked, this, [this] { RefreshList(); });
  connect(list_, &QListView::clicked, this, [this] { CopySelection(); });
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { CopySelection(); });
  connect(subscribe, &QPushButton::clicked, this, [this] { Subscribe(); });
  connect(refresh_, &QPushButton::clicked, this, [this] { StartRefresh(); });
  connect(finished, &QPushButton::clicked, this, &QDialog::accept);
  typingTimer_.setInterval(100);
  // The timer ticks every 100 ms; -1 means nothing is waiting. After kHistoryTicks ticks without
  // an edit (30 ticks, 3 seconds) the search text goes into the history once, and the count
  // returns to -1 until the next edit.
  connect(&typingTimer_, &QTimer::timeout, this, [this] {
    if (ticksSinceTyping_ < 0) return;
    if (++ticksSinceTyping_ == kHistoryTicks) {
      AddToComboHistory(search_);
      ticksSinceTyping_ = -1;
    }
  });
  typingTimer_.start();
  RefreshList();
}

TAddGroupDialog::~TAddGroupDialog() {
  // A refresh still running goes on without the dialog; its task is freed
  // here (a worker holding it frees it when it finishes).
  if (task_ != nullptr) env_.core.tasks->FreeTask(task_);
  port_->Close();
}

void TAddGroupDialog::SetFilter(int mode) {
  if (QAbstractButton* b = filters_->button(mode)) b->setChecked(true);
  RefreshList();
}

void TAddGroupDialog::RefreshList() {
  TNewsRc& newsrc = *env_.core.newsrc;
  newsrc.SetPattern(ToBytes(search_->currentText()));
  // checkedId is -1 when no button is checked; that is clamped to mode 0.
  newsrc.SetFilter(std::max(0, filters_->checkedId()));
  const bool empty = newsrc.TotalCount() == 0;
  firstList_->setVisible(empty);
  model_->Reload();
}

void TAddGroupDialog::CopySelection() {
  QModelIndexList rows = list_->selectionModel()->selectedRows();
  // Sorting by row makes the text follow the list's order, not the order of the clicks.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::string joined;
  for (const QModelIndex& idx : rows) {
    const std::string name = env_.core.newsrc->ViewName(idx.row());
    // Names are added while the text, separators included, stays within kMaxSelectionText, and the
    // loop stops at the first name that does not fit. Example: with 1015 characters joined, a
    // 7-character name needs 8, and 1023 > 1022 ends the loop.
    const size_t extra = name.size() + (joined.empty() ? 0 : 1);
    if (joined.size() + extra > static_cast<size_t>(kMaxSelectionText)) break;
    if (!joined.empty()) joined += ';';
    joined += name;
  }
  selection_->setText(FromBytes(joined));
}

void TAddGroupDialog::Subscribe() {
  // Empty parts and surrounding spaces are dropped, so "a.b; ;c.d" subscribes a.b and c.d.
  const QStringList names = selection_->text().split(QLatin1Char(';'), Qt::SkipEmptyParts);
  for (const QString& name : names) {
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty()) env_.core.groups->AddGroup(ToBytes(trimmed));
  }
  selection_->clear();
  // Reload so the new subscriptions show their ticks.
  model_->Reload();
}

void TAddGroupDialog::StartRefresh() {
  // Only one refresh runs at a time; the button is also disabled until the final notice.
  if (task_ != nullptr) return;
  TTaskMaster& tasks = *env_.core.tasks;
  TTask record;
  // Notices are posted to the port as UM_NEWSRC_RESULT. The task puts the received names into
  // newsrc (listSink) and its lines into the shared log.
  tasks.InitTask(record, port_->Handle(), UM_NEWSRC_RESULT, task_op::get_newsrc, nullptr);
  record.listSink = env_.core.newsrc.get();
  record.logList = statusLog_;
  statusLog_->Clear();
  statusLog_->AppendLimited("Starting Newsrc Download...");
  downloaded_->setText(QStringLiteral("Groups Downloaded: 0"));
  progress_->show();
  refresh_->setEnabled(false);
  task_ = tasks.SubmitTask(record);
}

void TAddGroupDialog::OnListResult(const TTaskNotice& notice) {
  // Notices for another task, or arriving after the task was freed, are ignored.
  if (task_ == nullptr || notice.id != task_->id) return;
  downloaded_->setText(QStringLiteral("Groups Downloaded: %1").arg(notice.progress));
  statusView_->Refresh();
  // Until the done state a notice only reports progress.
  if (notice.listState != task_list::done) {
    model_->Reload();  // the names received so far
    return;
  }
  refresh_->setEnabled(true);
  // A negative status is a failure. The task is freed either way; after a failure the progress box
  // stays visible with its log, next to the error box.
  const bool ok = notice.status >= 0;
  env_.core.tasks->FreeTask(task_);
  task_ = nullptr;
  if (ok) {
    progress_->hide();
    RefreshList();
  } else {
    RefreshList();
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s",
                         "An error occurred while attempting to retrieve the newsrc");
  }
}

void TAddGroupDialog::done(int result) {
  // The search history is written to the store only when privAddGroup is non-zero, on both Ok and
  // Cancel, since done handles both.
  if (env_.core.config->privAddGroup)
    SaveComboHistory(search_, env_.store, env_.RegKey(), "comboboxgroupsearch", 10);
  QDialog::done(result);
}

}  // namespace quillet::app
