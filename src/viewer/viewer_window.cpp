/*
 * A top-level picture browser: a place box, a folder list and a file list on the left, and a
 * TPictureArea showing the current picture on the right. Choosing a file sets current_, and
 * RequestCurrent sends the shared TDecodePool a TDecodeRequest built from the area's size, the
 * checked mode and the settings' flags. A ready answer is shown at once. Otherwise a callback
 * posts OnDecoded to the window's thread through a mutex-guarded token that the destructor clears,
 * and the request is repeated. Settings are read in the constructor before the controls are built
 * and written on close; the slideshow runs on an injectable TViewerClock.
 */
#include "viewer/viewer_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>

#include "platform/settings.h"

namespace quillet::viewer {

namespace {

// TViewerClock backed by a QTimer; each timeout calls onTick if one is set.
class TQtViewerClock final : public TViewerClock {
 public:
  TQtViewerClock() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (onTick) onTick();
    });
  }
  void Start(int intervalMs) override { timer_.start(intervalMs); }
  void Stop() override { timer_.stop(); }
  bool Running() const override { return timer_.isActive(); }
  int Interval() const override { return timer_.interval(); }

 private:
  QTimer timer_;
};

// Indexed by TFitMode value, which is also each radio button's id in the mode group.
constexpr const char* kModeNames[] = {"Default", "Shrink", "FullSize", "Stretch"};

// Converts to the local 8-bit file name encoding, the form the decoders open and QFile::decodeName
// turns back.
std::string Encode(const QString& s) {
  return QFile::encodeName(s).toStdString();
}

void Box(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox::critical(parent, caption, text);
}

}  // namespace

std::unique_ptr<TViewerClock> MakeQtViewerClock() {
  return std::make_unique<TQtViewerClock>();
}

// Name filters for the file list, ended by nullptr; "*.jpe*" also takes .jpeg and .jpe.
const char* const TFormViewer::kPatterns[] = {"*.jpg",  "*.jpe*", "*.jfif", "*.gif",  "*.bmp", "*.png",
                                              "*.webp", "*.tga",  "*.fts",  "*.fits", "*.fit", nullptr};

TFormViewer::TFormViewer(TSettingsStore& store, std::string settingsKey, TDecodePool& pool,
                         QStringList places, QWidget* owner, std::unique_ptr<TViewerClock> clock)
    : QWidget(owner, Qt::Window),
      store_(store),
      settingsKey_(std::move(settingsKey)),
      pool_(pool),
      clock_(clock ? std::move(clock) : MakeQtViewerClock()),
      token_(std::make_shared<TNotifyToken>()) {
  // Decode callbacks reach the window only through this pointer, which the destructor clears.
  token_->target = this;
  clock_->onTick = [this] { OnTick(); };
  setWindowTitle(QString::fromLatin1(kTitleBase));
  // Must come before BuildControls, which reads mode, seconds and arrowsSelectPicture from
  // settings_.
  LoadSettings();
  BuildControls(places);
}

TFormViewer::~TFormViewer() {
  // Stopping the clock and dropping onTick first keeps a last tick from reaching a window being
  // destroyed.
  clock_->Stop();
  clock_->onTick = nullptr;
  // A decode that ends from now on finds no window to tell.
  std::lock_guard<std::mutex> lock(token_->mutex);
  // Done under the mutex, so a notify callback either posts before this point or sees nullptr. A
  // queued call that was already posted is discarded by Qt once this widget, its context object,
  // is gone.
  token_->target = nullptr;
}

