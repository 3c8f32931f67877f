/*
 * Builds the program's small modal dialogs; most are opened by a free function that creates one on
 * the stack, places it over its owner through RunOver and runs it with exec(). The column dialog
 * copies a table view's header (caption, width, alignment, tag) into its own table, lets the user
 * edit the rows there and writes them back only on Ok. The folder browser shows the folders of a
 * file system model under a chosen place. The stored-server list is loaded from a recall store and
 * saved back to it; that store sits on the configuration's password store or, lacking one, on the
 * settings file. The rest ask for lines per part, confirm a folder deletion and carry it out, ask
 * for plain confirmation, or show the program's name and version.
 */
#include "app/small_dialogs.h"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStorageInfo>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/text.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "controllers/settings_saver.h"
#include "platform/paths.h"
#include "platform/secret_store.h"
#include "platform/settings.h"
#include "platform/trash.h"

namespace quillet::app {

namespace {

// Only Cancel is wired here. Each caller connects accepted itself, so work such as applying the
// column edits can run before accept().
QDialogButtonBox* OkCancel(QDialog* dialog, const QString& ok = QStringLiteral("Ok"),
                           const QString& cancel = QStringLiteral("Cancel")) {
  auto* box = new QDialogButtonBox(dialog);
  box->addButton(ok, QDialogButtonBox::AcceptRole)->setDefault(true);
  box->addButton(cancel, QDialogButtonBox::RejectRole);
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return box;
}

// Turns header alignment flags into a combo index: right gives 1, horizontal centre gives 2,
// anything else gives 0. Right is tested first, so flags holding both count as right.
int AlignIndex(int align) {
  if (align & Qt::AlignRight) return 1;
  if (align & Qt::AlignHCenter) return 2;
  return 0;
}

// The reverse mapping, used on Ok; every result is also vertically centred. Index 2 from
// AlignIndex brings a centred column back centred, and 0 or any unknown value gives left.
Qt::Alignment AlignFromIndex(int index) {
  switch (index) {
    case 1:
      return Qt::AlignRight | Qt::AlignVCenter;
    case 2:
    case 3:  // "Center" and "Justify" both centre: a column has no justified text
      return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// A null owner skips the placing and leaves the dialog where Qt puts it; returns exec()'s result
// code.
int RunOver(QWidget* owner, QDialog* dialog) {
  if (owner != nullptr) PlaceOverOwner(owner, dialog);
  return dialog->exec();
}

// The configuration's password store, or the settings file when it has none.
struct TRecallAccess {
  // Set only when the configuration has no password store. It is declared before recall, so it is
  // destroyed after it, while recall may still refer to the store it was built on.
  std::unique_ptr<TSecretStore> fallback;
  std::unique_ptr<TServerRecall> recall;
};
// recall is built on the settings store, whichever secret store was chosen, and the
// configuration's regKey. The returned struct must stay alive for as long as recall is used.
TRecallAccess OpenRecall(const TAppEnv& env) {
  TRecallAccess a;
  TConfiguration& cfg = *env.core.config;
  TSecretStore* secrets = cfg.Secrets();
  if (secrets == nullptr) {
    a.fallback = MakeSettingsFileSecretStore(env.store);
    secrets = a.fallback.get();
  }
  a.recall = std::make_unique<TServerRecall>(env.store, *secrets, cfg.regKey);
  return a;
}

// Goes through the saver when there is one; otherwise the configuration saves at once.
void SaveSettings(const TAppEnv& env) {
  if (env.saver != nullptr) {
    env.saver->Changed();
  } else {
    env.core.config->Save();
  }
}

}  // namespace

// ---- List customizer ----------------------------------------------------------------------

TListCustomizer::TListCustomizer(QTableView* target, QWidget* parent) : QDialog(parent), target_(target) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  // Four columns: caption, width in pixels, align index (0..3, as in align_) and the tag kept in
  // the header's UserRole. The cells hold text and are parsed back with toInt().
  table_ = new QTableWidget(0, 4, this);
  table_->setHorizontalHeaderLabels({QStringLiteral("Column Name"), QStringLiteral("Width"),
                                     QStringLiteral("Align"), QStringLiteral("Tag")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  top->addWidget(table_, 1);
  auto* arrows = new QVBoxLayout;
  up_ = new QPushButton(QString::fromUtf8("\u25B2"), this);
  down_ = new QPushButton(QString::fromUtf8("\u25BC"), this);
  up_->setToolTip(QStringLiteral("Move Up"));
  down_->setToolTip(QStringLiteral("Move Down"));
  arrows->addStretch(1);
  arrows->addWidget(up_);
  arrows->addWidget(down_);
  arrows->addStretch(1);
  top->addLayout(arrows);
  layout->addLayout(top, 1);
  auto* form = new QFormLayout;
  caption_ = new QLineEdit(this);
  width_ = new QSpinBox(this);
  width_->setRange(0, 4000);
  align_ = new QComboBox(this);
  align_->addItems(
      {QStringLiteral("Left"), QStringLiteral("Right"), QStringLiteral("Justify"), QStringLiteral("Center")});
  form->addRow(QStringLiteral("Column Caption:"), caption_);
  form->addRow(QStringLiteral("Width (Pixels):"), width_);
  form->addRow(QStringLiteral("Alignment:"), align_);
  layout->addLayout(form);
  QDialogButtonBox* buttons = OkCancel(this);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    ApplyToTarget();
    accept();
  });
  layout->addWidget(buttons);

  // Row r describes the column shown at visual position r, found through logicalIndex, so the rows
  // follow the order the user sees after dragging headers. With no model the table stays empty and
  // nothing is selected.
  QAbstractItemModel* model = target_->model();
  QHeaderView* header = target_->horizontalHeader();
  const int columns = model != nullptr ? model->columnCount() : 0;
  table_->setRowCount(columns);
  for (int visual = 0; visual < columns; ++visual) {
    const int logical = header->logicalIndex(visual);
    const int align = AlignIndex(model->headerData(logical, Qt::Horizontal, Qt::TextAlignmentRole).toInt());
    const QString cells[] = {
        model->headerData(logical, Qt::Horizontal).toString(), QString::number(header->sectionSize(logical)),
        QString::number(align),
        QString::number(model->headerData(logical, Qt::Horizontal, Qt::UserRole).toInt())};
    for (int c = 0; c < 4; ++c) table_->setItem(visual, c, new QTableWidgetItem(cells[c]));
  }
  // Connected after the rows are filled; row 0 is then selected so the edit fields start with the
  // first column's values.
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { RowSelected(); });
  // textEdited fires only on typing, but the spin box and combo signals also fire when RowSelected
  // sets them; filling_ stops those from writing back into the row.
  connect(caption_, &QLineEdit::textEdited, this, [this] { EditChanged(); });
  connect(width_, &QSpinBox::valueChanged, this, [this] { EditChanged(); });
  connect(align_, &QComboBox::currentIndexChanged, this, [this] { EditChanged(); });
  connect(up_, &QPushButton::clicked, this, [this] { MoveSelectedRows(table_, -1); });
  connect(down_, &QPushButton::clicked, this, [this] { MoveSelectedRows(table_, +1); });
  if (columns > 0) table_->selectRow(0);
  resize(440, 400);
}

// Copies the current row into the edit fields. The align cell is clamped to 0..3, so a value
// outside the combo's items still picks a valid entry. With no current row nothing changes.
void TListCustomizer::RowSelected() {
  const int row = table_->currentRow();
  if (row < 0) return;
  filling_ = true;
  caption_->setText(table_->item(row, 0)->text());
  width_->setValue(table_->item(row, 1)->text().toInt());
  align_->setCurrentIndex(std::clamp(table_->item(row, 2)->text().toInt(), 0, 3));
  filling_ = false;
}

// Writes the edit fields back into the current row as text, so switching rows keeps earlier edits
// until Ok applies them all.
void TListCustomizer::EditChanged() {
  const int row = table_->currentRow();
  if (filling_ || row < 0) return;
  table_->item(row, 0)->setText(caption_->text());
  table_->item(row, 1)->setText(QString::number(width_->value()));
  table_->item(row, 2)->setText(QString::number(align_->currentIndex()));
}

// Walks the rows in visual order again, sets caption, tag and alignment header data on the logical
// column shown there, then resizes that section. Taking the smaller of the model's column count
// and the row count keeps the indexes valid if the model changed while the dialog was open. A
// negative width becomes 0.
void TListCustomizer::ApplyToTarget() {
  QAbstractItemModel* model = target_->model();
  if (model == nullptr) return;
  QHeaderView* header = target_->horizontalHeader();
  const int columns = std::min(model->columnCount(), table_->rowCount());
  for (int visual = 0; visual < columns; ++visual) {
    const int logical = header->logicalIndex(visual);
    model->setHeaderData(logical, Qt::Horizontal, table_->item(visual, 0)->text());
    model->setHeaderData(logical, Qt::Horizontal, table_->item(visual, 3)->text().toInt(), Qt::UserRole);
    model->setHeaderData(logical, Qt::Horizontal,
                         static_cast<int>(AlignFromIndex(table_->item(visual, 2)->text().toInt())),
                         Qt::TextAlignmentRole);
    header->resizeSection(logical, std::max(0, table_->item(visual, 1)->text().toInt()));
  }
  // Repaints the view so the cells take the new alignment at once.
  target_->viewport()->update();
}

// True on Ok, by which time ApplyToTarget has already changed the view.
bool CustomizeColumns(QWidget* owner, QTableView* view) {
  TListCustomizer dialog(view, owner);
  return RunOver(owner, &dialog) == QDialog::Accepted;
}

// ---- Folder browser -----------------------------------------------------------------------

TDirectoryBrowser::TDirectoryBrowser(const QString& start, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  // Home comes first, then the root of each valid, ready mounted volume. findText skips a root
  // that is already listed, so a home folder that is itself a mount point appears once.
  places_ = new QComboBox(this);
  places_->addItem(QDir::homePath());
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (!volume.isValid() || !volume.isReady()) continue;
    const QString root = volume.rootPath();
    if (places_->findText(root) < 0) places_->addItem(root);
  }
  layout->addWidget(places_);
  model_ = new QFileSystemModel(this);
  // Only folders, without . and ..; a root path of / lets the model reach any place in the list.
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  model_->setRootPath(QStringLiteral("/"));
  tree_ = new QTreeView(this);
  tree_->setModel(model_);
  // Only the name column stays visible.
  for (int c = 1; c < model_->columnCount(); ++c) tree_->hideColumn(c);
  tree_->setHeaderHidden(true);
  layout->addWidget(tree_, 1);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Directory:"), this));
  directory_ = new QLineEdit(this);
  row->addWidget(directory_, 1);
  layout->addLayout(row);
  auto* bottom = new QHBoxLayout;
  create_ = new QPushButton(QStringLiteral("Create Directory"), this);
  bottom->addWidget(create_);
  bottom->addStretch(1);
  QDialogButtonBox* buttons = OkCancel(this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  bottom->addWidget(buttons);
  layout->addLayout(bottom);

  // The model reads folders as they are opened: once the chosen one is
  // read, it is shown again in the middle.
  connect(model_, &QFileSystemModel::directoryLoaded, this, [this] {
    // After the view has laid out the new rows.
    QTimer::singleShot(50, this, [this] {
      const QModelIndex current = tree_->currentIndex();
      if (current.isValid()) tree_->scrollTo(current, QAbstractItemView::PositionAtCenter);
    });
  });
  // activated fires only on a user's choice, so GoTo's own setCurrentIndex does not call GoTo
  // again.
  connect(places_, &QComboBox::activated, this, [this](int i) { GoTo(places_->itemText(i)); });
  // Moving through the tree by click or key writes the folder's full path into the Directory
  // field, which is what the dialog returns.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid()) directory_->setText(model_->filePath(current));
          });
  connect(create_, &QPushButton::clicked, this, [this] {
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, QStringLiteral("Create Directory"),
                              QStringLiteral("Enter the name of the directory you would like to create:"),
                              QLineEdit::Normal, QString(), &ok);
    // Surrounding spaces are cut; a cancelled or blank name does nothing.
    if (ok && !name.trimmed().isEmpty()) CreateDirectory(name.trimmed());
  });
  // A start that is not an existing folder (empty, a file, missing) opens the home folder instead.
  GoTo(QFileInfo(start).isDir() ? start : QDir::homePath());
  resize(460, 480);
}

