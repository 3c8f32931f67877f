/*
 * Implements the multi-group header search. A dialog collects the search text and an age mode, and
 * a results window owns a TGlobalSearch that runs in the background and reports progress and
 * completion through a message port. While a search runs, the results model reports no rows and
 * each window action returns early, so nothing reads results still being written. OnDone then
 * reloads the model and shows an overlay when nothing matched. Header-change messages refresh one
 * row or the whole list, and RunMultiGroupSearch chains dialog, window and search start.
 */
#include "app/search_windows.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/details_windows.h"
#include "app/list_helpers.h"
#include "app/main_window.h"
#include "app/queue_pages.h"
#include "app/message_port.h"
#include "app/qt_user_interface.h"
#include "app/reader_windows.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "controllers/global_search.h"
#include "engine/msg_reflector.h"
#include "queue/header_queue.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace quillet::app {

namespace {
// Text alignments used in the results model's column table: text columns left, numeric columns
// right.
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;
}  // namespace

// ---- Search dialog ------------------------------------------------------------------------

TSearchDialog::TSearchDialog(const TAppEnv& env, QWidget* parent) : QDialog(parent), env_(env) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  search_ = new QComboBox(this);
  search_->setEditable(true);
  // NoInsert keeps typed text out of the list; accept adds it to the history explicitly.
  search_->setInsertPolicy(QComboBox::NoInsert);
  search_->setMinimumWidth(320);
  // The saved history fills the drop-down, then the edit text is cleared so the dialog opens empty
  // with past searches still selectable.
  LoadComboHistory(search_, env_.store, env_.RegKey(), kHistorySetting, false);
  search_->setEditText(QString());
  form->addRow(QStringLiteral("Search String:"), search_);
  age_ = new QComboBox(this);
  // One entry per age mode, all visible without scrolling; index 0 is preselected.
  for (int i = 0; i < kAgeModeCount; ++i) age_->addItem(QString::fromLatin1(AgeModeName(i)));
  age_->setMaxVisibleItems(kAgeModeCount);
  age_->setCurrentIndex(0);
  form->addRow(QStringLiteral("Age:"), age_);
  layout->addLayout(form);
  layout->addWidget(new QLabel(QStringLiteral("Searches the downloaded headers of every subscribed group (subject "
                                              "and author); nothing is asked of the server."),
                               this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // An empty text would list every header of every group.
  auto update = [this] { ok_->setEnabled(!search_->currentText().trimmed().isEmpty()); };
  connect(search_, &QComboBox::editTextChanged, this, update);
  // Called once here so OK starts disabled for the empty field.
  update();
  search_->setFocus();
}

std::string TSearchDialog::SearchText() const {
  // The text is trimmed and lowercased before conversion, so "  Holiday RAR " becomes "holiday
  // rar".
  return ToBytes(search_->currentText().trimmed().toLower());
}

int TSearchDialog::AgeMode() const {
  // currentIndex is -1 for an empty combo box, so the result is clamped to mode 0.
  return std::max(0, age_->currentIndex());
}

void TSearchDialog::accept() {
  // Guards the case where accept is reached without the OK button, for example by Enter, while the
  // text is blank.
  if (search_->currentText().trimmed().isEmpty()) return;
  const QString typed = search_->currentText().trimmed();
  AddToComboHistory(search_, &typed);
  // The history is only written back to the store, capped at 10 entries, when privGlobalSearch is
  // set; otherwise the addition lasts only for this dialog.
  if (env_.core.config->privGlobalSearch)
    SaveComboHistory(search_, env_.store, env_.RegKey(), kHistorySetting, 10);
  QDialog::accept();
}

// ---- Progress window ----------------------------------------------------------------------

TSearchProgressWindow::TSearchProgressWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(kTitle));
  // Window-modal, so the results window beneath cannot be used while the search progresses.
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setMinimumWidth(320);
  layout->addWidget(bar_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  row->addWidget(cancel_);
  layout->addLayout(row);
  connect(cancel_, &QPushButton::clicked, this, [this] { emit CancelRequested(); });
}

