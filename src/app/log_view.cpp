/*
 * TLogListModel keeps a copy of a TLogList's lines and rereads them only when the list's change
 * count differs from the one it last saw. TLogListView registers a change observer on the list
 * that goes through a TChangeNotice, and refreshes only while it is visible or when it is shown
 * again. Selection runs both ways: after each model reset the view reapplies the list's own
 * selection, and a user's selection change is written back into the list. The syncing_ flag keeps
 * the reapplied selection from being pushed back.
 */
#include "app/log_view.h"

#include <QItemSelectionModel>

#include "app/text.h"
#include "engine/log_router.h"

namespace quillet::app {

void TLogListModel::SetList(TLogList* list) {
  beginResetModel();
  list_ = list;
  lines_.clear();
  // With seen_ set to all ones, the Refresh that follows rereads the lines, unless the list's
  // count happens to equal that value.
  seen_ = ~uint64_t{0};
  endResetModel();
  Refresh();
}

bool TLogListModel::Refresh() {
  if (list_ == nullptr) return false;
  const uint64_t changes = list_->ChangeCount();
  if (changes == seen_) return false;
  seen_ = changes;
  // Each change resets the whole model instead of inserting rows, which drops the view's
  // selection; TLogListView::Refresh puts it back.
  beginResetModel();
  lines_ = list_->Lines();
  endResetModel();
  return true;
}

bool TLogListModel::IsCurrent() const {
  return list_ != nullptr && list_->ChangeCount() == seen_;
}

void TLogListModel::Acknowledge() {
  if (list_ != nullptr) seen_ = list_->ChangeCount();
}

int TLogListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant TLogListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= static_cast<int>(lines_.size())) return {};
  return FromBytes(lines_[static_cast<size_t>(index.row())]);
}

TLogListView::TLogListView(QWidget* parent)
    : QListView(parent), model_(new TLogListModel(this)), notice_(this, [this] {
        // While hidden, notices do nothing; showEvent catches up on the lines that arrived
        // meanwhile.
        if (isVisible()) Refresh();
      }) {
  setModel(model_);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformItemSizes(true);  // thousands of lines: rows are measured once
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { PushSelection(); });
}

TLogListView::~TLogListView() {
  // Under the list's lock: no thread is inside the notice after this.
  if (list_) list_->SetChangeObserver(nullptr);
}

void TLogListView::SetList(TLogList* list) {
  // Not owned: an empty owner with the list as the pointer.
  SetList(std::shared_ptr<TLogList>(std::shared_ptr<TLogList>(), list));
}

void TLogListView::SetList(std::shared_ptr<TLogList> list) {
  // The observer is removed from the old list before the pointer is replaced, so that list can no
  // longer call into this view.
  if (list_) list_->SetChangeObserver(nullptr);
  list_ = std::move(list);
  if (list_) list_->SetChangeObserver([this] { notice_.Notify(); });
  model_->SetList(list_.get());
  Refresh();
}

void TLogListView::showEvent(QShowEvent* event) {
  QListView::showEvent(event);
  Refresh();
}

void TLogListView::Refresh() {
  if (!model_->Refresh()) return;
  // The model was reset: show the list's own selection again.
  syncing_ = true;
  int last = -1;
  for (size_t i : model_->List()->Selected()) {
    selectionModel()->select(model_->index(static_cast<int>(i)), QItemSelectionModel::Select);
    last = static_cast<int>(i);
  }
  // Scrolls to the last selected line, so a selection in an older line keeps that line in sight
  // after new lines arrive.
  if (last >= 0) scrollTo(model_->index(last));
  syncing_ = false;
}

void TLogListView::PushSelection() {
  TLogList* list = model_->List();
  if (syncing_ || list == nullptr) return;
  // A selection change alone needs no redraw; lines that arrived meanwhile do.
  const bool current = model_->IsCurrent();
  list->ClearSelection();
  for (const QModelIndex& idx : selectionModel()->selectedIndexes()) list->Select(static_cast<size_t>(idx.row()));
  // Acknowledging only when the model was already current keeps lines that arrived before this
  // push from being marked seen, so the next Refresh still reads them.
  if (current) model_->Acknowledge();
}

QString TLogListView::Text(bool selectedOnly) const {
  TLogList* list = model_->List();
  return list == nullptr ? QString() : FromBytes(list->Text(selectedOnly));
}

}  // namespace quillet::app
