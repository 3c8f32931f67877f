// Pieces the main window's pages and the queue windows build from: the
// program's report lists, explanatory texts and buttons with hints.
#pragma once

#include <QComboBox>
#include <QString>
#include <initializer_list>

class QAbstractItemView;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;
class QWidget;

namespace quillet::app {

class TColumnModel;

// A virtual report list as the program's lists are: multi-select, whole rows,
// read-only, the selection kept visible without focus.
QTableView* MakeReportList(QWidget* parent);
// A boxed note over a list's viewport ("No articles match ..."), hidden.
QLabel* OverlayPanel(const QString& text, QWidget* parent);
// The same look on a view made elsewhere.
void SetUpReportList(QTableView* view);
// The model's initial column widths.
void ApplyColumnWidths(QTableView* view, const TColumnModel& model);
// A word-wrapped explanatory text at the top of a page.
QLabel* IntroText(const QString& text, QWidget* parent);
QPushButton* HintedButton(const QString& caption, const QString& tip, QWidget* parent);
// A button whose window belongs to a later version: disabled, its hint says so.
QPushButton* NotYetButton(const QString& caption, QWidget* parent, const QString& tip = {});

// Header lists: the Status column (found by its column code, wherever a
// saved layout put it) is at least wide enough for the longest status text;
// with stretchSubject the Subject column takes the width the others leave
// (instead of the last column).
void FitHeaderColumns(QTableView* view, bool stretchSubject = true);
// The buttons are enabled only while the view has a selected row.
void EnableWithSelection(QAbstractItemView* view, std::initializer_list<QPushButton*> buttons);
// Ctrl+W and Escape close the window.
void AddCloseShortcuts(QWidget* window);
// Opens a file or folder with the desktop's opener; when the desktop has
// none (or it refuses), says so with the path. what: "file" or "folder".
bool OpenWithDesktop(QWidget* parent, const QString& path, const QString& what);

// "Select All" (Ctrl+A), "Select None" and "Invert Selection" on the view.
void AddSelectionItems(QMenu* menu, QAbstractItemView* view);

// A drop-down that widens its list to fit the entries when it opens (at most
// the window's width - 50).
class TFittingComboBox final : public QComboBox {
 public:
  using QComboBox::QComboBox;
  void showPopup() override;
};

}  // namespace quillet::app
