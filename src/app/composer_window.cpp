/*
 * Runs the Post Message window: newsgroup, author and subject boxes, the message body, an
 * attachment list with its encoding, and a status log with progress for a running post. Post
 * gathers the fields into a TComposition, lets BuildPost make the article and submits it to the
 * task master addressed to the TMessagePort's handle, whose PostResult and WorkerStatus signals
 * drive OnPostResult and OnWorkerStatus. task_ is the shared state: set from submission until
 * OnPostResult or the destructor frees it, and while set a second Post is refused and closing only
 * hides the window until the result arrives. Setting changes go through SaveSettings.
 */
#include "app/composer_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/chooser_page.h"
#include "app/composer_dialogs.h"
#include "app/groups_page.h"
#include "app/header_models.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/message_port.h"
#include "app/qt_user_interface.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "controllers/settings_saver.h"
#include "engine/log_router.h"
#include "engine/task_master.h"
#include "engine/worker.h"
#include "post/post_encoding.h"
#include "post/reader.h"
#include "store/news_group.h"

namespace quillet::app {

namespace {

// Prefers the named font when it is installed and otherwise the platform's fixed-pitch font; the
// ruler takes the same font so its marks line up with the body's columns.
QFont FixedPitchFont() {
  if (FontExists(QStringLiteral("Courier New"))) return QFont(QStringLiteral("Courier New"));
  return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

// Cuts a setting's text to what the configuration keeps, on a character
// boundary of its UTF-8.
std::string SettingText(const QString& text) {
  std::string s = ToBytes(text);
  if (s.size() <= TConfiguration::kMaxText) return s;
  // When the text is too long, n starts at the limit and steps back over UTF-8 continuation bytes
  // (10xxxxxx) until s[n] begins a character, and substr ends just before it. If the limit falls
  // inside a three-byte character whose lead byte is at limit-1, n stops at limit-1 and the whole
  // character is dropped.
  size_t n = TConfiguration::kMaxText;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

QComboBox* HistoryBox(QWidget* parent) {
  auto* box = new QComboBox(parent);
  // NoInsert keeps Enter from adding typed text to the list; entries come only from
  // LoadComboHistory and are written back by StoreHistories.
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return box;
}

}  // namespace

// The status log is a shared list because SubmitPost receives it as well, while statusView_
// displays it.
TComposerWindow::TComposerWindow(const TAppEnv& env, QWidget* parent)
    : QMainWindow(parent, Qt::Window),
      env_(env),
      ui_(std::make_unique<TQtUserInterface>(this)),
      statusLog_(std::make_shared<TLogList>()) {
  setAttribute(Qt::WA_DeleteOnClose, false);  // closing may have to wait for the post
  setWindowTitle(QString::fromLatin1(kTitle));
  resize(760, 640);
  // The port exists and its signals are connected before anything can be posted, since post
  // results are addressed to its handle.
  port_ = new TMessagePort(*env_.core.windows, this);
  connect(port_, &TMessagePort::PostResult, this, &TComposerWindow::OnPostResult);
  connect(port_, &TMessagePort::WorkerStatus, this, &TComposerWindow::OnWorkerStatus);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);

  auto* form = new QFormLayout;
  groups_ = HistoryBox(central);
  for (TNewsGroup* g : env_.core.groups->Groups()) groups_->addItem(FromBytes(g->Name()));
  // The first group of the core's list is preselected; with no groups the box has no current item.
  groups_->setCurrentIndex(groups_->count() > 0 ? 0 : -1);
  form->addRow(QStringLiteral("Newsgroup:"), groups_);
  from_ = HistoryBox(central);
  LoadComboHistory(from_, env_.store, env_.RegKey(), kFromHistory, true);
  form->addRow(QStringLiteral("Author (From:)"), from_);
  subject_ = HistoryBox(central);
  LoadComboHistory(subject_, env_.store, env_.RegKey(), kSubjectHistory, false);
  // The subject starts empty even after its history is loaded into the list.
  subject_->setEditText(QString());
  form->addRow(QStringLiteral("Subject:"), subject_);
  layout->addLayout(form);

  auto* split = new QSplitter(Qt::Vertical, central);
  body_ = new QPlainTextEdit(split);
  body_->setLineWrapMode(QPlainTextEdit::NoWrap);
  body_->setAccessibleName(QStringLiteral("Message text"));
  body_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The body's own context menu is replaced by one with only Copy, Cut and Paste, the same actions
  // as the Edit menu.
  connect(body_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Copy")), &QAction::triggered, body_, &QPlainTextEdit::copy);
    connect(menu.addAction(QStringLiteral("Cut")), &QAction::triggered, body_, &QPlainTextEdit::cut);
    connect(menu.addAction(QStringLiteral("Paste")), &QAction::triggered, body_, &QPlainTextEdit::paste);
    menu.exec(body_->viewport()->mapToGlobal(pos));
  });
  split->addWidget(body_);

