// Small widget helpers every window of the program shares: remembered combo
// box entries, column layouts kept in the settings store, row selection,
// clipboard copies, message boxes, and placing windows over their owner.
#pragma once

#include <QRect>
#include <QString>
#include <string>

class QAbstractItemView;
class QComboBox;
class QHeaderView;
class QListWidget;
class QPlainTextEdit;
class QTableView;
class QTableWidget;
class QWidget;

namespace quillet {
class TSettingsStore;
}

namespace quillet::app {

// Combo box histories below regKey\name: "count" and "item%d".
void LoadComboHistory(QComboBox* combo, TSettingsStore& store, const std::string& regKey,
                      const std::string& name, bool selectFirst);
// The current text first (when not empty), then the entries that differ from
// it (case-insensitively), at most max in all.
void SaveComboHistory(QComboBox* combo, TSettingsStore& store, const std::string& regKey,
                      const std::string& name, int max);
// Moves text (or the current text) to the top, removing its other spellings.
void AddToComboHistory(QComboBox* combo, const QString* text = nullptr);
void ClearComboHistory(TSettingsStore& store, const std::string& regKey, const std::string& name);

// Column layouts below regKey\name\col%d: "caption", "tag", "width", "align".
// The model's header data carries the caption, the column code (Qt::UserRole)
// and the alignment.
void SaveColumnLayout(QTableView* view, TSettingsStore& store, const std::string& regKey,
                      const std::string& name);
// Never adds or removes columns. flags: 4 caption, 8 tag, 16 align; the width
// is always read.
inline constexpr int kLayoutCaption = 4, kLayoutTag = 8, kLayoutAlign = 16, kLayoutMainWindow = 60;
void LoadColumnLayout(QTableView* view, TSettingsStore& store, const std::string& regKey,
                      const std::string& name, int flags);

void SelectAllRows(QAbstractItemView* view);
void SelectNoRows(QAbstractItemView* view);
void InvertRowSelection(QAbstractItemView* view);
// The check boxes of a table's first column.
void CheckAllRows(QTableWidget* table);
void UncheckAllRows(QTableWidget* table);
void InvertRowChecks(QTableWidget* table);
// Moves every selected row one place up (-1) or down (+1), keeping them
// selected; nothing when a selected row is already at that end. Returns the
// number of rows moved.
int MoveSelectedRows(QTableWidget* table, int direction);
// Every row (or only the selected ones): cells joined by tabs, one line each.
void CopyRowsToClipboard(QAbstractItemView* view, bool selectedOnly);
QString RowsText(QAbstractItemView* view, bool selectedOnly);
// Ascending arrow for direction >= 0, descending otherwise.
void SetSortArrow(QHeaderView* header, int column, int direction);

// The message box kinds the program uses.
enum class TBoxStyle { kInfo, kError, kWarning, kYesNo, kYesNoCancel };
enum class TBoxResult { kOk, kYes, kNo, kCancel };
// printf-style text (cut to 32767 bytes) in a message box.
TBoxResult ShowFormattedMessage(QWidget* parent, TBoxStyle style, const QString& caption, const char* format,
                                ...) __attribute__((format(printf, 4, 5)));

// Centres dialog over owner, offset when they would cover each other exactly,
// kept 50 pixels above the screen's bottom and inside its right edge.
void PlaceOverOwner(QWidget* owner, QWidget* dialog);
// The same rule on plain rectangles (screen: the available screen area).
QRect PlaceOverOwnerRect(const QRect& owner, const QRect& dialog, const QRect& screen);
void CentreInPage(QWidget* page, QWidget* control, bool horizontally, bool vertically);
// Drop-down width = widest entry + 30, at least 100, at most maxWidth.
void FitComboDropDown(QComboBox* combo, int maxWidth);

// Appends; above maxLines drops the first 24; follows the end unless the user
// selected another line than the one before the new line.
void AddLogLine(QListWidget* list, const QString& text, int maxLines);
void CopyListBoxToClipboard(QListWidget* list, bool selectedOnly);
// A CR LF at the caret unless it is at the start or the text ends a line.
void EnsureNewLine(QPlainTextEdit* memo);
bool FontExists(const QString& family);
// Where a picture of size pic is drawn in box (see the picture viewer).
QRect FitRect(const QRect& box, QSize pic, bool fit, bool centre, bool limit, int maxWidth, int maxHeight,
              double zoom);

}  // namespace quillet::app
