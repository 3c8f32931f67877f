// The "Subscribed Groups" page: the groups whose headers are downloaded, with
// Add, Delete, Enable, Disable, the moves and Reload/Scan.
#pragma once

#include <QWidget>
#include <cstdint>
#include <vector>

#include "app/app_env.h"

class QTableView;

namespace quillet {
class TNewsGroup;
}

namespace quillet::app {

class TGroupDetailsWindow;
class TGroupListModel;

class TGroupsPage final : public QWidget {
  Q_OBJECT

 public:
  TGroupsPage(const TAppEnv& env, QWidget* parent);
  QTableView* List() const { return list_; }
  TGroupListModel* Model() const { return model_; }
  // The selected groups in list order (none: the error box, unless quiet).
  std::vector<TNewsGroup*> SelectedGroups(bool quiet = false);

  // "Details": "Newsgroup Details" of the first selected group.
  TGroupDetailsWindow* ShowDetails();
  // "Reload/Scan": asks with "Reload Headers", then requests a scan or a
  // reload of the selected groups.
  void ReloadOrScan();
  // The group at row changed (a stale row, at or past the count, is ignored).
  void OnGroupChanged(int row);
  void OnGroupListChanged();
  void LoadLayout();
  void SaveLayout();

 signals:
  // A double click on a group: show it in the chooser.
  void GroupOpened(TNewsGroup* group);

 private:
  const TAppEnv& env_;
  QTableView* list_;
  TGroupListModel* model_;
};

}  // namespace quillet::app
