/*
 * Implements the message reader window and a plain viewer for local text files. The reader starts
 * a worker task that fetches one article into a file, follows its progress through message-port
 * notices and then shows the file as a header pane and a body pane. task_ is non-null from a
 * successful start until a cancelled or done notice frees it, and ShowFetching and OnResult decide
 * which buttons are usable. Closing while a task is pending only hides the window and sets
 * closing_; OnResult deletes the window once the task is freed. The text viewer reads a file line
 * by line, splitting long lines into pieces of at most kMaxLine bytes, and ShowTextFile creates,
 * fills and shows a viewer or reports the failure.
 */
#include "app/reader_windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextStream>
#include <QVBoxLayout>

#include "app/composer_window.h"
#include "app/log_view.h"
#include "app/message_port.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "engine/log_router.h"
#include "engine/task_master.h"
#include "engine/worker.h"
#include "store/news_group.h"

namespace quillet::app {

namespace {

QFont FixedPitchFont() {
  // Prefers Courier New when it is installed, and falls back to the system's fixed-pitch font
  // otherwise.
  if (FontExists(QStringLiteral("Courier New"))) return QFont(QStringLiteral("Courier New"));
  return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

}  // namespace

TReaderWindow::TReaderWindow(const TAppEnv& env, QWidget* parent)
    : QMainWindow(parent, Qt::Window), env_(env), statusLog_(std::make_shared<TLogList>()) {
  setAttribute(Qt::WA_DeleteOnClose, false);  // closing may have to wait for the fetch
  setWindowTitle(QString::fromLatin1(kTitle));
  resize(720, 560);
  port_ = new TMessagePort(*env_.core.windows, this);
  // Result and progress notices from the workers reach the window only through this port.
  connect(port_, &TMessagePort::ReaderResult, this, &TReaderWindow::OnResult);
  connect(port_, &TMessagePort::WorkerStatus, this, &TReaderWindow::OnWorkerStatus);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  saveAction_ = file->addAction(QStringLiteral("Save Message Text As"));
  connect(saveAction_, &QAction::triggered, this, [this] { SaveAs(); });
  file->addSeparator();
  connect(file->addAction(QStringLiteral("Close")), &QAction::triggered, this, [this] { close(); });
  QMenu* font = menuBar()->addMenu(QStringLiteral("F&ont"));
  fixedFont_ = font->addAction(QStringLiteral("Courrier New (Fixed Pitch)"));
  variableFont_ = font->addAction(QStringLiteral("Times New Roman (Variable Pitch)"));
  for (QAction* a : {fixedFont_, variableFont_}) a->setCheckable(true);
  connect(fixedFont_, &QAction::triggered, this, [this] { SetFixedPitch(true); });
  connect(variableFont_, &QAction::triggered, this, [this] { SetFixedPitch(false); });

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* split = new QSplitter(Qt::Vertical, central);
  headers_ = new QPlainTextEdit(split);
  headers_->setReadOnly(true);
  headers_->setLineWrapMode(QPlainTextEdit::NoWrap);
  headers_->setAccessibleName(QStringLiteral("Headers"));
  body_ = new QPlainTextEdit(split);
  body_->setReadOnly(true);
  body_->setLineWrapMode(QPlainTextEdit::NoWrap);
  body_->setAccessibleName(QStringLiteral("Body"));
  split->addWidget(headers_);
  split->addWidget(body_);
  // The body pane gets three times the extra height the header pane gets.
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 3);
  layout->addWidget(split, 1);

  panel_ = new QGroupBox(QStringLiteral("Downloading Message"), central);
  auto* panelLayout = new QVBoxLayout(panel_);
  progress_ = new QProgressBar(panel_);
  progress_->setRange(0, 100);
  panelLayout->addWidget(progress_);
  panelLayout->addWidget(new QLabel(QStringLiteral("Read Status Messages::"), panel_));
  statusView_ = new TLogListView(panel_);
  statusView_->SetList(statusLog_);
  statusView_->setMinimumHeight(80);
  panelLayout->addWidget(statusView_);
  auto* resultRow = new QHBoxLayout;
  resultRow->addWidget(new QLabel(QStringLiteral("Result:"), panel_));
  result_ = new QLineEdit(panel_);
  result_->setReadOnly(true);
  resultRow->addWidget(result_, 1);
  panelLayout->addLayout(resultRow);
  // The download panel stays hidden until Submit shows it.
  panel_->hide();
  layout->addWidget(panel_);

  auto* buttons = new QHBoxLayout;
  close_ = new QPushButton(QStringLiteral("Close"), central);
  save_ = new QPushButton(QStringLiteral("Save As..."), central);
  reply_ = new QPushButton(QStringLiteral("Reply"), central);
  abort_ = new QPushButton(QStringLiteral("Abort"), central);
  retry_ = new QPushButton(QStringLiteral("Retry"), central);
  reply_->setToolTip(QStringLiteral("Write a reply to this message in a \"Post Message\" window"));
  for (QPushButton* b : {close_, save_, reply_}) buttons->addWidget(b);
  buttons->addStretch();
  for (QPushButton* b : {abort_, retry_}) buttons->addWidget(b);
  layout->addLayout(buttons);
  setCentralWidget(central);

