#include "app/list_helpers.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>

#include "app/column_model.h"
#include "app/main_window.h"
#include "app/widget_utils.h"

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
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->horizontalHeader()->setHighlightSections(false);
  view->horizontalHeader()->setStretchLastSection(true);
  QPalette pal = view->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
  view->setPalette(pal);
}

void ApplyColumnWidths(QTableView* view, const TColumnModel& model) {
  for (int i = 0; i < static_cast<int>(model.Columns().size()); ++i)
    view->setColumnWidth(i, model.Columns()[static_cast<size_t>(i)].width);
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

QPushButton* NotYetButton(const QString& caption, QWidget* parent, const QString& tip) {
  const QString notYet = QString::fromLatin1(TMainWindow::kNotYet);
  QPushButton* b = HintedButton(caption, tip.isEmpty() ? notYet : tip + QStringLiteral(" (") + notYet + ")", parent);
  b->setEnabled(false);
  return b;
}

void AddSelectionItems(QMenu* menu, QAbstractItemView* view) {
  QAction* all = menu->addAction(QStringLiteral("Select All"));
  all->setShortcut(QKeySequence::SelectAll);
  QObject::connect(all, &QAction::triggered, view, [view] { SelectAllRows(view); });
  QObject::connect(menu->addAction(QStringLiteral("Select None")), &QAction::triggered, view,
                   [view] { SelectNoRows(view); });
  QObject::connect(menu->addAction(QStringLiteral("Invert Selection")), &QAction::triggered, view,
                   [view] { InvertRowSelection(view); });
}

void TFittingComboBox::showPopup() {
  FitComboDropDown(this, window()->width() - 50);
  QComboBox::showPopup();
}

}  // namespace quillet::app
