// The queue and history lists: the list view that takes dropped rows, the
// view actions the main window's queue, its history page and the "Queue
// Viewer" window share, and that window. Every action is one of the
// list's own operations on the view's selection.
#pragma once

#include <QTableView>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/app_env.h"
#include "controllers/queue_ops.h"
#include "platform/messages.h"

class QBoxLayout;
class QMenu;

namespace quillet {
class THeaderQueue;
struct TQueueSelection;
}  // namespace quillet

namespace quillet::app {

class THeaderInfoWindow;
class TMessagePort;
class TQueueModel;

// A report list that takes rows dragged from known lists: each source model
// has its action, called with the row the rows were dropped on (the row
// count when dropped below the last row).
class TDropListView final : public QTableView {
  Q_OBJECT

 public:
  explicit TDropListView(QWidget* parent);
  void AcceptRowsFrom(const void* sourceModel, std::function<void(int row)> onDrop);
  // Drops from that model are refused from now on (the model is going).
  void ForgetRowsFrom(const void* sourceModel);
  // The drop of a drag that carries mime at pos (viewport coordinates);
  // false when no known list sent it.
  bool DropRows(const QMimeData* mime, const QPoint& pos);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  const std::function<void(int)>* ActionFor(const QMimeData* mime) const;
  void AcceptKnownRows(QDragMoveEvent* event);
  std::vector<std::pair<const void*, std::function<void(int)>>> sources_;
};

// Moves and removal are the core's queue operations (controllers/queue_ops.h).
using quillet::TQueueMove;

// The view actions on one list view and the list it shows.
class TQueueActions final : public QObject {
  Q_OBJECT

 public:
  TQueueActions(const TAppEnv& env, THeaderQueue& list, QTableView* view, TQueueModel* model, QObject* parent);

  // RemoveEntries on the selected entries ("Remove"; "Clear" on the history).
  void Remove();
  // A move, then the moved entries are selected at their new rows and the
  // other queue views are told (message 1163).
  void Move(TQueueMove how);
  // Drag and drop: moves the selected entries towards row, one place at a
  // time, until the first (moving up) or the last (moving down) is there;
  // row 0 and the row count are the top and the bottom.
  void MoveTo(int row);
  void Redownload();
  // The received file of the selected entry, opened by the desktop.
  void Open();
  // Deletes (or trashes) the received files of the selected entries.
  void Kill();
  // "Message Header Information" for the focused selected entry (else the
  // first selected), over the view's window; null without a selection.
  THeaderInfoWindow* Details();

  // The queue's column of buttons.
  void AddQueueButtons(QBoxLayout* layout, QWidget* parent);
  // The pop-up menu of a queue list (history: its own, shorter one).
  void ShowMenu(const QPoint& pos);
  // The number this view's move announcements (1163) carry.
  int64_t ViewNumber() const { return viewNumber_; }

 private:
  bool Selection(TQueueSelection& out, bool quiet = false);
  void Reselect(const TQueueMoveResult& moved);

  const TAppEnv& env_;
  THeaderQueue& list_;
  QTableView* view_;
  TQueueModel* model_;
  const int64_t viewNumber_ = NextViewNumber();
};

// "Queue Viewer": the queue in a window of its own.
class TQueueViewerWindow final : public QWidget {
  Q_OBJECT

 public:
  TQueueViewerWindow(const TAppEnv& env, QWidget* owner);
  ~TQueueViewerWindow() override;
  TDropListView* List() const { return list_; }
  TQueueModel* Model() const { return model_; }
  TQueueActions* Actions() const { return actions_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  const TAppEnv& env_;
  TMessagePort* port_;
  TDropListView* list_;
  TQueueModel* model_;
  TQueueActions* actions_;
};

}  // namespace quillet::app
