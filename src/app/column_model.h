// Base of the program's list models: fixed columns, each with a caption, a
// column code (the core's column text code, kept as Qt::UserRole of the
// header) and an alignment, all of which the saved column layouts may
// change. Rows are asked for on demand.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <algorithm>
#include <vector>

namespace quillet::app {

struct TColumnDef {
  QString caption;
  int code = 0;
  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
  int width = 100;
};

class TColumnModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  TColumnModel(std::vector<TColumnDef> columns, QObject* parent);

  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  int ColumnCode(int column) const;
  const std::vector<TColumnDef>& Columns() const { return columns_; }
  // Sets the number of rows the view shows and repaints them all; the view's
  // selection is cleared.
  void SetRowCount(int rows);
  // Repaints one row, when it exists.
  void RefreshRow(int row);
  void RefreshAll();

 protected:
  void SetColumnWidth(int column, int width) { columns_.at(static_cast<size_t>(column)).width = width; }
  // The row count alone, for models that report their own row changes
  // (between the begin and end calls of an insert or removal).
  void SetRowCountQuietly(int rows) { rows_ = std::max(0, rows); }
  // The text of a row's cell by column code.
  virtual QString CellText(int row, int code) const = 0;
  virtual QVariant RowDecoration(int /*row*/) const { return {}; }
  // Called before rows are repainted or the columns change, for models that
  // keep the texts of the row last asked for.
  virtual void DropCachedRows() {}

 private:
  std::vector<TColumnDef> columns_;
  int rows_ = 0;
};

}  // namespace quillet::app