  auto* lower = new QWidget(split);
  auto* lowerLayout = new QVBoxLayout(lower);
  lowerLayout->setContentsMargins(0, 0, 0, 0);
  ruler_ = new QLabel(QString::fromLatin1(kRuler), lower);
  ruler_->setTextFormat(Qt::PlainText);
  lowerLayout->addWidget(ruler_);
  auto* attachBox = new QGroupBox(QStringLiteral("Attachments"), lower);
  auto* attachLayout = new QHBoxLayout(attachBox);
  attachments_ = new QTableWidget(0, 2, attachBox);
  attachments_->setHorizontalHeaderLabels({QStringLiteral("File Name"), QStringLiteral("Size")});
  attachments_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  attachments_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  attachments_->verticalHeader()->hide();
  attachments_->setSelectionBehavior(QAbstractItemView::SelectRows);
  attachments_->setSelectionMode(QAbstractItemView::SingleSelection);
  attachments_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  attachments_->setMinimumHeight(70);
  attachLayout->addWidget(attachments_, 1);
  auto* attachButtons = new QVBoxLayout;
  add_ = new QPushButton(QStringLiteral("Add"), attachBox);
  remove_ = new QPushButton(QStringLiteral("Remove"), attachBox);
  attachButtons->addWidget(add_);
  attachButtons->addWidget(remove_);
  attachButtons->addWidget(new QLabel(QStringLiteral("Encoding:"), attachBox));
  encoding_ = new QComboBox(attachBox);
  // Each item carries the encoding's name as data; Encoding() parses it back, and the same name is
  // what the configuration stores.
  encoding_->addItem(QStringLiteral("UUencode"), QString::fromLatin1(PostEncodingName(TPostEncoding::kUu)));
  encoding_->addItem(QStringLiteral("yEnc"), QString::fromLatin1(PostEncodingName(TPostEncoding::kYenc)));
  encoding_->setToolTip(QStringLiteral("How the attachments are encoded (remembered for the next post)"));
  TPostEncoding stored = TPostEncoding::kUu;
  ParsePostEncoding(env_.core.config->postEncoding, stored);  // anything else stays UU
  // The index is set before the currentIndexChanged connection below, so restoring the stored
  // choice is not written back as a change.
  encoding_->setCurrentIndex(stored == TPostEncoding::kYenc ? 1 : 0);
  attachButtons->addWidget(encoding_);
  attachButtons->addStretch();
  attachLayout->addLayout(attachButtons);
  lowerLayout->addWidget(attachBox);

  auto* statusBox = new QGroupBox(QStringLiteral("Connection Status"), lower);
  auto* statusLayout = new QVBoxLayout(statusBox);
  statusView_ = new TLogListView(statusBox);
  statusView_->SetList(statusLog_);
  statusView_->setMinimumHeight(60);
  statusLayout->addWidget(statusView_);
  progress_ = new QProgressBar(statusBox);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  statusLayout->addWidget(progress_);
  lowerLayout->addWidget(statusBox);
  split->addWidget(lower);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  layout->addWidget(split, 1);