void TFormViewer::BuildControls(const QStringList& places) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* split = new QSplitter(Qt::Horizontal, this);
  auto* left = new QWidget(split);
  auto* ll = new QVBoxLayout(left);
  ll->setContentsMargins(0, 0, 0, 0);

  places_ = new QComboBox(left);
  // The given places come first, then home and root; empty strings and duplicates are dropped.
  // fixedPlaces_ counts what remains, so ShowFolderInPlaces can tell these entries from the one
  // extra entry it keeps at the top.
  QStringList all = places;
  all << QDir::homePath() << QStringLiteral("/");
  for (const QString& p : all) {
    if (!p.isEmpty() && places_->findText(p) < 0) places_->addItem(p);
  }
  fixedPlaces_ = places_->count();
  places_->setToolTip(QStringLiteral("Places"));
  ll->addWidget(places_);
  connect(places_, &QComboBox::activated, this, [this](int i) { OpenFolder(places_->itemText(i)); });

  folders_ = new QListWidget(left);
  folders_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(folders_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { OpenFolder(QDir(folder_).absoluteFilePath(item->text())); });
  // Both actions work on the folder list's current item, or on the folder shown, not on the
  // position that was clicked.
  connect(folders_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(folders_);
    connect(menu.addAction(QStringLiteral("Create Folder")), &QAction::triggered, this,
            [this] { CreateFolder(); });
    connect(menu.addAction(QStringLiteral("Delete Folder")), &QAction::triggered, this,
            [this] { DeleteFolder(); });
    menu.exec(folders_->viewport()->mapToGlobal(pos));
  });
  ll->addWidget(folders_, 1);

  files_ = new QListWidget(left);
  files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // filling_ silences this while FillFiles or RenameCurrent change the list, so a refill does not
  // start a decode for every row change.
  connect(files_, &QListWidget::currentRowChanged, this, [this](int) {
    if (!filling_) ShowCurrent();
  });
  ll->addWidget(files_, 2);

  auto* modeBox = new QGroupBox(QStringLiteral("Mode"), left);
  auto* ml = new QGridLayout(modeBox);
  modes_ = new QButtonGroup(this);
  for (int i = 0; i < 4; ++i) {
    auto* b = new QRadioButton(QString::fromLatin1(kModeNames[i]), modeBox);
    modes_->addButton(b, i);
    // Two columns: ids 0 and 1 in the first row, 2 and 3 in the second.
    ml->addWidget(b, i / 2, i % 2);
  }
  // A stored mode outside 0..3 checks the nearest button.
  if (QAbstractButton* b = modes_->button(std::clamp(settings_.mode, 0, 3))) b->setChecked(true);
  connect(modes_, &QButtonGroup::idClicked, this, [this](int id) { SetMode(static_cast<TFitMode>(id)); });
  ll->addWidget(modeBox);

  auto* slideBox = new QGroupBox(QStringLiteral("Autoplay / Slideshow"), left);
  auto* sl = new QHBoxLayout(slideBox);
  sl->addWidget(new QLabel(QStringLiteral("Delay:"), slideBox));
  delay_ = new QSpinBox(slideBox);
  // A delay of 0 makes StartSlideshow tick every millisecond, so each picture follows as soon as
  // the one before it is shown.
  delay_->setRange(0, 86400);
  delay_->setSuffix(QStringLiteral(" s"));
  delay_->setValue(std::clamp(settings_.seconds, 0, 86400));
  sl->addWidget(delay_);
  slide_ = new QPushButton(QStringLiteral("&Start"), slideBox);
  sl->addWidget(slide_);
  connect(slide_, &QPushButton::clicked, this, [this] {
    if (clock_->Running())
      StopSlideshow();
    else
      StartSlideshow();
  });
  ll->addWidget(slideBox);

  area_ = new TPictureArea(split);
  // A window being resized asks once the size settles.
  auto* settle = new QTimer(this);
  settle->setSingleShot(true);
  settle->setInterval(80);
  connect(settle, &QTimer::timeout, this, [this] { Refresh(); });
  // Every Resized restarts the 80 ms timer, so a drag-resize ends in one Refresh at the final size
  // instead of a decode for every step.
  connect(area_, &TPictureArea::Resized, settle, [settle] { settle->start(); });
  split->addWidget(left);
  split->addWidget(area_);
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({260, 640});
  layout->addWidget(split);

  auto shortcut = [this](const QKeySequence& key, std::function<void()> fn) {
    auto* s = new QShortcut(key, this);
    // Active while any widget of this window has focus.
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, std::move(fn));
    return s;
  };
  // Keypad * toggles between full size and kDefault; from Shrink or Stretch it goes to full size.
  shortcut(QKeySequence(Qt::KeypadModifier | Qt::Key_Asterisk),
           [this] { SetMode(Mode() == TFitMode::kFullSize ? TFitMode::kDefault : TFitMode::kFullSize); });
  shortcut(QKeySequence(Qt::Key_Delete), [this] { DeleteSelected(); });
  shortcut(QKeySequence(Qt::Key_F2), [this] {
    if (current_.isEmpty()) return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Rename"), QStringLiteral("New name:"),
                                               QLineEdit::Normal, QFileInfo(current_).fileName(), &ok);
    // Cancel leaves ok false, and nothing is renamed.
    if (ok) RenameCurrent(name);
  });
  // Arrows go to the next or previous picture only when the setting says so.
  if (settings_.arrowsSelectPicture != 0) {
    for (Qt::Key k : {Qt::Key_Right, Qt::Key_Down}) shortcut(QKeySequence(k), [this] { Next(); });
    for (Qt::Key k : {Qt::Key_Left, Qt::Key_Up}) shortcut(QKeySequence(k), [this] { Previous(); });
  }
}

