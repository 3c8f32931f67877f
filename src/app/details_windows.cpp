/*
 * Builds three Qt windows: a header information window, a newsgroup details window and a "Reload
 * Headers" dialog. The header window copies a record's text, counts and flags under the group's
 * record lock, then builds labels from those copies. It also lists the record's parts and, when
 * opened from a queue entry, shows the entry's download state with buttons that open, delete or
 * import the received file. The group window re-reads its counters on Refresh. Both windows keep
 * their value labels in maps keyed by caption, so Field() and FlagLabel() can read the shown text
 * back.
 */
#include "app/details_windows.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "app/list_helpers.h"
#include "app/main_window.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "common/configuration.h"
#include "common/ps_table.h"
#include "controllers/core_context.h"
#include "engine/task.h"
#include "platform/trash.h"
#include "queue/nzb.h"
#include "queue/queue_actions.h"
#include "store/header_list.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"
#include "store/part_list.h"

namespace quillet::app {

namespace {

// Pairs the caption shown in the "Flags:" box with the header_flag bit that lights it.
struct TFlagName {
  const char* name;
  uint32_t bit;
};

// The order sets the grid position: Build puts entry i at row i % 9, column i / 9. With these 18
// entries that makes two columns of nine. For example, "Countable" (i = 11) lands at row 2, column
// 1.
constexpr TFlagName kFlagNames[] = {
    {"OnDisk", header_flag::OnDisk},
    {"InQueue", header_flag::InQueue},
    {"Downloading", header_flag::Downloading},
    {"Done", header_flag::Done},
    {"ReDownload", header_flag::ReDownload},
    {"Error", header_flag::Error},
    {"Success", header_flag::Success},
    {"Incomplete", header_flag::Incomplete},
    {"Del/Incomp", header_flag::DelIncomplete},
    {"Deleted", header_flag::Deleted},
    {"History", header_flag::History},
    {"Countable", header_flag::Countable},
    {"PartZero", header_flag::PartZero},
    {"PZ-Orphan", header_flag::PZOrphan},
    {"FromDisk", header_flag::FromDisk},
    {"FromServer", header_flag::FromServer},
    {"FromQueue", header_flag::FromQueue},
    {"FromHistory", header_flag::FromHistory},
};

// Plain text format keeps a subject containing '<' or '&' from being read as rich text. Selection
// lets the user copy the value.
QLabel* ValueLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setTextFormat(Qt::PlainText);
  return l;
}

// An empty path is false without calling stat. Otherwise any entry stat can see at the path counts
// as existing.
bool FileExists(const QString& path) {
  struct stat st {};
  return !path.isEmpty() && ::stat(ToBytes(path).c_str(), &st) == 0;
}

}  // namespace

// ---- Message Header Information -------------------------------------------------------

THeaderInfoWindow::THeaderInfoWindow(const TAppEnv& env, THeaderRec* record, TNewsGroup* group,
                                     QWidget* owner)
    : QWidget(owner, Qt::Window), env_(env), record_(record) {
  // Without a queue entry there is no "Download Info" box, so no file buttons are made.
  Build(*record, group, nullptr);
}

// record_ is initialised from entry_, which works only because members are initialised in
// declaration order and entry_ comes before record_ there.
THeaderInfoWindow::THeaderInfoWindow(const TAppEnv& env, THeaderQueue& list, TQueueEntryRef entry,
                                     QWidget* owner)
    : QWidget(owner, Qt::Window), env_(env), list_(&list), entry_(std::move(entry)), record_(entry_->header) {
  Build(*entry_->header, entry_->group, entry_.get());
}

THeaderInfoWindow::~THeaderInfoWindow() = default;

