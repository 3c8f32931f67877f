// "Add Newsgroup": the server's group directory as a virtual list, filtered
// by category and search text, a refresh from the server with its progress
// and log, and subscribing the chosen groups.
#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QTimer>
#include <memory>

#include "app/app_env.h"
#include "engine/log_router.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace quillet {
class TNewsGroups;
class TNewsRc;
struct TTask;
struct TTaskNotice;
}  // namespace quillet

namespace quillet::app {

class TLogListView;
class TMessagePort;

class TGroupDirectoryModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  TGroupDirectoryModel(TNewsRc& newsrc, TNewsGroups& groups, QObject* parent);
  // Takes the view's new count (the directory rebuilds it when stale).
  void Reload();
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  TNewsRc& newsrc_;
  TNewsGroups& groups_;
  int count_ = 0;
};

class TAddGroupDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxSelectionText = 1022;
  static constexpr int kHistoryTicks = 30;  // 100 ms ticks without typing

  TAddGroupDialog(const TAppEnv& env, QWidget* parent);
  ~TAddGroupDialog() override;

  void RefreshList();
  void SetFilter(int mode);
  void Subscribe();
  void StartRefresh();

  QComboBox* Search() const { return search_; }
  QListView* List() const { return list_; }
  QLineEdit* Selection() const { return selection_; }
  QGroupBox* Progress() const { return progress_; }
  QLabel* FirstListPanel() const { return firstList_; }
  QPushButton* RefreshButton() const { return refresh_; }
  TGroupDirectoryModel* Model() const { return model_; }

 protected:
  void done(int result) override;

 private:
  void OnListResult(const TTaskNotice& notice);
  void CopySelection();

  const TAppEnv& env_;
  TMessagePort* port_;
  TGroupDirectoryModel* model_;
  QComboBox* search_;
  QButtonGroup* filters_;
  QListView* list_;
  QLabel* firstList_;
  QLineEdit* selection_;
  QPushButton* refresh_;
  QGroupBox* progress_;
  QLabel* downloaded_;
  TLogListView* statusView_;
  // Shared with the refresh task: lines it posts after the dialog closed
  // still have their list.
  std::shared_ptr<TLogList> statusLog_ = std::make_shared<TLogList>();
  TTask* task_ = nullptr;
  QTimer typingTimer_;
  int ticksSinceTyping_ = -1;
};

}  // namespace quillet::app