  auto* buttons = new QHBoxLayout;
  post_ = new QPushButton(QStringLiteral("Post"), central);
  sign_ = new QPushButton(QStringLiteral("Sign"), central);
  request_ = new QPushButton(QStringLiteral("REQ Wizard"), central);
  abort_ = new QPushButton(QStringLiteral("Abort"), central);
  abort_->setToolTip(
      QStringLiteral("Stop the post; the server keeps nothing of an article it has not had whole"));
  cancel_ = new QPushButton(QStringLiteral("Cancel"), central);
  for (QPushButton* b : {post_, sign_, request_}) buttons->addWidget(b);
  buttons->addStretch();
  for (QPushButton* b : {abort_, cancel_}) buttons->addWidget(b);
  layout->addLayout(buttons);
  setCentralWidget(central);

  connect(post_, &QPushButton::clicked, this, [this] { Post(); });
  connect(abort_, &QPushButton::clicked, this, [this] { AbortPost(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { close(); });
  connect(sign_, &QPushButton::clicked, this, [this] { InsertSignature(false); });
  connect(request_, &QPushButton::clicked, this, [this] { RunRequestWizard(); });
  connect(add_, &QPushButton::clicked, this, [this] { ChooseAttachments(); });
  connect(remove_, &QPushButton::clicked, this, [this] { RemoveAttachment(); });
  // A new choice goes to the configuration and is saved at once, so it holds for the next post
  // even if this one is never sent.
  connect(encoding_, &QComboBox::currentIndexChanged, this, [this] {
    env_.core.config->postEncoding = PostEncodingName(Encoding());
    SaveSettings();
  });

  // BuildMenus must run before SetFixedPitch, which checks the font actions it creates;
  // ShowPosting(false) then leaves Abort disabled.
  BuildMenus();
  SetFixedPitch(true);
  ShowPosting(false);
  subject_->setFocus();
}

TComposerWindow::~TComposerWindow() {
  // Only reached with a post still running when the window's owner goes
  // (the program ends, or the reader it replies to is deleted): the task
  // master frees the task once its worker is done with it.
  if (task_ != nullptr) env_.core.tasks->FreeTask(task_);
  port_->Close();
}

void TComposerWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  connect(file->addAction(QStringLiteral("Import Text")), &QAction::triggered, this,
          [this] { ImportText(); });
  connect(file->addAction(QStringLiteral("Save Text As")), &QAction::triggered, this,
          [this] { SaveTextAs(); });
  file->addSeparator();
  connect(file->addAction(QStringLiteral("Close")), &QAction::triggered, this, [this] { close(); });
  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  // The Edit menu acts on the body only, not on the subject or author boxes.
  connect(edit->addAction(QStringLiteral("Copy")), &QAction::triggered, body_, &QPlainTextEdit::copy);
  connect(edit->addAction(QStringLiteral("Cut")), &QAction::triggered, body_, &QPlainTextEdit::cut);
  connect(edit->addAction(QStringLiteral("Paste")), &QAction::triggered, body_, &QPlainTextEdit::paste);
  QMenu* signature = menuBar()->addMenu(QStringLiteral("&Signature"));
  connect(signature->addAction(QStringLiteral("Insert Signature at Bottom")), &QAction::triggered, this,
          [this] { InsertSignature(false); });
  connect(signature->addAction(QStringLiteral("Insert Signature at Cursor")), &QAction::triggered, this,
          [this] { InsertSignature(true); });
  signature->addSeparator();
  connect(signature->addAction(QStringLiteral("Create / Edit Signature")), &QAction::triggered, this,
          [this] { EditSignature(); });
  QMenu* font = menuBar()->addMenu(QStringLiteral("F&ont"));
  fixedFont_ = font->addAction(QStringLiteral("Courier New (Fixed Pitch)"));
  variableFont_ = font->addAction(QStringLiteral("MS Sans Serif (Variable Pitch)"));
  for (QAction* a : {fixedFont_, variableFont_}) a->setCheckable(true);
  connect(fixedFont_, &QAction::triggered, this, [this] { SetFixedPitch(true); });
  connect(variableFont_, &QAction::triggered, this, [this] { SetFixedPitch(false); });
}

void TComposerWindow::SetFixedPitch(bool fixed) {
  // The two font actions act as a pair, exactly one checked; the ruler shows only with fixed
  // pitch, where its marks match the body's columns.
  fixedFont_->setChecked(fixed);
  variableFont_->setChecked(!fixed);
  const QFont f = fixed ? FixedPitchFont() : QApplication::font();
  body_->setFont(f);
  ruler_->setFont(f);
  ruler_->setVisible(fixed);
}

TPostEncoding TComposerWindow::Encoding() const {
  // Starts from UU, so item data that does not parse yields UU.
  TPostEncoding e = TPostEncoding::kUu;
  ParsePostEncoding(ToBytes(encoding_->currentData().toString()), e);
  return e;
}

void TComposerWindow::SaveSettings() {
  // With a settings saver the change is only reported to it; without one the configuration is
  // written at once.
  if (env_.saver != nullptr) {
    env_.saver->Changed();
  } else {
    env_.core.config->Save();
  }
}

void TComposerWindow::SetNewsgroupText(const QString& text) {
  // The match ignores case, as Qt::MatchFixedString does without Qt::MatchCaseSensitive; text not
  // in the list clears the current item and stays in the edit field as given, so a name missing
  // from the list can still be posted to.
  const int at = groups_->findText(text, Qt::MatchFixedString);
  if (at >= 0) {
    groups_->setCurrentIndex(at);
  } else {
    groups_->setCurrentIndex(-1);
    groups_->setEditText(text);
  }
}

void TComposerWindow::FillFrom(const TComposition& c) {
  subject_->setEditText(FromBytes(c.subject));
  // An empty newsgroups field keeps the group already shown; references_ is kept for Post, the
  // body's stored CR LF lines become LF, and the caret goes to the start.
  if (!c.newsgroups.empty()) SetNewsgroupText(FromBytes(c.newsgroups));
  references_ = c.references;
  body_->setPlainText(FromStoredLines(FromBytes(c.body)));
  QTextCursor at = body_->textCursor();
  at.movePosition(QTextCursor::Start);
  body_->setTextCursor(at);
}

// ---- Posting -----------------------------------------------------------------------------

bool TComposerWindow::Post() {
  // Refused while a post runs; false also comes when BuildPost yields no article, and then nothing
  // in the window changes.
  if (task_ != nullptr) return false;
  TComposition c;
  // Only the newsgroups text is trimmed; author, subject and body go as typed, and attachments
  // only by path in list order.
  c.newsgroups = ToBytes(groups_->currentText().trimmed());
  c.from = ToBytes(from_->currentText());
  c.subject = ToBytes(subject_->currentText());
  c.references = references_;
  c.body = ToBytes(body_->toPlainText());
  for (const TAttachmentList::TItem& item : attachmentList_.Items()) c.attachments.push_back(item.path);
  c.encoding = Encoding();
  const TBuiltPost built = BuildPost(c, *env_.core.groups, *ui_);
  if (!built.article) return false;
  // Log, progress and aborted_ are reset before submission so the new post's notices start from a
  // clean state; results are addressed to the port's handle with UM_POST_RESULT.
  statusLog_->Clear();
  progress_->setValue(0);
  aborted_ = false;
  task_ = SubmitPost(*env_.core.tasks, built, port_->Handle(), UM_POST_RESULT, statusLog_, port_->Handle());
  ShowPosting(true);
  return true;
}

void TComposerWindow::AbortPost() {
  // Acts once per post: aborted_ stays set until OnPostResult, so repeated clicks do nothing, and
  // it lets OnPostResult count a post ended by error_terminated as cancelled.
  if (task_ == nullptr || aborted_) return;
  aborted_ = true;
  abort_->setEnabled(false);
  statusLog_->AppendLimited("Cancelling the post...");
  env_.core.tasks->AbortTask(task_);  // a waiting task reports its cancel at once
}

void TComposerWindow::ShowPosting(bool posting) {
  // While posting, Post, Cancel and REQ Wizard are off and only Abort is on; Sign and the
  // attachment buttons stay usable.
  post_->setEnabled(!posting);
  cancel_->setEnabled(!posting);
  request_->setEnabled(!posting);
  abort_->setEnabled(posting);
}

void TComposerWindow::OnWorkerStatus(const TWorkerStatusNotice& notice) {
  // Status notices arriving with no post running are ignored.
  if (task_ != nullptr) progress_->setValue(notice.status.percent);
}

void TComposerWindow::OnPostResult(const TTaskNotice& notice) {
  // Notices for other tasks, and list states other than done or cancelled, are ignored.
  if (task_ == nullptr || notice.id != task_->id) return;
  if (notice.listState != task_list::done && notice.listState != task_list::cancelled) return;
  const bool cancelled = notice.listState == task_list::cancelled ||
                         (aborted_ && notice.status == task_status::error_terminated);
  const bool ok = notice.listState == task_list::done && notice.status == task_status::success;
  // The response and failure text are read before FreeTask, after which task_ must not be used;
  // the window's state is reset before any dialog runs.
  const std::string response = task_->text.Get();
  const std::string failure = ok ? std::string() : PostFailureText(*task_);
  env_.core.tasks->FreeTask(task_);
  task_ = nullptr;
  aborted_ = false;
  ShowPosting(false);
  // A window closed during the post was only hidden; it is deleted now and no dialog is shown.
  if (closing_) {
    deleteLater();
    return;
  }
  if (ok) {
    progress_->setValue(100);
    statusLog_->AppendLimited("Post successful: " + response);
    TPostSuccessDialog box(FromBytes(response), this);
    PlaceOverOwner(this, &box);
    // close() now passes through closeEvent with no task running, so the window is deleted.
    if (box.exec() == QDialog::Accepted) close();
  } else if (cancelled) {
    progress_->setValue(0);
    statusLog_->AppendLimited("Post cancelled: nothing was posted");
  } else {
    // A failure that is neither a cancel nor an abort is shown in an error box with
    // PostFailureText's text.
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s", failure.c_str());
  }
}

// ---- Attachments -------------------------------------------------------------------------

void TComposerWindow::AddAttachmentRow(const std::string& path, int64_t size) {
  // Rows are appended in the same order as attachmentList_, which RemoveAttachment relies on.
  const int row = attachments_->rowCount();
  attachments_->insertRow(row);
  auto* name = new QTableWidgetItem(FromBytes(path));
  name->setToolTip(FromBytes(path));
  attachments_->setItem(row, 0, name);
  auto* bytes = new QTableWidgetItem(QString::number(size));
  bytes->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  attachments_->setItem(row, 1, bytes);
}

int TComposerWindow::AddAttachments(const QStringList& paths) {
  int added = 0;
  for (const QString& p : paths) {
    const std::string path = ToBytes(p);
    const size_t before = attachmentList_.Items().size();
    // AddAsking may decline a file, so a row is added only when the list actually grew; its return
    // value tells whether to go on with the remaining paths.
    const bool goOn = attachmentList_.AddAsking(path, *ui_);
    if (attachmentList_.Items().size() > before) {
      const TAttachmentList::TItem& item = attachmentList_.Items().back();
      AddAttachmentRow(item.path, item.size);
      ++added;
      // The folder of the latest added file is kept for the next Add dialog; the settings are
      // saved once after the loop, and only when something was added.
      env_.core.config->lastAttachDir = SettingText(QFileInfo(p).absolutePath());
    }
    if (!goOn) break;
  }
  if (added > 0) SaveSettings();
  return added;
}

void TComposerWindow::ChooseAttachments() {
  QFileDialog dialog(this, QStringLiteral("Add Attachments"));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilter(QStringLiteral("All Files (*)"));
  const QString start = FromBytes(env_.core.config->lastAttachDir);
  // The stored folder is used only while it still exists as a directory.
  if (!start.isEmpty() && QFileInfo(start).isDir()) dialog.setDirectory(start);
  if (dialog.exec() != QDialog::Accepted) return;
  AddAttachments(dialog.selectedFiles());
}

void TComposerWindow::RemoveAttachment() {
  const QModelIndexList rows = attachments_->selectionModel()->selectedRows();
  // An empty selection shows an error and removes nothing.
  if (rows.isEmpty()) {
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s",
                         "Please select an attachment first.");
    return;
  }
  const int row = rows.first().row();
  // The table row number is used as the list index, since rows are added in list order; single
  // selection means one row at most.
  attachmentList_.Remove(static_cast<size_t>(row));
  attachments_->removeRow(row);
}

// ---- Text ----------------------------------------------------------------------------------

bool TComposerWindow::SaveTextTo(const QString& path) {
  // Every body line followed by a line end (a text ending in a line break
  // has no empty line after it), written whole or not at all.
  QStringList lines = body_->toPlainText().split(QLatin1Char('\n'));
  // Example: "a\nb\n" splits into a, b and an empty string, which is dropped, so "a\nb\n" is
  // written back, and "a\nb" also gives "a\nb\n". An empty body gives one empty string and so an
  // empty file.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  std::string text;
  for (const QString& l : lines) text += ToBytes(l) + "\n";
  QSaveFile f(path);
  bool ok = f.open(QIODevice::WriteOnly);
  if (ok) {
    // A short write counts as failure, and the target file is replaced only on commit; every
    // failure shows the same error message.
    ok = f.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
    ok = ok && f.commit();
  }
  if (!ok)
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s", "Failed to open file");
  return ok;
}

void TComposerWindow::SaveTextAs() {
  QFileDialog dialog(this, QStringLiteral("Save Text As"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The dialog adds .txt when the chosen name has no suffix.
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.setNameFilter(QStringLiteral("Text Files (*.txt)"));
  dialog.selectFile(QStringLiteral("message.txt"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SaveTextTo(dialog.selectedFiles().first());
}

bool TComposerWindow::ImportTextFrom(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s", "Failed to open file");
    return false;
  }
  // Each line of the file goes to the end of the text, its line end removed.
  QStringList lines;
  while (!f.atEnd()) {
    // CR and LF are both stripped from the end, so files with CR LF, LF or lone CR line ends give
    // the same lines.
    QByteArray line = f.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    lines << FromBytes(std::string_view(line.constData(), static_cast<size_t>(line.size())));
  }
  QTextCursor at = body_->textCursor();
  at.movePosition(QTextCursor::End);
  // A body not ending in a line break first gets one, so the file starts on a line of its own;
  // each imported line then ends with LF. Example: body "hi" and a file "a\r\nb" give
  // "hi\na\nb\n".
  if (!body_->document()->isEmpty() && !body_->toPlainText().endsWith(QLatin1Char('\n')))
    at.insertText(QStringLiteral("\n"));
  for (const QString& l : lines) at.insertText(l + QLatin1Char('\n'));
  body_->setTextCursor(at);
  return true;
}

void TComposerWindow::ImportText() {
  QFileDialog dialog(this, QStringLiteral("Import Text"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(QStringLiteral("Text Files (*.txt)"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  ImportTextFrom(dialog.selectedFiles().first());
}

// ---- Signature and requests ----------------------------------------------------------------

void TComposerWindow::InsertSignature(bool atCursor) {
  // The signature comes from the stored template with the current subject and author filled in,
  // then converted from CR LF to the editor's LF lines.
  const std::string sig = MakeSignature(env_.core.config->sigTemplate, ToBytes(subject_->currentText()),
                                        ToBytes(from_->currentText()));
  const QString text = FromStoredLines(FromBytes(sig));
  const QTextCursor kept = body_->textCursor();
  if (!atCursor) {
    QTextCursor end = body_->textCursor();
    end.movePosition(QTextCursor::End);
    body_->setTextCursor(end);
  }
  EnsureNewLine(body_);
  body_->insertPlainText(text);
  if (!atCursor) {
    // The caret goes back to where it was (text added after it leaves it
    // in place).
    QTextCursor back = body_->textCursor();
    // characterCount includes the final paragraph separator, so one less is the last caret
    // position; the min keeps a position taken before the insert inside the text.
    back.setPosition(std::min(kept.position(), static_cast<int>(body_->document()->characterCount() - 1)));
    body_->setTextCursor(back);
  }
  body_->setFocus();
}

void TComposerWindow::EditSignature() {
  // The stored template is passed as is; the dialog converts its CR LF lines itself.
  TSignatureDialog dialog(FromBytes(env_.core.config->sigTemplate), this);
  PlaceOverOwner(this, &dialog);
  if (dialog.exec() != QDialog::Accepted) return;
  // The dialog's result is cut again by SettingText to what the configuration keeps, counted in
  // UTF-8 bytes.
  env_.core.config->sigTemplate = SettingText(dialog.Template());
  SaveSettings();
}

void TComposerWindow::EditRequestTemplates(QWidget* over) {
  TConfiguration& cfg = *env_.core.config;
  // over is the dialog's parent and the widget it is placed over, so when opened from the wizard
  // it stacks above the still-open wizard.
  TRequestTemplateDialog dialog(FromBytes(cfg.reqSubjTemplate), FromBytes(cfg.reqBodyTemplate), over);
  PlaceOverOwner(over, &dialog);
  if (dialog.exec() != QDialog::Accepted) return;
  cfg.reqSubjTemplate = SettingText(dialog.SubjectTemplate());
  cfg.reqBodyTemplate = SettingText(dialog.BodyTemplate());
  SaveSettings();
}

void TComposerWindow::RunRequestWizard() {
  TRequestWizard wizard(this);
  connect(&wizard, &TRequestWizard::TemplateRequested, this,
          [this, &wizard] { EditRequestTemplates(&wizard); });
  PlaceOverOwner(this, &wizard);
  if (wizard.exec() != QDialog::Accepted) return;
  const TConfiguration& cfg = *env_.core.config;
  // Accepting replaces the subject and the whole body with the filled templates, as the wizard's
  // text warns.
  const TRequest r = MakeRequest(cfg.reqSubjTemplate, cfg.reqBodyTemplate, ToBytes(wizard.Request()));
  subject_->setEditText(FromBytes(r.subject));
  body_->setPlainText(FromStoredLines(FromBytes(r.body)));
}

// ---- Closing -------------------------------------------------------------------------------

void TComposerWindow::StoreHistories() {
  const TConfiguration& cfg = *env_.core.config;
  // Each history is saved only when its configuration flag is set; otherwise its entries are not
  // written back.
  if (cfg.privFrom) SaveComboHistory(from_, env_.store, env_.RegKey(), kFromHistory, kHistoryMax);
  if (cfg.privSubject) SaveComboHistory(subject_, env_.store, env_.RegKey(), kSubjectHistory, kHistoryMax);
}

void TComposerWindow::closeEvent(QCloseEvent* event) {
  // The event is always accepted; closing_ makes any repeated close do nothing, and histories are
  // stored once.
  event->accept();
  if (closing_) return;
  StoreHistories();
  if (task_ != nullptr) {
    // The post goes on; the window goes when its outcome comes (a failure
    // is listed in the error window).
    closing_ = true;
    hide();
    return;
  }
  closing_ = true;
  // deleteLater rather than delete, since the window is still inside its own event handler.
  deleteLater();
}

// ---- Opening -------------------------------------------------------------------------------

TComposerWindow* OpenComposer(const TAppEnv& env, TMainWindow* owner) {
  auto* composer = new TComposerWindow(env, owner);
  // The group of the owner's chooser list is preferred; without one the first selected group of
  // the groups page is used, and with neither the composer keeps its first group.
  const TNewsGroup* group = owner != nullptr ? owner->Chooser().Model()->List().group : nullptr;
  if (group == nullptr && owner != nullptr) {
    const std::vector<TNewsGroup*> selected = owner->Groups().SelectedGroups(true);
    if (!selected.empty()) group = selected.front();
  }
  if (group != nullptr) composer->SetNewsgroupText(FromBytes(group->Name()));
  if (owner != nullptr) PlaceOverOwner(owner, composer);
  composer->show();
  composer->raise();
  return composer;
}

TComposerWindow* OpenReply(const TAppEnv& env, const TReaderText& text, QWidget* reader) {
  auto* composer = new TComposerWindow(env, reader);
  composer->FillFrom(BuildReply(text));
  // Window-modal to the reader, so the reader cannot be used until the reply window closes.
  composer->setWindowModality(Qt::WindowModal);
  if (reader != nullptr) PlaceOverOwner(reader, composer);
  composer->show();
  composer->raise();
  return composer;
}

}  // namespace quillet::app