void TFormViewer::LoadSettings() {
  TSettingsKey key = OpenSettings(store_, settingsKey_);
  TViewerSettings& s = settings_;
  s.mode = ReadInt(key, "viewermode", 0);
  s.seconds = ReadInt(key, "viewerseconds", 1);
  s.top = ReadInt(key, "viewertop", 80);
  s.left = ReadInt(key, "viewerleft", 80);
  s.width = ReadInt(key, "viewerwidth", 900);
  s.height = ReadInt(key, "viewerheight", 640);
  s.maximized = ReadInt(key, "maximized", 0);
  s.fastMode = ReadInt(key, "fastmode", 0);
  s.grayscale = ReadInt(key, "grayscale", 0);
  s.showKb = ReadInt(key, "showkb", 1);
  s.showSize = ReadInt(key, "showsize", 1);
  s.showComments = ReadInt(key, "showcomments", 1);
  s.lookAhead = ReadInt(key, "lookahead", 1);
  s.arrowsSelectPicture = ReadInt(key, "arrowsselectpicture", 0);
  s.alwaysFlat = ReadInt(key, "alwaysflat", 0);
  s.confirmDelete = ReadInt(key, "confirmdelete", 1);
  s.confirmMulti = ReadInt(key, "confirmmulti", 1);
  s.confirmSound = ReadInt(key, "confirmsound", 4);
  s.useRecycleBin = ReadInt(key, "userecyclebin", 0);
  CloseSettings(key);
  // On the screen: the top left corner at least 50 pixels inside, no larger
  // than the screen.
  QRect screen(0, 0, 1920, 1080);
  if (QScreen* sc = QGuiApplication::primaryScreen()) screen = sc->availableGeometry();
  // Example with a 1920x1080 area: a stored width of 5000 becomes 1920, a width of 50 becomes 200,
  // and a left of 3000 becomes 1870. Positions are clamped against the area's width and height,
  // starting from 0.
  const int w = std::clamp(s.width, 200, std::max(200, screen.width()));
  const int h = std::clamp(s.height, 150, std::max(150, screen.height()));
  const int x = std::clamp(s.left, 0, std::max(0, screen.width() - 50));
  const int y = std::clamp(s.top, 0, std::max(0, screen.height() - 50));
  setGeometry(x, y, w, h);
  // The clamped normal geometry is set first, so leaving the maximized state returns to it.
  if (s.maximized != 0) setWindowState(windowState() | Qt::WindowMaximized);
}

