/*
 * Implements the Debug and Error Messages dialogs and the two table models behind their lists.
 * TThreadListModel copies rows from the thread manager, and TErrorModel copies failed-task rows
 * from the log router. Each registers a core observer that only calls Notify on a TChangeNotice,
 * whose callback does the Refresh; the observer is unregistered in the destructor. The Debug
 * dialog shows one log view per router page plus a Threads tab, and stores its debug checkbox in
 * the settings when destroyed. The Error dialog mirrors the selection both ways between its view
 * and the router, and a syncing flag keeps its own selection writes from being sent back.
 */
#include "app/debug_windows.h"

#include <algorithm>
#include <iterator>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "app/log_view.h"
#include "app/text.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "engine/thread_manager.h"
#include "platform/settings.h"

namespace quillet::app {

// Only the Debug window in this file opens its settings under this key.
const std::string& TAppEnv::RegKey() const {
  return core.config->regKey;
}

TThreadListModel::TThreadListModel(TThreadManager& threads, QObject* parent)
    : QAbstractTableModel(parent), threads_(threads), notice_(this, [this] { Refresh(); }) {
  // The observer only signals notice_, so the table work happens in notice_'s callback rather than
  // in the thread that reported the change.
  threads_.SetChangeObserver([this] { notice_.Notify(); });
  // Initial fill, so the table has rows before any change notice arrives.
  Refresh();
}

TThreadListModel::~TThreadListModel() {
  // Under the manager's lock: no thread is inside the observer after this.
  threads_.SetChangeObserver(nullptr);
}

// Compares the new list with rows_ position by position. Example: with 3 cached rows and 5
// reported, where row 1 differs, row 1 gets dataChanged across all 6 columns and rows 3 and 4 are
// inserted. A shorter list removes nothing, and the extra cached rows stay as they were.
bool TThreadListModel::Refresh() {
  std::vector<TThreadListRow> rows = threads_.FillThreadList();
  const auto same = [](const TThreadListRow& a, const TThreadListRow& b) {
    return a.number == b.number && a.type == b.type && a.state == b.state && a.gss == b.gss && a.ss == b.ss &&
           a.stopped == b.stopped;
  };
  bool changed = false;
  // The rows present in both lists; only these can be updated in place.
  const size_t kept = std::min(rows.size(), rows_.size());
  for (size_t r = 0; r < kept; ++r) {
    if (same(rows[r], rows_[r])) continue;
    rows_[r] = rows[r];
    const int row = static_cast<int>(r);
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    changed = true;
  }
  if (rows.size() > rows_.size()) {
    // beginInsertRows must come before the vector grows so that attached views see consistent row
    // counts.
    beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
    endInsertRows();
    changed = true;
  }
  return changed;
}

int TThreadListModel::rowCount(const QModelIndex& parent) const {
  // Flat table: a valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TThreadListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 6;
}

QVariant TThreadListModel::data(const QModelIndex& index, int role) const {
  // An index past rows_ yields an empty QVariant instead of reading out of bounds.
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const TThreadListRow& row = rows_[static_cast<size_t>(index.row())];
  // Cells are in the same column order as kCaptions in headerData, and the range check keeps a bad
  // column from indexing past the array.
  const std::string* cells[] = {&row.number, &row.type, &row.state, &row.gss, &row.ss, &row.stopped};
  return index.column() >= 0 && index.column() < 6 ? FromBytes(*cells[index.column()]) : QVariant();
}

QVariant TThreadListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kCaptions[] = {"Number", "Type", "State", "GSS", "SS", "Stopped"};
  return section >= 0 && section < 6 ? QString::fromLatin1(kCaptions[section]) : QVariant();
}