// Formats like ctime but without the trailing newline, e.g. "Thu Jan 1 00:00:00 1970" for 0 in a
// UTC zone. A negative date, a failed conversion or a year outside 1900–2038 gives "bogus date".
QString THeaderInfoWindow::DateText(int64_t date) {
  const QString bogus = QStringLiteral("bogus date");
  if (date < 0) return bogus;
  const auto t = static_cast<time_t>(date);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return bogus;
  const int year = tm.tm_year + 1900;
  // Also bounds tm_mon and tm_wday before they index months[] and days[] below.
  if (year < 1900 || year > 2038 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
      tm.tm_wday < 0 || tm.tm_wday > 6)
    return bogus;
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %d %02d:%02d:%02d %d", days[tm.tm_wday], months[tm.tm_mon],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, year);
  return QString::fromLatin1(text);
}

// Registers the label under its caption; a second field with the same caption replaces the map
// entry for the first.
void THeaderInfoWindow::AddField(QFormLayout* form, const QString& caption, const QString& value) {
  QLabel* l = ValueLabel(value, this);
  form->addRow(caption, l);
  fields_[caption] = l;
}

void THeaderInfoWindow::Build(const THeaderRec& rec, TNewsGroup* group, const TQueueEntry* entry) {
  setWindowTitle(QString::fromLatin1(kTitle));
  setAttribute(Qt::WA_DeleteOnClose);
  TCoreContext& core = env_.core;
  const TPSTable& strings = *core.strings;
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* form = new QFormLayout;
  QString subject, author;
  int64_t size = 0, date = -1, first = -1;
  int32_t held = 0, total = 0, dup = 0;
  {
    // A record of a store changes under its record lock; an NZB file's
    // record of the queue belongs to no store.
    THeaderManager::TLock lock;
    // With no group the lock stays empty, as for an NZB record. The copies end with the block, so
    // the lock is released before any widget is built.
    if (group != nullptr) lock = group->Headers().LockRecords();
    subject = FromBytes(strings.TextView(rec.subject));
    author = FromBytes(strings.TextView(rec.author));
    size = rec.size;
    date = rec.date;
    first = RecordNumber(rec);
    held = HeldPartCount(rec);
    total = rec.partTotal;
    dup = rec.dupIndex;
  }
  AddField(form, QStringLiteral("Subject:"), subject);
  AddField(form, QStringLiteral("Author:"), author);
  AddField(form, QStringLiteral("Date:"), DateText(date));
  AddField(form, QStringLiteral("Size (Bytes)"), QString::number(size));
  AddField(form, QStringLiteral("Size (KB):"), QString::number(size / 1024));
  // Always "0"; no count is read for it.
  AddField(form, QStringLiteral("Refcount:"), QStringLiteral("0"));
  AddField(form, QStringLiteral("First Number:"), QString::number(first));
  AddField(form, QStringLiteral("Multi - Parts"), QString::number(held));
  AddField(form, QStringLiteral("Multi - Total Parts"), QString::number(total));
  AddField(form, QStringLiteral("Multi-Dup"), QString::number(dup));
  // Relies on AddField having stored the "Subject:" label just above.
  fields_[QStringLiteral("Subject:")]->setWordWrap(true);
  top->addLayout(form, 1);

  auto* flagBox = new QGroupBox(QStringLiteral("Flags:"), this);
  auto* flagGrid = new QGridLayout(flagBox);
  const uint32_t flags = rec.Flags();
  int i = 0;
  for (const TFlagName& f : kFlagNames) {
    auto* l = new QLabel(QString::fromLatin1(f.name), flagBox);
    l->setEnabled((flags & f.bit) != 0);
    flags_[l->text()] = l;
    flagGrid->addWidget(l, i % 9, i / 9);
    ++i;
  }
  top->addWidget(flagBox);
  layout->addLayout(top);

  layout->addWidget(new QLabel(QStringLiteral("Parts:"), this));
  parts_ = new QTableWidget(0, 3, this);
  parts_->setHorizontalHeaderLabels(
      {QStringLiteral("Part"), QStringLiteral("Msg Number"), QStringLiteral("Msg Id")});
  parts_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  parts_->setSelectionBehavior(QAbstractItemView::SelectRows);
  parts_->verticalHeader()->hide();
  parts_->horizontalHeader()->setStretchLastSection(true);
  parts_->setColumnWidth(0, 60);
  parts_->setColumnWidth(1, 110);
  // Rows appear only when a group is known and BuildHeaderPartList returns a list. Otherwise the
  // table stays empty.
  if (group != nullptr || rec.IsNzb()) {
    TNewsGroup* g = group;
    std::unique_ptr<TPartList> parts;
    if (g != nullptr) parts = BuildHeaderPartList(rec, *g, *core.groups, *core.tempGroups);
    if (parts) {
      parts_->setRowCount(parts->Count());
      for (int32_t p = 0; p < parts->Count(); ++p) {
        const TPartEntry& e = parts->entries[static_cast<size_t>(p)];
        parts_->setItem(p, 0, new QTableWidgetItem(QString::number(e.partNumber)));
        parts_->setItem(
            p, 1, new QTableWidgetItem(e.articleNumber > 0 ? QString::number(e.articleNumber) : QString()));
        parts_->setItem(p, 2, new QTableWidgetItem(FromBytes(e.messageId)));
      }
    }
  }
  layout->addWidget(parts_, 1);

  // Only the queue-entry constructor passes an entry. The values below come from separate atomic
  // loads.
  if (entry != nullptr) {
    auto* box = new QGroupBox(QStringLiteral("Download Info"), this);
    auto* info = new QFormLayout(box);
    const int32_t status = entry->status.load();
    const std::string error(strings.TextView(entry->errorMessage.load()));
    const std::string path(strings.TextView(entry->path.load()));
    const std::string name(strings.TextView(entry->fileName.load()));
    auto add = [&](const QString& caption, const QString& value) {
      QLabel* l = ValueLabel(value, box);
      l->setWordWrap(true);
      info->addRow(caption, l);
      fields_[caption] = l;
    };
    add(QStringLiteral("Task Status:"),
        QStringLiteral("%1 (%2)").arg(QString::fromLatin1(TaskStatusName(status))).arg(status));
    add(QStringLiteral("Error Message:"), FromBytes(error));
    add(QStringLiteral("Path"), FromBytes(path));
    add(QStringLiteral("Filename:"), FromBytes(name));
    add(QStringLiteral("Bytes Downloaded:"), QString::number(entry->bytesDown.load()));
    // The file buttons need both a non-zero name id and non-empty name text. Otherwise open_,
    // delete_ and import_ stay null.
    if (entry->fileName.load() != 0 && !name.empty()) {
      filePath_ = FromBytes(JoinReceivedPath(path, name));
      auto* buttons = new QHBoxLayout;
      open_ = HintedButton(QStringLiteral("Open"),
                           QStringLiteral("Open the file with the desktop's program for it"), box);
      delete_ =
          HintedButton(QStringLiteral("Delete"), QStringLiteral("Delete the file that was received"), box);
      buttons->addWidget(open_);
      buttons->addWidget(delete_);
      // The match ignores case, so "a.NZB" also gets the Import button.
      if (filePath_.endsWith(QStringLiteral(".nzb"), Qt::CaseInsensitive)) {
        import_ = HintedButton(QStringLiteral("Import NZB"),
                               QStringLiteral("Import the files this NZB lists"), box);
        buttons->addWidget(import_);
        // The signal is emitted first. The main window, when this window has one, then opens its
        // import for the same path.
        connect(import_, &QPushButton::clicked, this, [this] {
          emit ImportNzb(filePath_);
          if (TMainWindow* main = TMainWindow::Of(this)) main->OpenNzbImport(filePath_);
        });
      }
      buttons->addStretch();
      info->addRow(buttons);
      // Prefers the main window's OpenFile and falls back to the desktop's handler when there is
      // no main window.
      connect(open_, &QPushButton::clicked, this, [this] {
        if (TMainWindow* main = TMainWindow::Of(this))
          main->OpenFile(filePath_);
        else
          OpenWithDesktop(this, filePath_, QStringLiteral("file"));
      });
      connect(delete_, &QPushButton::clicked, this, [this] { DeleteFile(); });
      // Enables the buttons according to whether the file exists when the window opens.
      UpdateButtons();
    }
    layout->addWidget(box);
  }

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setDefault(true);
  bottom->addWidget(done);
  layout->addLayout(bottom);
  connect(done, &QPushButton::clicked, this, &QWidget::close);
  AddCloseShortcuts(this);
  // The window is taller when it has the Download Info box.
  resize(620, entry != nullptr ? 620 : 520);
}