void TDirectoryBrowser::GoTo(const QString& folder) {
  const QString clean = QDir::cleanPath(folder);
  // The tree shows the place (home folder or volume) that holds the folder:
  // the one with the longest path that leads to it.
  int place = -1;
  // Example: with places /home/u, / and /mnt/data and folder /home/u/pics, / holds it (its own
  // trailing slash is kept) and /home/u holds it through /home/u/, so /home/u wins as the longer.
  // /home/user2 is not held by /home/u, because the slash is added before comparing.
  for (int i = 0; i < places_->count(); ++i) {
    const QString root = QDir::cleanPath(places_->itemText(i));
    const bool holds =
        clean == root || clean.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
    if (holds && (place < 0 || root.size() > QDir::cleanPath(places_->itemText(place)).size())) place = i;
  }
  // When no place holds the folder (a relative path, say), the combo and the tree root stay as
  // they were.
  if (place >= 0) {
    places_->setCurrentIndex(place);
    tree_->setRootIndex(model_->index(QDir::cleanPath(places_->itemText(place))));
  }
  // The path is put in the field even when the model has no entry for it; only an existing folder
  // is selected, centred and opened.
  const QModelIndex index = model_->index(clean);
  directory_->setText(clean);
  if (!index.isValid()) return;
  tree_->setCurrentIndex(index);
  tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
  tree_->expand(index);
}

