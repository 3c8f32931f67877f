/*
 * Drives the program's dialogs into view one after another and saves each as a PNG in the given
 * folder, named from the folder, a slug and ".png". Before each grab the widget is raised and the
 * event loop is spun, so layout, queued signals and repaints finish first. Demo data a grab needs
 * (blacklist entries, queued posts, a temporary attachment) is put in beforehand and taken out or
 * reloaded afterwards. A configuration switch changed for a grab is restored. Waits on background
 * work (NZB validation, search, posting) poll through the same loop with an upper time limit, so a
 * stalled step cannot hang the run.
 */
#include "app/dialog_screenshots.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QComboBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "app/chooser_page.h"
#include "app/composer_dialogs.h"
#include "app/composer_window.h"
#include "app/desktop_program.h"
#include "app/details_windows.h"
#include "app/filter_dialogs.h"
#include "app/groups_page.h"
#include "app/main_window.h"
#include "app/multi_post_windows.h"
#include "app/qt_user_interface.h"
#include "app/search_windows.h"
#include "app/nzb_import_dialog.h"
#include "app/queue_pages.h"
#include "app/queue_views.h"
#include "app/text.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "controllers/global_search.h"
#include "queue/blacklist.h"
#include "store/news_group.h"

namespace quillet::app {

namespace {

// Pumps the event loop for at least ms milliseconds, each pass processing events for up to 50 ms
// and then sleeping 10 ms, so timers, queued signals and repaints run while the caller waits.
void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
}

// The 300 ms settle after raise lets the window repaint in front. grab() renders only this widget,
// so folder "/tmp/shots" and name "group-details" give "/tmp/shots/group-details.png".
void Grab(QWidget* w, const QString& folder, const QString& name) {
  w->raise();
  Settle(300);
  w->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace

void GrabChooserDialogs(TDesktopProgram& program, const QString& folder) {
  TMainWindow& w = program.Window();
  TCoreContext& core = program.Core();
  {
    // A few demo entries so the list shows what it holds; taken out again.
    TBlackListManager& b = *core.blacklist;
    // had records whether the store already held entries. Only an empty store gets the demo
    // entries, and only then is the store reloaded from disk at the end.
    const bool had = b.Count() > 0;
    if (!had) {
      b.Add("*sample*", kScopeSubject);
      b.Add("spammer@example.com", kScopeAuthor);
      b.Add("password", kScopeAny);
      b.SetEnabled(true);
    }
    TFiltersDialog d(program.Env(), &w.Chooser().Session(), &w);
    d.show();
    // One grab per tab, with the name taken from the lower-cased tab text and spaces turned into
    // hyphens: "Message Size" gives "filters-message-size".
    for (int page = 0; page < d.Pages()->count(); ++page) {
      d.Pages()->setCurrentIndex(page);
      QString slug = d.Pages()->tabText(page).toLower();
      slug.replace(QLatin1Char(' '), QLatin1Char('-'));
      Grab(&d, folder, QStringLiteral("filters-") + slug);
    }
    // Index 1 is the Black List tab, so the item dialog is grabbed over that page.
    d.Pages()->setCurrentIndex(1);
    TBlacklistItemDialog item(QStringLiteral("*sample*"), kScopeSubject, &d);
    item.show();
    Grab(&item, folder, QStringLiteral("blacklist-item"));
    item.hide();
    d.hide();
    if (!had) b.Load();  // back as stored: nothing of the demo is written
  }
  // The details of the chooser's first row, of the first history entry, and
  // of the first group.
  if (w.Chooser().List()->model()->rowCount() > 0) {
    // Row 0 is selected before details are asked for. A null window skips the grab, as does an
    // empty list.
    w.Chooser().List()->selectRow(0);
    if (THeaderInfoWindow* info = w.Chooser().ShowDetails()) {
      Grab(info, folder, QStringLiteral("header-info"));
      info->close();
    }
  }
  if (w.History().List()->model()->rowCount() > 0) {
    w.History().List()->selectRow(0);
    if (THeaderInfoWindow* info = w.History().Actions()->Details()) {
      Grab(info, folder, QStringLiteral("header-info-history"));
      info->close();
    }
  }
  if (w.Groups().List()->model()->rowCount() > 0) {
    w.Groups().List()->selectRow(0);
    if (TGroupDetailsWindow* g = w.Groups().ShowDetails()) {
      Grab(g, folder, QStringLiteral("group-details"));
      g->close();
    }
  }
  {
    TReloadHeadersDialog reload(&w);
    reload.show();
    Grab(&reload, folder, QStringLiteral("reload-headers"));
    reload.hide();
  }
  // The NZB import of the demo server's posts (QUILLET_SCREENSHOT_NZB),
  // validated on the server.
  const QString nzb = qEnvironmentVariable("QUILLET_SCREENSHOT_NZB");
  // Skipped when the variable is unset or empty, or when the import window does not open.
  if (!nzb.isEmpty() && w.OpenNzbImport(nzb)) {
    TNzbImportDialog* d = w.NzbImport();
    // Only the first eight rows stay ticked for validation; every row from index 8 on is unticked.
    for (int r = 8; r < d->List()->rowCount(); ++r) d->SetChecked(r, false);
    d->Validate();
    // Waits while validations are pending, for at most 20 s, then grabs whatever state has been
    // reached.
    QElapsedTimer t;
    t.start();
    while (d->Pending() > 0 && t.elapsed() < 20000) Settle(100);
    Grab(d, folder, QStringLiteral("nzb-import"));
    // reject closes the import without importing. The settle lets the close run before the
    // caller's next grab.
    d->reject();
    Settle(100);
  }
}

void GrabPostAndSearchWindows(TDesktopProgram& program, const QString& folder) {
  TMainWindow& w = program.Window();
  TCoreContext& core = program.Core();
  TConfiguration& cfg = *core.config;
  TNewsGroup* group = core.groups->First();
  // The demo files live in a temporary folder that is deleted when files goes out of scope. If the
  // folder could not be made, all posting grabs are skipped.
  QTemporaryDir files;
  if (files.isValid()) {
    TMultiPartPosting& posting = w.Posting();
    const int autoConnect = cfg.autoConnectMultiPost;
    // The previous value is kept in autoConnect and written back once the demo posts are removed.
    cfg.autoConnectMultiPost = 0;  // the demo posts only wait in the queue
    auto demoFile = [&](const QString& name, qint64 size) {
      QFile f(files.filePath(name));
      // resize extends the new file with zero bytes up to size. The path is returned even when
      // open failed.
      if (f.open(QIODevice::WriteOnly)) f.resize(size);
      return f.fileName();
    };
    auto fill = [&](TPostFileDialog* d, const QString& path, const QString& subject) {
      d->FromBox()->setEditText(QStringLiteral("Demo Poster <poster@example.org>"));
      d->SubjectBox()->setEditText(subject);
      d->DescriptionEdit()->setPlainText(
          QStringLiteral("Pictures of the trip to the coast, 2026.\nUnpack with any zip program."));
      d->FileEdit()->setText(path);
      d->Recompute();
    };
    TPostFileDialog* d = posting.OpenDialog(group);
    fill(d, demoFile(QStringLiteral("holiday-pictures.zip"), 9 * 720000 + 12345), QStringLiteral("Holiday pictures"));
    // Unticks the part in row 3 of the part list before the grab.
    d->PartModel()->setData(d->PartModel()->index(3, 0), Qt::Unchecked, Qt::CheckStateRole);
    Grab(d, folder, QStringLiteral("post-file-parts"));
    d->Post();
    d = posting.OpenDialog(group);
    fill(d, demoFile(QStringLiteral("concert-recording.flac"), 3 * 720000), QStringLiteral("Concert"));
    d->Post();
    // The list takes the queue's count from the posted list change.
    Settle(300);
    TPostStatusWindow* status = posting.ShowStatus();
    // Row 1 is disabled and then row 0 selected, so the grab shows a disabled entry and a selected
    // one together.
    status->List()->selectRow(1);
    status->SetSelectedDisabled(true);
    status->List()->selectRow(0);
    Grab(status, folder, QStringLiteral("post-status"));
    // Removes every entry in a snapshot of the post queue, which takes out both demo posts.
    posting.PostQueue().RemoveEntries(posting.PostQueue().Snapshot());
    status->hide();
    cfg.autoConnectMultiPost = autoConnect;
  }
  {
    TSearchDialog dialog(program.Env(), &w);
    dialog.SearchBox()->setEditText(QStringLiteral("demo"));
    dialog.show();
    Grab(&dialog, folder, QStringLiteral("search-dialog"));
    dialog.hide();
  }
  {
    TSearchProgressWindow progress(&w);
    progress.setWindowModality(Qt::NonModal);
    progress.Bar()->setValue(40);
    progress.show();
    Grab(&progress, folder, QStringLiteral("search-progress"));
    progress.hide();
  }
  {
    TQtUserInterface ui(&w);
    auto* results = new TSearchResultsWindow(program.Env(), ui, &w);
    results->Search().filter.searchText = "demo";
    results->show();
    // Polls until the search stops or 10 s pass. The extra 200 ms lets the last results reach the
    // list before row 1 is selected.
    results->StartSearch();
    QElapsedTimer t;
    t.start();
    while (results->Search().Running() && t.elapsed() < 10000) Settle(50);
    Settle(200);
    results->List()->selectRow(1);
    Grab(results, folder, QStringLiteral("search-results"));
    results->close();
  }
}

void GrabComposerWindows(TDesktopProgram& program, const QString& folder) {
  TMainWindow& w = program.Window();
  TComposerWindow* c = OpenComposer(program.Env(), &w);
  c->resize(780, 660);
  c->FromBox()->setEditText(QStringLiteral("Demo Poster <poster@example.org>"));
  c->SubjectBox()->setEditText(QStringLiteral("Holiday pictures - beach.jpg"));
  c->Body()->setPlainText(QStringLiteral("Here is the picture from the beach I promised.\n\n"
                                         "The whole set follows as a multi-part post.\n"));
  c->InsertSignature(false);
  // The attachment is written to the system temp folder and removed only after the composer has
  // closed.
  const QString picture = QDir::temp().filePath(QStringLiteral("beach.jpg"));
  QFile f(picture);
  if (f.open(QIODevice::WriteOnly)) {
    QByteArray bytes(48213, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    f.write(bytes);
    f.close();
    // Attached only when the file could be opened for writing.
    c->AddAttachments({picture});
  }
  // The post goes to the demo server; its outcome box is grabbed and
  // answered from a timer, since it runs its own event loop.
  bool answered = false;
  auto* watch = new QTimer(c);
  // answered is captured by reference. The timer is stopped before this function returns, so the
  // handler never runs after answered is gone.
  QObject::connect(watch, &QTimer::timeout, c, [watch, folder, &answered] {
    // The handler checks for a plain message box first and for the success dialog second. Either
    // case stops the timer and sets answered, which ends the wait below.
    if (auto* failure = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      // The demo server refused: nothing to show, and no box left waiting.
      watch->stop();
      failure->reject();
      answered = true;
      return;
    }
    auto* box = qobject_cast<TPostSuccessDialog*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    watch->stop();
    Grab(box, folder, QStringLiteral("post-successful"));
    // Pressing the keep-open button answers the box, and the composer itself is grabbed
    // afterwards.
    box->KeepOpenButton()->click();
    answered = true;
  });
  watch->start(50);
  // The wait runs only when Post returns true, and lasts at most 15 s.
  if (c->Post()) {
    QElapsedTimer t;
    t.start();
    while (!answered && t.elapsed() < 15000) Settle(100);
  }
  // Stopped in every case, including when Post failed or the wait timed out.
  watch->stop();
  Grab(c, folder, QStringLiteral("post-message"));
  {
    // The signature and request template dialogs start from the texts stored in the configuration.
    TSignatureDialog d(FromBytes(program.Core().config->sigTemplate), c);
    d.show();
    Grab(&d, folder, QStringLiteral("signature-editor"));
    d.hide();
  }
  {
    TRequestWizard d(c);
    d.RequestEdit()->setText(QStringLiteral("Holiday pictures, the whole set"));
    d.show();
    Grab(&d, folder, QStringLiteral("request-wizard"));
    d.hide();
  }
  {
    const TConfiguration& cfg = *program.Core().config;
    TRequestTemplateDialog d(FromBytes(cfg.reqSubjTemplate), FromBytes(cfg.reqBodyTemplate), c);
    d.show();
    Grab(&d, folder, QStringLiteral("request-wizard-template"));
    d.hide();
  }
  // The composer is closed before its attachment file is deleted, then a short settle lets the
  // close finish.
  c->close();
  QFile::remove(picture);
  Settle(100);
}

}  // namespace quillet::app