  connect(close_, &QPushButton::clicked, this, [this] { close(); });
  connect(save_, &QPushButton::clicked, this, [this] { SaveAs(); });
  connect(abort_, &QPushButton::clicked, this, [this] { Abort(); });
  connect(retry_, &QPushButton::clicked, this, [this] { Retry(); });
  connect(reply_, &QPushButton::clicked, this, [this] { Reply(); });

  // Starts in fixed pitch, with every action button off until a fetch starts or an article has
  // loaded.
  SetFixedPitch(true);
  reply_->setEnabled(false);
  save_->setEnabled(false);
  saveAction_->setEnabled(false);
  abort_->setEnabled(false);
  retry_->setEnabled(false);
}

TReaderWindow::~TReaderWindow() {
  // Only reached with a fetch still running when the program itself ends:
  // its threads are joined by then, so nothing writes into the list any more.
  if (task_ != nullptr) env_.core.tasks->FreeTask(task_);
  port_->Close();
}

void TReaderWindow::SetFixedPitch(bool fixed) {
  fixedFont_->setChecked(fixed);
  variableFont_->setChecked(!fixed);
  // Variable pitch uses the application's default font rather than a named family.
  const QFont f = fixed ? FixedPitchFont() : QApplication::font();
  headers_->setFont(f);
  body_->setFont(f);
}

bool TReaderWindow::StartReading(const THeaderRec& header, TNewsGroup& group) {
  // Only the record's address is kept, so the record must stay alive for as long as Retry may read
  // it.
  header_ = &header;
  groupName_ = group.Name();
  Submit();
  return task_ != nullptr || !result_->text().isEmpty();
}

void TReaderWindow::Submit() {
  // Retry while a task is pending does nothing, so a window runs at most one fetch at a time.
  if (task_ != nullptr) return;
  TNewsGroup* group = env_.core.groups->FindByName(groupName_);
  panel_->show();
  // Each attempt starts with an empty status log and the progress bar at zero.
  statusLog_->Clear();
  progress_->setValue(0);
  // The group is looked up by name on every attempt, so one removed since the last attempt ends
  // the retry with a message instead of a fetch.
  if (group == nullptr || header_ == nullptr) {
    result_->setText(QStringLiteral("The group %1 is no longer subscribed").arg(FromBytes(groupName_)));
    ShowFetching(false);
    return;
  }
  env_.core.config->MakeDirectories();
  // articlePath_ is the path OnResult later loads and then removes.
  task_ = quillet::StartReading(*env_.core.tasks, *header_, *group, env_.core.config->workDir, port_->Handle(),
                                UM_READER_RESULT, statusLog_, articlePath_);
  if (task_ == nullptr) {
    result_->setText(QStringLiteral("The file has no part to read"));
    ShowFetching(false);
    return;
  }
  result_->clear();
  statusLog_->AppendLimited("Starting Message Download...");
  ShowFetching(true);
}

void TReaderWindow::ShowFetching(bool fetching) {
  // While fetching only "Abort" is usable; after a failure "Abort" and
  // "Retry"; after success everything but the panel.
  close_->setEnabled(!fetching);
  // Save and Reply are off in both states; only a successful result turns them back on. Abort
  // stays usable throughout.
  save_->setEnabled(false);
  saveAction_->setEnabled(false);
  reply_->setEnabled(false);
  abort_->setEnabled(true);
  retry_->setEnabled(!fetching);
}

void TReaderWindow::OnWorkerStatus(const TWorkerStatusNotice& notice) {
  // Progress notices that arrive while no task is pending are ignored.
  if (task_ != nullptr) progress_->setValue(notice.status.percent);
}

void TReaderWindow::OnResult(const TTaskNotice& notice) {
  // Notices for another task, or arriving after this window's task was freed, are ignored.
  if (task_ == nullptr || notice.id != task_->id) return;
  result_->setText(FromBytes(notice.statusLine));
  // A cancel follows Abort, which has already closed the window. So only the task is freed here,
  // and the closing_ check below deletes the window.
  if (notice.listState == task_list::cancelled) {
    env_.core.tasks->FreeTask(task_);
    task_ = nullptr;
  } else if (notice.listState == task_list::done) {
    const bool ok = notice.status == task_status::success;
    env_.core.tasks->FreeTask(task_);
    task_ = nullptr;
    ShowFetching(false);
    // On failure the panel stays visible with the status line in Result, and with Abort and Retry
    // usable.
    if (ok) {
      panel_->hide();
      progress_->setValue(100);
      save_->setEnabled(true);
      saveAction_->setEnabled(true);
      reply_->setEnabled(true);
      LoadArticle(articlePath_);
    }
    // The article file was only the window's copy.
    QFile::remove(QString::fromStdString(articlePath_));
  } else {
    // Other list states (the task still under way) change nothing and leave a closing window
    // alive.
    return;
  }
  // deleteLater defers the deletion until control returns to the event loop, after this handler
  // has finished.
  if (closing_) deleteLater();
}

void TReaderWindow::LoadArticle(const std::string& path) {
  // Resetting first means a failed load leaves no earlier article behind for Save or Reply.
  text_ = TReaderText{};
  headers_->clear();
  body_->clear();
  if (!LoadArticleFile(path, text_)) return;  // the panes stay empty
  QStringList headerLines;
  headerLines.reserve(static_cast<qsizetype>(text_.headerLines.size()));
  for (const std::string& l : text_.headerLines) headerLines << FromBytes(l);
  headers_->setPlainText(headerLines.join(QLatin1Char('\n')));
  // The body goes in as one text: appending line by line would lay out the
  // document again for every line.
  QString body;
  for (size_t i = 0; i < text_.bodyLines.size(); ++i) {
    if (i > 0) body += QLatin1Char('\n');
    body += FromBytes(text_.bodyLines[i]);
  }
  body_->setPlainText(body);
  // Both panes start scrolled to the top.
  headers_->verticalScrollBar()->setValue(0);
  body_->verticalScrollBar()->setValue(0);
}

bool TReaderWindow::SaveTo(const QString& path) {
  // The panes are read-only: what they show is the text read, which is
  // written whole through a temporary file.
  if (!SaveReaderText(text_, ToBytes(path))) {
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Unable to open file"), "%s", "Unable to open file");
    return false;
  }
  return true;
}

void TReaderWindow::SaveAs() {
  QFileDialog dialog(this, QStringLiteral("Save As"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.setNameFilter(QStringLiteral("Text Files (*.txt)"));
  dialog.selectFile(QStringLiteral("export.txt"));
  // A cancelled dialog, or one with no file chosen, writes nothing.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SaveTo(dialog.selectedFiles().first());
}

void TReaderWindow::Abort() {
  if (task_ != nullptr) env_.core.tasks->CancelTask(task_);
  // The fetch is still pending at this point, so closeEvent only hides the window, and the cancel
  // notice deletes it later.
  close();
}

TComposerWindow* TReaderWindow::Reply() {
  // A programmatic call is refused the same way the disabled button is, which happens until an
  // article has loaded.
  if (!reply_->isEnabled()) return nullptr;
  return OpenReply(env_, text_, this);
}

void TReaderWindow::Retry() {
  // Reuses the stored record and group name.
  Submit();
}

void TReaderWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (task_ != nullptr) {
    // The fetch is left to finish; the window goes when its notice comes.
    closing_ = true;
    hide();
    return;
  }
  // WA_DeleteOnClose is off for this window, so it is deleted here.
  deleteLater();
}

// ---- Text file viewer ---------------------------------------------------------------------

TTextFileViewer::TTextFileViewer(QWidget* parent) : QMainWindow(parent, Qt::Window) {
  // Unlike the reader, the viewer has no pending work, so Qt deletes it on close.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromLatin1(kTitle));
  resize(700, 520);
  pane_ = new QPlainTextEdit(this);
  pane_->setReadOnly(true);
  pane_->setLineWrapMode(QPlainTextEdit::NoWrap);
  pane_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  pane_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont f(FontFamily());
  f.setStyleHint(QFont::TypeWriter);
  pane_->setFont(f);
  setCentralWidget(pane_);
}

QString TTextFileViewer::FontFamily() {
  // Tries the families in order and returns the first one installed.
  for (const char* family : {"Letter Gothic Line PD", "Courier New"})
    if (FontExists(QString::fromLatin1(family))) return QString::fromLatin1(family);
  return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

bool TTextFileViewer::OpenFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  QString all;
  while (!f.atEnd()) {
    // readLine keeps the line end; stripping every trailing CR and LF keeps CR LF files free of
    // stray carriage returns.
    QByteArray line = f.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    // A longer line is shown as several of at most 1023 characters.
    for (qsizetype at = 0; at == 0 || at < line.size(); at += static_cast<qsizetype>(TReaderText::kMaxLine)) {
      // Every piece except the very first is preceded by a newline. With kMaxLine at 1023, a
      // 2500-byte line gives pieces of 1023, 1023 and 454 bytes. The at == 0 test lets an empty
      // line still give one empty piece.
      if (!all.isEmpty()) all += QLatin1Char('\n');
      all += FromBytes(std::string_view(line.constData() + at,
                                        static_cast<size_t>(std::min<qsizetype>(
                                            line.size() - at, static_cast<qsizetype>(TReaderText::kMaxLine)))));
    }
  }
  // The whole text goes in at once rather than line by line.
  pane_->setPlainText(all);
  setWindowTitle(QString::fromLatin1(kTitle) + QStringLiteral(" - ") + path);
  return true;
}

TTextFileViewer* ShowTextFile(const QString& path, QWidget* owner) {
  auto* viewer = new TTextFileViewer(owner);
  // A file that cannot be opened frees the viewer before it is ever shown, and null is returned.
  if (!viewer->OpenFile(path)) {
    delete viewer;
    ShowFormattedMessage(owner, TBoxStyle::kError, QStringLiteral("error"), "%s", "failed to open file");
    return nullptr;
  }
  viewer->show();
  return viewer;
}

}  // namespace quillet::app