void TFormViewer::SaveSettings() {
  TSettingsKey key = OpenSettings(store_, settingsKey_);
  TViewerSettings& s = settings_;
  s.mode = static_cast<int>(Mode());
  s.seconds = delay_->value();
  s.maximized = isMaximized() ? 1 : 0;
  WriteInt(key, "viewermode", s.mode);
  WriteInt(key, "viewerseconds", s.seconds);
  // Geometry is not written while maximized or minimized, so the last normal position and size are
  // kept for the next start.
  if (!isMaximized() && !isMinimized()) {
    WriteInt(key, "viewertop", geometry().top());
    WriteInt(key, "viewerleft", geometry().left());
    WriteInt(key, "viewerwidth", geometry().width());
    WriteInt(key, "viewerheight", geometry().height());
  }
  WriteInt(key, "maximized", s.maximized);
  WriteInt(key, "fastmode", s.fastMode);
  WriteInt(key, "grayscale", s.grayscale);
  WriteInt(key, "showkb", s.showKb);
  WriteInt(key, "showsize", s.showSize);
  WriteInt(key, "showcomments", s.showComments);
  WriteInt(key, "lookahead", s.lookAhead);
  WriteInt(key, "arrowsselectpicture", s.arrowsSelectPicture);
  WriteInt(key, "alwaysflat", s.alwaysFlat);
  WriteInt(key, "confirmdelete", s.confirmDelete);
  WriteInt(key, "confirmmulti", s.confirmMulti);
  WriteInt(key, "confirmsound", s.confirmSound);
  WriteInt(key, "userecyclebin", s.useRecycleBin);
  CloseSettings(key);
}

void TFormViewer::closeEvent(QCloseEvent* event) {
  // Stopped before saving, so no tick runs during or after the close.
  StopSlideshow();
  SaveSettings();
  QWidget::closeEvent(event);
}

void TFormViewer::OpenFolder(const QString& folder) {
  folder_ = QDir(folder).absolutePath();
  FillFolders();
  FillFiles(QString());
  // Opens with the first file selected, or with an empty area when the folder has none.
  SelectRow(files_->count() > 0 ? 0 : -1);
}

void TFormViewer::ShowFolderInPlaces() {
  // The folder shown is the box's first entry unless it is one of its places.
  if (places_->count() > fixedPlaces_) places_->removeItem(0);
  int place = places_->findText(folder_);
  if (place < 0) {
    places_->insertItem(0, folder_);
    place = 0;
  }
  places_->setCurrentIndex(place);
}

void TFormViewer::OpenFile(const QString& path) {
  const QFileInfo info(path);
  folder_ = info.absolutePath();
  FillFolders();
  // Selects the given file in its folder's list; FillFiles shows it even when the list's filters
  // leave it out.
  FillFiles(info.fileName());
}

void TFormViewer::FillFolders() {
  ShowFolderInPlaces();
  folders_->clear();
  QDir dir(folder_);
  // No ".." entry at the root.
  if (!dir.isRoot()) folders_->addItem(QStringLiteral(".."));
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
    folders_->addItem(name);
}

