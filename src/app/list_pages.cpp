// The main window's list pages: "Subscribed Groups", "Article Chooser",
// "History" and the queue at the bottom.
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
#include "app/main_window.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "controllers/core_context.h"
#include "store/news_group.h"

namespace quillet::app {

namespace {

QPushButton* NotYet(const QString& caption, QWidget* parent, const QString& tip = {}) {
  auto* b = new QPushButton(caption, parent);
  b->setEnabled(false);
  b->setToolTip(tip.isEmpty() ? QString::fromLatin1(TMainWindow::kNotYet)
                              : tip + QStringLiteral(" (") + QString::fromLatin1(TMainWindow::kNotYet) + ")");
  return b;
}

QLabel* Intro(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  return l;
}

}  // namespace

// A virtual report list as the program's lists are: multi-select, whole rows,
// read-only, the selection kept visible without focus.
QTableView* MakeReportList(QWidget* parent) {
  auto* view = new QTableView(parent);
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
  return view;
}

void ApplyColumnWidths(QTableView* view, const TColumnModel& model) {
  for (int i = 0; i < static_cast<int>(model.Columns().size()); ++i)
    view->setColumnWidth(i, model.Columns()[static_cast<size_t>(i)].width);
}

std::vector<TNewsGroup*> TMainWindow::SelectedGroups(bool quiet) {
  std::vector<TNewsGroup*> out;
  QModelIndexList rows = groupList_->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& idx : rows) {
    if (TNewsGroup* g = env_.core.groups->GetAt(idx.row())) out.push_back(g);
  }
  if (out.empty() && !quiet)
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s", "Please select a newsgroup first");
  return out;
}

QWidget* TMainWindow::BuildGroupsPage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(Intro(QStringLiteral("These are the newsgroups whose headers Quillet downloads when you "
                                         "connect. Add groups from the server's group list; disabled groups "
                                         "are kept but not updated."),
                          page));
  auto* body = new QHBoxLayout;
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
  auto* details = NotYet(QStringLiteral("Details"), page);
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
    groupModel_->SetRowCount(env_.core.groups->Count());
    groupList_->clearSelection();
    for (TNewsGroup* g : groups)
      groupList_->selectionModel()->select(groupModel_->index(g->index.load(), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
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
    if (box.clickedButton() == all) env_.core.groups->RequestReload(groups);
    else if (box.clickedButton() == scan) env_.core.groups->RequestScan(groups);
  });

  groupList_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(groupList_, &QWidget::customContextMenuRequested, this, [this, move](const QPoint& pos) {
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
      if (ShowFormattedMessage(this, TBoxStyle::kYesNoCancel, QStringLiteral("Confirm"), "%s",
                               "Sorting the list will discard any order changes that you have made manually") ==
          TBoxResult::kYes)
        env_.core.groups->SortByName();
    });
    menu.exec(groupList_->viewport()->mapToGlobal(pos));
  });
  connect(groupList_, &QTableView::doubleClicked, this, [this](const QModelIndex& idx) {
    TNewsGroup* g = env_.core.groups->GetAt(idx.row());
    if (g == nullptr) return;
    const int i = chooserGroup_->findText(FromBytes(g->Name()));
    chooserGroup_->setCurrentIndex(i);
    ShowPage(kPageChooser);
  });
  return page;
}

void TMainWindow::FillChooserGroups() {
  const QString current = chooserGroup_->currentText();
  QSignalBlocker block(chooserGroup_);
  chooserGroup_->clear();
  for (TNewsGroup* g : env_.core.groups->Groups()) chooserGroup_->addItem(FromBytes(g->Name()));
  chooserGroup_->setCurrentIndex(chooserGroup_->findText(current));
}