// Escape and the close button end up here. Instead of closing, the window asks for cancellation,
// and OnDone hides it once the search reports its end.
void TSearchProgressWindow::reject() {
  // The window closes when the search has ended, not before.
  emit CancelRequested();
}

// ---- Results model ------------------------------------------------------------------------

TSearchResultsModel::TSearchResultsModel(TGlobalSearch& search, TPSTable& strings, QObject* parent)
    : THeaderListModel({{QStringLiteral("Group"), kColGroup, kLeft, 160},
                        {QStringLiteral("Number"), kColNumber, kRight, 80},
                        {QStringLiteral("Subject"), kColSubject, kLeft, 330},
                        {QStringLiteral("Author"), kColAuthor, kLeft, 150},
                        {QStringLiteral("Size"), kColSizeKb, kRight, 70},
                        {QStringLiteral("Parts"), kColParts, kRight, 60},
                        {QStringLiteral("Status"), kColStatus, kLeft, 80}},
                       parent),
      search_(search),
      strings_(strings) {}

void TSearchResultsModel::Reload() {
  // While a search runs the model reports zero rows, so the view never asks BuildRow for results
  // being written.
  SetRowCount(search_.Running() ? 0 : search_.Results().Count());
}

THeaderRow TSearchResultsModel::BuildRow(int row, const std::vector<int>& codes) const {
  if (search_.Running()) return {};
  const THeaderList& list = search_.Results();
  // Returns an empty row during a search or for a row outside the results.
  if (row < 0 || row >= list.Count()) return {};
  // records and groups are parallel vectors indexed by the same row.
  TNewsGroup* group = list.groups[static_cast<size_t>(row)];
  // A running header download adds parts to the records: read them under
  // their store's record lock.
  THeaderRow filled;
  {
    auto lock = group->Headers().LockRecords();
    filled = FillRow(*list.records[static_cast<size_t>(row)], codes, nullptr, strings_);
  }
  // The group column names the row's own group.
  for (size_t i = 0; i < codes.size() && i < filled.texts.size(); ++i)
    if (codes[i] == kColGroup) filled.texts[i] = group->Name();
  return filled;
}

// ---- Results window -----------------------------------------------------------------------