// A name starting with / is used as it is; any other name is joined to the Directory field, or to
// the home folder when that field is empty. cleanPath folds . and .. and doubled slashes. On
// success the browser moves to the new folder.
bool TDirectoryBrowser::CreateDirectory(const QString& name) {
  QString base = directory_->text();
  if (base.isEmpty()) base = QDir::homePath();
  const QString path =
      QDir::cleanPath(name.startsWith(QLatin1Char('/')) ? name : base + QLatin1Char('/') + name);
  // errno is cleared first, so a failure that leaves it at 0 is reported as ENOTDIR rather than
  // with a stale code.
  errno = 0;
  if (!MakeDirs(ToBytes(path))) {
    const int err = errno != 0 ? errno : ENOTDIR;
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "Cannot create %s: %s",
                         ToBytes(path).c_str(), std::strerror(err));
    return false;
  }
  GoTo(path);
  return true;
}

// The result is the Directory field's text, not the tree's selection, so a path typed there wins.
// edit is changed only on Ok.
bool BrowseForDirectory(QWidget* owner, QLineEdit* edit) {
  TDirectoryBrowser dialog(edit->text(), owner);
  if (RunOver(owner, &dialog) != QDialog::Accepted) return false;
  edit->setText(dialog.DirectoryEdit()->text());
  return true;
}