QWidget* TMainWindow::BuildChooserPage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(Intro(QStringLiteral("Choose the files to download: pick a group, narrow the list by age or "
                                         "search text, select files and click Pick to add them to the queue."),
                          page));
  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel(QStringLiteral("Group:"), page));
  chooserGroup_ = new QComboBox(page);
  chooserGroup_->setMinimumWidth(200);
  bar->addWidget(chooserGroup_, 1);
  bar->addWidget(new QLabel(QStringLiteral("Age:"), page));
  auto* age = new QComboBox(page);
  age->addItems({"all", "since last session", "today", "1 day old", "2 days old", "3 days old", "4 days old",
                 "5 days old", "6 days old", "1 week old", "2 weeks old", "3 weeks old", "1 month old"});
  age->setMaxVisibleItems(13);
  age->setEnabled(false);
  age->setToolTip(QString::fromLatin1(kNotYet));
  bar->addWidget(age);
  layout->addLayout(bar);
  auto* search = new QHBoxLayout;
  search->addWidget(new QLabel(QStringLiteral("Search:"), page));
  auto* box = new QComboBox(page);
  box->setEditable(true);
  box->setEnabled(false);
  search->addWidget(box, 1);
  search->addWidget(NotYet(QStringLiteral("Go"), page, QStringLiteral("Perform a search based on the search string you've entered")));
  search->addWidget(NotYet(QStringLiteral("Reset"), page, QStringLiteral("Reset the search filter")));
  auto* counts = new QLabel(QStringLiteral("[0 filtered]"), page);
  counts->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  search->addWidget(counts);
  layout->addLayout(search);
  auto* list = MakeReportList(page);
  layout->addWidget(list, 1);
  chooserPanel_ = new QLabel(QStringLiteral("No Group Selected -- Use the Group: drop down list. "), list->viewport());
  chooserPanel_->setFrameShape(QFrame::Box);
  chooserPanel_->setAutoFillBackground(true);
  chooserPanel_->setMargin(8);
  chooserPanel_->adjustSize();
  chooserPanel_->move(20, 30);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(NotYet(QStringLiteral("Pick"), page, QStringLiteral("Add the currently hilighted item to the Queue")));
  buttons->addWidget(NotYet(QStringLiteral("Details"), page, QStringLiteral("Provide in-depth information about an item")));
  buttons->addWidget(NotYet(QStringLiteral("Refresh"), page, QStringLiteral("Refresh the display, showing any new headers that have arrived")));
  buttons->addWidget(NotYet(QStringLiteral("Read"), page, QStringLiteral("Display the text of the message")));
  buttons->addStretch();
  buttons->addWidget(NotYet(QStringLiteral("More Filters..."), page, QStringLiteral("Advanced filtering options")));
  layout->addLayout(buttons);
  return page;
}

QWidget* TMainWindow::BuildHistoryPage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(Intro(QStringLiteral("Files downloaded before, newest last. Open a file, or delete entries "
                                         "you no longer want listed."),
                          page));
  auto* list = MakeReportList(page);
  layout->addWidget(list, 1);
  auto* buttons = new QHBoxLayout;
  for (const char* caption : {"Select All", "Details", "Open", "Delete", "Clear"})
    buttons->addWidget(NotYet(QString::fromLatin1(caption), page));
  buttons->addStretch();
  layout->addLayout(buttons);
  return page;
}

QWidget* TMainWindow::BuildQueuePanel() {
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(QStringLiteral("Queue - \"To Do List\" - items to be downloaded: "), panel));
  auto* body = new QHBoxLayout;
  auto* list = MakeReportList(panel);
  body->addWidget(list, 1);
  auto* buttons = new QVBoxLayout;
  for (const char* caption : {"Remove", "\u25B2", "\u25BC", "Details", "Re-Download", "Open", "Kill"})
    buttons->addWidget(NotYet(QString::fromUtf8(caption), panel));
  buttons->addStretch();
  body->addLayout(buttons);
  layout->addLayout(body, 1);
  return panel;
}

}  // namespace quillet::app