void TFormViewer::FillFiles(const QString& select) {
  filling_ = true;
  files_->clear();
  QStringList patterns;
  for (const char* const* p = kPatterns; *p != nullptr; ++p) patterns << QString::fromLatin1(*p);
  QDir dir(folder_);
  // Only readable files matching kPatterns, sorted by name ignoring case.
  const QStringList names =
      dir.entryList(patterns, QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
  files_->addItems(names);
  filling_ = false;
  int row = -1;
  if (!select.isEmpty()) {
    for (int i = 0; i < names.size(); ++i) {
      // Matched ignoring case.
      if (names[i].compare(select, Qt::CaseInsensitive) == 0) {
        row = i;
        break;
      }
    }
  }
  if (row >= 0) {
    SelectRow(row);
  } else if (!select.isEmpty()) {
    // The file asked for is not in the list (a name the list does not show):
    // it is shown all the same.
    current_ = dir.absoluteFilePath(select);
    // No row is selected in this case, so Next then goes to the first row and Previous to the
    // last.
    area_->ResetOffset();
    RequestCurrent();
  } else {
    current_.clear();
    area_->Clear();
    UpdateTitle(nullptr);
  }
}

void TFormViewer::SelectRow(int row) {
  // Any row out of range, including -1 or any row of an empty list, clears the picture and the
  // title.
  if (row < 0 || row >= files_->count()) {
    current_.clear();
    area_->Clear();
    UpdateTitle(nullptr);
    return;
  }
  files_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
  // Selecting the row that is current already sends no change.
  if (current_ != QDir(folder_).absoluteFilePath(files_->item(row)->text())) ShowCurrent();
}

void TFormViewer::Next() {
  const int n = files_->count();
  if (n == 0) return;
  const int row = files_->currentRow();
  // Wraps from the last row to the first; with no current row it starts at the first.
  SelectRow(row < 0 || row + 1 >= n ? 0 : row + 1);
}

void TFormViewer::Previous() {
  const int n = files_->count();
  if (n == 0) return;
  const int row = files_->currentRow();
  // Wraps from the first row to the last; with no current row it also goes to the last.
  SelectRow(row <= 0 ? n - 1 : row - 1);
}

void TFormViewer::ShowCurrent() {
  QListWidgetItem* item = files_->currentItem();
  if (item == nullptr) {
    current_.clear();
    area_->Clear();
    UpdateTitle(nullptr);
    return;
  }
  current_ = QDir(folder_).absoluteFilePath(item->text());
  area_->ResetOffset();
  // The title has no size until the picture has been decoded.
  UpdateTitle(nullptr);
  RequestCurrent();
}

TFitMode TFormViewer::Mode() const {
  // Before the buttons exist the stored mode is used; both are clamped to 0..3.
  const int id = modes_ != nullptr ? modes_->checkedId() : settings_.mode;
  return static_cast<TFitMode>(std::clamp(id, 0, 3));
}

void TFormViewer::SetMode(TFitMode mode) {
  if (QAbstractButton* b = modes_->button(static_cast<int>(mode))) b->setChecked(true);
  area_->ResetOffset();
  Refresh();
}

TDecodeRequest TFormViewer::RequestFor(const QString& path) const {
  TDecodeRequest r;
  r.path = Encode(path);
  // Uses the area's size at this moment; a later resize makes a new request through the settle
  // timer.
  r.area = area_->size();
  r.mode = Mode();
  r.flags = (settings_.fastMode != 0 ? kDecodeFast : 0u) | (settings_.grayscale != 0 ? kDecodeGray : 0u);
  return r;
}

void TFormViewer::Refresh() {
  if (!current_.isEmpty()) RequestCurrent();
}

void TFormViewer::RequestCurrent() {
  if (current_.isEmpty()) return;
  // Held as a weak_ptr, so a callback kept by the pool does not keep the token alive.
  std::weak_ptr<TNotifyToken> weak = token_;
  // Whichever thread runs it, it only posts OnDecoded as a queued call, so OnDecoded runs on the
  // window's thread. The mutex keeps the destructor from clearing target between the check and the
  // post.
  auto notify = [weak] {
    const std::shared_ptr<TNotifyToken> token = weak.lock();
    if (!token) return;
    std::lock_guard<std::mutex> lock(token->mutex);
    if (token->target == nullptr) return;
    TFormViewer* target = token->target;
    QMetaObject::invokeMethod(
        target, [target] { target->OnDecoded(); }, Qt::QueuedConnection);
  };
  TDecodedPicture picture;
  switch (pool_.Request(RequestFor(current_), "viewer", notify, &picture)) {
    // picture was filled during the call. The area shows its image, or its error text when the
    // image is null.
    case TDecodePool::TAnswer::kReady:
      loading_ = false;
      area_->SetPicture(picture.image,
                        picture.image.isNull() ? QString::fromStdString(picture.error) : QString());
      UpdateTitle(&picture);
      LookAhead();
      break;
    // A decode is under way; the notify callback leads to OnDecoded, which asks again.
    case TDecodePool::TAnswer::kBusy:
      loading_ = true;
      break;
    case TDecodePool::TAnswer::kNoSlot:
      // Every slot is decoding: ask again shortly.
      loading_ = true;
      // At most one retry is pending at a time, and it does nothing if another answer cleared
      // loading_ in the meantime.
      if (!retryQueued_) {
        retryQueued_ = true;
        QTimer::singleShot(20, this, [this] {
          retryQueued_ = false;
          if (loading_) RequestCurrent();
        });
      }
      break;
  }
}

void TFormViewer::LookAhead() {
  if (settings_.lookAhead == 0) return;
  const int row = files_->currentRow();
  // Only the next row is requested, without wrapping round to the first.
  if (row < 0 || row + 1 >= files_->count()) return;
  const QString next = QDir(folder_).absoluteFilePath(files_->item(row + 1)->text());
  // No callback and no output: the answer is not used here.
  pool_.Request(RequestFor(next), "viewer", nullptr, nullptr);
}

void TFormViewer::OnDecoded() {
  // When loading_ is false the current picture is already shown, so a late notice is ignored.
  // Otherwise the request is repeated with the current path, area and mode.
  if (loading_) RequestCurrent();
}

void TFormViewer::StartSlideshow() {
  const int seconds = delay_->value();
  // The largest delay, 86400 s, gives 86,400,000 ms, which fits in an int.
  clock_->Start(seconds > 0 ? seconds * 1000 : 1);
  slide_->setText(QStringLiteral("&Stop"));
}

void TFormViewer::StopSlideshow() {
  clock_->Stop();
  slide_->setText(QStringLiteral("&Start"));
}

void TFormViewer::OnTick() {
  // The next picture only once the current one is shown.
  if (loading_) return;
  // A tick that arrives while loading is skipped, not saved; the next picture comes at the first
  // tick after the current one is shown.
  Next();
}

void TFormViewer::UpdateTitle(const TDecodedPicture* picture) {
  if (current_.isEmpty()) {
    setWindowTitle(QString::fromLatin1(kTitleBase));
    return;
  }
  QString suffix;
  // The sizes are added only for a decoded picture; nullptr or a failed decode gives the bare
  // path.
  if (picture != nullptr && !picture->image.isNull() && settings_.showSize != 0) {
    const qint64 bytes = QFileInfo(current_).size();
    // Example: 1536 bytes show as "1 KB" because of integer division, and 900 bytes show as "900
    // bytes".
    const bool kb = settings_.showKb != 0 && bytes >= 1024;
    suffix = QStringLiteral(" (%1 x %2, %3 %4)")
                 .arg(picture->sourceSize.width())
                 .arg(picture->sourceSize.height())
                 .arg(kb ? bytes / 1024 : bytes)
                 .arg(kb ? QStringLiteral("KB") : QStringLiteral("bytes"));
  }
  QString title = QStringLiteral("%1: %2%3").arg(QString::fromLatin1(kTitleBase), current_, suffix);
  const QString lower = current_.toLower();
  // Comments are looked up only for JPEG extensions, and the text is cut to 80 characters.
  if (settings_.showComments != 0 && (lower.endsWith(".jpg") || lower.endsWith(".jpeg") ||
                                      lower.endsWith(".jpe") || lower.endsWith(".jfif"))) {
    if (comments_.Read(Encode(current_))) {
      const std::string comment = comments_.TitleComment();
      if (!comment.empty()) title += QStringLiteral(" - ") + QString::fromUtf8(comment.c_str()).left(80);
    }
  }
  setWindowTitle(title);
}

void TFormViewer::DeleteSelected() {
  QList<QListWidgetItem*> selected = files_->selectedItems();
  if (selected.isEmpty()) {
    Box(this, QStringLiteral("Error"), QStringLiteral("Select an item in the list before using delete"));
    return;
  }
  // Sorted by row, so front() is the topmost selected file, where the selection lands after
  // deleting.
  std::sort(selected.begin(), selected.end(),
            [this](QListWidgetItem* a, QListWidgetItem* b) { return files_->row(a) < files_->row(b); });
  const int firstRow = files_->row(selected.front());
  // confirmDelete asks before every delete; confirmMulti asks only when more than one file is
  // selected.
  const bool ask = settings_.confirmDelete != 0 || (settings_.confirmMulti != 0 && selected.size() > 1);
  if (ask) {
    const QString question = selected.size() == 1
                                 ? QStringLiteral("Delete %1 ?").arg(selected.front()->text())
                                 : QStringLiteral("Delete %1 files ?").arg(selected.size());
    if (QMessageBox::question(this, QStringLiteral("Confirm"), question) != QMessageBox::Yes) return;
  }
  QStringList failed;
  for (QListWidgetItem* item : selected) {
    const QString path = QDir(folder_).absoluteFilePath(item->text());
    // Each file is handled on its own; a failure is collected and the remaining files are still
    // tried.
    const bool ok = settings_.useRecycleBin != 0 ? QFile::moveToTrash(path) : QFile::remove(path);
    if (!ok) failed << path;
  }
  current_.clear();
  // Refilled from disk, so files that could not be removed stay in the list.
  FillFiles(QString());
  if (!failed.isEmpty())
    Box(this, QStringLiteral("Error"),
        (settings_.useRecycleBin != 0 ? QStringLiteral("These files could not be moved to the trash:\n")
                                      : QStringLiteral("These files could not be deleted:\n")) +
            failed.join('\n'));
  // Example: deleting rows 3 and 4 of five leaves three rows, and min(3, 2) selects the new last
  // row.
  if (files_->count() > 0) SelectRow(std::min(firstRow, files_->count() - 1));
}

bool TFormViewer::RenameCurrent(const QString& newName) {
  if (current_.isEmpty()) return false;
  const QString name = newName.trimmed();
  // Checked after trimming; a name containing a slash would move the file into another folder.
  if (name.isEmpty() || name.contains('/') || name == "." || name == "..") {
    Box(this, QStringLiteral("Error"), QStringLiteral("Not a file name: %1").arg(newName));
    return false;
  }
  const QString target = QDir(folder_).absoluteFilePath(name);
  // The same path means there is nothing to do, and it counts as success.
  if (target == current_) return true;
  // QFile::rename never replaces an existing file.
  if (!QFile::rename(current_, target)) {
    Box(this, QStringLiteral("Error"), QStringLiteral("The file could not be renamed to %1").arg(name));
    return false;
  }
  // currentRow is -1 when current_ came from FillFiles without a list row; then no item is
  // relabelled and SelectRow(-1) clears the picture.
  const int row = files_->currentRow();
  filling_ = true;
  // Relabelled in place under filling_; the list is not re-sorted, so the file keeps its row until
  // the next refill.
  if (QListWidgetItem* item = files_->item(row)) item->setText(name);
  filling_ = false;
  // Cleared so that SelectRow sees a different path for the same row and shows the renamed file.
  current_.clear();
  SelectRow(row);
  return true;
}

void TFormViewer::CreateFolder() {
  bool ok = false;
  const QString name = QInputDialog::getText(this, QStringLiteral("Create Folder"),
                                             QStringLiteral("Enter the name of the new folder to create:"),
                                             QLineEdit::Normal, QString(), &ok);
  if (!ok || name.isEmpty()) return;
  QString base = folder_;
  // A selected subfolder other than ".." becomes the parent of the new folder; otherwise the
  // folder shown is used.
  if (QListWidgetItem* item = folders_->currentItem(); item != nullptr && item->text() != "..")
    base = QDir(folder_).absoluteFilePath(item->text());
  const QString path = QDir(base).absoluteFilePath(name);
  if (QFileInfo::exists(path)) {
    Box(this, QStringLiteral("Error"), QStringLiteral("The folder already exists."));
    return;
  }
  // The process umask still applies to 0777; on failure errno is reported as a number.
  if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
    Box(this, QStringLiteral("Error"),
        QStringLiteral("An error (%1) occurred while trying to create the folder.").arg(errno));
    return;
  }
  FillFolders();
}

