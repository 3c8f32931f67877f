/*
 * Builds and drives the Article Chooser page: the group, age and search boxes, the list view over
 * TChooserModel with three overlay panels, and the action buttons. Every change of group, age,
 * search text or sort column ends in Rebuild. Rebuild copies filter_ into the session's choice,
 * replaces filter_ with what BuildChooserFilter returns, and asks the session for a list, which
 * arrives in ShowList. ShowList swaps the model's snapshot, shows the panel that fits and clears
 * the Refresh emphasis. BlinkRefresh sets the emphasis again when the store's record count no
 * longer matches the snapshot's.
 */
#include "app/chooser_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/details_windows.h"
#include "app/filter_dialogs.h"
#include "app/header_models.h"
#include "app/list_helpers.h"
#include "app/qt_user_interface.h"
#include "app/reader_windows.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/chooser_session.h"
#include "controllers/core_context.h"
#include "platform/settings.h"
#include "queue/blacklist.h"
#include "queue/header_queue.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace quillet::app {

// Start values: sort by number ascending, age mode 0 (the Age box's first item), and the blacklist
// and excluded extensions given to the filter by pointer. The search history is loaded but the
// edit text is cleared, so the first list is not narrowed by an old search.
void TChooserPage::Init() {
  filter_ = THeaderFilter{};
  filter_.sortMode = kSortNumber;
  filter_.ascending = 1;
  filter_.ageMode = 0;
  filter_.sinceArticle = -1;
  filter_.hideHistoryOnly = true;
  filter_.blacklist = env_.core.blacklist.get();
  filter_.excludedExtensions = &env_.core.config->extBlack;
  LoadColumnLayout(list_, env_.store, env_.RegKey(), "lv_main_chooser3", kLayoutMainWindow);
  FitHeaderColumns(list_);
  LoadComboHistory(search_, env_.store, env_.RegKey(), "comboboxchoosersearch", false);
  search_->setEditText(QString());
  age_->setCurrentIndex(0);
}

void TChooserPage::SaveState() {
  const TConfiguration& cfg = *env_.core.config;
  // The group name is written only when privChooser is set. With no group selected an empty string
  // is stored, which OnGroupListChanged ignores at the next start.
  if (cfg.saveChooserCol) SaveColumnLayout(list_, env_.store, env_.RegKey(), "lv_main_chooser3");
  if (cfg.privChooser) {
    TSettingsKey key = OpenSettings(env_.store, env_.RegKey());
    WriteString(key, kLastGroupSetting,
                ToBytes(group_->currentIndex() >= 0 ? group_->currentText() : QString()));
    FlushSettings(key);
  }
}

void TChooserPage::FocusSearch() {
  search_->setFocus(Qt::ShortcutFocusReason);
  // Selecting the text means the next typed search replaces it rather than appending to it.
  search_->lineEdit()->selectAll();
}