TSearchResultsWindow::TSearchResultsWindow(const TAppEnv& env, TUserInterface& ui, QWidget* parent)
    : QMainWindow(parent, Qt::Window),
      env_(env),
      ui_(ui),
      search_(std::make_unique<TGlobalSearch>(*env.core.groups)) {
  // The window deletes itself when closed, and its destructor stops any running search first.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromLatin1(kTitle));
  resize(900, 460);
  port_ = new TMessagePort(*env_.core.windows, this);
  port_->Subscribe(*env_.core.reflector, {UM_HEADER_CHANGED});
  // The search posts its progress and completion to this port's handle, which emits SearchProgress
  // and SearchDone.
  search_->SetProgress(env_.core.windows.get(), port_->Handle());
  connect(port_, &TMessagePort::SearchProgress, this, &TSearchResultsWindow::OnProgress);
  connect(port_, &TMessagePort::SearchDone, this, &TSearchResultsWindow::OnDone);
  connect(port_, &TMessagePort::HeaderChanged, this, &TSearchResultsWindow::OnHeaderChanged);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  model_ = new TSearchResultsModel(*search_, *env_.core.strings, this);
  list_ = MakeReportList(central);
  list_->setModel(model_);
  ApplyColumnWidths(list_, *model_);
  // The subject takes the room left, so every column shows in the window.
  FitHeaderColumns(list_);
  list_->horizontalHeader()->setSectionsClickable(true);
  // Rows dragged onto the main window's queue are picked, as from the chooser.
  list_->setDragEnabled(true);
  list_->setDragDropMode(QAbstractItemView::DragOnly);
  // Drag-and-drop picks only work when the parent belongs to a main window. queuePanel_ is kept so
  // the destructor can unregister the model.
  if (TMainWindow* main = TMainWindow::Of(parent)) {
    queuePanel_ = &main->Queue();
    queuePanel_->AcceptPicksFrom(model_, [this] { Pick(); });
  }
  layout->addWidget(list_, 1);
  // The overlay sits on the list's viewport and is shown only by OnDone when the results are
  // empty.
  noMatch_ = OverlayPanel(QStringLiteral("No articles match filter specification"), list_->viewport());
  noMatch_->hide();

  auto* buttons = new QHBoxLayout;
  pick_ = HintedButton(QStringLiteral("Pick"), QStringLiteral("Add the selected items to the Queue"), central);
  details_ = HintedButton(QStringLiteral("Details"), QStringLiteral("Provide in-depth information about an item"),
                          central);
  refresh_ = HintedButton(QStringLiteral("Refresh"), QStringLiteral("Search again"), central);
  read_ = HintedButton(QStringLiteral("Read"), QStringLiteral("Display the text of the message"), central);
  auto* close = new QPushButton(QStringLiteral("Close"), central);
  for (QPushButton* b : {pick_, details_, refresh_, read_}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(close);
  layout->addLayout(buttons);
  // Pick, Details and Read follow the selection; Refresh and Close are always enabled.
  EnableWithSelection(list_, {pick_, details_, read_});
  setCentralWidget(central);

  connect(pick_, &QPushButton::clicked, this, [this] { Pick(); });
  connect(details_, &QPushButton::clicked, this, [this] { ShowDetails(); });
  connect(refresh_, &QPushButton::clicked, this, [this] { StartSearch(); });
  connect(read_, &QPushButton::clicked, this, [this] { Read(); });
  connect(close, &QPushButton::clicked, this, [this] { this->close(); });
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) { SortBy(column); });
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Pick")), &QAction::triggered, this, [this] { Pick(); });
    connect(menu.addAction(QStringLiteral("Read")), &QAction::triggered, this, [this] { Read(); });
    menu.addSeparator();
    AddSelectionItems(&menu, list_);
    menu.exec(list_->viewport()->mapToGlobal(pos));
  });
  // The initial arrow marks column 0 as sorted ascending.
  SetSortArrow(list_->horizontalHeader(), 0, 1);
}

TSearchResultsWindow::~TSearchResultsWindow() {
  // A search still running is stopped and waited for: it writes into the
  // search object, which goes with the window.
  port_->Close();
  // The queue panel was handed a callback capturing this window, so it must drop the model before
  // the window goes.
  if (queuePanel_) queuePanel_->ForgetPicksFrom(model_);
  search_->Cancel();
  search_->Wait();
}

void TSearchResultsWindow::StartSearch() {
  // A start while a search is running is ignored.
  if (search_->Running()) return;
  // The progress window is created on first use and reused by every later search.
  if (progress_ == nullptr) {
    progress_ = new TSearchProgressWindow(this);
    connect(progress_, &TSearchProgressWindow::CancelRequested, this, [this] {
      search_->Cancel();
      // The button is disabled after the first request, since a cancelled search may take a moment
      // to end.
      progress_->CancelButton()->setEnabled(false);
    });
  }
  progress_->Bar()->setValue(0);
  progress_->CancelButton()->setEnabled(true);
  // If the search does not start, the progress window stays hidden and the previous results remain
  // shown.
  if (!search_->Start()) return;
  model_->Reload();  // nothing is drawn while the search runs
  noMatch_->hide();
  PlaceOverOwner(this, progress_);
  progress_->show();
}

void TSearchResultsWindow::OnProgress(int percent) {
  if (progress_ != nullptr) progress_->Bar()->setValue(percent);
}

void TSearchResultsWindow::OnDone() {
  if (search_->Running()) return;  // an earlier search's end
  if (progress_ != nullptr) progress_->hide();
  model_->Reload();
  noMatch_->setText(search_->Cancelled() ? QStringLiteral("Search cancelled")
                                         : QStringLiteral("No articles match filter specification"));
  noMatch_->adjustSize();
  // The overlay says "Search cancelled" or "no match" depending on how the search ended, and shows
  // only when no result is left.
  noMatch_->setVisible(search_->Results().Count() == 0);
}

