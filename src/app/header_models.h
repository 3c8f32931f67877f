// The models of the header lists: the article chooser over a THeaderList
// snapshot of a group's store, and the queue and the history over their
// THeaderQueue. Rows are asked for on demand (FillRow / GetAt); the texts of
// the row last asked for are kept, since a view asks for every cell of a row
// in turn. Rows can be dragged: the drag names the model it comes from.
#pragma once

#include <vector>

#include "app/column_model.h"
#include "queue/header_queue.h"
#include "store/header_list.h"

class QMimeData;

namespace quillet {
class TPSTable;
}  // namespace quillet

namespace quillet::app {

// The drag format of list rows; its data names the source model.
inline constexpr const char* kListRowsMime = "application/x-quillet-list-rows";
// The source model of a rows drag (only to compare with known models), or null.
const void* DraggedRowsSource(const QMimeData* mime);

// A model whose rows can be dragged to the queue lists.
class THeaderListModel : public TColumnModel {
  Q_OBJECT

 public:
  using TColumnModel::TColumnModel;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

 protected:
  QString CellText(int row, int code) const override;
  QVariant RowDecoration(int row) const override;
  void DropCachedRows() override { cachedRow_ = -1; }
  // The image index and the texts of a row for the columns' codes.
  virtual THeaderRow BuildRow(int row, const std::vector<int>& codes) const = 0;

 private:
  const THeaderRow* CachedRow(int row) const;
  mutable int cachedRow_ = -1;
  mutable THeaderRow cached_;
};

class TChooserModel final : public THeaderListModel {
  Q_OBJECT

 public:
  TChooserModel(TPSTable& strings, QObject* parent);
  // Takes the new snapshot (the previous one is freed) and shows its rows.
  void SetList(THeaderList list);
  THeaderList& List() { return list_; }
  // Repaints the row of a record when it is shown.
  void RefreshRecord(const THeaderRec* rec);

 protected:
  THeaderRow BuildRow(int row, const std::vector<int>& codes) const override;

 private:
  TPSTable& strings_;
  THeaderList list_;
};

class TQueueModel final : public THeaderListModel {
  Q_OBJECT

 public:
  // history: the history's columns ("Size" instead of "Size (KB)").
  // widths: the column widths, or empty for the main window's.
  TQueueModel(THeaderQueue& queue, bool history, QObject* parent, std::vector<int> widths = {});
  THeaderQueue& Queue() const { return queue_; }
  // Follows the list: entries gone are removed at their rows, new ones
  // inserted at theirs and entries that changed places moved, so a view's
  // selection stays on the entries the user chose.
  void Reload();
  void RefreshRecord(const THeaderRec* rec);
  // The entry shown at a row (held by the model until it leaves), or null.
  TQueueEntry* EntryAt(int row) const;

 protected:
  THeaderRow BuildRow(int row, const std::vector<int>& codes) const override;

 private:
  THeaderQueue& queue_;
  // The entries in row order, each with a reference of the model's.
  std::vector<TQueueEntryRef> entries_;
};

}  // namespace quillet::app