void TFormViewer::DeleteFolder() {
  QListWidgetItem* item = folders_->currentItem();
  if (item == nullptr || item->text() == "..") return;
  const QString path = QDir(folder_).absoluteFilePath(item->text());
  if (QMessageBox::question(this, QStringLiteral("Confirm"),
                            QStringLiteral("Confirm: delete folder %1 ?").arg(path)) != QMessageBox::Yes)
    return;
  // rmdir removes only an empty folder. POSIX allows ENOTEMPTY or EEXIST for a folder that still
  // has entries, and only those two errors lead on to the trash step.
  if (::rmdir(QFile::encodeName(path).constData()) == 0) {
    FillFolders();
    return;
  }
  if (errno != ENOTEMPTY && errno != EEXIST) {
    Box(this, QStringLiteral("Error"),
        QStringLiteral("An error (%1) occurred while trying to delete the folder.").arg(errno));
    return;
  }
  // When confirmDeleteFolder_ is set it replaces the trash dialog below; the lists are refilled
  // only when it returns true.
  if (confirmDeleteFolder_) {
    if (confirmDeleteFolder_(path)) FillFolders();
    return;
  }
  // A folder with files in it goes to the trash as a whole, after asking.
  if (QMessageBox::question(
          this, QStringLiteral("Confirm"),
          QStringLiteral("The folder %1 is not empty. Move it and everything in it to the trash?")
              .arg(path)) != QMessageBox::Yes)
    return;
  if (!QFile::moveToTrash(path))
    Box(this, QStringLiteral("Error"),
        QStringLiteral("The folder %1 could not be moved to the trash.").arg(path));
  // Refilled whether or not the move worked.
  FillFolders();
}

