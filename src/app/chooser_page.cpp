// The "Article Chooser" page: a group's header store as a filtered, sorted
// snapshot (THeaderList) in a virtual list, and picking its rows into the
// download queue. Every action is a core operation; the view hands over its
// selection as plain data.
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/header_models.h"
#include "app/list_helpers.h"
#include "app/main_window.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "queue/blacklist.h"
#include "queue/header_queue.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace quillet::app {

namespace {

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

}  // namespace

void TMainWindow::InitChooserFilter() {
  filter_ = THeaderFilter{};
  filter_.sortMode = kSortNumber;
  filter_.ascending = 1;
  filter_.ageMode = 0;
  filter_.sinceArticle = -1;
  filter_.hideHistoryOnly = true;
  filter_.blacklist = env_.core.blacklist.get();
  filter_.excludedExtensions = &env_.core.config->extBlack;
}

QWidget* TMainWindow::BuildChooserPage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(IntroText(QStringLiteral("Choose the files to download: pick a group, narrow the list by age or "
                                             "search text, select files and click Pick (or drag them onto the "
                                             "queue) to add them to the queue."),
                              page));
  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel(QStringLiteral("Group:"), page));
  chooserGroup_ = new TFittingComboBox(page);
  chooserGroup_->setMinimumWidth(200);
  bar->addWidget(chooserGroup_, 1);
  bar->addWidget(new QLabel(QStringLiteral("Age:"), page));
  chooserAge_ = new TFittingComboBox(page);
  for (int i = 0; i < kAgeModeCount; ++i) chooserAge_->addItem(QString::fromLatin1(AgeModeName(i)));
  chooserAge_->setMaxVisibleItems(kAgeModeCount);
  bar->addWidget(chooserAge_);
  layout->addLayout(bar);
  auto* search = new QHBoxLayout;
  search->addWidget(new QLabel(QStringLiteral("Search:"), page));
  chooserSearch_ = new QComboBox(page);
  chooserSearch_->setEditable(true);
  chooserSearch_->setInsertPolicy(QComboBox::NoInsert);
  search->addWidget(chooserSearch_, 1);
  auto* go = HintedButton(QStringLiteral("Go"), QStringLiteral("Perform a search based on the search string you've entered"), page);
  auto* reset = HintedButton(QStringLiteral("Reset"), QStringLiteral("Reset the search filter"), page);
  search->addWidget(go);
  search->addWidget(reset);
  chooserCounts_ = new QLabel(QStringLiteral("[0 filtered]"), page);
  chooserCounts_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  chooserCounts_->setMinimumWidth(170);
  search->addWidget(chooserCounts_);
  layout->addLayout(search);

  chooserModel_ = new TChooserModel(*env_.core.strings, this);
  chooserList_ = MakeReportList(page);
  chooserList_->setModel(chooserModel_);
  ApplyColumnWidths(chooserList_, *chooserModel_);
  chooserList_->horizontalHeader()->setSectionsClickable(true);
  // Rows dragged onto a queue list are picked.
  chooserList_->setDragEnabled(true);
  chooserList_->setDragDropMode(QAbstractItemView::DragOnly);
  chooserList_->setDefaultDropAction(Qt::CopyAction);
  layout->addWidget(chooserList_, 1);
  noGroupPanel_ = OverlayPanel(QStringLiteral("No Group Selected -- Use the Group: drop down list. "), chooserList_->viewport());
  emptyPanel_ = OverlayPanel(QStringLiteral("Group is empty, or headers have not been downloaded yet. "), chooserList_->viewport());
  noMatchPanel_ = OverlayPanel(QStringLiteral("No articles match filter specification"), chooserList_->viewport());
  noGroupPanel_->show();

  auto* buttons = new QHBoxLayout;
  auto* pick = HintedButton(QStringLiteral("Pick"), QStringLiteral("Add the currently hilighted item to the Queue"), page);
  auto* details = NotYetButton(QStringLiteral("Details"), page, QStringLiteral("Provide in-depth information about an item"));
  refreshButton_ = HintedButton(QStringLiteral("Refresh"), QStringLiteral("Refresh the display, showing any new headers that have arrived"), page);
  auto* read = NotYetButton(QStringLiteral("Read"), page, QStringLiteral("Display the text of the message"));
  auto* more = NotYetButton(QStringLiteral("More Filters..."), page, QStringLiteral("Advanced filtering options"));
  for (QPushButton* b : {pick, details, refreshButton_, read}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(more);
  layout->addLayout(buttons);

  connect(chooserGroup_, &QComboBox::currentIndexChanged, this, [this] { RebuildChooser(); });
  connect(chooserAge_, &QComboBox::currentIndexChanged, this, [this](int i) {
    filter_.ageMode = std::max(0, i);
    RebuildChooser();
  });
  connect(go, &QPushButton::clicked, this, [this] { ChooserSearch(); });
  connect(chooserSearch_->lineEdit(), &QLineEdit::returnPressed, this, [this] { ChooserSearch(); });
  connect(reset, &QPushButton::clicked, this, [this] {
    chooserSearch_->setEditText(QString());
    filter_.searchText.clear();
    RebuildChooser();
  });
  connect(refreshButton_, &QPushButton::clicked, this, [this] { RebuildChooser(); });
  connect(pick, &QPushButton::clicked, this, [this] { Pick(false); });
  connect(chooserList_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) { SortChooserBy(column); });
  chooserList_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(chooserList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Pick")), &QAction::triggered, this, [this] { Pick(false); });
    connect(menu.addAction(QStringLiteral("Pick To Top")), &QAction::triggered, this, [this] { Pick(true); });
    menu.addSeparator();
    AddSelectionItems(&menu, chooserList_);
    menu.exec(chooserList_->viewport()->mapToGlobal(pos));
  });
  SetSortArrow(chooserList_->horizontalHeader(), 0, 1);
  return page;
}