// An unknown caption gives an empty string rather than a null dereference.
QString THeaderInfoWindow::Field(const QString& caption) const {
  const auto it = fields_.find(caption);
  return it == fields_.end() ? QString() : it->second->text();
}

QLabel* THeaderInfoWindow::FlagLabel(const QString& name) const {
  const auto it = flags_.find(name);
  return it == flags_.end() ? nullptr : it->second;
}

// Skips null buttons: import_ exists only for .nzb files, and none exist without a file name.
// DeleteFile calls this again afterwards, which greys the buttons out once the file is gone.
void THeaderInfoWindow::UpdateButtons() {
  const bool exists = FileExists(filePath_);
  for (QPushButton* b : {open_, delete_, import_})
    if (b != nullptr) b->setEnabled(exists);
}

// Nothing happens unless the user answers Yes. The record is flagged Deleted before removal is
// tried, so the flag is set even if the file is missing or removal fails.
void THeaderInfoWindow::DeleteFile() {
  if (filePath_.isEmpty()) return;
  if (ShowFormattedMessage(this, TBoxStyle::kYesNo, QStringLiteral("Confirm"), "Delete %s ?",
                           ToBytes(filePath_).c_str()) != TBoxResult::kYes)
    return;
  if (record_ != nullptr) env_.core.flagLock->SetFlags(*record_, header_flag::Deleted);
  const std::string path = ToBytes(filePath_);
  std::string reason;
  bool gone = true;
  // A file that is already gone counts as deleted, so no error is shown.
  if (FileExists(filePath_)) {
    // A non-zero "recycle" setting sends the file to the trash. Otherwise it is unlinked and
    // errno's text becomes the reason.
    if (env_.core.config->recycle != 0) {
      gone = MoveToTrash(path, &reason);
    } else {
      gone = ::unlink(path.c_str()) == 0;
      if (!gone) reason = std::strerror(errno);
    }
  }
  if (!gone)
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s could not be deleted: %s",
                         path.c_str(), reason.c_str());
  UpdateButtons();
}