TPictureArea::TPictureArea(QWidget* parent) : QWidget(parent) {
  setMinimumSize(120, 90);
  // paintEvent fills the whole rectangle itself.
  setAutoFillBackground(false);
}

void TPictureArea::SetPicture(const QImage& image, const QString& message) {
  image_ = image;
  // The message is drawn over the picture; an empty one draws nothing.
  message_ = message;
  update();
}

void TPictureArea::Clear() {
  SetPicture(QImage(), QString());
}

void TPictureArea::ResetOffset() {
  offset_ = QPoint();
  update();
}

void TPictureArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(32, 32, 32));
  if (!image_.isNull()) {
    // Centred on each axis where the picture fits.
    QPoint at((width() - image_.width()) / 2, (height() - image_.height()) / 2);
    // Larger than the area: from the top left, moved by dragging.
    if (image_.width() > width()) at.setX(std::clamp(offset_.x(), width() - image_.width(), 0));
    if (image_.height() > height()) at.setY(std::clamp(offset_.y(), height() - image_.height(), 0));
    p.drawImage(at, image_);
  }
  if (!message_.isEmpty()) {
    p.setPen(QColor(255, 200, 120));
    p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, message_);
  }
}

void TPictureArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Emitted on every resize; the window's settle timer merges a run of them into one refresh.
  emit Resized();
}

void TPictureArea::mousePressEvent(QMouseEvent* event) {
  // Stores the grab point relative to the offset, so a drag moves the picture on from where it
  // already was.
  dragFrom_ = event->pos() - offset_;
}

void TPictureArea::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || image_.isNull()) return;
  offset_ = event->pos() - dragFrom_;
  // std::min with 0 keeps the range valid for a side that fits; that side's offset then stays 0,
  // while paintEvent centres it.
  offset_.setX(std::clamp(offset_.x(), std::min(0, width() - image_.width()), 0));
  offset_.setY(std::clamp(offset_.y(), std::min(0, height() - image_.height()), 0));
  update();
}

}  // namespace quillet::viewer
