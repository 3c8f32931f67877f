/*
 * Builds the "Subscribed Groups" page: a report list over a TGroupListModel, a column of buttons
 * and a context menu, all acting on the selected rows. Each action reads the selection through
 * SelectedGroups, which turns rows into groups in list order, and passes them to the core
 * context's shared group list. Outside changes reach the view through OnGroupChanged and
 * OnGroupListChanged. The moves set the row count themselves so that they can reselect the moved
 * groups at once. A double click emits GroupOpened with the group under the row.
 */
#include "app/groups_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/add_group_dialog.h"
#include "app/details_windows.h"
#include "app/group_list_model.h"
#include "app/list_helpers.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "store/news_group.h"

namespace quillet::app {

TGroupsPage::TGroupsPage(const TAppEnv& env, QWidget* parent) : QWidget(parent), env_(env) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      IntroText(QStringLiteral("These are the newsgroups whose headers Quillet downloads when you "
                               "connect. Add groups from the server's group list; disabled groups "
                               "are kept but not updated."),
                this));
  auto* body = new QHBoxLayout;
  // The model reads its rows straight from the core's group list, so its row count has to be kept
  // in step through OnGroupListChanged and the moves.
  model_ = new TGroupListModel(*env_.core.groups, this);
  list_ = MakeReportList(this);
  list_->setModel(model_);
  ApplyColumnWidths(list_, *model_);
  body->addWidget(list_, 1);
  auto* buttons = new QVBoxLayout;
  auto* add = new QPushButton(QStringLiteral("Add"), this);
  auto* del = new QPushButton(QStringLiteral("Delete"), this);
  auto* enable = new QPushButton(QStringLiteral("Enable "), this);
  auto* disable = new QPushButton(QStringLiteral("Disable"), this);
  auto* up = new QPushButton(QString::fromUtf8("\u25B2"), this);
  auto* down = new QPushButton(QString::fromUtf8("\u25BC"), this);
  up->setToolTip(QStringLiteral("Move Up"));
  down->setToolTip(QStringLiteral("Move Down"));
  auto* details = HintedButton(QStringLiteral("Details"), QStringLiteral("The counters of the group and its headers"), this);
  auto* reload = new QPushButton(QStringLiteral("Reload/Scan"), this);
  for (QPushButton* b : {add, del, enable, disable, up, down, details, reload}) buttons->addWidget(b);
  // Add is left out because it needs no selection; every other button is enabled only while some
  // row is selected.
  EnableWithSelection(list_, {del, enable, disable, up, down, details, reload});
  buttons->addStretch();
  body->addLayout(buttons);
  layout->addLayout(body, 1);

  // The dialog runs modally; nothing here refreshes the list afterwards.
  connect(add, &QPushButton::clicked, this, [this] {
    TAddGroupDialog dialog(env_, this);
    PlaceOverOwner(window(), &dialog);
    dialog.exec();
  });
  connect(del, &QPushButton::clicked, this, [this] {
    // SelectedGroups already shows the error box when nothing is selected, so the empty check only
    // keeps the call from running.
    const auto groups = SelectedGroups();
    if (!groups.empty()) env_.core.groups->RemoveGroups(groups);
  });
  connect(enable, &QPushButton::clicked, this, [this] {
    const auto groups = SelectedGroups();
    // 1 enables and 0 disables, in one call for all the selected groups.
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
    // The row count is set before reselecting so that the index built from each group's new
    // position, read from its index field after the move, lies within the model. Example: groups
    // at rows 3 and 4 moved up end at rows 2 and 3, and both stay selected.
    model_->SetRowCount(env_.core.groups->Count());
    // The old selection is cleared first, since after the move its rows show other groups.
    list_->clearSelection();
    for (TNewsGroup* g : groups)
      list_->selectionModel()->select(model_->index(g->index.load(), 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  connect(up, &QPushButton::clicked, this, [move] { move(&TNewsGroups::MoveUp); });
  connect(down, &QPushButton::clicked, this, [move] { move(&TNewsGroups::MoveDown); });
  connect(details, &QPushButton::clicked, this, [this] { ShowDetails(); });
  connect(reload, &QPushButton::clicked, this, [this] { ReloadOrScan(); });

  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu's move entries use the same move lambda as the buttons, so they act on the selection
  // at the moment they are chosen.
  connect(list_, &QWidget::customContextMenuRequested, this, [this, move](const QPoint& pos) {
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Move Up")), &QAction::triggered, this,
            [move] { move(&TNewsGroups::MoveUp); });
    connect(menu.addAction(QStringLiteral("Move Down")), &QAction::triggered, this,
            [move] { move(&TNewsGroups::MoveDown); });
    connect(menu.addAction(QStringLiteral("Move to Top")), &QAction::triggered, this,
            [move] { move(&TNewsGroups::MoveToTop); });
    connect(menu.addAction(QStringLiteral("Move to Bottom")), &QAction::triggered, this,
            [move] { move(&TNewsGroups::MoveToBottom); });
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Sort By Name")), &QAction::triggered, this, [this] {
      // Only Yes sorts; No, Cancel and closing the box leave the order as it is.
      if (ShowFormattedMessage(
              this, TBoxStyle::kYesNoCancel, QStringLiteral("Confirm"), "%s",
              "Sorting the list will discard any order changes that you have made manually") ==
          TBoxResult::kYes)
        env_.core.groups->SortByName();
    });
    // pos is in the viewport's coordinates, so it is mapped to global ones before the menu opens
    // there.
    menu.exec(list_->viewport()->mapToGlobal(pos));
  });
  connect(list_, &QTableView::doubleClicked, this, [this](const QModelIndex& idx) {
    // A row with no group behind it emits nothing.
    if (TNewsGroup* g = env_.core.groups->GetAt(idx.row())) emit GroupOpened(g);
  });
}

