// A list view over a TLogList of the core (a debug page, a task's own log).
// The core appends on the main thread; the view looks at the list's change
// count on a short timer and redraws once per batch of lines, following the
// end unless the user selected an older line (the list keeps that rule).
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QTimer>
#include <string>
#include <vector>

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
  void SetList(TLogList* list);
  TLogList* List() const { return model_->List(); }
  // Pulls new lines now (the timer does it every 100 ms while visible).
  void Refresh();
  // All lines, or the selected ones, each followed by CR LF.
  QString Text(bool selectedOnly) const;

 private:
  void PushSelection();

  TLogListModel* model_;
  QTimer timer_;
  bool syncing_ = false;
};

}  // namespace quillet::app