// ---- Stored servers ------------------------------------------------------------------------

TRecallDialog::TRecallDialog(std::vector<TStoredServer> rows, QWidget* parent)
    : QDialog(parent), rows_(std::move(rows)) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  // Single selection: Recall and Delete act on one row, and rows_[i] is always shown in table row
  // i.
  list_ = new QTableWidget(0, 4, this);
  list_->setHorizontalHeaderLabels({QStringLiteral("Server"), QStringLiteral("User"),
                                    QStringLiteral("Send Auth"), QStringLiteral("Use SSL")});
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  list_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  layout->addWidget(list_, 1);
  auto* buttons = new QHBoxLayout;
  auto* recall = new QPushButton(QStringLiteral("Recall"), this);
  recall->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  auto* remove = new QPushButton(QStringLiteral("Delete"), this);
  buttons->addWidget(remove);
  buttons->addStretch(1);
  buttons->addWidget(recall);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(recall, &QPushButton::clicked, this, [this] { Recall(); });
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this] { Recall(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(remove, &QPushButton::clicked, this, [this] { DeleteSelected(); });
  FillList();
  resize(520, 300);
}

// One table row per stored server, in rows_ order; the two flags show as yes or no.
void TRecallDialog::FillList() {
  list_->setRowCount(static_cast<int>(rows_.size()));
  for (size_t i = 0; i < rows_.size(); ++i) {
    const TStoredServer& r = rows_[i];
    const QString cells[] = {FromBytes(r.host), FromBytes(r.user),
                             r.sendAuth ? QStringLiteral("yes") : QStringLiteral("no"),
                             r.useSsl ? QStringLiteral("yes") : QStringLiteral("no")};
    for (int c = 0; c < 4; ++c) list_->setItem(static_cast<int>(i), c, new QTableWidgetItem(cells[c]));
  }
}

void TRecallDialog::Recall() {
  // currentRow() can stay set after clearSelection(), so a row counts only while something is
  // selected; DeleteSelected relies on this after it removes a row.
  const int row = list_->selectionModel()->hasSelection() ? list_->currentRow() : -1;
  if (row < 0 || row >= static_cast<int>(rows_.size())) {
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s",
                         "Please select an item in the list first");
    return;
  }
  // A copy, read back through Chosen() after exec() returns.
  chosen_ = rows_[static_cast<size_t>(row)];
  accept();
}