// Only the first selected group, in list order, gets a window; it is shown modelessly over the
// top-level window and returned to the caller.
TGroupDetailsWindow* TGroupsPage::ShowDetails() {
  const auto groups = SelectedGroups();
  if (groups.empty()) return nullptr;
  auto* w = new TGroupDetailsWindow(env_, groups.front(), window());
  PlaceOverOwner(window(), w);
  w->show();
  return w;
}

void TGroupsPage::ReloadOrScan() {
  const auto groups = SelectedGroups();
  if (groups.empty()) return;
  TReloadHeadersDialog dialog(this);
  PlaceOverOwner(window(), &dialog);
  dialog.exec();
  // The choice is read after the dialog closes; anything other than reload or scan, such as
  // closing it, requests nothing.
  if (dialog.Choice() == TReloadHeadersDialog::kReload)
    env_.core.groups->RequestReload(groups);
  else if (dialog.Choice() == TReloadHeadersDialog::kScan)
    env_.core.groups->RequestScan(groups);
}

std::vector<TNewsGroup*> TGroupsPage::SelectedGroups(bool quiet) {
  std::vector<TNewsGroup*> out;
  QModelIndexList rows = list_->selectionModel()->selectedRows();
  // selectedRows comes in the order rows were selected; sorting by row gives list order, so a move
  // or delete of several groups handles them top to bottom.
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& idx : rows) {
    // Rows for which GetAt gives no group are skipped, so the result can be shorter than the
    // selection.
    if (TNewsGroup* g = env_.core.groups->GetAt(idx.row())) out.push_back(g);
  }
  if (out.empty() && !quiet)
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s",
                         "Please select a newsgroup first");
  return out;
}

void TGroupsPage::OnGroupChanged(int row) {
  // An index equal to the row count or beyond (or negative) is stale: ignored.
  if (row >= 0 && row < model_->rowCount()) model_->RefreshRow(row);
}

void TGroupsPage::OnGroupListChanged() {
  // A group added, removed or sorted reaches the view only through this new count.
  model_->SetRowCount(env_.core.groups->Count());
}

void TGroupsPage::LoadLayout() {
  LoadColumnLayout(list_, env_.store, env_.RegKey(), "lv_main_group2", kLayoutMainWindow);
}

void TGroupsPage::SaveLayout() {
  // The column widths are written only when the configuration asks for it; loading reads the same
  // key either way.
  if (env_.core.config->saveGroupListCol)
    SaveColumnLayout(list_, env_.store, env_.RegKey(), "lv_main_group2");
}

}  // namespace quillet::app