TChooserPage::TChooserPage(const TAppEnv& env, TUserInterface& ui, QWidget* parent)
    : QWidget(parent), env_(env), ui_(ui), session_(std::make_unique<TChooserSession>(env.core)) {
  QWidget* page = this;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(
      IntroText(QStringLiteral("Choose the files to download: pick a group, narrow the list by age or "
                               "search text, select files and click Pick (or drag them onto the "
                               "queue) to add them to the queue."),
                page));
  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel(QStringLiteral("Group:"), page));
  group_ = new TFittingComboBox(page);
  group_->setMinimumWidth(200);
  bar->addWidget(group_, 1);
  bar->addWidget(new QLabel(QStringLiteral("Age:"), page));
  age_ = new TFittingComboBox(page);
  // The Age box lists the modes in index order, so its current index is used directly as the
  // filter's ageMode in the handler below.
  for (int i = 0; i < kAgeModeCount; ++i) age_->addItem(QString::fromLatin1(AgeModeName(i)));
  age_->setMaxVisibleItems(kAgeModeCount);
  bar->addWidget(age_);
  layout->addLayout(bar);
  auto* search = new QHBoxLayout;
  search->addWidget(new QLabel(QStringLiteral("Search:"), page));
  search_ = new QComboBox(page);
  search_->setEditable(true);
  // NoInsert stops Enter from adding items by itself; Search adds the typed text to the history
  // instead.
  search_->setInsertPolicy(QComboBox::NoInsert);
  search->addWidget(search_, 1);
  auto* go = HintedButton(QStringLiteral("Go"),
                          QStringLiteral("Perform a search based on the search string you've entered"), page);
  auto* reset = HintedButton(QStringLiteral("Reset"), QStringLiteral("Reset the search filter"), page);
  search->addWidget(go);
  search->addWidget(reset);
  counts_ = new QLabel(QStringLiteral("[0 filtered]"), page);
  counts_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  counts_->setMinimumWidth(170);
  search->addWidget(counts_);
  layout->addLayout(search);

  model_ = new TChooserModel(*env_.core.strings, this);
  list_ = MakeReportList(page);
  list_->setModel(model_);
  ApplyColumnWidths(list_, *model_);
  list_->horizontalHeader()->setSectionsClickable(true);
  // Rows dragged onto a queue list are picked.
  list_->setDragEnabled(true);
  list_->setDragDropMode(QAbstractItemView::DragOnly);
  list_->setDefaultDropAction(Qt::CopyAction);
  layout->addWidget(list_, 1);
  // The three panels lie over the list's viewport. Rebuild and ShowList hide all three before
  // showing at most one.
  noGroupPanel_ =
      OverlayPanel(QStringLiteral("No Group Selected -- Use the Group: drop down list. "), list_->viewport());
  emptyPanel_ = OverlayPanel(QStringLiteral("Group is empty, or headers have not been downloaded yet. "),
                             list_->viewport());
  noMatchPanel_ = OverlayPanel(QStringLiteral("No articles match filter specification"), list_->viewport());
  noGroupPanel_->show();

  auto* buttons = new QHBoxLayout;
  auto* pick = HintedButton(QStringLiteral("Pick"),
                            QStringLiteral("Add the currently hilighted item to the Queue"), page);
  auto* details = HintedButton(QStringLiteral("Details"),
                               QStringLiteral("Provide in-depth information about an item"), page);
  refresh_ =
      HintedButton(QStringLiteral("Refresh"),
                   QStringLiteral("Refresh the display, showing any new headers that have arrived"), page);
  read_ = HintedButton(QStringLiteral("Read"), QStringLiteral("Display the text of the message"), page);
  auto* read = read_;
  auto* more =
      HintedButton(QStringLiteral("More Filters..."), QStringLiteral("Advanced filtering options"), page);
  for (QPushButton* b : {pick, details, refresh_, read}) buttons->addWidget(b);
  EnableWithSelection(list_, {pick, details, read});
  buttons->addStretch();
  buttons->addWidget(more);
  layout->addLayout(buttons);

  // Code that sets the index under a QSignalBlocker (ShowGroup, FillGroups, the start group) skips
  // this handler and rebuilds itself, or not at all.
  connect(group_, &QComboBox::currentIndexChanged, this, [this] { Rebuild(); });
  // max turns the -1 a cleared box reports into mode 0.
  connect(age_, &QComboBox::currentIndexChanged, this, [this](int i) {
    filter_.ageMode = std::max(0, i);
    Rebuild();
  });
  connect(go, &QPushButton::clicked, this, [this] { Search(); });
  connect(search_->lineEdit(), &QLineEdit::returnPressed, this, [this] { Search(); });
  connect(reset, &QPushButton::clicked, this, [this] {
    search_->setEditText(QString());
    filter_.searchText.clear();
    Rebuild();
  });
  connect(refresh_, &QPushButton::clicked, this, [this] { Rebuild(); });
  connect(pick, &QPushButton::clicked, this, [this] { Pick(false); });
  connect(more, &QPushButton::clicked, this, [this] { OpenFilters(); });
  connect(details, &QPushButton::clicked, this, [this] { ShowDetails(); });
  connect(read, &QPushButton::clicked, this, [this] { Read(); });
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { SortBy(column); });
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu is built anew for each request; exec blocks until an item is chosen or the menu
  // closes.
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Pick")), &QAction::triggered, this, [this] { Pick(false); });
    connect(menu.addAction(QStringLiteral("Pick To Top")), &QAction::triggered, this, [this] { Pick(true); });
    menu.addSeparator();
    AddSelectionItems(&menu, list_);
    menu.exec(list_->viewport()->mapToGlobal(pos));
  });
  SetSortArrow(list_->horizontalHeader(), 0, 1);
}

TChooserPage::~TChooserPage() = default;