void TRecallDialog::DeleteSelected() {
  const int row = list_->selectionModel()->hasSelection() ? list_->currentRow() : -1;
  if (row < 0 || row >= static_cast<int>(rows_.size())) {
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s",
                         "Please select an item in the list first");
    return;
  }
  // Removed from rows_ and from the table at the same index, which keeps the two aligned. Nothing
  // is written until RecallServer saves Rows() when the dialog closes.
  rows_.erase(rows_.begin() + row);
  list_->removeRow(row);
  list_->clearSelection();
}

// Opens the store for this one call; the fallback store, if one was made, is freed on return.
bool StoreServer(const TAppEnv& env, const TStoredServer& server) {
  TRecallAccess access = OpenRecall(env);
  return access.recall->Store(server);
}

bool RecallServer(QWidget* owner, const TAppEnv& env, TStoredServer* out) {
  TRecallAccess access = OpenRecall(env);
  TRecallDialog dialog(access.recall->Load(), owner);
  const bool ok = RunOver(owner, &dialog) == QDialog::Accepted;
  // Saved whether the dialog was accepted or cancelled, so deletions made before Cancel are kept.
  access.recall->Save(dialog.Rows());
  if (ok && out != nullptr) *out = dialog.Chosen();
  return ok;
}

// ---- Encryption confirmation ----------------------------------------------------------------

bool ConfirmSsl(QWidget* owner) {
  // True only when the answer is kYes.
  return ShowFormattedMessage(owner, TBoxStyle::kYesNo, QString::fromLatin1(kSslConfirmTitle), "%s",
                              kSslConfirmText) == TBoxResult::kYes;
}

// ---- Lines per part -------------------------------------------------------------------------