TDebugWindow::TDebugWindow(const TAppEnv& env, QWidget* parent) : QDialog(parent), env_(env) {
  setWindowTitle(QStringLiteral("Debug"));
  resize(640, 420);
  auto* layout = new QVBoxLayout(this);
  pages_ = new QTabWidget(this);
  // One log view per router page, in page order, so views_[i] is tab i. The Threads tab is added
  // after them, at index views_.size().
  for (int p = 0; p < TLogRouter::PageCount(); ++p) {
    auto* view = new TLogListView(pages_);
    view->SetList(&env_.core.logs->Page(p));
    views_.push_back(view);
    pages_->addTab(view, QString::fromLatin1(TLogRouter::PageCaption(p)));
  }
  threadModel_ = new TThreadListModel(*env_.core.threads, this);
  threadList_ = new QTableView(pages_);
  threadList_->setModel(threadModel_);
  threadList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  threadList_->verticalHeader()->hide();
  // One line per thread; the state text ("stopped -- press <connect> to
  // start") takes the width the short columns leave.
  threadList_->setWordWrap(false);
  threadList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Row height is the font height plus 6 pixels, which keeps the unwrapped lines compact.
  threadList_->verticalHeader()->setDefaultSectionSize(threadList_->fontMetrics().height() + 6);
  threadList_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  // Columns 0, 3, 4 and 5 are 64 pixels and column 1 is 110; column 2 stretches.
  for (int c : {0, 3, 4, 5}) threadList_->setColumnWidth(c, 64);
  threadList_->setColumnWidth(1, 110);
  pages_->addTab(threadList_, QStringLiteral("Threads"));
  pages_->setCurrentIndex(0);  // "Worker 0"
  layout->addWidget(pages_);

  auto* row = new QHBoxLayout;
  enableDebug_ = new QCheckBox(QStringLiteral("Enable Debugging Messages"), this);
  {
    // The scoped block releases the settings key right after reading. A missing "enabledebug"
    // value reads as 0, leaving the box unchecked.
    TSettingsKey key = OpenSettings(env_.store, env_.RegKey());
    enableDebug_->setChecked(ReadInt(key, "enabledebug", 0) != 0);
  }
  row->addWidget(enableDebug_);
  row->addStretch();
  auto* copyAll = new QPushButton(QStringLiteral("Copy-All-To-Clipboard"), this);
  auto* copySel = new QPushButton(QStringLiteral("Copy-Sel-To-Clipboard"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  row->addWidget(copyAll);
  row->addWidget(copySel);
  row->addWidget(close);
  layout->addLayout(row);
  connect(copyAll, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(PageText(false)); });
  connect(copySel, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(PageText(true)); });
  // Close only hides the dialog, so it and its views stay alive.
  connect(close, &QPushButton::clicked, this, &QDialog::hide);
}

TDebugWindow::~TDebugWindow() {
  // The checkbox state is written back as 1 or 0 when the dialog is destroyed.
  TSettingsKey key = OpenSettings(env_.store, env_.RegKey());
  WriteInt(key, "enabledebug", enableDebug_->isChecked() ? 1 : 0);
}

QString TDebugWindow::PageText(bool selectedOnly) const {
  const int page = pages_->currentIndex();
  // Returns empty text when the Threads tab or no tab is current, because neither has an entry in
  // views_.
  if (page < 0 || page >= static_cast<int>(views_.size())) return {};
  return views_[static_cast<size_t>(page)]->Text(selectedOnly);
}

bool TErrorModel::Refresh() {
  // The router's change counter gates the work. seen_ starts at all ones, so the first call reads
  // the list unless the counter happens to equal that value.
  const uint64_t changes = logs_.ErrorChangeCount();
  if (changes == seen_) return false;
  seen_ = changes;
  std::vector<TErrorRow> rows = logs_.Errors();
  const auto same = [](const TErrorRow& a, const TErrorRow& b) {
    return a.task == b.task && a.worker == b.worker && a.error == b.error && a.msg == b.msg &&
           a.replyCode == b.replyCode;
  };
  // prefix holds when the cached rows match the start of the new list. Example: 2 cached rows and
  // 4 new rows whose first 2 match means rows 2 and 3 are inserted. Any other difference,
  // including a cleared list, resets the model.
  const bool prefix = rows.size() >= rows_.size() && std::equal(rows_.begin(), rows_.end(), rows.begin(), same);
  if (prefix && rows.size() == rows_.size()) return false;  // only the selection changed
  if (prefix) {
    beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows.size()) - 1);
    // Move iterators hand the new tail to rows_ without copying it.
    rows_.insert(rows_.end(), std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(rows_.size())),
                 std::make_move_iterator(rows.end()));
    endInsertRows();
    return true;
  }
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
  return true;
}

int TErrorModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TErrorModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 4;
}

QVariant TErrorModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const TErrorRow& row = rows_[static_cast<size_t>(index.row())];
  // Column 3, and any other column, shows msg; replyCode is compared in Refresh but never
  // displayed.
  switch (index.column()) {
    case 0:
      return FromBytes(row.task);
    case 1:
      return FromBytes(row.worker);
    case 2:
      return FromBytes(row.error);
    default:
      return FromBytes(row.msg);
  }
}