// Sorting the selected rows makes the fallback the lowest row, whatever order they were selected
// in. The current row is used only when it is itself selected. Example: rows 7 and 3 selected,
// current on unselected row 9, gives row 3.
THeaderInfoWindow* TChooserPage::ShowDetails() {
  const QModelIndex current = list_->currentIndex();
  QModelIndexList rows = list_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return nullptr;
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  int row = rows.front().row();
  if (current.isValid() && list_->selectionModel()->isRowSelected(current.row(), QModelIndex())) row = current.row();
  const THeaderList& list = model_->List();
  // A row outside the snapshot gives null.
  if (row < 0 || row >= list.Count()) return nullptr;
  // With list.groups empty every row belongs to list.group; otherwise each row's group is at the
  // same index.
  TNewsGroup* group = list.groups.empty() ? list.group : list.groups[static_cast<size_t>(row)];
  auto* w = new THeaderInfoWindow(env_, list.records[static_cast<size_t>(row)], group, window());
  PlaceOverOwner(window(), w);
  w->show();
  return w;
}

int TChooserPage::OpenFilters() {
  TFiltersDialog dialog(env_, session_.get(), this);
  PlaceOverOwner(window(), &dialog);
  const int result = dialog.exec();
  // A cancelled dialog still triggers a rebuild when rules were changed while it was open.
  if (result == QDialog::Accepted || dialog.RulesChanged()) Rebuild();
  return result;
}

void TChooserPage::SortBy(int column) {
  // A negative code marks a column that cannot sort, so the click is ignored. Example: clicking
  // the sorted column again flips ascending from 1 to 0; clicking another column sorts by it,
  // ascending.
  const int code = model_->ColumnCode(column);
  if (code < 0) return;
  if (code == filter_.sortMode) {
    filter_.ascending = filter_.ascending == 1 ? 0 : 1;
  } else {
    filter_.sortMode = code;
    filter_.ascending = 1;
  }
  SetSortArrow(list_->horizontalHeader(), column, filter_.ascending == 1 ? 1 : -1);
  Rebuild();
}

void TChooserPage::Search() {
  const QString typed = search_->currentText();
  // The filter and the box get the lowercased text, while the history gets the text as typed. The
  // history is saved, ten entries at most, only when privChooser is set.
  filter_.searchText = ToBytes(typed.toLower());
  AddToComboHistory(search_, &typed);
  if (env_.core.config->privChooser)
    SaveComboHistory(search_, env_.store, env_.RegKey(), "comboboxchoosersearch", 10);
  search_->setEditText(typed.toLower());
  Rebuild();
}

TNewsGroup* TChooserPage::SelectedGroup() const {
  if (group_->currentIndex() < 0) return nullptr;
  // Found by name, so a group missing from the core's list gives null, just like no selection.
  return env_.core.groups->FindByName(ToBytes(group_->currentText()));
}

// Opening the session even with a null group, then cancelling, stops a build still running for the
// previous group before the empty list and no-group panel are shown.
void TChooserPage::Rebuild() {
  TNewsGroup* g = SelectedGroup();
  session_->Open(g);
  if (g == nullptr) {
    session_->Cancel();
    for (QLabel* p : {noGroupPanel_, emptyPanel_, noMatchPanel_}) p->hide();
    counts_->clear();
    model_->SetList(THeaderList{});
    noGroupPanel_->show();
    return;
  }
  // Opening a group marks what it holds now as seen for the next run.
  session_->MarkSeen();
  TChooserChoice& choice = session_->Choice();
  choice.ageMode = filter_.ageMode;
  choice.searchText = filter_.searchText;
  choice.sortMode = filter_.sortMode;
  choice.descending = filter_.ascending != 1;
  // filter_ is replaced by the filter the core derives from the choice, so later sort clicks start
  // from the values the list was built with.
  filter_ = BuildChooserFilter(env_.core, *g, choice);
  // A big store is listed on the session's builder thread; the list shown
  // stays until the newest one arrives (an overtaken one never does).
  session_->Request([this](THeaderList list, uint64_t) { ShowList(std::move(list)); });
}

// With no rows, the store's total decides the panel. Example: totalInStore 500 and Count 0 shows
// "No articles match"; totalInStore 0 shows the empty-group panel.
void TChooserPage::ShowList(THeaderList list) {
  for (QLabel* p : {noGroupPanel_, emptyPanel_, noMatchPanel_}) p->hide();
  model_->SetList(std::move(list));
  const THeaderList& shown = model_->List();
  if (shown.Count() == 0) (shown.totalInStore > 0 ? noMatchPanel_ : emptyPanel_)->show();
  counts_->setText(FromBytes(CountsLine(shown)));
  SetRefreshEmphasis(false);
}

