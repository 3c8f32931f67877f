// The main window's queue (at the bottom, always visible) and its "History"
// page: views over the download queue and the history, with the shared view
// actions of queue_views.h.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

#include "app/app_env.h"

class QTableView;

namespace quillet {
struct THeaderRec;
}

namespace quillet::app {

class TChooserPage;
class TDropListView;
class TQueueActions;
class TQueueModel;

class TQueuePanel final : public QWidget {
  Q_OBJECT

 public:
  TQueuePanel(const TAppEnv& env, QWidget* parent);
  TDropListView* List() const { return list_; }
  TQueueModel* Model() const { return model_; }
  TQueueActions* Actions() const { return actions_; }
  // Rows dragged from the chooser are picked.
  void AcceptPicksFrom(TChooserPage* chooser);
  // Rows dragged from another header list (the search results) are picked
  // with its pick; ForgetPicksFrom before the list goes.
  void AcceptPicksFrom(const void* model, std::function<void()> pick);
  void ForgetPicksFrom(const void* model);
  void LoadLayout();
  void SaveLayout();

  void OnQueueListChanged();
  // A queue view moved entries (sender: the view that did, which follows
  // the list already).
  // Another view moved rows (view: its number).
  void OnQueueViewChanged(int64_t view);
  void OnHeaderChanged(const THeaderRec* rec);

 private:
  const TAppEnv& env_;
  TDropListView* list_;
  TQueueModel* model_;
  TQueueActions* actions_;
};

class THistoryPage final : public QWidget {
  Q_OBJECT

 public:
  THistoryPage(const TAppEnv& env, QWidget* parent);
  QTableView* List() const { return list_; }
  TQueueModel* Model() const { return model_; }
  TQueueActions* Actions() const { return actions_; }

  void OnHistoryListChanged();
  void OnHeaderChanged(const THeaderRec* rec);

 private:
  const TAppEnv& env_;
  QTableView* list_;
  TQueueModel* model_;
  TQueueActions* actions_;
};

}  // namespace quillet::app
