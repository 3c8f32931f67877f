/*
 * Provides the multi-part posting UI: a preparation dialog that slices a file into parts, a status
 * window that lists the post queue, and TMultiPartPosting, which owns the queue, the poster thread
 * and the status window. The dialog edits its own TPostEntry through a part-list model and
 * recomputes after a short pause in typing. On Post it hands the entry to
 * TMultiPartPosting::Queue, which shows the status window, wakes the poster when auto-connect is
 * set and adds the entry to the queue. Queue changes reach the status window as messages through
 * its TMessagePort, and the poster reports its thread state to the same handle. Entries fetched
 * from the queue are released once the window has read them.
 */
#include "app/multi_post_windows.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>

#include "app/list_helpers.h"
#include "app/message_port.h"
#include "app/qt_user_interface.h"
#include "app/small_dialogs.h"
#include "app/status_strip.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "controllers/settings_saver.h"
#include "engine/msg_reflector.h"
#include "engine/thread_manager.h"
#include "platform/thread.h"
#include "post/multi_post.h"
#include "store/news_group.h"

namespace quillet::app {

namespace {

// Hands the change to the settings saver when one exists; otherwise writes the configuration at
// once.
void SaveConfiguration(const TAppEnv& env) {
  if (env.saver != nullptr) {
    env.saver->Changed();
  } else {
    env.core.config->Save();
  }
}

QString Number(int64_t v) {
  return QString::number(static_cast<qlonglong>(v));
}

}  // namespace

// ---- Part list --------------------------------------------------------------------------

TPartListModel::TPartListModel(TPostEntry& entry, QObject* parent) : QAbstractTableModel(parent), entry_(entry) {}

// The model is a flat table, so any valid parent has zero rows; the same holds for columns below.
int TPartListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int TPartListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

// With a description, row r shows part r, so row 0 is part 0. Without one, row r shows part r+1,
// so numbering starts at 1.
int TPartListModel::PartOf(int row) const {
  return entry_.hasDescription ? row : row + 1;
}

void TPartListModel::Reload() {
  // The count change is wrapped in begin/endResetModel so views drop their cached rows.
  beginResetModel();
  // No parts means no rows, even with a description. Five parts plus a description give six rows.
  rows_ = entry_.partCount > 0 ? entry_.partCount + (entry_.hasDescription ? 1 : 0) : 0;
  endResetModel();
}

QVariant TPartListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section == 0 ? QStringLiteral("Part") : QStringLiteral("Subject");
}

Qt::ItemFlags TPartListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // Only the Part column carries a check box.
  if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant TPartListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_) return {};
  const int p = PartOf(index.row());
  if (role == Qt::CheckStateRole && index.column() == 0)
    return entry_.PartEnabled(p) ? Qt::Checked : Qt::Unchecked;
  if (role != Qt::DisplayRole) return {};
  if (index.column() == 0) {
    const int d = entry_.partDigits;
    // Both numbers are zero-padded to partDigits: part 3 of 12 with two digits reads "03/12".
    return QStringLiteral("%1/%2").arg(p, d, 10, QLatin1Char('0')).arg(entry_.partCount, d, 10, QLatin1Char('0'));
  }
  return FromBytes(entry_.PartSubject(p));
}

bool TPartListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Accepts only check-state edits of column 0 within the current rows.
  if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole || index.row() >= rows_) return false;
  entry_.SetPartEnabled(PartOf(index.row()), value.toInt() == Qt::Checked);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  // ChecksChanged lets the dialog recount the parts and lines to post without slicing again.
  emit ChecksChanged();
  return true;
}

void TPartListModel::SetAll(int how) {
  for (int r = 0; r < rows_; ++r) {
    const int p = PartOf(r);
    // A negative how inverts each part, a positive one checks all, and zero clears all.
    const bool on = how < 0 ? !entry_.PartEnabled(p) : how > 0;
    // Writes the flags directly and recounts once at the end instead of once per part.
    entry_.partEnabled[static_cast<size_t>(p)] = on ? 1 : 0;
  }
  entry_.Recount();
  // Sends one dataChanged for the whole column, skipped when there are no rows because index(-1,
  // 0) would be invalid.
  if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, 0), {Qt::CheckStateRole});
  emit ChecksChanged();
}

// ---- Preparation dialog -----------------------------------------------------------------

