// The main window's "Subscribed Groups" page, and the report lists every
// page builds on.
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/add_group_dialog.h"
#include "app/group_list_model.h"
#include "app/list_helpers.h"
#include "app/main_window.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "controllers/core_context.h"
#include "store/news_group.h"

namespace quillet::app {

// Collects the group behind each selected row. A row for which GetAt returns no group is skipped,
// so the result can be shorter than the selection. The error box appears only when nothing usable
// was selected and quiet is false.
std::vector<TNewsGroup*> TMainWindow::SelectedGroups(bool quiet) {
  std::vector<TNewsGroup*> out;
  QModelIndexList rows = groupList_->selectionModel()->selectedRows();
  // selectedRows follows the order in which ranges were selected, not row order. Sorting hands the
  // groups over in list order, which is the order the remove, enable and move calls receive them
  // in.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& idx : rows) {
    if (TNewsGroup* g = env_.core.groups->GetAt(idx.row())) out.push_back(g);
  }
  if (out.empty() && !quiet)
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s", "Please select a newsgroup first");
  return out;
}

// Builds the "Subscribed Groups" page: a report list over the core's group list, with a column of
// buttons beside it. Each button acts on the selection through SelectedGroups and asks the core's
// group list to do the work. A right-click menu offers the move and sort operations, and a
// double-click opens the chooser page on that group.
QWidget* TMainWindow::BuildGroupsPage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(IntroText(QStringLiteral("These are the newsgroups whose headers Quillet downloads when you "
                                         "connect. Add groups from the server's group list; disabled groups "
                                         "are kept but not updated."),
                          page));
  auto* body = new QHBoxLayout;
  // The model wraps the core's group list and is created before the view, because
  // ApplyColumnWidths reads its widths from the model once the view has it.
  groupModel_ = new TGroupListModel(*env_.core.groups, this);
  groupList_ = MakeReportList(page);
  groupList_->setModel(groupModel_);
  ApplyColumnWidths(groupList_, *groupModel_);
  body->addWidget(groupList_, 1);
  auto* buttons = new QVBoxLayout;
  auto* add = new QPushButton(QStringLiteral("Add"), page);
  auto* del = new QPushButton(QStringLiteral("Delete"), page);
  auto* enable = new QPushButton(QStringLiteral("Enable "), page);
  auto* disable = new QPushButton(QStringLiteral("Disable"), page);
  auto* up = new QPushButton(QString::fromUtf8("\u25B2"), page);
  auto* down = new QPushButton(QString::fromUtf8("\u25BC"), page);
  up->setToolTip(QStringLiteral("Move Up"));
  down->setToolTip(QStringLiteral("Move Down"));
  auto* details = NotYetButton(QStringLiteral("Details"), page);
  auto* reload = new QPushButton(QStringLiteral("Reload/Scan"), page);
  for (QPushButton* b : {add, del, enable, disable, up, down, details, reload}) buttons->addWidget(b);
  buttons->addStretch();
  body->addLayout(buttons);
  layout->addLayout(body, 1);

  connect(add, &QPushButton::clicked, this, [this] {
    TAddGroupDialog dialog(env_, this);
    PlaceOverOwner(this, &dialog);
    dialog.exec();
  });
  // SelectedGroups has already shown its error when it returns nothing, so an empty result just
  // ends the click.
  connect(del, &QPushButton::clicked, this, [this] {
    const auto groups = SelectedGroups();
    if (!groups.empty()) env_.core.groups->RemoveGroups(groups);
  });
  connect(enable, &QPushButton::clicked, this, [this] {
    const auto groups = SelectedGroups();
    if (!groups.empty()) env_.core.groups->SetEnabled(groups, 1);
  });
  connect(disable, &QPushButton::clicked, this, [this] {
    const auto groups = SelectedGroups();
    if (!groups.empty()) env_.core.groups->SetEnabled(groups, 0);
  });
  // A move keeps the moved groups selected at their new places.
  auto move = [this](void (TNewsGroups::*op)(std::span<TNewsGroup* const>)) {
    const auto groups = SelectedGroups();
    if (groups.empty()) return;
    (env_.core.groups.get()->*op)(groups);
    // The row count is refreshed before any index is built, so each group's index after the move
    // maps to a valid row.
    groupModel_->SetRowCount(env_.core.groups->Count());
    // The selection is cleared before reselecting. A group that moved off a selected row would
    // otherwise leave that row highlighted as well.
    groupList_->clearSelection();
    for (TNewsGroup* g : groups)
      groupList_->selectionModel()->select(groupModel_->index(g->index.load(), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  // The move lambda is copied into each connection. It captures only this, so every copy works on
  // the same window.
  connect(up, &QPushButton::clicked, this, [move] { move(&TNewsGroups::MoveUp); });
  connect(down, &QPushButton::clicked, this, [move] { move(&TNewsGroups::MoveDown); });
  connect(reload, &QPushButton::clicked, this, [this] {
    const auto groups = SelectedGroups();
    if (groups.empty()) return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Reload Headers"),
                    QStringLiteral("Scan the selected groups for new headers, or download all their headers again?"),
                    QMessageBox::NoButton, this);
    QPushButton* scan = box.addButton(QStringLiteral("Scan for new headers"), QMessageBox::AcceptRole);
    QPushButton* all = box.addButton(QStringLiteral("Reload all headers"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    PlaceOverOwner(this, &box);
    box.exec();
    // Cancel, or closing the box, matches neither button, so nothing is requested.
    if (box.clickedButton() == all) env_.core.groups->RequestReload(groups);
    else if (box.clickedButton() == scan) env_.core.groups->RequestScan(groups);
  });

  // Without the custom policy the view sends no customContextMenuRequested signal.
  groupList_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(groupList_, &QWidget::customContextMenuRequested, this, [this, move](const QPoint& pos) {
    // The menu lives on the stack and exec blocks, so the actions and their connections go away
    // when the handler returns.
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Move Up")), &QAction::triggered, this, [move] { move(&TNewsGroups::MoveUp); });
    connect(menu.addAction(QStringLiteral("Move Down")), &QAction::triggered, this,
            [move] { move(&TNewsGroups::MoveDown); });
    connect(menu.addAction(QStringLiteral("Move to Top")), &QAction::triggered, this,
            [move] { move(&TNewsGroups::MoveToTop); });
    connect(menu.addAction(QStringLiteral("Move to Bottom")), &QAction::triggered, this,
            [move] { move(&TNewsGroups::MoveToBottom); });
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Sort By Name")), &QAction::triggered, this, [this] {
      // Only Yes sorts; No and Cancel both keep the manual order.
      if (ShowFormattedMessage(this, TBoxStyle::kYesNoCancel, QStringLiteral("Confirm"), "%s",
                               "Sorting the list will discard any order changes that you have made manually") ==
          TBoxResult::kYes)
        env_.core.groups->SortByName();
    });
    // pos is in viewport coordinates, which is why it is mapped from the viewport and not from the
    // view.
    menu.exec(groupList_->viewport()->mapToGlobal(pos));
  });
  connect(groupList_, &QTableView::doubleClicked, this, [this](const QModelIndex& idx) {
    TNewsGroup* g = env_.core.groups->GetAt(idx.row());
    if (g == nullptr) return;
    // If the name is not in the chooser's combo, findText gives -1, and setCurrentIndex(-1) leaves
    // the combo with no selection.
    const int i = chooserGroup_->findText(FromBytes(g->Name()));
    {
      // The blocker keeps the combo's change signal from firing here, so the chooser is rebuilt
      // once, explicitly, after its page is shown.
      QSignalBlocker block(chooserGroup_);
      chooserGroup_->setCurrentIndex(i);
    }
    ShowPage(kPageChooser);
    RebuildChooser();
  });
  return page;
}

// Refills the chooser's combo with every group name and keeps the previous choice by matching its
// text. If that group is gone, findText gives -1 and the combo shows no selection. Signals stay
// blocked throughout, so no listener sees the clear or the intermediate entries.
void TMainWindow::FillChooserGroups() {
  const QString current = chooserGroup_->currentText();
  QSignalBlocker block(chooserGroup_);
  chooserGroup_->clear();
  for (TNewsGroup* g : env_.core.groups->Groups()) chooserGroup_->addItem(FromBytes(g->Name()));
  chooserGroup_->setCurrentIndex(chooserGroup_->findText(current));
}

}  // namespace quillet::app
