// The "Debug" window (one page of lines per thread, the thread list) and the
// "Error Messages" window (failed tasks). Both are created hidden at start-up
// and live until the program ends; the Window menu only shows them. Their
// lists are models that follow the core's change notices.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <vector>

#include "app/app_env.h"
#include "app/change_notice.h"
#include "engine/log_router.h"
#include "engine/thread_manager.h"

class QCheckBox;
class QTabWidget;
class QTableView;

namespace quillet::app {

class TLogListView;

// The thread list ("Number", "Type", "State", "GSS", "SS", "Stopped"): rows
// are added as threads register (they never leave) and redrawn where they
// changed, once per batch of the manager's change notices.
class TThreadListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  TThreadListModel(TThreadManager& threads, QObject* parent);
  ~TThreadListModel() override;
  // Reads the list now; true when a row changed or was added.
  bool Refresh();
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  TThreadManager& threads_;
  std::vector<TThreadListRow> rows_;
  TChangeNotice notice_;
};

class TDebugWindow final : public QDialog {
  Q_OBJECT

 public:
  TDebugWindow(const TAppEnv& env, QWidget* parent);
  ~TDebugWindow() override;

  QTabWidget* Pages() const { return pages_; }
  TLogListView* PageView(int page) const { return views_[static_cast<size_t>(page)]; }
  QTableView* ThreadList() const { return threadList_; }
  TThreadListModel* ThreadModel() const { return threadModel_; }
  // The lines of the active page (all, or the selected ones).
  QString PageText(bool selectedOnly) const;

 private:
  const TAppEnv& env_;
  QTabWidget* pages_;
  std::vector<TLogListView*> views_;
  TThreadListModel* threadModel_;
  QTableView* threadList_;
  QCheckBox* enableDebug_;
};

class TErrorModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TErrorModel(TLogRouter& logs, QObject* parent = nullptr) : QAbstractTableModel(parent), logs_(logs) {}
  // Reads the list when it changed: rows added at the end are inserted
  // there; a list that was cleared (or replaced) is reset. True when rows
  // changed.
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
  ~TErrorWindow() override;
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
  bool syncing_ = false;
  TChangeNotice notice_;
};

}  // namespace quillet::app
