// The "Debug" window (one page of lines per thread, the thread list) and the
// "Error Messages" window (failed tasks). Both are created hidden at start-up
// and live until the program ends; the Window menu only shows them.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QTimer>
#include <vector>

#include "app/app_env.h"
#include "engine/log_router.h"

class QCheckBox;
class QTabWidget;
class QTableView;
class QTableWidget;

namespace quillet::app {

class TLogListView;

class TDebugWindow final : public QDialog {
  Q_OBJECT

 public:
  TDebugWindow(const TAppEnv& env, QWidget* parent);
  ~TDebugWindow() override;

  QTabWidget* Pages() const { return pages_; }
  TLogListView* PageView(int page) const { return views_[static_cast<size_t>(page)]; }
  QTableWidget* ThreadList() const { return threadList_; }
  // The lines of the active page (all, or the selected ones).
  QString PageText(bool selectedOnly) const;
  void RefreshThreadList();

 private:
  const TAppEnv& env_;
  QTabWidget* pages_;
  std::vector<TLogListView*> views_;
  QTableWidget* threadList_;
  QCheckBox* enableDebug_;
  QTimer threadTimer_;
};

class TErrorModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TErrorModel(TLogRouter& logs, QObject* parent = nullptr) : QAbstractTableModel(parent), logs_(logs) {}
  bool Refresh();
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  TLogRouter& logs_;
  uint64_t seen_ = ~uint64_t{0};
  std::vector<TErrorRow> rows_;
};

class TErrorWindow final : public QDialog {
  Q_OBJECT

 public:
  TErrorWindow(const TAppEnv& env, QWidget* parent);
  QTableView* List() const { return list_; }
  TErrorModel* Model() const { return model_; }
  QCheckBox* AutoPopup() const { return autoPopup_; }
  void Refresh();
  // Copies the selected rows, or all when none is selected.
  void CopyToClipboard();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void PushSelection();

  const TAppEnv& env_;
  TErrorModel* model_;
  QTableView* list_;
  QCheckBox* autoPopup_;
  QTimer timer_;
  bool syncing_ = false;
};

}  // namespace quillet::app
