/*
 * Shared helpers for the app's lists and small widgets: a read-only, row-selecting table view,
 * column widths applied from a model or fitted to header columns, buttons enabled by a selection,
 * close shortcuts, opening a file with the desktop and ready-made labels, buttons and menu
 * entries. They keep no state of their own beyond the connections they make. EnableWithSelection
 * follows the selection model and model the view has when it is called, so both must be set first.
 */
#include "app/list_helpers.h"

#include <QAction>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QUrl>

#include "app/column_model.h"
#include "app/main_window.h"
#include "app/widget_utils.h"
#include "store/header_list.h"

namespace quillet::app {

QTableView* MakeReportList(QWidget* parent) {
  auto* view = new QTableView(parent);
  SetUpReportList(view);
  return view;
}

void SetUpReportList(QTableView* view) {
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setShowGrid(false);
  view->setAlternatingRowColors(true);
  view->setWordWrap(false);
  view->verticalHeader()->hide();
  // Each row is the font height plus 4 pixels and cannot be resized, so every row is equally tall.
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->horizontalHeader()->setHighlightSections(false);
  view->horizontalHeader()->setStretchLastSection(true);
  QPalette pal = view->palette();
  // The inactive highlight takes the active colours, so the selection stays plainly visible when
  // the list loses focus.
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
               pal.color(QPalette::Active, QPalette::HighlightedText));
  view->setPalette(pal);
}

void ApplyColumnWidths(QTableView* view, const TColumnModel& model) {
  // Widths go by position, so the view's column i must be the model's column i.
  for (int i = 0; i < static_cast<int>(model.Columns().size()); ++i)
    view->setColumnWidth(i, model.Columns()[static_cast<size_t>(i)].width);
}

void FitHeaderColumns(QTableView* view, bool stretchSubject) {
  QHeaderView* header = view->horizontalHeader();
  const QAbstractItemModel* model = view->model();
  // The longest of the status texts a header row can show.
  const int statusWidth = view->fontMetrics().horizontalAdvance(QStringLiteral("Deleted-Incomplete")) + 16;
  bool stretched = false;
  for (int i = 0; i < header->count(); ++i) {
    // The column's code is read from the model's header data under Qt::UserRole.
    const int code = model->headerData(i, Qt::Horizontal, Qt::UserRole).toInt();
    // Only the first Subject column stretches; when none does, or stretching was not asked for,
    // the last column stretches instead so the row still fills the view.
    if (stretchSubject && code == kColSubject && !stretched) {
      header->setSectionResizeMode(i, QHeaderView::Stretch);
      stretched = true;
      continue;
    }
    header->setSectionResizeMode(i, QHeaderView::Interactive);
    if (code == kColStatus && view->columnWidth(i) < statusWidth) view->setColumnWidth(i, statusWidth);
  }
  header->setStretchLastSection(!stretched);
}

void EnableWithSelection(QAbstractItemView* view, std::initializer_list<QPushButton*> buttons) {
  // Guarded pointers let a button deleted later be skipped instead of touched.
  std::vector<QPointer<QPushButton>> targets(buttons.begin(), buttons.end());
  const auto update = [view, targets] {
    // A view with no selection model counts as having no selection.
    const bool any = view->selectionModel() != nullptr && view->selectionModel()->hasSelection();
    for (const QPointer<QPushButton>& b : targets)
      if (b) b->setEnabled(any);
  };
  update();
  // The view is the context of each connection, so they end with the view.
  QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view, update);
  // Rows that go take their selection with them without a selection change.
  QAbstractItemModel* model = view->model();
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, view, update);
  QObject::connect(model, &QAbstractItemModel::modelReset, view, update);
  QObject::connect(model, &QAbstractItemModel::layoutChanged, view, update);
}

void AddCloseShortcuts(QWidget* window) {
  auto* close = new QAction(QStringLiteral("Close"), window);
  // Ctrl+W and Escape both close the window from any widget inside it.
  close->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)});
  close->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(close, &QAction::triggered, window, &QWidget::close);
  window->addAction(close);
}

// Returns false, after an error box, when the desktop opens nothing for the path.
bool OpenWithDesktop(QWidget* parent, const QString& path, const QString& what) {
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return true;
  const QByteArray text =
      QStringLiteral("The desktop has no program to open this %1:\n%2").arg(what, path).toUtf8();
  ShowFormattedMessage(parent, TBoxStyle::kError, QStringLiteral("Error"), "%s", text.constData());
  return false;
}

QLabel* IntroText(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  return l;
}

QPushButton* HintedButton(const QString& caption, const QString& tip, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setToolTip(tip);
  return b;
}

// A boxed label sized to its text at (20, 30), hidden until the caller shows it.
QLabel* OverlayPanel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFrameShape(QFrame::Box);
  l->setAutoFillBackground(true);
  l->setMargin(8);
  l->adjustSize();
  l->move(20, 30);
  l->hide();
  return l;
}

QPushButton* NotYetButton(const QString& caption, QWidget* parent, const QString& tip) {
  const QString notYet = QString::fromLatin1(TMainWindow::kNotYet);
  // Example: tip "Export" becomes "Export (" followed by kNotYet and ")"; an empty tip gives
  // kNotYet alone.
  QPushButton* b =
      HintedButton(caption, tip.isEmpty() ? notYet : tip + QStringLiteral(" (") + notYet + ")", parent);
  b->setEnabled(false);
  return b;
}

void AddSelectionItems(QMenu* menu, QAbstractItemView* view) {
  QAction* all = menu->addAction(QStringLiteral("Select All"));
  // Select All also gets the standard select-all shortcut; all three entries act on the given
  // view.
  all->setShortcut(QKeySequence::SelectAll);
  QObject::connect(all, &QAction::triggered, view, [view] { SelectAllRows(view); });
  QObject::connect(menu->addAction(QStringLiteral("Select None")), &QAction::triggered, view,
                   [view] { SelectNoRows(view); });
  QObject::connect(menu->addAction(QStringLiteral("Invert Selection")), &QAction::triggered, view,
                   [view] { InvertRowSelection(view); });
}

void TFittingComboBox::showPopup() {
  // Each time the list opens, its drop-down is fitted to at most the window's width less 50
  // pixels.
  FitComboDropDown(this, window()->width() - 50);
  QComboBox::showPopup();
}

}  // namespace quillet::app