void TChooserPage::SetRefreshEmphasis(bool on) {
  // Returns early when nothing changes, so the font is not reset on every call.
  if (on == refreshEmphasised_) return;
  refreshEmphasised_ = on;
  refresh_->setText(QStringLiteral("Refresh"));
  QFont f = refresh_->font();
  f.setBold(on);
  refresh_->setFont(f);
}

void TChooserPage::BlinkRefresh() {
  // The store has changed since the snapshot was taken.
  const THeaderList& list = model_->List();
  // An empty list whose store has since been filled (the headers read at
  // start-up arrived): shown at once, nothing of the user's is lost.
  if (list.store != nullptr && list.totalInStore == 0 && list.store->RecordCount() > 0) {
    Rebuild();
    return;
  }
  // Example: a snapshot taken at 1000 records while the store now holds 1200 makes Refresh bold
  // until the next ShowList.
  SetRefreshEmphasis(list.store != nullptr && list.store->RecordCount() != list.totalInStore);
}

int TChooserPage::Pick(bool toTop) {
  THeaderList& list = model_->List();
  THeaderList picked;
  // A count of 0 or less from GetSelection returns 0 without touching the queue.
  if (GetSelection(SelectionOf(list_), list, &picked, &ui_) <= 0) return 0;
  uint32_t flags = toTop ? kAddAtTop : 0;
  // The flags add "at top" from the menu item and the incomplete-file warning from the
  // configuration.
  if (env_.core.config->warnIncomplete) flags |= kAddWarnIncomplete;
  const int added = env_.core.queue->AddHeaders(picked.records, picked.groups, list.group, flags);
  FreeList(picked);
  return added;
}

TReaderWindow* TChooserPage::Read() {
  const THeaderList& list = model_->List();
  QModelIndex at = list_->currentIndex();
  // Unlike ShowDetails, the fallback is the first row the selection model reports, not the lowest
  // row.
  if (!at.isValid() || !list_->selectionModel()->isRowSelected(at.row(), QModelIndex())) {
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    at = rows.first();
  }
  // A list without a single list.group opens no reader.
  if (list.group == nullptr || at.row() < 0 || at.row() >= list.Count()) return nullptr;
  auto* reader = new TReaderWindow(env_, window());
  reader->show();
  reader->StartReading(*list.records[static_cast<size_t>(at.row())], *list.group);
  return reader;
}

void TChooserPage::ShowGroup(const TNewsGroup* g) {
  // findText gives -1 for a name not in the box, which clears the selection; Rebuild then shows
  // the no-group panel. The blocker keeps the index change from rebuilding a second time.
  const int i = group_->findText(FromBytes(g->Name()));
  {
    QSignalBlocker block(group_);
    group_->setCurrentIndex(i);
  }
  Rebuild();
}

void TChooserPage::FillGroups() {
  // The current group is kept by its text: when it no longer exists, findText gives -1 and the box
  // is left empty. The blocker leaves any rebuild to the callers.
  const QString current = group_->currentText();
  QSignalBlocker block(group_);
  group_->clear();
  for (TNewsGroup* g : env_.core.groups->Groups()) group_->addItem(FromBytes(g->Name()));
  group_->setCurrentIndex(group_->findText(current));
}

void TChooserPage::OnGroupListChanged() {
  FillGroups();
  // Only the first call picks a start group. It picks index 0 when exactly one group exists; a
  // saved name still present in the box takes precedence, and nothing is changed when a group is
  // already selected.
  if (!startGroupChosen_) {
    startGroupChosen_ = true;
    int at = group_->count() == 1 ? 0 : -1;
    if (env_.core.config->privChooser) {
      TSettingsKey key = OpenSettings(env_.store, env_.RegKey());
      const QString last = FromBytes(ReadString(key, kLastGroupSetting, ""));
      if (!last.isEmpty() && group_->findText(last) >= 0) at = group_->findText(last);
    }
    if (at >= 0 && group_->currentIndex() < 0) {
      QSignalBlocker block(group_);
      group_->setCurrentIndex(at);
    }
  }
  // The chooser's group was removed: its list goes with it.
  if (SelectedGroup() != model_->List().group) Rebuild();
}

void TChooserPage::OnGroupListReordered() {
  FillGroups();
  // After a reorder the selection is cleared, so Rebuild shows the no-group panel.
  group_->setCurrentIndex(-1);
  Rebuild();
}

void TChooserPage::OnHeaderChanged(const THeaderRec* rec) {
  // A null rec means many headers changed, so every row is refreshed.
  if (rec == nullptr)
    model_->RefreshAll();
  else
    model_->RefreshRecord(rec);
}

}  // namespace quillet::app
