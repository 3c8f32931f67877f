/*
 * Shared helpers that tie Qt widgets to the settings store and to common window chores. Combo
 * histories and column layouts each open their own key under the subkey from SubKey, then read or
 * write, then close it, so no settings handle outlives a call. The row helpers work through the
 * view's model and selection model. MoveSelectedRows keeps the selection in its own flag vector
 * while it swaps items. ShowFormattedMessage places its box with PlaceOverOwner, which leaves the
 * arithmetic to PlaceOverOwnerRect so the rule also works on plain rectangles.
 */
#include "app/widget_utils.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTableView>
#include <QTableWidget>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/text.h"
#include "platform/settings.h"

namespace quillet::app {

namespace {

// An empty name puts the values directly under regKey; otherwise they go one level deeper, e.g.
// regKey "Main" and name "Find" give "Main\Find".
std::string SubKey(const std::string& regKey, const std::string& name) {
  return name.empty() ? regKey : regKey + "\\" + name;
}

}  // namespace

void LoadComboHistory(QComboBox* combo, TSettingsStore& store, const std::string& regKey,
                      const std::string& name, bool selectFirst) {
  TSettingsKey key = OpenSettings(store, SubKey(regKey, name));
  combo->clear();
  const int count = ReadInt(key, "count", 0);
  // Items are read as item0 to item(count-1) and empty ones are skipped, so the combo may end up
  // with fewer entries than count.
  for (int i = 0; i < count; ++i) {
    const std::string item = ReadString(key, "item" + std::to_string(i), "");
    if (!item.empty()) combo->addItem(FromBytes(item));
  }
  // combo->count() is checked as well, because every stored item may have been empty.
  if (selectFirst && count > 0 && combo->count() > 0) combo->setCurrentIndex(0);
  CloseSettings(key);
}

void SaveComboHistory(QComboBox* combo, TSettingsStore& store, const std::string& regKey,
                      const std::string& name, int max) {
  TSettingsKey key = OpenSettings(store, SubKey(regKey, name));
  const QString current = combo->currentText();
  int n = 0;
  // The current text takes item0 even when it is not in the list, so an entry that was typed but
  // never added is still remembered.
  if (!current.isEmpty()) WriteString(key, "item" + std::to_string(n++), ToBytes(current));
  // Example: current "abc", items "ABC", "x", "y", max 2. item0 is "abc", "ABC" is skipped as the
  // same text ignoring case, item1 is "x", and the loop stops at n == 2. The current text counts
  // against max, yet with max 0 it is still written once.
  for (int i = 0; i < combo->count() && n < max; ++i) {
    const QString entry = combo->itemText(i);
    if (entry.compare(current, Qt::CaseInsensitive) == 0) continue;
    WriteString(key, "item" + std::to_string(n++), ToBytes(entry));
  }
  // count is written after the items, and LoadComboHistory reads only that many.
  WriteInt(key, "count", n);
  CloseSettings(key);
}

void AddToComboHistory(QComboBox* combo, const QString* text) {
  // A null text means the combo's own edit text is used.
  const QString value = text != nullptr ? *text : combo->currentText();
  if (value.isEmpty()) return;
  // The loop walks from the end so that removing an item does not shift indexes still to be
  // visited. Every case-insensitive match goes, and then the value is inserted once at the top.
  for (int i = combo->count() - 1; i >= 0; --i) {
    if (combo->itemText(i).compare(value, Qt::CaseInsensitive) == 0) combo->removeItem(i);
  }
  combo->insertItem(0, value);
  combo->setCurrentIndex(0);
}

void ClearComboHistory(TSettingsStore& store, const std::string& regKey, const std::string& name) {
  // Works on the same subkey that LoadComboHistory and SaveComboHistory use.
  DeleteSettingsKey(store, SubKey(regKey, name));
}

namespace {

// Reduces a Qt alignment to the stored code: 0 left, 1 right, 2 centred. Right wins when both
// horizontal flags are set, and an empty variant gives 0.
int AlignCode(const QVariant& v) {
  const int a = v.toInt();
  if (a & Qt::AlignRight) return 1;
  if (a & Qt::AlignHCenter) return 2;
  return 0;
}

// The inverse of AlignCode, always adding vertical centring. Any code other than 1 or 2 falls back
// to left.
Qt::Alignment AlignFromCode(int code) {
  switch (code) {
    case 1:
      return Qt::AlignRight | Qt::AlignVCenter;
    case 2:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

}  // namespace

void SaveColumnLayout(QTableView* view, TSettingsStore& store, const std::string& regKey,
                      const std::string& name) {
  QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  const std::string base = SubKey(regKey, name);
  QHeaderView* header = view->horizontalHeader();
  const int columns = model->columnCount();
  {
    TSettingsKey key = OpenSettings(store, base);
    WriteInt(key, "colCount", columns);
    CloseSettings(key);
  }
  // Columns are stored in visual order. colN takes its data from the logical column shown at that
  // place, so if logical column 2 was dragged to the front, col0 holds column 2's caption, tag,
  // width and alignment.
  for (int visual = 0; visual < columns; ++visual) {
    const int logical = header->logicalIndex(visual);
    TSettingsKey key = OpenSettings(store, base + "\\col" + std::to_string(visual));
    WriteString(key, "caption", ToBytes(model->headerData(logical, Qt::Horizontal).toString()));
    WriteInt(key, "tag", model->headerData(logical, Qt::Horizontal, Qt::UserRole).toInt());
    // sectionSize takes a logical index, the same one as the header data written above.
    WriteInt(key, "width", header->sectionSize(logical));
    WriteInt(key, "align", AlignCode(model->headerData(logical, Qt::Horizontal, Qt::TextAlignmentRole)));
    CloseSettings(key);
  }
}

void LoadColumnLayout(QTableView* view, TSettingsStore& store, const std::string& regKey,
                      const std::string& name, int flags) {
  QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  const std::string base = SubKey(regKey, name);
  {
    TSettingsKey key = OpenSettings(store, base);
    ReadInt(key, "colCount", model->columnCount());  // the view keeps its own columns
    CloseSettings(key);
  }
  QHeaderView* header = view->horizontalHeader();
  // Entries are applied to logical column i, and the header's section order is left as it is.
  for (int i = 0; i < model->columnCount(); ++i) {
    TSettingsKey key = OpenSettings(store, base + "\\col" + std::to_string(i));
    // Each stored value falls back to the model's current one, so a missing entry rewrites the
    // header with what it already had.
    if (flags & kLayoutCaption) {
      const QString caption = model->headerData(i, Qt::Horizontal).toString();
      model->setHeaderData(i, Qt::Horizontal, FromBytes(ReadString(key, "caption", ToBytes(caption))));
    }
    if (flags & kLayoutTag) {
      const int tag = model->headerData(i, Qt::Horizontal, Qt::UserRole).toInt();
      model->setHeaderData(i, Qt::Horizontal, ReadInt(key, "tag", tag), Qt::UserRole);
    }
    if (flags & kLayoutAlign) {
      const int align = AlignCode(model->headerData(i, Qt::Horizontal, Qt::TextAlignmentRole));
      model->setHeaderData(i, Qt::Horizontal, static_cast<int>(AlignFromCode(ReadInt(key, "align", align))),
                           Qt::TextAlignmentRole);
    }
    // The width is applied whatever the flags are. A stored width of zero or less is ignored, so a
    // column is not collapsed.
    const int width = ReadInt(key, "width", header->sectionSize(i));
    if (width > 0) header->resizeSection(i, width);
    CloseSettings(key);
  }
}

void SelectAllRows(QAbstractItemView* view) {
  view->selectAll();
}

void SelectNoRows(QAbstractItemView* view) {
  view->clearSelection();
}

void InvertRowSelection(QAbstractItemView* view) {
  QAbstractItemModel* model = view->model();
  QItemSelectionModel* sel = view->selectionModel();
  // There is nothing to toggle without a model, a selection model or rows.
  if (model == nullptr || sel == nullptr || model->rowCount() == 0) return;
  // A single range from the first cell to the last covers the whole model. Toggle with Rows flips
  // each full row's selected state.
  const QItemSelection all(model->index(0, 0), model->index(model->rowCount() - 1, model->columnCount() - 1));
  sel->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

namespace {

// Mode 2 sets every row that is not fully Checked, so a partially checked item becomes Checked.
// Rows with no item in column 0 are skipped.
void SetChecks(QTableWidget* table, int mode) {  // 0 clear, 1 set, 2 flip
  for (int r = 0; r < table->rowCount(); ++r) {
    QTableWidgetItem* item = table->item(r, 0);
    if (item == nullptr) continue;
    const bool on = mode == 2 ? item->checkState() != Qt::Checked : mode == 1;
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }
}

}  // namespace

void CheckAllRows(QTableWidget* table) {
  SetChecks(table, 1);
}
void UncheckAllRows(QTableWidget* table) {
  SetChecks(table, 0);
}
void InvertRowChecks(QTableWidget* table) {
  SetChecks(table, 2);
}

int MoveSelectedRows(QTableWidget* table, int direction) {
  const int rows = table->rowCount();
  // The selection is copied into per-row flags that are swapped along with the rows and turned
  // back into a selection at the end.
  std::vector<char> selected(static_cast<size_t>(rows), 0);
  for (const QModelIndex& idx : table->selectionModel()->selectedRows()) selected[static_cast<size_t>(idx.row())] = 1;
  // Returns 0 with nothing moved when the table is empty or a selected row already sits at the
  // edge the move goes toward.
  if (rows == 0 || (direction < 0 && selected.front()) || (direction > 0 && selected.back())) return 0;
  int moved = 0;
  // Both items are taken out before either is set, so that setItem does not delete an item that is
  // about to move.
  auto swapRows = [table](int a, int b) {
    for (int c = 0; c < table->columnCount(); ++c) {
      QTableWidgetItem* x = table->takeItem(a, c);
      QTableWidgetItem* y = table->takeItem(b, c);
      table->setItem(a, c, y);
      table->setItem(b, c, x);
    }
  };
  // Moving up walks down from row 1, and moving down walks up from rows-2, so in a block of
  // adjacent selected rows each row swaps into the place its neighbour just left. Example: rows 2
  // and 3 selected, direction -1. Row 2 swaps with 1, then row 3 swaps with 2, leaving rows 1 and
  // 2 selected and moved = 2.
  if (direction < 0) {
    for (int r = 1; r < rows; ++r) {
      if (!selected[static_cast<size_t>(r)]) continue;
      swapRows(r, r - 1);
      std::swap(selected[static_cast<size_t>(r)], selected[static_cast<size_t>(r - 1)]);
      ++moved;
    }
  } else {
    for (int r = rows - 2; r >= 0; --r) {
      if (!selected[static_cast<size_t>(r)]) continue;
      swapRows(r, r + 1);
      std::swap(selected[static_cast<size_t>(r)], selected[static_cast<size_t>(r + 1)]);
      ++moved;
    }
  }
  // The old selection is cleared, and each flagged row is selected again as one range across all
  // columns.
  table->clearSelection();
  QItemSelection sel;
  for (int r = 0; r < rows; ++r) {
    if (selected[static_cast<size_t>(r)])
      sel.select(table->model()->index(r, 0), table->model()->index(r, table->columnCount() - 1));
  }
  table->selectionModel()->select(sel, QItemSelectionModel::Select);
  return moved;
}

QString RowsText(QAbstractItemView* view, bool selectedOnly) {
  QAbstractItemModel* model = view->model();
  if (model == nullptr) return {};
  QString text;
  for (int r = 0; r < model->rowCount(); ++r) {
    // Selection is tested per whole row, so a row with only some of its cells selected is left
    // out. Hidden rows and columns are included, and each cell gives its display text.
    if (selectedOnly && !view->selectionModel()->isRowSelected(r, QModelIndex())) continue;
    for (int c = 0; c < model->columnCount(); ++c) {
      if (c > 0) text += QLatin1Char('\t');
      text += model->index(r, c).data().toString();
    }
    text += QLatin1Char('\n');
  }
  return text;
}

void CopyRowsToClipboard(QAbstractItemView* view, bool selectedOnly) {
  QApplication::clipboard()->setText(RowsText(view, selectedOnly));
}

// The indicator is shown in every case, and direction 0 counts as ascending.
void SetSortArrow(QHeaderView* header, int column, int direction) {
  header->setSortIndicatorShown(true);
  header->setSortIndicator(column, direction >= 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

TBoxResult ShowFormattedMessage(QWidget* parent, TBoxStyle style, const QString& caption, const char* format,
                                ...) {
  // vsnprintf cuts longer output to fit the fixed stack buffer and still ends it with a
  // terminator.
  char buffer[32768];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  QMessageBox box(parent);
  box.setWindowTitle(caption);
  box.setText(FromBytes(buffer));
  switch (style) {
    case TBoxStyle::kInfo:
      box.setIcon(QMessageBox::Information);
      break;
    case TBoxStyle::kError:
      box.setIcon(QMessageBox::Critical);
      break;
    case TBoxStyle::kWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case TBoxStyle::kYesNo:
      box.setIcon(QMessageBox::Question);
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case TBoxStyle::kYesNoCancel:
      box.setIcon(QMessageBox::Question);
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  // The box is placed over the parent's top-level window before exec, so it opens there.
  if (parent != nullptr) PlaceOverOwner(parent->window(), &box);
  // Any result other than Yes, No or Cancel maps to kOk.
  switch (box.exec()) {
    case QMessageBox::Yes:
      return TBoxResult::kYes;
    case QMessageBox::No:
      return TBoxResult::kNo;
    case QMessageBox::Cancel:
      return TBoxResult::kCancel;
    default:
      return TBoxResult::kOk;
  }
}

QRect PlaceOverOwnerRect(const QRect& owner, const QRect& dialog, const QRect& screen) {
  // Centres on the owner, clamped at 0. Example: owner at 100,100 sized 800x600 and dialog 400x300
  // give left 300, top 250.
  int top = std::max(0, owner.top() + (owner.height() - dialog.height()) / 2);
  int left = std::max(0, owner.left() + (owner.width() - dialog.width()) / 2);
  // When the sizes differ by less than 10 pixels, the dialog would nearly cover its owner, so it
  // is shifted 15 pixels right or down, or both.
  if (std::abs(owner.width() - dialog.width()) < 10) left += 15;
  if (std::abs(owner.height() - dialog.height()) < 10) top += 15;
  // bottom()+1 is the exclusive bottom edge, and the dialog's bottom is kept 50 pixels above it.
  // These clamps come after the offset and can undo it. Only the screen's right and bottom edges
  // are checked.
  if (top + dialog.height() > screen.bottom() + 1 - 50) top = screen.bottom() + 1 - 50 - dialog.height();
  if (left + dialog.width() > screen.right() + 1) left = screen.right() + 1 - dialog.width();
  return QRect(left, top, dialog.width(), dialog.height());
}

void PlaceOverOwner(QWidget* owner, QWidget* dialog) {
  if (owner == nullptr || dialog == nullptr) return;
  QScreen* screen = owner->screen();
  // Without a screen, a huge area stands in, so the screen clamps do nothing.
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1 << 16, 1 << 16);
  const QRect ownerRect = owner->frameGeometry();
  // The larger of the frame size and the size hint is used, so a dialog whose frame is still
  // smaller than its hint is placed by the size it will need.
  const QRect dialogRect(dialog->pos(), dialog->frameGeometry().size().expandedTo(dialog->sizeHint()));
  // Only the position changes; the dialog is not resized.
  dialog->move(PlaceOverOwnerRect(ownerRect, dialogRect, area).topLeft());
}

void CentreInPage(QWidget* page, QWidget* control, bool horizontally, bool vertically) {
  if (page == nullptr || control == nullptr) return;
  QPoint p = control->pos();
  // Each axis is centred on its own and clamped to 0 when the control is larger than the page. An
  // axis that is not requested keeps the control's position.
  if (horizontally) p.setX(std::max(0, (page->width() - control->width()) / 2));
  if (vertically) p.setY(std::max(0, (page->height() - control->height()) / 2));
  control->move(p);
}

void FitComboDropDown(QComboBox* combo, int maxWidth) {
  const QFontMetrics fm(combo->view()->font());
  int widest = 0;
  for (int i = 0; i < combo->count(); ++i) widest = std::max(widest, fm.horizontalAdvance(combo->itemText(i)));
  // Example: widest entry 250 pixels and maxWidth 200 give max(100, 280) = 280, cut to 200.
  // maxWidth wins over the 100 minimum, and only the popup view's minimum width is set.
  const int width = std::min(maxWidth, std::max(100, widest + 30));
  combo->view()->setMinimumWidth(width);
}

void AddLogLine(QListWidget* list, const QString& text, int maxLines) {
  const int before = list->count();
  const QList<QListWidgetItem*> sel = list->selectedItems();
  // Decided before appending: the list follows the end when nothing is selected or the single
  // selection is the last line.
  const bool follow = sel.isEmpty() || (sel.size() == 1 && list->row(sel.front()) == before - 1);
  list->addItem(text);
  // Going over maxLines drops 24 lines at once, so once the list is full, trimming happens about
  // every 24 appends.
  if (list->count() > maxLines) {
    // takeItem hands the item to the caller, so it is deleted here.
    for (int i = 0; i < 24 && list->count() > 0; ++i) delete list->takeItem(0);
  }
  if (follow) {
    list->clearSelection();
    // With Qt's default selection behaviour the current row is also selected, so the next call
    // sees it as the single selection at the end and keeps following.
    list->setCurrentRow(list->count() - 1);
    list->scrollToBottom();
  }
}

void CopyListBoxToClipboard(QListWidget* list, bool selectedOnly) {
  QString text;
  for (int i = 0; i < list->count(); ++i) {
    if (selectedOnly && !list->item(i)->isSelected()) continue;
    // Unlike RowsText, lines here end with CR LF.
    text += list->item(i)->text() + QStringLiteral("\r\n");
  }
  QApplication::clipboard()->setText(text);
}

void EnsureNewLine(QPlainTextEdit* memo) {
  QTextCursor cursor = memo->textCursor();
  const QString text = memo->toPlainText();
  // Nothing is inserted with the caret at the start or in an empty editor.
  if (cursor.position() == 0 || text.isEmpty()) return;
  // The test looks at the end of the whole text, not at the character before the caret.
  if (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) return;
  cursor.insertText(QStringLiteral("\n"));  // the editor keeps lines as LF; CR LF is written on save
  memo->setTextCursor(cursor);
}

bool FontExists(const QString& family) {
  // A case-insensitive match against the installed font families.
  return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

QRect FitRect(const QRect& box, QSize pic, bool fit, bool centre, bool limit, int maxWidth, int maxHeight,
              double zoom) {
  QSize size;
  // Uses the natural size times zoom when not fitting, when the picture already matches the box,
  // or when it is empty. Otherwise zoom plays no part.
  if (!fit || pic == box.size() || pic.isEmpty()) {
    size = QSize(static_cast<int>(pic.width() * zoom), static_cast<int>(pic.height() * zoom));
  } else {
    int w = box.width();
    int h = box.height();
    if (limit) {
      // maxWidth and maxHeight act as exclusive limits, hence the minus one.
      w = std::min(w, maxWidth - 1);
      h = std::min(h, maxHeight - 1);
    }
    // Scales to the largest size that fits inside w x h while keeping the aspect ratio, growing as
    // well as shrinking. Example: pic 400x200 in a 300x300 box gives 300x150. The max with 1 keeps
    // a limit of 0 from giving a negative size.
    size = pic.scaled(std::max(w, 1), std::max(h, 1), Qt::KeepAspectRatio);
  }
  QRect r(box.topLeft(), size);
  if (centre) {
    // The centring offsets are clamped to 0, so a picture larger than the box is pinned to the
    // box's top-left corner.
    r.moveLeft(box.left() + std::max(0, (box.width() - size.width()) / 2));
    r.moveTop(box.top() + std::max(0, (box.height() - size.height()) / 2));
  }
  return r;
}

}  // namespace quillet::app