void TMainWindow::SortChooserBy(int column) {
  const int code = chooserModel_->ColumnCode(column);
  if (code < 0) return;
  if (code == filter_.sortMode) {
    filter_.ascending = filter_.ascending == 1 ? 0 : 1;
  } else {
    filter_.sortMode = code;
    filter_.ascending = 1;
  }
  SetSortArrow(chooserList_->horizontalHeader(), column, filter_.ascending == 1 ? 1 : -1);
  RebuildChooser();
}

void TMainWindow::ChooserSearch() {
  const QString typed = chooserSearch_->currentText();
  filter_.searchText = ToBytes(typed.toLower());
  AddToComboHistory(chooserSearch_, &typed);
  if (env_.core.config->privChooser)
    SaveComboHistory(chooserSearch_, env_.store, env_.RegKey(), "comboboxchoosersearch", 10);
  chooserSearch_->setEditText(typed.toLower());
  RebuildChooser();
}

TNewsGroup* TMainWindow::ChooserGroupSelected() const {
  if (chooserGroup_->currentIndex() < 0) return nullptr;
  return env_.core.groups->FindByName(ToBytes(chooserGroup_->currentText()));
}

void TMainWindow::RebuildChooser() {
  TCoreContext& core = env_.core;
  TNewsGroup* g = ChooserGroupSelected();
  for (QLabel* p : {noGroupPanel_, emptyPanel_, noMatchPanel_}) p->hide();
  if (g == nullptr) {
    chooserCounts_->clear();
    chooserModel_->SetList(THeaderList{});
    noGroupPanel_->show();
    return;
  }
  // Opening a group marks what it holds now as seen for the next run.
  if (g->lastArt > 0 && g->lastArt != g->pointer) {
    g->pointer = g->lastArt.load();
    core.groups->Save();
  }
  const TConfiguration& cfg = *core.config;
  filter_.minSize = cfg.chooserMinSize;
  filter_.minSizeOn = cfg.chooserMinSizeEnable != 0;
  filter_.maxSize = cfg.chooserMaxSize;
  filter_.maxSizeOn = cfg.chooserMaxSizeEnable != 0;
  filter_.hideIncomplete = cfg.chooserHideIncomplete != 0;
  filter_.sinceArticle = g->pointerAtLoad;
  THeaderList list;
  TakeSnapshot(g->Headers(), filter_, list);
  list.group = g;
  chooserModel_->SetList(std::move(list));
  const THeaderList& shown = chooserModel_->List();
  if (shown.Count() == 0) (shown.totalInStore > 0 ? noMatchPanel_ : emptyPanel_)->show();
  chooserCounts_->setText(FromBytes(CountsLine(shown)));
  SetRefreshEmphasis(false);
}

void TMainWindow::SetRefreshEmphasis(bool on) {
  if (on == refreshEmphasised_) return;
  refreshEmphasised_ = on;
  refreshButton_->setText(QStringLiteral("Refresh"));
  QFont f = refreshButton_->font();
  f.setBold(on);
  refreshButton_->setFont(f);
}

void TMainWindow::BlinkRefresh() {
  // The store has changed since the snapshot was taken.
  const THeaderList& list = chooserModel_->List();
  SetRefreshEmphasis(list.store != nullptr && list.store->RecordCount() != list.totalInStore);
}

int TMainWindow::Pick(bool toTop) {
  THeaderList& list = chooserModel_->List();
  THeaderList picked;
  if (GetSelection(SelectionOf(chooserList_), list, &picked, &ui_) <= 0) return 0;
  uint32_t flags = toTop ? kAddAtTop : 0;
  if (env_.core.config->warnIncomplete) flags |= kAddWarnIncomplete;
  const int added = env_.core.queue->AddHeaders(picked.records, picked.groups, list.group, flags);
  FreeList(picked);
  return added;
}

}  // namespace quillet::app
