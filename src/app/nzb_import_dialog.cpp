/*
 * Builds the "Import NZB File" dialog and carries out its actions on the ticked rows. The
 * constructor fills one table row per file, in the document's own order, and records each file's
 * row in rowOf_, so row r holds Files()[r]; TickedFiles and ImportAsGroup depend on that. Validate
 * sends the ticked files to the validator and counts them in sent_ and pending_. Each answer
 * arrives through port_ in OnValidateResult, which fills the row and lowers pending_, and
 * UpdateProgress shows the progress bar instead of the status line while anything is pending.
 * done, closeEvent and the destructor each cancel requests still pending for the port first.
 */
#include "app/nzb_import_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/list_helpers.h"
#include "app/message_port.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/ps_table.h"
#include "controllers/core_context.h"
#include "controllers/message_val.h"
#include "engine/thread_manager.h"
#include "queue/header_queue.h"
#include "queue/nzb.h"
#include "queue/nzb_store.h"
#include "store/header_manager.h"
#include "store/news_group.h"
#include "store/part_list.h"

namespace quillet::app {

namespace {

// The numbers of the parts a check found missing, "3, 7" (at most a few,
// then how many more).
QString MissingText(const TPartList& parts) {
  // Lists at most 8 part numbers and only counts the rest: with parts 2 to 11 missing, the text is
  // "2, 3, 4, 5, 6, 7, 8, 9 and 2 more".
  QStringList numbers;
  int more = 0;
  for (const TPartEntry& e : parts.entries) {
    // Only entries with a negative check result count as missing; zero and positive results are
    // passed over.
    if (e.checkResult >= 0) continue;
    if (numbers.size() < 8)
      numbers << QString::number(e.partNumber);
    else
      ++more;
  }
  // With nothing missing the join is empty, so an empty string comes back and the column stays
  // blank.
  QString text = numbers.join(QStringLiteral(", "));
  if (more > 0) text += QStringLiteral(" and %1 more").arg(more);
  return text;
}

}  // namespace

TNzbImportDialog::TNzbImportDialog(const TAppEnv& env, const TNzb& nzb, QWidget* parent)
    : QDialog(parent), env_(env), nzb_(nzb) {
  setWindowTitle(QString::fromLatin1(kTitle));
  // The dialog deletes itself once closed, so no pointer to it may be kept past that; the
  // destructor still cancels pending checks.
  setAttribute(Qt::WA_DeleteOnClose);
  // port_ is a child of the dialog, and its handle names this dialog's requests to the validator,
  // both for the answers and for CancelForWindow.
  port_ = new TMessagePort(*env_.core.windows, this);
  connect(port_, &TMessagePort::ValidateResult, this, &TNzbImportDialog::OnValidateResult);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Check the files in the NZB you wish to add:"), this));
  list_ = new QTableWidget(0, 5, this);
  list_->setHorizontalHeaderLabels({QStringLiteral("File #"), QStringLiteral("Total Size"),
                                    QStringLiteral("Val-Result"), QStringLiteral("Missing Parts"),
                                    QStringLiteral("Subject")});
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->setColumnWidth(kColFile, 70);
  list_->setColumnWidth(kColSize, 100);
  list_->setColumnWidth(kColResult, 110);
  list_->setColumnWidth(kColMissing, 100);
  list_->setWordWrap(false);
  // Rows are created up front and filled in the document's file order, so row r belongs to
  // Files()[r].
  list_->setRowCount(nzb_.FileCount());
  int row = 0;
  for (const auto& f : nzb_.Files()) {
    auto* first = new QTableWidgetItem(QString::number(f->id));
    // The tick box lives only on the File # item; Checked and SetChecked read and write that item,
    // and every file starts ticked.
    first->setFlags(first->flags() | Qt::ItemIsUserCheckable);
    first->setCheckState(Qt::Checked);
    list_->setItem(row, kColFile, first);
    auto* size = new QTableWidgetItem(QString::number(f->totalBytes));
    size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    list_->setItem(row, kColSize, size);
    list_->setItem(row, kColResult, new QTableWidgetItem(QString()));
    // Segments the document itself lacks a usable message-id for.
    const int32_t unusable = f->MissingCount();
    // Shows the unusable-segment count before any check; Validate clears this text and
    // OnValidateResult replaces it with the missing part numbers.
    list_->setItem(
        row, kColMissing,
        new QTableWidgetItem(unusable > 0 ? QStringLiteral("%1 unusable").arg(unusable) : QString()));
    list_->setItem(row, kColSubject, new QTableWidgetItem(FromBytes(f->subject)));
    // A validator answer names a file rather than a row, so rowOf_ is how it finds its row again.
    rowOf_[f.get()] = row;
    ++row;
  }
  layout->addWidget(list_, 1);

  auto* progressRow = new QHBoxLayout;
  status_ =
      new QLabel(QStringLiteral("%1 files, %2 bytes").arg(nzb_.FileCount()).arg(nzb_.TotalBytes()), this);
  progress_ = new QProgressBar(this);
  progress_->setVisible(false);
  progress_->setFormat(QStringLiteral("Validated %v of %m"));
  stop_ = HintedButton(QStringLiteral("Stop"), QStringLiteral("Stop checking the files on the server"), this);
  stop_->setVisible(false);
  progressRow->addWidget(status_, 1);
  progressRow->addWidget(progress_, 1);
  progressRow->addWidget(stop_);
  layout->addLayout(progressRow);

  auto* buttons = new QHBoxLayout;
  validate_ =
      HintedButton(QStringLiteral("Validate"),
                   QStringLiteral("Check on the server that every part of the ticked files exists"), this);
  download_ = HintedButton(QStringLiteral("Download"),
                           QStringLiteral("Put the ticked files into the download queue"), this);
  import_ = HintedButton(
      QStringLiteral("Import As Grp"),
      QStringLiteral("List the ticked files in the Article Chooser as a group of their own"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  download_->setDefault(true);
  buttons->addWidget(validate_);
  buttons->addStretch();
  buttons->addWidget(download_);
  buttons->addWidget(import_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  connect(validate_, &QPushButton::clicked, this, [this] { Validate(); });
  connect(stop_, &QPushButton::clicked, this, [this] { StopValidation(); });
  connect(download_, &QPushButton::clicked, this, [this] { Download(); });
  connect(import_, &QPushButton::clicked, this, [this] { ImportAsGroup(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Select All")), &QAction::triggered, this, [this] {
      for (int r = 0; r < list_->rowCount(); ++r) SetChecked(r, true);
    });
    connect(menu.addAction(QStringLiteral("Select None")), &QAction::triggered, this, [this] {
      for (int r = 0; r < list_->rowCount(); ++r) SetChecked(r, false);
    });
    connect(menu.addAction(QStringLiteral("Invert Selection")), &QAction::triggered, this, [this] {
      for (int r = 0; r < list_->rowCount(); ++r) SetChecked(r, !Checked(r));
    });
    menu.exec(list_->viewport()->mapToGlobal(pos));
  });
  // The lists change only in the process that owns the data folder.
  if (!env_.core.OwnsDataFolder()) {
    // In a process that does not own the data folder, Download and Import As Grp stay disabled
    // with the reason as tooltip, while Validate stays usable.
    for (QPushButton* b : {download_, import_}) {
      b->setEnabled(false);
      b->setToolTip(FromBytes(env_.core.DataFolderBusyText()));
    }
  }
  resize(760, 420);
}

TNzbImportDialog::~TNzbImportDialog() {
  CancelOutstanding();
}

void TNzbImportDialog::SetChecked(int row, bool on) {
  // A row without a File # item is left alone, and Checked reports such a row as unticked.
  if (QTableWidgetItem* item = list_->item(row, kColFile))
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

bool TNzbImportDialog::Checked(int row) const {
  const QTableWidgetItem* item = list_->item(row, kColFile);
  return item != nullptr && item->checkState() == Qt::Checked;
}

std::vector<const TNzbFile*> TNzbImportDialog::TickedFiles() const {
  std::vector<const TNzbFile*> out;
  // The table row index doubles as the index into Files(); this holds only while the rows keep
  // their constructor order.
  for (int r = 0; r < list_->rowCount(); ++r)
    if (Checked(r)) out.push_back(nzb_.Files()[static_cast<size_t>(r)].get());
  return out;
}

void TNzbImportDialog::Validate() {
  const std::vector<const TNzbFile*> files = TickedFiles();
  if (files.empty()) return;
  TCoreContext& core = env_.core;
  core.threads->Wake(thread_number::validator);
  validate_->setEnabled(false);
  // The counters restart with each run: 3 ticked files give sent_ 3 and pending_ 3, and the bar
  // reads "Validated 0 of 3" until answers arrive.
  pending_ = 0;
  sent_ = 0;
  for (const TNzbFile* f : files) {
    const int row = rowOf_[f];
    list_->item(row, kColResult)->setText(QStringLiteral("Waiting"));
    list_->item(row, kColMissing)->setText(QString());
    // Answers are addressed to port_'s handle with UM_VALIDATE_RESULT; OnValidateResult, connected
    // to the port's ValidateResult, receives them.
    core.validator->EnqueueNzbFile(*f, *core.groups, *core.tempGroups, port_->Handle(), UM_VALIDATE_RESULT);
    ++pending_;
    ++sent_;
  }
  UpdateProgress();
}

void TNzbImportDialog::StopValidation() {
  CancelOutstanding();
}

void TNzbImportDialog::CancelOutstanding() {
  // The validator is asked only while answers are still expected, so the several exit paths that
  // call this can repeat it; requests are cancelled by port_'s handle, not one by one.
  if (pending_ > 0) env_.core.validator->CancelForWindow(port_->Handle());
}

void TNzbImportDialog::UpdateProgress() {
  const bool running = pending_ > 0;
  progress_->setVisible(running);
  stop_->setVisible(running);
  status_->setVisible(!running);
  // The maximum is kept at least 1 so that a bar with sent_ 0 never gets a 0-to-0 range, which
  // QProgressBar shows as busy.
  progress_->setMaximum(std::max(1, sent_));
  // Counts answered checks: with sent_ 5 and pending_ 2, the bar reads "Validated 3 of 5".
  progress_->setValue(sent_ - pending_);
  // Validate is offered again only after the last answer is in.
  if (!running) validate_->setEnabled(true);
}

void TNzbImportDialog::OnValidateResult(const TValidateResult& result) {
  // An answer without a request or a part list has nothing to show and does not lower pending_.
  if (!result.request || !result.request->parts) return;
  const TValRequest& r = *result.request;
  // The file the part list belongs to takes precedence; the request's own file is the fallback.
  const TNzbFile* file = r.parts->nzbFile != nullptr ? r.parts->nzbFile : r.nzbFile;
  const auto it = rowOf_.find(file);
  // An answer for a file that is not one of this dialog's rows is dropped, also without touching
  // pending_.
  if (it == rowOf_.end()) return;
  QString text;
  // Any result other than valid or cancelled shows its numeric code; the tooltip carries the error
  // text in every case.
  if (r.result == val_result::valid)
    text = QStringLiteral("Success");
  else if (r.result == val_result::cancelled)
    text = QStringLiteral("Canceled");
  else
    text = QStringLiteral("Error (%1)").arg(r.result);
  list_->item(it->second, kColResult)->setText(text);
  list_->item(it->second, kColResult)->setToolTip(FromBytes(r.errorText));
  list_->item(it->second, kColMissing)->setText(MissingText(*r.parts));
  // Every answer that reaches a row counts as one finished check, cancelled ones included.
  --pending_;
  UpdateProgress();
}

bool TNzbImportDialog::Download() {
  const std::vector<const TNzbFile*> files = TickedFiles();
  TCoreContext& core = env_.core;
  // With nothing ticked nothing is queued, but the dialog still closes.
  if (!files.empty()) {
    std::string why;
    int added = 0;
    // The store queues the ticked files of this NZB onto core.queue; on failure, why holds the
    // text shown in the warning.
    if (!core.nzbs->Queue(*core.queue, nzb_, files, &why, &added)) {
      // The files are queued; only their copy for the next start failed.
      ShowFormattedMessage(this, TBoxStyle::kWarning, QStringLiteral("Warning"),
                           "The files were queued, but will not be queued again after a restart:\n%s",
                           why.c_str());
    }
  }
  // accept ends in done, which also cancels any checks still pending before the dialog closes.
  accept();
  return true;
}

TNewsGroup* TNzbImportDialog::ImportAsGroup() {
  TCoreContext& core = env_.core;
  // Every ticked file goes under the one group name derived from the document.
  const std::string name = NzbGroupName(nzb_);
  TNewsGroup* group = nullptr;
  for (int r = 0; r < list_->rowCount(); ++r) {
    if (!Checked(r)) continue;
    const TNzbFile& f = *nzb_.Files()[static_cast<size_t>(r)];
    // n is the file's 1-based row number, not its place among the ticked files, and the last
    // argument is true only for the first row: ticking rows 2 and 4 passes n 2 and 4 and never
    // true.
    const int n = r + 1;
    // The last non-null group returned is the one reported.
    if (TNewsGroup* g = core.groups->ReplaceForNzb(name, &f, NzbHeaderInfo(f, *core.strings), n, n == 1))
      group = g;
  }
  // The signal is emitted after accept, so a receiver finds the dialog already finished.
  accept();
  // Nothing is emitted when no row was ticked or when no call returned a group.
  if (group != nullptr) emit ImportedAsGroup(group);
  return group;
}

void TNzbImportDialog::closeEvent(QCloseEvent* event) {
  // Cancelling before the base handler stops the answers meant for the closing dialog.
  CancelOutstanding();
  QDialog::closeEvent(event);
}

void TNzbImportDialog::done(int result) {
  // accept and reject both end here, so every button that closes the dialog cancels pending checks
  // first.
  CancelOutstanding();
  QDialog::done(result);
}

}  // namespace quillet::app
