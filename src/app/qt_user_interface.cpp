/*
 * Shows the core's questions and messages as modal QMessageBox dialogs, placed over the owner's
 * window while the owner exists. It also turns a view's selection into the sorted row list the
 * core uses.
 */
#include "app/qt_user_interface.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <algorithm>

#include "app/text.h"
#include "app/widget_utils.h"

namespace quillet::app {

TAnswer TQtUserInterface::Ask(std::string_view caption, std::string_view text, TButtons buttons) {
  QMessageBox box(owner_);
  box.setIcon(QMessageBox::Question);
  box.setWindowTitle(FromBytes(caption));
  box.setText(FromBytes(text));
  switch (buttons) {
    case TButtons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case TButtons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case TButtons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case TButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  // owner_ is a QPointer, so once the owner widget is destroyed it reads null and the box is shown
  // without placement.
  if (owner_) PlaceOverOwner(owner_->window(), &box);
  switch (box.exec()) {
    case QMessageBox::Ok:
      return TAnswer::Ok;
    case QMessageBox::Yes:
      return TAnswer::Yes;
    case QMessageBox::No:
      return TAnswer::No;
    case QMessageBox::Cancel:
      return TAnswer::Cancel;
    // A box closed with Escape or its close button answers according to its buttons: Ok for Ok, No
    // for Yes/No, and Cancel otherwise.
    default:
      // Closed without a choice.
      if (buttons == TButtons::Ok) return TAnswer::Ok;
      return buttons == TButtons::YesNo ? TAnswer::No : TAnswer::Cancel;
  }
}

void TQtUserInterface::ShowMessage(TMessageKind kind, std::string_view caption, std::string_view text) {
  QMessageBox box(owner_);
  box.setIcon(kind == TMessageKind::Error     ? QMessageBox::Critical
              : kind == TMessageKind::Warning ? QMessageBox::Warning
                                              : QMessageBox::Information);
  box.setWindowTitle(FromBytes(caption));
  box.setText(FromBytes(text));
  if (owner_) PlaceOverOwner(owner_->window(), &box);
  box.exec();
}

TViewSelection SelectionOf(const QAbstractItemView* view) {
  TViewSelection sel;
  // Without a model, the default selection comes back unchanged.
  if (view->model() == nullptr) return sel;
  sel.rowCount = view->model()->rowCount();
  // selectedRows lists a row only when all its columns are selected, and not in row order, hence
  // the sort.
  for (const QModelIndex& idx : view->selectionModel()->selectedRows()) sel.selectedRows.push_back(idx.row());
  std::sort(sel.selectedRows.begin(), sel.selectedRows.end());
  const QModelIndex current = view->selectionModel()->currentIndex();
  // -1 marks that there is no current row.
  sel.focusedRow = current.isValid() ? current.row() : -1;
  return sel;
}

}  // namespace quillet::app