TPostFileDialog::TPostFileDialog(const TAppEnv& env, TMultiPartPosting& posting, TNewsGroup* group,
                                 QWidget* parent)
    : QDialog(parent), env_(env), posting_(posting), lpp_(env.core.config->multiLpp) {
  setWindowTitle(QString::fromLatin1(kTitle));
  const TConfiguration& cfg = *env_.core.config;
  auto* layout = new QVBoxLayout(this);
  auto* form = new QGridLayout;
  // The label lambda and each field's addWidget share this counter; the label uses the current row
  // and the field's addWidget advances it.
  int row = 0;
  auto label = [&](const char* text) {
    form->addWidget(new QLabel(QString::fromLatin1(text), this), row, 0, Qt::AlignRight | Qt::AlignVCenter);
  };

  label("File Name:");
  file_ = new QLineEdit(this);
  browse_ = new QPushButton(QStringLiteral("Browse"), this);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(file_, 1);
  fileRow->addWidget(browse_);
  form->addLayout(fileRow, row++, 1);

  label("Newsgroup:");
  group_ = new TFittingComboBox(this);
  group_->setEditable(true);
  group_->setInsertPolicy(QComboBox::NoInsert);
  for (const TNewsGroup* g : env_.core.groups->Groups())
    if (g->notSaved.load() == 0) group_->addItem(FromBytes(g->Name()));
  // Preselects the given group when it is in the list, otherwise the first entry.
  if (group != nullptr && group_->findText(FromBytes(group->Name())) >= 0)
    group_->setCurrentIndex(group_->findText(FromBytes(group->Name())));
  else if (group_->count() > 0)
    group_->setCurrentIndex(0);
  form->addWidget(group_, row++, 1);

  label("Author (From:)");
  from_ = new QComboBox(this);
  from_->setEditable(true);
  from_->setInsertPolicy(QComboBox::NoInsert);
  LoadComboHistory(from_, env_.store, env_.RegKey(), kFromHistory, true);
  form->addWidget(from_, row++, 1);

  label("Short Description (to be put in subject Line)");
  subject_ = new QComboBox(this);
  subject_->setEditable(true);
  subject_->setInsertPolicy(QComboBox::NoInsert);
  LoadComboHistory(subject_, env_.store, env_.RegKey(), kSubjectHistory, false);
  // The subject starts blank even after its history is loaded.
  subject_->setEditText(QString());
  form->addWidget(subject_, row++, 1);

  label("Long Description (to be put in [0/n] part)");
  description_ = new QPlainTextEdit(this);
  description_->setTabChangesFocus(true);
  description_->setFixedHeight(72);
  form->addWidget(description_, row++, 1);

  label("Encoding:");
  encoding_ = new QComboBox(this);
  encoding_->addItem(QStringLiteral("UUencode"), QStringLiteral("uu"));
  encoding_->addItem(QStringLiteral("yEnc"), QStringLiteral("yenc"));
  TPostEncoding remembered = TPostEncoding::kUu;
  // The encoding starts as UUencode, and only a stored yEnc selects the second entry.
  ParsePostEncoding(cfg.postEncoding, remembered);
  encoding_->setCurrentIndex(remembered == TPostEncoding::kYenc ? 1 : 0);
  form->addWidget(encoding_, row++, 1);
  form->setColumnStretch(1, 1);
  layout->addLayout(form);

  autoConnect_ =
      new QCheckBox(QStringLiteral("Automatically connect the posting thread when you hit the <Post> button"), this);
  autoConnect_->setChecked(cfg.autoConnectMultiPost != 0);
  layout->addWidget(autoConnect_);

  // The figures, two columns of three.
  auto* figures = new QGridLayout;
  // Returns the value label placed one column right of its caption, so each figure takes two grid
  // columns.
  auto figure = [&](int r, int c, const char* text) {
    figures->addWidget(new QLabel(QString::fromLatin1(text), this), r, c, Qt::AlignRight | Qt::AlignVCenter);
    auto* value = new QLabel(this);
    value->setMinimumWidth(90);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    figures->addWidget(value, r, c + 1);
    return value;
  };
  fileSize_ = figure(0, 0, "File Size:");
  totalLines_ = figure(1, 0, "Total Lines:");
  lppLabel_ = figure(2, 0, "Lines / part:");
  setLpp_ = new QPushButton(QStringLiteral("Set ..."), this);
  figures->addWidget(setLpp_, 2, 2);
  totalParts_ = figure(0, 3, "Total parts:");
  partsToPost_ = figure(1, 3, "Parts to post:");
  linesToPost_ = figure(2, 3, "Lines to post:");
  figures->setColumnStretch(5, 1);
  layout->addLayout(figures);
  note_ = new QLabel(this);
  note_->setWordWrap(true);
  note_->setStyleSheet(QStringLiteral("color: #a00000;"));
  note_->hide();
  layout->addWidget(note_);

  // The model reads prepared_ through a reference, so it must be reloaded whenever the entry's
  // part count or description changes.
  partModel_ = new TPartListModel(prepared_, this);
  parts_ = new QTableView(this);
  SetUpReportList(parts_);
  parts_->setModel(partModel_);
  parts_->setSelectionMode(QAbstractItemView::SingleSelection);
  parts_->horizontalHeader()->setStretchLastSection(true);
  parts_->setColumnWidth(0, 110);
  parts_->setMinimumHeight(150);
  layout->addWidget(parts_, 1);

  auto* buttons = new QHBoxLayout;
  auto* checkAll = new QPushButton(QStringLiteral("Check All"), this);
  auto* checkNone = new QPushButton(QStringLiteral("Check None"), this);
  auto* invert = new QPushButton(QStringLiteral("Invert Chks"), this);
  for (QPushButton* b : {checkAll, checkNone, invert}) buttons->addWidget(b);
  buttons->addStretch();
  post_ = new QPushButton(QStringLiteral("Post"), this);
  post_->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  buttons->addWidget(post_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  timer_.setSingleShot(true);
  timer_.setInterval(kRecomputeDelayMs);
  connect(&timer_, &QTimer::timeout, this, [this] { Recompute(); });
  // File and subject edits restart a single-shot timer, so the slicing in Recompute runs once
  // after typing pauses for kRecomputeDelayMs.
  connect(file_, &QLineEdit::textChanged, this, [this] { timer_.start(); });
  connect(subject_, &QComboBox::editTextChanged, this, [this] { timer_.start(); });
  // The subjects carry neither the author nor the group, but the entry does.
  connect(from_, &QComboBox::editTextChanged, this, [this] { prepared_.from = ToBytes(from_->currentText()); });
  connect(description_, &QPlainTextEdit::textChanged, this, [this] { DescriptionEdited(); });
  // An encoding change is saved to the configuration and recomputed immediately rather than after
  // the delay.
  connect(encoding_, &QComboBox::currentIndexChanged, this, [this] {
    env_.core.config->postEncoding = ToBytes(encoding_->currentData().toString());
    SaveConfiguration(env_);
    Recompute();
  });
  connect(autoConnect_, &QCheckBox::toggled, this, [this](bool on) {
    env_.core.config->autoConnectMultiPost = on ? 1 : 0;
    SaveConfiguration(env_);
  });
  connect(browse_, &QPushButton::clicked, this, [this] { Browse(); });
  connect(setLpp_, &QPushButton::clicked, this, [this] { SetLinesPerPart(); });
  connect(checkAll, &QPushButton::clicked, this, [this] { partModel_->SetAll(1); });
  connect(checkNone, &QPushButton::clicked, this, [this] { partModel_->SetAll(0); });
  connect(invert, &QPushButton::clicked, this, [this] { partModel_->SetAll(-1); });
  // A check change recounts the totals without slicing the file again.
  connect(partModel_, &TPartListModel::ChecksChanged, this, [this] { Recount(); });
  connect(post_, &QPushButton::clicked, this, [this] { Post(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  resize(640, 600);
  // Fills the figures for the empty file field; nothing is sliced yet.
  Recompute();
  file_->setFocus();
}

void TPostFileDialog::FillFrom(const TPostEntry& entry) {
  // editing_ makes Post accept the dialog instead of closing it, which the finished handler set up
  // by Modify depends on.
  editing_ = true;
  post_->setText(QStringLiteral("Ok"));
  // The entry's own lines per part win over the configured default.
  lpp_ = entry.linesPerPart;
  file_->setText(FromBytes(entry.filePath));
  if (entry.group != nullptr) group_->setCurrentText(FromBytes(entry.group->Name()));
  from_->setEditText(FromBytes(entry.from));
  subject_->setEditText(FromBytes(entry.shortDescription));
  // Signals are blocked so restoring the encoding neither writes the configuration nor triggers an
  // early Recompute.
  encoding_->blockSignals(true);
  encoding_->setCurrentIndex(entry.encoding == TPostEncoding::kYenc ? 1 : 0);
  encoding_->blockSignals(false);
  description_->setPlainText(FromBytes(entry.descriptionText));
  // The part flags are copied before the recompute below.
  prepared_.partEnabled = entry.partEnabled;
  // The setText calls above started the delay timer; it is stopped and one recompute runs now
  // instead.
  timer_.stop();
  Recompute();
}

void TPostFileDialog::Browse() {
  TConfiguration& cfg = *env_.core.config;
  QString start = FromBytes(cfg.lastAttachDir);
  // Falls back to the home folder when the stored folder is empty or is no longer a directory.
  if (start.isEmpty() || !QFileInfo(start).isDir()) start = QDir::homePath();
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("Choose the file to post"), start, QStringLiteral("All Files (*)"));
  if (path.isEmpty()) return;
  file_->setText(path);
  // Remembers the chosen file's folder, in encoded file-name bytes, for the next Browse.
  cfg.lastAttachDir = QFile::encodeName(QFileInfo(path).absolutePath()).toStdString();
  SaveConfiguration(env_);
  // setText started the delay timer, so it is stopped and the file is sliced now.
  timer_.stop();
  Recompute();
}

void TPostFileDialog::SetLinesPerPart() {
  auto* dialog = new TLinesPerPartDialog(lpp_, this);
  // The dialog deletes itself on close; the accepted handler reads Value before that happens.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    lpp_ = dialog->Value();
    // The new value also becomes the default for later dialogs.
    env_.core.config->multiLpp = lpp_;
    SaveConfiguration(env_);
    Recompute();
  });
  PlaceOverOwner(this, dialog);
  dialog->open();
}

void TPostFileDialog::DescriptionEdited() {
  const int had = prepared_.hasDescription;
  prepared_.SetDescription(ToBytes(description_->toPlainText()));
  // Gaining or losing a description adds or removes a part row, which needs a full Recompute;
  // otherwise only the totals change.
  if (prepared_.hasDescription != had) {
    Recompute();
  } else {
    Recount();
  }
}

void TPostFileDialog::Recompute() {
  TPostEntry& e = prepared_;
  e.shortDescription = ToBytes(subject_->currentText());
  e.from = ToBytes(from_->currentText());
  TPostEncoding encoding = TPostEncoding::kUu;
  ParsePostEncoding(ToBytes(encoding_->currentData().toString()), encoding);
  e.encoding = encoding;
  const QString path = file_->text().trimmed();
  std::string why;
  // Slicing runs only for a non-empty path; when it fails, why carries the reason.
  const bool sliced = !path.isEmpty() && e.Prepare(QFile::encodeName(path).toStdString(), lpp_, &why);
  // The description is applied again after slicing, from the current text.
  e.SetDescription(ToBytes(description_->toPlainText()));
  lppLabel_->setText(Number(lpp_));
  if (sliced) {
    fileSize_->setText(Number(e.fileSize));
    totalLines_->setText(Number(e.totalLines));
    // The total counts the description part too: 12 parts plus a description show 13.
    totalParts_->setText(Number(e.partCount + e.hasDescription));
    note_->hide();
  } else {
    fileSize_->clear();
    totalLines_->clear();
    totalParts_->clear();
    // A path being typed is no error yet; too many parts is worth saying.
    const bool exists = !path.isEmpty() && QFileInfo(path).isFile();
    note_->setText(exists ? FromBytes(why) : QString());
    note_->setVisible(exists && !why.empty());
  }
  // Reloads the rows before recounting, so the list and the totals reflect the same slicing.
  partModel_->Reload();
  Recount();
}

void TPostFileDialog::Recount() {
  prepared_.Recount();
  // The fields stay blank when nothing is sliced, rather than showing zeros.
  partsToPost_->setText(prepared_.partCount > 0 ? Number(prepared_.partsToPost) : QString());
  linesToPost_->setText(prepared_.partCount > 0 ? Number(prepared_.linesToPost.load()) : QString());
}

TNewsGroup* TPostFileDialog::ChosenGroup() const {
  // The typed name is trimmed and lowercased before lookup. An empty name, an unknown group or one
  // with nonzero notSaved yields null.
  const std::string name = ToBytes(group_->currentText().trimmed().toLower());
  if (name.empty()) return nullptr;
  TNewsGroup* g = env_.core.groups->FindByName(name);
  return g != nullptr && g->notSaved.load() == 0 ? g : nullptr;
}

bool TPostFileDialog::Post() {
  // Stops any pending delayed recompute and recomputes now, so every check below sees the current
  // fields.
  timer_.stop();
  Recompute();
  // fail shows an error box and returns false, so each check can end Post in one line.
  auto fail = [this](const QString& text) {
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s", ToBytes(text).c_str());
    return false;
  };
  const QString path = file_->text().trimmed();
  if (path.isEmpty()) return fail(QStringLiteral("Please choose the file to post"));
  const std::string bytes = QFile::encodeName(path).toStdString();
  // The poster reads the file later, on its own thread: say now when it
  // cannot, rather than queueing a post that can only fail.
  const int fd = ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(QStringLiteral("Cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  ::close(fd);
  // Opening can still succeed on a directory, hence this separate file check.
  if (!QFileInfo(path).isFile()) return fail(QStringLiteral("%1 is not a file").arg(path));
  // With no parts, shows the reason Recompute left in the note when there is one, otherwise a
  // generic message.
  if (prepared_.partCount == 0) return fail(note_->text().isEmpty() ? QStringLiteral("Failed to open %1").arg(path) : note_->text());
  if (prepared_.partsToPost == 0) return fail(QStringLiteral("You have not selected any file parts to post"));
  TNewsGroup* group = ChosenGroup();
  if (group == nullptr) {
    return fail(QStringLiteral("The newsgroup \"%1\" is not one of your subscribed groups: choose one from the list")
                    .arg(group_->currentText().trimmed()));
  }
  if (prepared_.from.empty()) return fail(QStringLiteral("Please enter the author (From:)"));
  prepared_.group = group;
  posting_.Queue(prepared_);
  // The description moved into the queued entry: the dialog's stays as typed.
  prepared_.SetDescription(ToBytes(description_->toPlainText()));
  // When editing, accept makes the finished result Accepted, so the handler set up by Modify
  // removes the old entry; a new post just closes the dialog.
  if (editing_) {
    accept();
  } else {
    close();
  }
  return true;
}

// Every way of ending the dialog passes through here. The entered From and subject are added to
// their combo histories, and each history is stored (up to 10 items) only when cfg.privFrom or
// cfg.privSubject is nonzero.
void TPostFileDialog::done(int result) {
  timer_.stop();
  const TConfiguration& cfg = *env_.core.config;
  const QString from = from_->currentText(), subject = subject_->currentText();
  if (!from.isEmpty()) AddToComboHistory(from_, &from);
  if (!subject.isEmpty()) AddToComboHistory(subject_, &subject);
  if (cfg.privFrom) SaveComboHistory(from_, env_.store, env_.RegKey(), kFromHistory, 10);
  if (cfg.privSubject) SaveComboHistory(subject_, env_.store, env_.RegKey(), kSubjectHistory, 10);
  QDialog::done(result);
}

// ---- Queue list ---------------------------------------------------------------------------

TPostQueueModel::TPostQueueModel(TPostQueue& queue, QObject* parent)
    : TColumnModel({{QStringLiteral("Filename"), kColFile, Qt::AlignLeft | Qt::AlignVCenter, 200},
                    {QStringLiteral("Author"), kColAuthor, Qt::AlignLeft | Qt::AlignVCenter, 150},
                    {QStringLiteral("Size (KB)"), kColSize, Qt::AlignRight | Qt::AlignVCenter, 80},
                    {QStringLiteral("Parts"), kColParts, Qt::AlignRight | Qt::AlignVCenter, 60},
                    {QStringLiteral("Status"), kColStatus, Qt::AlignLeft | Qt::AlignVCenter, 80},
                    {QStringLiteral("Group"), kColGroup, Qt::AlignLeft | Qt::AlignVCenter, 180}},
                   parent),
      queue_(queue) {}

void TPostQueueModel::Reload() {
  // The row count follows the queue's count; cells are read on demand through CellText.
  SetRowCount(queue_.Count());
}

QString TPostQueueModel::CellText(int row, int code) const {
  TPostEntry* e = queue_.GetAt(row);
  // A row that no longer has an entry shows empty text, and there is nothing to release.
  if (e == nullptr) return {};
  QString text;
  switch (code) {
    case kColFile:
      text = FromBytes(e->fileName);
      break;
    case kColAuthor:
      text = FromBytes(e->from);
      break;
    case kColSize:
      // The size is shown in whole KB, truncated: 1500 bytes shows 1.
      text = QString::number(e->fileSize / 1024);
      break;
    case kColParts:
      text = QString::number(e->partsToPost);
      break;
    case kColStatus:
      text = QString::fromLatin1(e->StatusText());
      break;
    case kColGroup:
      text = e->group != nullptr ? FromBytes(e->group->Name()) : QString();
      break;
    default:
      break;
  }
  // The entry is released only after the field has been read from it.
  queue_.Release(e);
  return text;
}

// ---- Status window ------------------------------------------------------------------------

TPostStatusWindow::TPostStatusWindow(const TAppEnv& env, TMultiPartPosting& posting, QWidget* parent)
    : QWidget(parent, Qt::Window), env_(env), posting_(posting) {
  setWindowTitle(QString::fromLatin1(kTitle));
  port_ = new TMessagePort(*env_.core.windows, this);
  // Subscribes to the queue's messages and thread state. MultiPostState arrives without a
  // subscription, because TMultiPartPosting gives the poster this handle via SetNotify.
  port_->Subscribe(*env_.core.reflector, {UM_POSTITEM_FLAGS, UM_POSTQUEUE_ENTRY_CHANGED, UM_POSTQUEUE_LIST_CHANGED,
                                          UM_POSTQUEUE_ACTIVE_CHANGED, UM_THREAD_STATE});
  auto* layout = new QVBoxLayout(this);

  auto* top = new QGridLayout;
  top->addWidget(new QLabel(QStringLiteral("Thread Status:"), this), 0, 0);
  threadStatus_ = new QLabel(this);
  top->addWidget(threadStatus_, 0, 1);
  top->addWidget(new QLabel(QStringLiteral("Last Message:"), this), 1, 0);
  lastMessage_ = new QLabel(this);
  lastMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lastMessage_->setMinimumWidth(200);
  top->addWidget(lastMessage_, 1, 1);
  top->setColumnStretch(1, 1);
  layout->addLayout(top);

  auto* current = new QGroupBox(QStringLiteral("Current Post:"), this);
  auto* currentForm = new QFormLayout(current);
  subject_ = new QLabel(current);
  author_ = new QLabel(current);
  group_ = new QLabel(current);
  currentForm->addRow(QStringLiteral("Subject:"), subject_);
  currentForm->addRow(QStringLiteral("Author:"), author_);
  currentForm->addRow(QStringLiteral("Group:"), group_);
  layout->addWidget(current);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  layout->addWidget(progress_);

  layout->addWidget(new QLabel(QStringLiteral("Post Queue:"), this));
  model_ = new TPostQueueModel(posting_.PostQueue(), this);
  list_ = MakeReportList(this);
  list_->setModel(model_);
  ApplyColumnWidths(list_, *model_);
  layout->addWidget(list_, 1);

  auto* buttons = new QHBoxLayout;
  auto* add = HintedButton(QStringLiteral("New ..."), QStringLiteral("Prepare another file for posting"), this);
  auto* modify = HintedButton(QStringLiteral("Modify"), QStringLiteral("Change the selected post"), this);
  auto* remove = HintedButton(QStringLiteral("Cancel"), QStringLiteral("Remove the selected posts"), this);
  auto* up = HintedButton(QStringLiteral("\u25B2"), QStringLiteral("Move the selected posts up"), this);
  auto* down = HintedButton(QStringLiteral("\u25BC"), QStringLiteral("Move the selected posts down"), this);
  // Object names let Button find the arrow buttons, whose captions are symbols.
  up->setObjectName(QStringLiteral("up"));
  down->setObjectName(QStringLiteral("down"));
  auto* disable = HintedButton(QStringLiteral("Disable"), QStringLiteral("Skip the selected posts"), this);
  auto* enable = HintedButton(QStringLiteral("Enable"), QStringLiteral("Post the selected posts again"), this);
  connect_ = HintedButton(QStringLiteral("Connect"), QStringLiteral("Start the posting thread"), this);
  disconnect_ = HintedButton(QStringLiteral("Disconnect"), QStringLiteral("Stop the posting thread"), this);
  for (QPushButton* b : {add, modify, remove, up, down, disable, enable}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(connect_);
  buttons->addWidget(disconnect_);
  layout->addLayout(buttons);
  auto* closeRow = new QHBoxLayout;
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  closeRow->addWidget(close);
  auto* hint = new QLabel(
      QStringLiteral("<--- You can close this window and parts may continue to be posted in the background...."), this);
  closeRow->addWidget(hint, 1);
  layout->addLayout(closeRow);
  // These buttons are enabled only while the list has a selection.
  EnableWithSelection(list_, {modify, remove, up, down, disable, enable});
  AddCloseShortcuts(this);

  connect(add, &QPushButton::clicked, this, [this] { NewPost(); });
  connect(modify, &QPushButton::clicked, this, [this] { Modify(); });
  connect(remove, &QPushButton::clicked, this, [this] { RemoveSelected(); });
  connect(up, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
  connect(down, &QPushButton::clicked, this, [this] { MoveSelected(1); });
  connect(disable, &QPushButton::clicked, this, [this] { SetSelectedDisabled(true); });
  connect(enable, &QPushButton::clicked, this, [this] { SetSelectedDisabled(false); });
  connect(connect_, &QPushButton::clicked, this, [this] { ConnectThread(); });
  connect(disconnect_, &QPushButton::clicked, this, [this] { DisconnectThread(); });
  connect(close, &QPushButton::clicked, this, &QWidget::close);

  connect(port_, &TMessagePort::PostQueueListChanged, this, [this] { model_->Reload(); });
  connect(port_, &TMessagePort::PostItemFlags, this, [this](int row) { model_->RefreshRow(row); });
  connect(port_, &TMessagePort::PostQueueEntryChanged, this, [this](int row) { model_->RefreshRow(row); });
  connect(port_, &TMessagePort::PostQueueActiveChanged, this, [this] { OnActiveChanged(); });
  // The poster's state notices drive the status line, the current-post fields and the connect
  // buttons.
  connect(port_, &TMessagePort::MultiPostState, this, &TPostStatusWindow::OnThreadState);
  connect(port_, &TMessagePort::ThreadStateChanged, this, [this] { UpdateConnectButtons(); });

  // Shows "stopped" until the first thread-state notice arrives.
  SetStatusText(threadStatus_, QStringLiteral("stopped"), TColour{});
  model_->Reload();
  UpdateConnectButtons();
  resize(760, 460);
}

TPostStatusWindow::~TPostStatusWindow() {
  // Withdraws the subscriptions and the handle while the window is still whole.
  port_->Close();
}

TWnd TPostStatusWindow::Handle() const {
  return port_->Handle();
}

QPushButton* TPostStatusWindow::Button(const QString& caption) const {
  // Returns the first button whose caption or object name matches.
  for (QPushButton* b : findChildren<QPushButton*>())
    if (b->text() == caption || b->objectName() == caption) return b;
  return nullptr;
}

void TPostStatusWindow::OnThreadState(const TThreadStateNotice& notice) {
  TColour colour;
  const QString text = FromBytes(TThreadManager::StateText(notice.idleText, notice.state, &colour));
  SetStatusText(threadStatus_, text, colour);
  // running_ decides whether ShowCurrent asks the poster for its current entry.
  running_ = notice.state == thread_state::running;
  // An empty status text keeps the previous message on screen.
  if (!notice.statusText.empty()) lastMessage_->setText(FromBytes(notice.statusText));
  ShowCurrent();
  UpdateConnectButtons();
}

void TPostStatusWindow::ShowCurrent() {
  // While stopped, the current-post fields are cleared; a fetched entry is released after its
  // fields are copied.
  TPostEntry* e = running_ ? posting_.Poster().CurrentEntry() : nullptr;
  if (e == nullptr) {
    subject_->clear();
    author_->clear();
    group_->clear();
    return;
  }
  subject_->setText(FromBytes(e->shortDescription));
  author_->setText(FromBytes(e->from));
  group_->setText(e->group != nullptr ? FromBytes(e->group->Name()) : QString());
  posting_.PostQueue().Release(e);
}

void TPostStatusWindow::OnActiveChanged() {
  TPostEntry* e = posting_.Poster().CurrentEntry();
  if (e == nullptr) return;
  const int64_t total = e->linesToPost.load();
  const int64_t sent = e->linesSent.load();
  // Shows the percentage of lines sent, capped at 100, in integer arithmetic: 250 of 1000 lines
  // shows 25. A total of zero shows 0.
  progress_->setValue(total > 0 ? static_cast<int>(std::min<int64_t>(100, sent * 100 / total)) : 0);
  // An empty subject means no current post is shown yet, so this progress update fills it in.
  if (subject_->text().isEmpty()) {
    running_ = true;
    ShowCurrent();
  }
  posting_.PostQueue().Release(e);
}

void TPostStatusWindow::UpdateConnectButtons() {
  // The buttons follow whether any multipost thread is active; once none is, the next Disconnect
  // starts again from the first, gentle press.
  const bool active = env_.core.threads->ActiveOfKind(thread_kind::multipost) > 0;
  connect_->setEnabled(!active);
  disconnect_->setEnabled(active);
  if (!active) stopAsked_ = false;
}

TPostFileDialog* TPostStatusWindow::NewPost() {
  return posting_.OpenDialog(nullptr);
}

TPostFileDialog* TPostStatusWindow::Modify() {
  TPostEntry* entry = posting_.PostQueue().GetForEdit(SelectionOf(list_));
  // Null means there is no selected entry to edit, and then no dialog opens.
  if (entry == nullptr) return nullptr;
  auto* dialog = new TPostFileDialog(env_, posting_, entry->group, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->FillFrom(*entry);
  TPostQueue* queue = &posting_.PostQueue();
  // On Accepted, Post has already queued the edited copy, so the old entry is removed; otherwise
  // editing ends and the entry stays. In both cases the GetForEdit reference is released.
  connect(dialog, &QDialog::finished, this, [queue, entry](int result) {
    if (result == QDialog::Accepted) {
      queue->RemoveEntries({entry});
    } else {
      queue->EndEdit(entry);
    }
    queue->Release(entry);
  });
  dialog->setWindowModality(Qt::WindowModal);
  PlaceOverOwner(this, dialog);
  dialog->show();
  return dialog;
}

void TPostStatusWindow::RemoveSelected() {
  TPostQueue& queue = posting_.PostQueue();
  const std::vector<TPostEntry*> selected = queue.GetSelection(SelectionOf(list_));
  if (selected.empty()) return;
  // Each selected entry is released after removal, since GetSelection handed out references.
  queue.RemoveEntries(selected);
  for (TPostEntry* e : selected) queue.Release(e);
  list_->clearSelection();
}

void TPostStatusWindow::MoveSelected(int direction) {
  TPostQueue& queue = posting_.PostQueue();
  const std::vector<TPostEntry*> selected = queue.GetSelection(SelectionOf(list_));
  if (selected.empty()) return;
  if (direction < 0) {
    queue.MoveUp(selected);
  } else {
    queue.MoveDown(selected);
  }
  // The selection follows the entries to their new rows.
  list_->clearSelection();
  for (TPostEntry* e : selected) {
    // After the move, the entry's index is its new row; a negative index means it is no longer
    // listed.
    const int row = e->index.load();
    if (row >= 0)
      list_->selectionModel()->select(model_->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    queue.Release(e);
  }
  // All rows are refreshed because the moved entries changed which text each row shows.
  model_->RefreshAll();
}

void TPostStatusWindow::SetSelectedDisabled(bool on) {
  TPostQueue& queue = posting_.PostQueue();
  const std::vector<TPostEntry*> selected = queue.GetSelection(SelectionOf(list_));
  if (selected.empty()) return;
  queue.SetDisabled(selected, on);
  for (TPostEntry* e : selected) queue.Release(e);
}

void TPostStatusWindow::ConnectThread() {
  // Reset so the next Disconnect is the gentle one again.
  stopAsked_ = false;
  posting_.ConnectPoster();
}

void TPostStatusWindow::DisconnectThread() {
  // The first press lets the post in hand finish; a second one stops it
  // after the parts in flight.
  posting_.DisconnectPoster(stopAsked_);
  stopAsked_ = true;
}

// ---- The whole ----------------------------------------------------------------------------

TMultiPartPosting::TMultiPartPosting(const TAppEnv& env, TUserInterface& ui, QWidget* mainWindow)
    : env_(env), mainWindow_(mainWindow), queue_(env.core.reflector.get(), &ui) {
  // The queue reports its changes with the same four message numbers the status window subscribes
  // to.
  queue_.SetMessages(UM_POSTQUEUE_ENTRY_CHANGED, UM_POSTQUEUE_LIST_CHANGED, UM_POSTQUEUE_ACTIVE_CHANGED,
                     UM_POSTITEM_FLAGS);
  // The status window is created before the poster, because the poster is given its handle to
  // notify.
  status_ = new TPostStatusWindow(env_, *this, mainWindow);
  TCoreContext& core = env_.core;
  const TControllerEnv controllerEnv{&core.config->Published(), core.tasks.get(), core.threads.get(),
                                     core.logs.get(), &core.mainThread};
  poster_ = std::make_unique<TMultiPost>(controllerEnv, queue_);
  poster_->SetNotify(status_->Handle(), UM_MULTIPOST_STATE);
  poster_->Start();
  // Registered (stopped) before anyone may connect it.
  while (poster_->ThreadRec() == nullptr) YieldThread();
}

TMultiPartPosting::~TMultiPartPosting() {
  // The thread first (it holds an entry of the queue), then the window that
  // draws the queue, then the queue.
  poster_.reset();
  delete status_.data();
}

TPostFileDialog* TMultiPartPosting::OpenDialog(TNewsGroup* group) {
  // Each call creates a new dialog that deletes itself on close; raise and activate bring it to
  // the front.
  auto* dialog = new TPostFileDialog(env_, *this, group, mainWindow_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  PlaceOverOwner(mainWindow_, dialog);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return dialog;
}

TPostStatusWindow* TMultiPartPosting::ShowStatus() {
  // Returns null once the status window is gone.
  if (!status_) return nullptr;
  // Placed over the main window only when it is about to appear, so an open status window keeps
  // its position.
  if (!status_->isVisible()) PlaceOverOwner(mainWindow_, status_);
  status_->show();
  status_->raise();
  return status_;
}

TPostEntry* TMultiPartPosting::Queue(TPostEntry& prepared) {
  ShowStatus();
  // When auto-connect is set, wakes the poster before adding the entry.
  if (env_.core.config->autoConnectMultiPost) ConnectPoster();
  return queue_.AddEntry(prepared);
}

void TMultiPartPosting::ConnectPoster() {
  // Connecting means waking the multi_post thread.
  env_.core.threads->Wake(thread_number::multi_post);
}

void TMultiPartPosting::DisconnectPoster(bool forced) {
  env_.core.threads->RequestStop(thread_number::multi_post, !forced);
}

}  // namespace quillet::app
