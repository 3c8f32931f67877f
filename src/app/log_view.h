// A list view over a TLogList of the core (a debug page, a task's own log).
// The core appends on the main thread; the list's change notice makes the
// view redraw once per batch of lines while it is shown (and when it is
// shown again), following the end unless the user selected an older line
// (the list keeps that rule).
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <memory>
#include <string>
#include <vector>

#include "app/change_notice.h"

namespace quillet {
class TLogList;
}

namespace quillet::app {

class TLogListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit TLogListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  void SetList(TLogList* list);
  TLogList* List() const { return list_; }
  // Re-reads the lines when the list changed; true when it did.
  bool Refresh();
  // Whether the lines shown are the list's current ones.
  bool IsCurrent() const;
  // Takes the list's change count as seen (after a change the view made).
  void Acknowledge();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  TLogList* list_ = nullptr;
  uint64_t seen_ = ~uint64_t{0};
  std::vector<std::string> lines_;
};

class TLogListView final : public QListView {
  Q_OBJECT

 public:
  explicit TLogListView(QWidget* parent = nullptr);
  ~TLogListView() override;
  // A list that outlives the view (a page of the core's log router).
  void SetList(TLogList* list);
  // A list shared with a task that may outlive the view's owner: the view
  // holds it too, so that it can still let go of its change notice.
  void SetList(std::shared_ptr<TLogList> list);
  TLogList* List() const { return model_->List(); }
  // Pulls new lines now (the list's change notice does it while shown).
  void Refresh();
  // All lines, or the selected ones, each followed by CR LF.
  QString Text(bool selectedOnly) const;

 private:
  void PushSelection();
  void showEvent(QShowEvent* event) override;

  TLogListModel* model_;
  std::shared_ptr<TLogList> list_;  // the shown list, owning it when shared
  bool syncing_ = false;
  TChangeNotice notice_;
};

}  // namespace quillet::app