TLinesPerPartDialog::TLinesPerPartDialog(int lines, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  lines_ = new QLineEdit(QString::number(lines), this);
  // Nine digits keep the typed number within int range before Value() clamps it.
  lines_->setMaxLength(9);
  form->addRow(QStringLiteral("Lines Per Part"), lines_);
  layout->addLayout(form);
  auto* explain = new QLabel(
      QStringLiteral("Each part of a posted file holds this many encoded lines. Values from 5000 to 32000 "
                     "work with most servers; 16000 is the default. Smaller parts are more likely to arrive "
                     "whole, larger parts need fewer articles."),
      this);
  explain->setWordWrap(true);
  layout->addWidget(explain);
  auto* figures = new QFormLayout;
  fileBytes_ = new QLabel(this);
  encodedBytes_ = new QLabel(this);
  figures->addRow(QStringLiteral("File bytes per message:"), fileBytes_);
  figures->addRow(QStringLiteral("Encoded message size:"), encodedBytes_);
  layout->addLayout(figures);
  QDialogButtonBox* buttons = OkCancel(this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  connect(lines_, &QLineEdit::textChanged, this, [this] { Update(); });
  Update();
  setMinimumWidth(380);
}

void TLinesPerPartDialog::Update() {
  // Shows 45 file bytes and 60 encoded bytes per line, so 16000 lines reads 720000 and 960000.
  // Text that is not a number counts as 0.
  const qint64 lines = lines_->text().trimmed().toLongLong();
  fileBytes_->setText(QString::number(lines * 45));
  encodedBytes_->setText(QString::number(lines * 60));
}

// Invalid text becomes 0 and, like any value, is clamped to the multiLPP setting's min and max.
// The setting must exist, because s is used without a check.
int TLinesPerPartDialog::Value() const {
  const TConfiguration::TSettingInfo* s = TConfiguration::FindSetting("multiLPP");
  bool ok = false;
  const qint64 v = lines_->text().trimmed().toLongLong(&ok);
  return static_cast<int>(std::clamp<qint64>(ok ? v : 0, s->min, s->max));
}

bool SetLinesPerPart(QWidget* owner, const TAppEnv& env) {
  TConfiguration& cfg = *env.core.config;
  TLinesPerPartDialog dialog(cfg.multiLpp, owner);
  if (RunOver(owner, &dialog) != QDialog::Accepted) return false;
  // Stored only on Ok, then saved through SaveSettings.
  cfg.multiLpp = dialog.Value();
  SaveSettings(env);
  return true;
}

// ---- Delete-folder confirmation --------------------------------------------------------------

TDeleteFolderDialog::TDeleteFolderDialog(TSettingsStore& store, const std::string& folder,
                                         const std::string& settingsKey, bool removeFolder, QWidget* parent)
    : QDialog(parent),
      store_(store),
      folder_(folder),
      settingsKey_(settingsKey),
      removeFolder_(removeFolder) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  auto* path = new QLineEdit(FromBytes(folder), this);
  path->setReadOnly(true);
  layout->addWidget(path);
  auto* warning = new QLabel(
      QStringLiteral("Warning: the folder is not empty. Going on may delete several files."), this);
  warning->setWordWrap(true);
  warning->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold"));
  layout->addWidget(warning);
  recycle_ =
      new QCheckBox(QStringLiteral("Send files to recycle bin rather than permanently deleting"), this);
  recurse_ = new QCheckBox(QStringLiteral("Recursively delete folders inside of this folder"), this);
  layout->addWidget(recycle_);
  layout->addWidget(recurse_);
  {
    // Scoped so the key lives only for these reads. Unset values give recycling on and recursing
    // off.
    TSettingsKey key = OpenSettings(store_, settingsKey_);
    recycle_->setChecked(ReadInt(key, "nukedir_recycle", 1) != 0);
    recurse_->setChecked(ReadInt(key, "nukedir_recurse", 0) != 0);
  }
  // Recursing matters only for permanent deletion, since the trash takes the folder whole, so the
  // box is greyed out while recycling is ticked.
  recurse_->setEnabled(!recycle_->isChecked());
  connect(recycle_, &QCheckBox::toggled, this, [this](bool on) { recurse_->setEnabled(!on); });
  auto* buttons = new QHBoxLayout;
  delete_ = new QPushButton(QStringLiteral("Ok -- DELETE files and folder"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel - do not delete files and folder"), this);
  // Cancel is the default button, so pressing Enter does not delete.
  cancel->setDefault(true);
  buttons->addWidget(delete_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // The choices are stored on either button, even when the deletion then fails. The dialog closes
  // only if DeleteNow succeeds; otherwise it stays open after the error box.
  connect(delete_, &QPushButton::clicked, this, [this] {
    StoreChoices();
    if (DeleteNow()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    StoreChoices();
    reject();
  });
}

void TDeleteFolderDialog::StoreChoices() {
  TSettingsKey key = OpenSettings(store_, settingsKey_);
  WriteInt(key, "nukedir_recycle", recycle_->isChecked() ? 1 : 0);
  WriteInt(key, "nukedir_recurse", recurse_->isChecked() ? 1 : 0);
}

// With recycling, the folder itself goes to the trash with everything in it, whatever
// removeFolder_ says. Otherwise entries are removed one by one, and the first error code is kept
// and shown as a number.
bool TDeleteFolderDialog::DeleteNow() {
  namespace fs = std::filesystem;
  if (recycle_->isChecked()) {
    std::string why;
    if (!MoveToTrash(folder_, &why)) {
      ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"),
                           "%s could not be moved to the trash: %s", folder_.c_str(), why.c_str());
      return false;
    }
    return true;
  }
  // Files (and links, never followed) go; folders only when asked to recurse.
  std::error_code ec;
  int error = 0;
  // The loop goes on past a failing entry so that as much as possible is removed; an error opening
  // or walking the folder replaces any entry error.
  for (const fs::directory_entry& e : fs::directory_iterator(folder_, ec)) {
    std::error_code one;
    // A link to a folder counts as a file, so remove() deletes the link and not what it points to.
    const bool dir = e.is_directory(one) && !e.is_symlink(one);
    if (dir && !recurse_->isChecked()) continue;
    if (dir) {
      fs::remove_all(e.path(), one);
    } else {
      fs::remove(e.path(), one);
    }
    if (one && error == 0) error = one.value();
  }
  if (ec) error = ec.value();
  // rmdir runs only when nothing failed. It fails and sets errno when skipped subfolders (no
  // recursing) leave the folder non-empty.
  if (removeFolder_ && error == 0) {
    if (::rmdir(folder_.c_str()) != 0) error = errno;
  }
  if (error != 0) {
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"),
                         "An error (%d) occurred while trying to delete the folder.", error);
    return false;
  }
  return true;
}

bool ConfirmDeleteFolder(QWidget* owner, TSettingsStore& store, const std::string& folder,
                         const std::string& settingsKey, bool removeFolder) {
  TDeleteFolderDialog dialog(store, folder, settingsKey, removeFolder, owner);
  return RunOver(owner, &dialog) == QDialog::Accepted;
}

// ---- Plain confirmation ---------------------------------------------------------------------

TConfirmBox::TConfirmBox(const QString& message, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(kTitle));
  // The object name lets the sheet's #confirmBox selectors reach only this box and its children,
  // overriding the program-wide look there.
  setObjectName(QStringLiteral("confirmBox"));
  // Its own plain look, whatever the program's look is.
  setStyleSheet(QStringLiteral(
      "#confirmBox { background: #f0f0f0; } #confirmBox QLabel { color: black; background: transparent; }"
      "#confirmBox QPushButton { background: #e1e1e1; color: black; border: 1px solid #adadad; padding: 4px "
      "16px;"
      " border-radius: 0; } #confirmBox QPushButton:hover { background: #e5f1fb; border-color: #0078d7; }"));
  auto* layout = new QVBoxLayout(this);
  auto* big = new QLabel(QStringLiteral("Confirm!"), this);
  QFont f = big->font();
  f.setPointSize(22);
  f.setBold(true);
  big->setFont(f);
  big->setStyleSheet(QStringLiteral("color: #d00000"));
  layout->addWidget(big);
  auto* text = new QLabel(message, this);
  text->setWordWrap(true);
  layout->addWidget(text);
  QDialogButtonBox* buttons = OkCancel(this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  setMinimumWidth(320);
}

// sound only decides the beep, since the box is always Ok/Cancel: the Yes/No styles stay silent
// and every other style beeps.
bool ConfirmBox(QWidget* owner, const QString& message, TBoxStyle sound) {
  TConfirmBox dialog(message, owner);
  if (sound != TBoxStyle::kYesNo && sound != TBoxStyle::kYesNoCancel) QApplication::beep();
  return RunOver(owner, &dialog) == QDialog::Accepted;
}

// ---- About box ------------------------------------------------------------------------------

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  auto* name =
      new QLabel(QStringLiteral("%1 ver %2")
                     .arg(QStringLiteral("Quillet Newsgroup Downloader"), QString::fromLatin1(kVersion)),
                 this);
  QFont f = name->font();
  f.setPointSizeF(f.pointSizeF() * 1.4);
  f.setBold(true);
  name->setFont(f);
  layout->addWidget(name);
  // setOpenExternalLinks hands a click on the address to the desktop's browser through
  // QDesktopServices.
  link_ = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(QString::fromLatin1(kWebAddress)), this);
  link_->setTextFormat(Qt::RichText);
  link_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  link_->setOpenExternalLinks(true);
  layout->addWidget(link_);
  layout->addWidget(new QLabel(
      QStringLiteral("Downloads, decodes and posts binary files on Usenet. No warranty of any kind."), this));
  layout->addWidget(new QLabel(QString::fromLatin1(kLicence), this));
  // Only an Ok button; Esc still closes the box through QDialog's reject.
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

// The result of exec() is not needed, since the box only informs.
void ShowAbout(QWidget* owner) {
  TAboutBox dialog(owner);
  RunOver(owner, &dialog);
}

}  // namespace quillet::app
