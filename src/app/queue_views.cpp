/*
 * Provides a table view that takes rows dragged from registered source models, a set of actions
 * that turn a view's selection into operations on a header queue, and a stand-alone window that
 * wires the two together. A drop is matched to its source through DraggedRowsSource and passed to
 * that source's callback with a target row. The viewer window registers its own model, so a drag
 * inside it becomes a MoveTo call. Actions read the selection through SelectionOf and call the
 * queue operation. After a move they reload the model, reselect the moved rows and announce the
 * change with the view's number. The viewer window listens on a message port for list, header and
 * view changes and reloads or refreshes its model, skipping view announcements that carry its own
 * number.
 */
#include "app/queue_views.h"

#include <algorithm>

#include <QAction>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>

#include "app/details_windows.h"
#include "app/header_models.h"
#include "app/list_helpers.h"
#include "app/main_window.h"
#include "app/message_port.h"
#include "app/qt_user_interface.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "engine/msg_reflector.h"
#include "queue/header_queue.h"
#include "queue/queue_actions.h"

namespace quillet::app {

// The report-list setup comes first; drops are then switched on, and only drags from registered
// source models are taken.
TDropListView::TDropListView(QWidget* parent) : QTableView(parent) {
  SetUpReportList(this);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
}

// Registrations are not merged. ActionFor returns the first entry for a model, so a second
// registration of the same model goes unused until ForgetRowsFrom clears them all.
void TDropListView::AcceptRowsFrom(const void* sourceModel, std::function<void(int row)> onDrop) {
  sources_.emplace_back(sourceModel, std::move(onDrop));
}

void TDropListView::ForgetRowsFrom(const void* sourceModel) {
  // Removes every registration for that model, duplicates included, so later drags from it are
  // ignored.
  std::erase_if(sources_, [sourceModel](const auto& source) { return source.first == sourceModel; });
}

// The pointer points into sources_ and stays valid only until sources_ next changes. It is null
// when the mime data names no source, or names one that was never registered.
const std::function<void(int)>* TDropListView::ActionFor(const QMimeData* mime) const {
  const void* source = DraggedRowsSource(mime);
  if (source == nullptr) return nullptr;
  for (const auto& [model, action] : sources_)
    if (model == source) return &action;
  return nullptr;
}

bool TDropListView::DropRows(const QMimeData* mime, const QPoint& pos) {
  const std::function<void(int)>* action = ActionFor(mime);
  if (action == nullptr) return false;
  // A position over no row (below the last row, or in an empty view) gives the row count. For
  // example, a five-row model passes 5, which the callback receives as past the end.
  const QModelIndex at = indexAt(pos);
  (*action)(at.isValid() ? at.row() : model()->rowCount());
  return true;
}

// Enter and move events both come here, since QDragEnterEvent derives from QDragMoveEvent.
// Accepting on enter is what lets Qt go on to send move and drop events over this view.
void TDropListView::AcceptKnownRows(QDragMoveEvent* event) {
  if (ActionFor(event->mimeData()) != nullptr) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void TDropListView::dragEnterEvent(QDragEnterEvent* event) {
  AcceptKnownRows(event);
}

void TDropListView::dragMoveEvent(QDragMoveEvent* event) {
  AcceptKnownRows(event);
}

void TDropListView::dropEvent(QDropEvent* event) {
  // Copy, never Move: the source view must not take rows out of its model.
  if (DropRows(event->mimeData(), event->position().toPoint())) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

TQueueActions::TQueueActions(const TAppEnv& env, THeaderQueue& list, QTableView* view, TQueueModel* model,
                             QObject* parent)
    : QObject(parent), env_(env), list_(list), view_(view), model_(model) {}

// True only when the list reports at least one selected entry; quiet is passed through to
// GetSelection.
bool TQueueActions::Selection(TQueueSelection& out, bool quiet) {
  const TViewSelection view = SelectionOf(view_);
  return list_.GetSelection(&view, out, quiet) > 0;
}

void TQueueActions::Remove() {
  // When nothing was removed, the view's selection is left untouched.
  if (RemoveQueueRows(list_, SelectionOf(view_)) == 0) return;
  // The rows that take the removed ones' places were not chosen.
  view_->clearSelection();
}

void TQueueActions::Move(TQueueMove how) {
  // When nothing moved, the model, the selection and other views are all left as they are.
  const TQueueMoveResult moved = MoveQueueRows(list_, SelectionOf(view_), how);
  if (moved.moved > 0) Reselect(moved);
}

void TQueueActions::MoveTo(int row) {
  const TQueueMoveResult moved = MoveQueueRowsTo(list_, SelectionOf(view_), row);
  if (moved.moved > 0) Reselect(moved);
}

void TQueueActions::Reselect(const TQueueMoveResult& moved) {
  // The model follows the list at once (a step-wise move posts nothing), so
  // the rows below are the entries' new ones.
  model_->Reload();
  // The old selection is cleared first, so only the moved entries end up selected.
  QItemSelectionModel* selection = view_->selectionModel();
  selection->clearSelection();
  const int rows = model_->rowCount();
  for (const int32_t row : moved.rows) {
    // Rows outside the reloaded model are skipped rather than selected.
    if (row >= 0 && row < rows)
      selection->select(model_->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // NoUpdate moves the current index to the focused entry without changing the selection just
  // built.
  if (moved.focusedRow >= 0 && moved.focusedRow < rows)
    selection->setCurrentIndex(model_->index(moved.focusedRow, 0), QItemSelectionModel::NoUpdate);
  // Other queue views reload on this message. A viewer window compares the number with its own
  // ViewNumber and skips its own announcement, because this model was already reloaded above.
  env_.core.reflector->Reflect(UM_QUEUE_VIEW_CHANGED, TViewValue{viewNumber_});
}

void TQueueActions::Redownload() {
  TQueueSelection sel;
  // Does nothing unless at least one entry is selected.
  if (Selection(sel)) list_.MarkForRedownload(sel);
}

void TQueueActions::Open() {
  // If the view sits inside a main window, that window opens the file; otherwise the path is
  // handed to the desktop from the view's top-level window.
  OpenReceivedFile(list_, SelectionOf(view_), [this](const std::string& path) {
    if (TMainWindow* main = TMainWindow::Of(view_))
      main->OpenFile(path, false);
    else
      OpenWithDesktop(view_->window(), FromBytes(path), QStringLiteral("file"));
  });
}

THeaderInfoWindow* TQueueActions::Details() {
  const TViewSelection sel = SelectionOf(view_);
  if (sel.selectedRows.empty()) {
    list_.GetSelected(sel);  // says that nothing is selected
    return nullptr;
  }
  // Uses the focused row when it is one of the selected rows, and the first selected row
  // otherwise. For example, with rows {3, 7} selected: focus on 5 gives 3, focus on 7 gives 7.
  TQueueEntryRef entry = list_.GetRefAt(sel.focusedRow >= 0 &&
                                                 std::find(sel.selectedRows.begin(), sel.selectedRows.end(),
                                                           sel.focusedRow) != sel.selectedRows.end()
                                             ? sel.focusedRow
                                             : sel.selectedRows.front());
  // An empty entry reference opens no window and returns null.
  if (!entry) return nullptr;
  // The window gets the view's top-level window as its owner and is placed over it before being
  // shown.
  auto* w = new THeaderInfoWindow(env_, list_, std::move(entry), view_->window());
  PlaceOverOwner(view_->window(), w);
  w->show();
  return w;
}

void TQueueActions::Kill() {
  const TViewSelection sel = SelectionOf(view_);
  // The recycle setting is read on each call; a nonzero value is passed as true.
  KillReceivedFiles(list_, &sel, env_.core.config->recycle != 0);
}

void TQueueActions::AddQueueButtons(QBoxLayout* layout, QWidget* parent) {
  auto* remove = HintedButton(QStringLiteral("Remove"),
                              QStringLiteral("Remove entry from Queue (does not delete file)"), parent);
  auto* up = HintedButton(QString::fromUtf8("\u25B2"), QStringLiteral("Move item up in Queue"), parent);
  auto* down = HintedButton(QString::fromUtf8("\u25BC"), QStringLiteral("Move item down in Queue"), parent);
  auto* details =
      HintedButton(QStringLiteral("Details"), QStringLiteral("In-depth information about a file"), parent);
  auto* again = HintedButton(QStringLiteral("Re-Download"), QStringLiteral("Download a file again"), parent);
  auto* open = HintedButton(QStringLiteral("Open"), QStringLiteral("Open or display a file"), parent);
  auto* kill =
      HintedButton(QStringLiteral("Kill"),
                   QStringLiteral("Delete (or send to the recycle bin) the file that was received"), parent);
  for (QPushButton* b : {remove, up, down, details, again, open, kill}) layout->addWidget(b);
  EnableWithSelection(view_, {remove, up, down, details, again, open, kill});
  // Delete on the list removes the selected entries (the files stay).
  auto* removeKey = new QAction(QStringLiteral("Remove"), view_);
  removeKey->setShortcut(QKeySequence::Delete);
  // The Delete key fires only while focus is in the view or its children, so it leaves other
  // widgets in the window alone.
  removeKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(removeKey, &QAction::triggered, this, [this] {
    // With nothing selected, the key does nothing.
    if (view_->selectionModel()->hasSelection()) Remove();
  });
  view_->addAction(removeKey);
  connect(remove, &QPushButton::clicked, this, [this] { Remove(); });
  connect(up, &QPushButton::clicked, this, [this] { Move(TQueueMove::Up); });
  connect(down, &QPushButton::clicked, this, [this] { Move(TQueueMove::Down); });
  connect(details, &QPushButton::clicked, this, [this] { Details(); });
  connect(again, &QPushButton::clicked, this, [this] { Redownload(); });
  connect(open, &QPushButton::clicked, this, [this] { Open(); });
  connect(kill, &QPushButton::clicked, this, [this] { Kill(); });
}

// The menu is built anew on each request and lives on the stack until exec returns. For a scroll
// area, pos is in viewport coordinates, which is why the viewport maps it to global coordinates.
void TQueueActions::ShowMenu(const QPoint& pos) {
  QMenu menu(view_);
  connect(menu.addAction(QStringLiteral("Details")), &QAction::triggered, this, [this] { Details(); });
  menu.addSeparator();
  // The history list gets no move or re-download items, and its "Clear" item runs the same Remove
  // as the queue's "Remove".
  if (list_.IsHistory()) {
    connect(menu.addAction(QStringLiteral("Open")), &QAction::triggered, this, [this] { Open(); });
    connect(menu.addAction(QStringLiteral("Delete")), &QAction::triggered, this, [this] { Kill(); });
    connect(menu.addAction(QStringLiteral("Clear")), &QAction::triggered, this, [this] { Remove(); });
  } else {
    connect(menu.addAction(QStringLiteral("Move Up")), &QAction::triggered, this,
            [this] { Move(TQueueMove::Up); });
    connect(menu.addAction(QStringLiteral("Move Down")), &QAction::triggered, this,
            [this] { Move(TQueueMove::Down); });
    connect(menu.addAction(QStringLiteral("Move to Top")), &QAction::triggered, this,
            [this] { Move(TQueueMove::ToTop); });
    connect(menu.addAction(QStringLiteral("Move to Bottom")), &QAction::triggered, this,
            [this] { Move(TQueueMove::ToBottom); });
    menu.addSeparator();
    QAction* remove = menu.addAction(QStringLiteral("Remove"));
    // Shows the Delete key beside the item.
    remove->setShortcut(QKeySequence::Delete);
    connect(remove, &QAction::triggered, this, [this] { Remove(); });
    connect(menu.addAction(QStringLiteral("Re-Download")), &QAction::triggered, this,
            [this] { Redownload(); });
    connect(menu.addAction(QStringLiteral("Open")), &QAction::triggered, this, [this] { Open(); });
    connect(menu.addAction(QStringLiteral("Kill")), &QAction::triggered, this, [this] { Kill(); });
  }
  menu.addSeparator();
  AddSelectionItems(&menu, view_);
  menu.exec(view_->viewport()->mapToGlobal(pos));
}

TQueueViewerWindow::TQueueViewerWindow(const TAppEnv& env, QWidget* owner)
    : QWidget(owner, Qt::Window), env_(env) {
  // The window deletes itself when closed, and the destructor then closes the port.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Queue Viewer"));
  TCoreContext& core = env_.core;
  port_ = new TMessagePort(*core.windows, this);
  auto* layout = new QHBoxLayout(this);
  model_ = new TQueueModel(*core.queue, false, this, {200, 95, 60, 75, 75, 100});
  list_ = new TDropListView(this);
  list_->setModel(model_);
  ApplyColumnWidths(list_, *model_);
  // Dragging is enabled on the same view that accepts its own model's rows, so a drag inside the
  // list reorders the queue.
  list_->setDragEnabled(true);
  layout->addWidget(list_, 1);
  actions_ = new TQueueActions(env_, *core.queue, list_, model_, this);
  // actions_ is created before this callback is registered, so the callback always has a valid
  // actions object.
  list_->AcceptRowsFrom(model_, [this](int row) { actions_->MoveTo(row); });
  auto* buttons = new QVBoxLayout;
  actions_->AddQueueButtons(buttons, this);
  buttons->addStretch();
  auto* close =
      HintedButton(QStringLiteral("Close"), QStringLiteral("Close this window (Ctrl+W, Esc)"), this);
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  AddCloseShortcuts(this);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, actions_, &TQueueActions::ShowMenu);
  connect(list_, &QTableView::doubleClicked, actions_, [this] { actions_->Open(); });
  auto* selectAll = new QAction(this);
  selectAll->setShortcut(QKeySequence::SelectAll);
  connect(selectAll, &QAction::triggered, this, [this] { SelectAllRows(list_); });
  addAction(selectAll);

  // Loads with the same key that closeEvent saves under, so a saved layout comes back the next
  // time the window opens.
  LoadColumnLayout(list_, env_.store, env_.RegKey(), "lv_large_queue2", 0);
  // The viewer keeps every column at its stored width; it opens wide enough
  // to show them all beside the buttons.
  FitHeaderColumns(list_, false);
  // Width example: with a frame of 1, columns summing to 605, a button column 100 wide, a left
  // margin of 9 and spacing of 6, the width is 2 + 605 + 100 + 18 + 6 + 24 = 755.
  int columns = list_->frameWidth() * 2;
  for (int i = 0; i < model_->columnCount(); ++i) columns += list_->columnWidth(i);
  resize(
      columns + buttons->sizeHint().width() + 2 * layout->contentsMargins().left() + layout->spacing() + 24,
      360);
  connect(port_, &TMessagePort::QueueListChanged, model_, &TQueueModel::Reload);
  // A change with no record refreshes every row; otherwise only that record's row is refreshed.
  connect(port_, &TMessagePort::HeaderChanged, model_, [this](const THeaderChange& c) {
    if (c.record != nullptr) {
      model_->RefreshRecord(c.record);
    } else {
      model_->RefreshAll();
    }
  });
  connect(port_, &TMessagePort::QueueViewChanged, model_, [this](qint64 view) {
    if (view != actions_->ViewNumber()) model_->Reload();
  });
  // Subscribes only after every handler is connected, so no notice arrives before it can be
  // handled.
  port_->Subscribe(*core.reflector, {UM_QUEUE_VIEW_CHANGED, UM_QUEUE_LIST_CHANGED, UM_HEADER_CHANGED});
  // Fills the list once, since the subscribed messages only report later changes.
  model_->Reload();
}

TQueueViewerWindow::~TQueueViewerWindow() {
  port_->Close();
}

void TQueueViewerWindow::closeEvent(QCloseEvent* e) {
  // The layout is saved only when the saveQueueCol setting is on.
  if (env_.core.config->saveQueueCol) SaveColumnLayout(list_, env_.store, env_.RegKey(), "lv_large_queue2");
  e->accept();
}

}  // namespace quillet::app
