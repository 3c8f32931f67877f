/*
 * Serves a fixed list of column definitions to Qt views as a flat table whose row count is set
 * from outside. Each cell's text comes from the subclass's CellText, looked up by the column's
 * code, so rows are built only when a view asks for them. Header edits through setHeaderData,
 * SetRowCount, RefreshRow and RefreshAll all call DropCachedRows before views are told, so a
 * subclass's cached row texts never outlive the change that made them stale.
 */
#include "app/column_model.h"

namespace quillet::app {

TColumnModel::TColumnModel(std::vector<TColumnDef> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

int TColumnModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

int TColumnModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

QVariant TColumnModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal sections inside the column list answer; UserRole yields the column code that
  // CellText is later asked with.
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) return {};
  const TColumnDef& c = columns_[static_cast<size_t>(section)];
  switch (role) {
    case Qt::DisplayRole:
      return c.caption;
    case Qt::UserRole:
      return c.code;
    case Qt::TextAlignmentRole:
      return static_cast<int>(c.align);
    default:
      return {};
  }
}

bool TColumnModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size()))
    return false;
  TColumnDef& c = columns_[static_cast<size_t>(section)];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      c.caption = value.toString();
      break;
    case Qt::UserRole:
      c.code = value.toInt();
      break;
    case Qt::TextAlignmentRole:
      c.align = static_cast<Qt::Alignment>(value.toInt());
      break;
    default:
      return false;
  }
  // Cached texts are dropped before the signal, because a view repainting on it would otherwise
  // read texts built for the old column settings.
  DropCachedRows();
  emit headerDataChanged(orientation, section, section);
  return true;
}

QVariant TColumnModel::data(const QModelIndex& index, int role) const {
  // Rows at or past rows_ give an empty value; DecorationRole is answered only for column 0.
  if (!index.isValid() || index.row() >= rows_) return {};
  const TColumnDef& c = columns_[static_cast<size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole:
      return CellText(index.row(), c.code);
    case Qt::TextAlignmentRole:
      return static_cast<int>(c.align);
    case Qt::DecorationRole:
      return index.column() == 0 ? RowDecoration(index.row()) : QVariant();
    default:
      return {};
  }
}

int TColumnModel::ColumnCode(int column) const {
  // Out-of-range columns give -1 rather than a code.
  return column >= 0 && column < static_cast<int>(columns_.size())
             ? columns_[static_cast<size_t>(column)].code
             : -1;
}

void TColumnModel::SetRowCount(int rows) {
  beginResetModel();
  DropCachedRows();
  // A negative count is clamped to zero; the reset makes views drop their selection and read every
  // row again.
  rows_ = std::max(0, rows);
  endResetModel();
}

void TColumnModel::RefreshRow(int row) {
  // Rows outside 0..rows_-1 are ignored.
  if (row < 0 || row >= rows_) return;
  DropCachedRows();
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TColumnModel::RefreshAll() {
  DropCachedRows();
  // With no rows nothing is emitted, since index(-1, ...) would be an invalid index.
  if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
}

}  // namespace quillet::app