QVariant TErrorModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kCaptions[] = {"Task", "Worker", "Error ", "Msg"};
  return section >= 0 && section < 4 ? QString::fromLatin1(kCaptions[section]) : QVariant();
}

TErrorWindow::TErrorWindow(const TAppEnv& env, QWidget* parent)
    : QDialog(parent), env_(env), model_(new TErrorModel(*env.core.logs, this)), notice_(this, [this] { Refresh(); }) {
  setWindowTitle(QStringLiteral("Error Messages"));
  resize(640, 360);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      QStringLiteral("Every task that failed is listed here with the worker that ran it and the server's reply."),
      this));
  layout->addWidget(new QLabel(
      QStringLiteral("Connection tests and other quiet tasks are listed without opening this window."), this));
  list_ = new QTableView(this);
  list_->setModel(model_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->setColumnWidth(0, 200);
  list_->setColumnWidth(1, 60);
  list_->setColumnWidth(2, 200);
  layout->addWidget(list_);
  autoPopup_ = new QCheckBox(QStringLiteral("Automatically pop-up this window whenever an error occurs"), this);
  layout->addWidget(autoPopup_);
  auto* row = new QHBoxLayout;
  auto* clear = new QPushButton(QStringLiteral("Clear All Errors"), this);
  auto* copy = new QPushButton(QStringLiteral("Copy To Clipboard"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  row->addWidget(clear);
  row->addWidget(copy);
  row->addStretch();
  row->addWidget(close);
  layout->addLayout(row);
  // Refresh runs right after clearing, so the list empties at once.
  connect(clear, &QPushButton::clicked, this, [this] {
    env_.core.logs->ClearErrors();
    Refresh();
  });
  connect(copy, &QPushButton::clicked, this, [this] { CopyToClipboard(); });
  connect(close, &QPushButton::clicked, this, &QDialog::hide);
  // clicked fires only on user action, not on the setChecked in showEvent, so showing the window
  // never rewrites the configuration.
  connect(autoPopup_, &QCheckBox::clicked, this,
          [this](bool on) {
            env_.core.config->autoPopupErrors = on ? 1 : 0;
            env_.core.config->Publish();
          });
  // Selection changes made in the view are copied to the router through PushSelection.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { PushSelection(); });
  env_.core.logs->SetErrorObserver([this] { notice_.Notify(); });
  Refresh();
}

TErrorWindow::~TErrorWindow() {
  // Removing the observer stops later error notices from reaching this window's notice_.
  env_.core.logs->SetErrorObserver(nullptr);
}

void TErrorWindow::showEvent(QShowEvent* event) {
  // The checkbox is reloaded from the configuration every time the window is shown.
  autoPopup_->setChecked(env_.core.config->autoPopupErrors != 0);
  Refresh();
  QDialog::showEvent(event);
}

void TErrorWindow::Refresh() {
  // When the rows are unchanged, the view keeps its current selection.
  if (!model_->Refresh()) return;
  // The rows changed: show the core's selection (a new error is the one
  // selected) instead of the view's.
  syncing_ = true;
  list_->selectionModel()->clearSelection();
  int last = -1;
  for (size_t i : env_.core.logs->SelectedErrors()) {
    list_->selectionModel()->select(model_->index(static_cast<int>(i), 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    last = static_cast<int>(i);
  }
  // Scrolls to the last selected row, which is the new error when one was added.
  if (last >= 0) list_->scrollTo(model_->index(last, 0));
  syncing_ = false;
}

void TErrorWindow::PushSelection() {
  if (syncing_) return;
  TLogRouter& logs = *env_.core.logs;
  const int rows = model_->rowCount();
  // Every row is sent, selected or not, so rows the user deselected are also cleared in the
  // router.
  for (int r = 0; r < rows; ++r) logs.SelectError(static_cast<size_t>(r), list_->selectionModel()->isRowSelected(r, {}));
}

void TErrorWindow::CopyToClipboard() {
  // Sending the selection first makes CopyErrors see the view's current selection.
  PushSelection();
  QApplication::clipboard()->setText(FromBytes(env_.core.logs->CopyErrors()));
}

}  // namespace quillet::app