// ---- Newsgroup Details ----------------------------------------------------------------

TGroupDetailsWindow::TGroupDetailsWindow(const TAppEnv& env, TNewsGroup* group, QWidget* owner)
    : QWidget(owner, Qt::Window), env_(env), group_(group) {
  // Each caption gets an empty label here that Fill sets later. Fill's set() uses operator[], so
  // every caption Fill writes must appear in this list.
  setWindowTitle(QString::fromLatin1(kTitle));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  for (const char* caption :
       {"Group Name:", "Id:", "Index:", "First Art:", "Last Art:", "Pointer: (cur, last)",
        "First Loaded Header:", "Last Loaded Header:", "Loaded Percent:", "Num Headers:", "Num Parts:",
        "Load In Progress:", "Headers Loaded:"}) {
    QLabel* l = ValueLabel(QString(), this);
    form->addRow(QString::fromLatin1(caption), l);
    fields_[QString::fromLatin1(caption)] = l;
  }
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  refresh_ = HintedButton(QStringLiteral("Refresh"), QStringLiteral("Read the group's counters again"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setDefault(true);
  buttons->addWidget(refresh_);
  buttons->addStretch();
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(refresh_, &QPushButton::clicked, this, [this] { Fill(); });
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  AddCloseShortcuts(this);
  // Filled at once so the window opens with values, not blanks.
  Fill();
  // Fixed width of 360, with the height the form and buttons ask for.
  resize(360, sizeHint().height());
}

QString TGroupDetailsWindow::Field(const QString& caption) const {
  const auto it = fields_.find(caption);
  return it == fields_.end() ? QString() : it->second->text();
}

// Counters and atomics are read without a lock; only the Loading/Loaded pair is read together
// under the record lock.
void TGroupDetailsWindow::Fill() {
  const TNewsGroup& g = *group_;
  const THeaderManager& store = g.Headers();
  auto set = [this](const char* caption, const QString& value) {
    fields_[QString::fromLatin1(caption)]->setText(value);
  };
  set("Group Name:", FromBytes(g.Name()));
  set("Id:", QString::number(g.Id()));
  set("Index:", QString::number(g.index.load()));
  set("First Art:", QString::number(g.firstArt.load()));
  set("Last Art:", QString::number(g.lastArt.load()));
  set("Pointer: (cur, last)", QStringLiteral("%1,%2").arg(g.pointer.load()).arg(g.pointerAtLoad));
  set("First Loaded Header:", QString::number(store.LoadedLow()));
  set("Last Loaded Header:", QString::number(store.LoadedHigh()));
  set("Loaded Percent:", QString::number(g.LoadedPercent()));
  set("Num Headers:", QString::number(store.RecordCount()));
  set("Num Parts:", QString::number(store.PartsHeld()));
  bool loading = false, loaded = false;
  {
    auto lock = store.LockRecords();
    loading = store.Loading();
    loaded = store.Loaded();
  }
  set("Load In Progress:", loading ? QStringLiteral("yes") : QStringLiteral("no"));
  set("Headers Loaded:", loaded ? QStringLiteral("yes") : QStringLiteral("no"));
}

// ---- Reload Headers -------------------------------------------------------------------

TReloadHeadersDialog::TReloadHeadersDialog(QWidget* parent) : QDialog(parent) {
  // The caller reads choice_ after exec() returns Accepted. Cancel rejects and leaves choice_ as
  // it was.
  setWindowTitle(QStringLiteral("Reload Headers"));
  auto* layout = new QVBoxLayout(this);
  auto text = [this](const QString& html) {
    auto* l = new QLabel(html, this);
    l->setTextFormat(Qt::RichText);
    l->setWordWrap(true);
    l->setFixedWidth(440);
    l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return l;
  };
  layout->addWidget(text(QStringLiteral(
      "<b>Reloading headers</b> is a diagnostic feature and is not necessary for normal operation. "
      "Quillet automatically checks for new headers when you use the &lt;Connect&gt; button. "
      "However, you can instruct Quillet to check for new headers again by using either of the options "
      "below:")));
  layout->addSpacing(8);
  layout->addWidget(
      text(QStringLiteral("Scanning for <b>new headers</b> will cause Quillet to connect to the server and "
                          "check for new messages. "
                          "This is normally done <b>automatically</b> when you use the &lt;Connect&gt; "
                          "button for the first time in "
                          "an Quillet session.")));
  scan_ = new QPushButton(QStringLiteral("Scan for new headers"), this);
  layout->addWidget(scan_, 0, Qt::AlignLeft);
  layout->addSpacing(8);
  layout->addWidget(text(QStringLiteral(
      "Reloading <b>all headers</b> will cause Quillet to re-download the range of headers that it already "
      "has. "
      "This can be time-consuming. You may use this option if you suspect that Quillet has \"missed\" some "
      "headers (likely due to a server error) and you wish to check for them again.")));
  reload_ = new QPushButton(QStringLiteral("Reload all headers"), this);
  layout->addWidget(reload_, 0, Qt::AlignLeft);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  bottom->addWidget(cancel);
  layout->addLayout(bottom);
  // choice_ is set before accept() so it is already in place when exec() returns.
  connect(scan_, &QPushButton::clicked, this, [this] {
    choice_ = kScan;
    accept();
  });
  connect(reload_, &QPushButton::clicked, this, [this] {
    choice_ = kReload;
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // As the default button, Cancel is what Enter presses, so a stray key press starts no scan or
  // reload.
  cancel->setDefault(true);
  // Fixed size, because the labels are fixed at 440 pixels wide.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace quillet::app