void TSearchResultsWindow::OnHeaderChanged(const THeaderChange& change) {
  if (search_->Running()) return;
  // A change without a record stands for a broad change, and every row is refreshed.
  if (change.record == nullptr) {
    model_->RefreshAll();
    return;
  }
  // A record that is not in the results gives no valid row, and rows beyond the model's count are
  // ignored too.
  const int row = IndexOf(search_->Results(), change.record);
  if (row >= 0 && row < model_->rowCount()) model_->RefreshRow(row);
}

void TSearchResultsWindow::SortBy(int column) {
  if (search_->Running()) return;
  // Columns without a sort code give a negative tag and leave the order unchanged.
  const int tag = model_->ColumnCode(column);
  if (tag < 0) return;
  search_->SortBy(tag);
  // The arrow follows the search's new direction: ascending 1 shows up, anything else down.
  SetSortArrow(list_->horizontalHeader(), column, search_->filter.ascending == 1 ? 1 : -1);
  model_->RefreshAll();
}

int TSearchResultsWindow::Pick() {
  if (search_->Running()) return 0;
  uint32_t flags = 0;
  // With warnIncomplete set, picking incomplete files goes through the user interface's warning.
  if (env_.core.config->warnIncomplete) flags |= kAddWarnIncomplete;
  return search_->PickIntoQueue(SelectionOf(list_), *env_.core.queue, &ui_, flags);
}

int TSearchResultsWindow::CurrentRow() const {
  // The current row wins if it is selected; otherwise the lowest selected row is used. With rows 3
  // and 7 selected and the cursor on unselected row 5, the result is 3.
  if (search_->Running()) return -1;
  const QModelIndex current = list_->currentIndex();
  if (current.isValid() && list_->selectionModel()->isRowSelected(current.row(), QModelIndex()))
    return current.row();
  QModelIndexList rows = list_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return -1;
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  const int row = rows.front().row();
  // Only this fallback is checked against the result count; -1 means there is nothing to act on.
  return row < search_->Results().Count() ? row : -1;
}

TReaderWindow* TSearchResultsWindow::Read() {
  const int row = CurrentRow();
  if (row < 0) return nullptr;
  const THeaderList& list = search_->Results();
  // The reader is parented to this window, and it is shown before reading starts so the fetch
  // happens in a visible window.
  auto* reader = new TReaderWindow(env_, this);
  reader->show();
  reader->StartReading(*list.records[static_cast<size_t>(row)], *list.groups[static_cast<size_t>(row)]);
  return reader;
}

THeaderInfoWindow* TSearchResultsWindow::ShowDetails() {
  const int row = CurrentRow();
  if (row < 0) return nullptr;
  THeaderList& list = search_->Results();
  // The info window gets the row's record and group pointers, taken from the results at the moment
  // of the call.
  auto* w = new THeaderInfoWindow(env_, list.records[static_cast<size_t>(row)], list.groups[static_cast<size_t>(row)],
                                  this);
  PlaceOverOwner(this, w);
  w->show();
  return w;
}

TSearchResultsWindow* RunMultiGroupSearch(const TAppEnv& env, TUserInterface& ui, QWidget* owner) {
  TSearchDialog dialog(env, owner);
  PlaceOverOwner(owner, &dialog);
  // Cancelling the dialog creates no window and returns null.
  if (dialog.exec() != QDialog::Accepted) return nullptr;
  auto* results = new TSearchResultsWindow(env, ui, owner);
  // The filter is set through Search() before StartSearch, which reads it when the search begins.
  results->Search().filter.searchText = dialog.SearchText();
  results->Search().filter.ageMode = dialog.AgeMode();
  results->show();
  results->StartSearch();
  return results;
}

}  // namespace quillet::app
