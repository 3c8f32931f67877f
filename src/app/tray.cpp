/*
 * Implements the tray settings dialog and the object that hides the program's visible windows
 * behind a tray icon and brings them back. THideOnTaskbar reads and writes the three settings
 * under the program key and caches them in settings_; HideToTray and BossKey reload them first, so
 * a restore decides on the settings read when hiding. Hiding records the visible top-level windows
 * in hiddenForms_, and Unhide shows exactly those again, when a password is used only after a
 * case-folded match against the stored hash. An application-wide event filter catches Alt+F10 for
 * the boss key.
 */
#include "app/tray.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "app/password_hash.h"
#include "app/text.h"
#include "app/widget_utils.h"
#include "platform/settings.h"

namespace quillet::app {

namespace {

// Caps how many top-level windows a single hide records and hides.
constexpr size_t kMaxHiddenForms = 256;

// A function-local static, so the test override exists once for the whole program; nullopt means
// Qt is asked.
std::optional<bool>& TrayOverride() {
  static std::optional<bool> value;
  return value;
}

// The password as it is hashed: letter case does not count when restoring.
std::string Folded(const QString& text) {
  // toCaseFolded makes "Secret" and "SECRET" the same bytes before hashing, both when setting and
  // when checking.
  return text.toCaseFolded().toUtf8().toStdString();
}

// The owner's icon, or the program's own drawn one when it has none.
QIcon TrayIconFor(QWidget* owner) {
  QIcon icon = owner->windowIcon();
  // An icon with no available sizes has nothing to draw, so it counts as missing just like a null
  // one.
  if (!icon.isNull() && !icon.availableSizes().isEmpty()) return icon;
  QPixmap pix(64, 64);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x2a, 0x5d, 0x9f));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(44);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(pix.rect(), Qt::AlignCenter, QStringLiteral("Q"));
  p.end();
  return QIcon(pix);
}

}  // namespace

// ---- Settings dialog ----------------------------------------------------------------------

TTraySettingsDialog::TTraySettingsDialog(const TTraySettings& settings, QWidget* parent)
    : QDialog(parent), result_(settings) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      new QLabel(QStringLiteral("Hide the program to an icon in the system tray. A click on the "
                                "icon brings it back."),
                 this));
  auto* grid = new QGridLayout;
  password_ = new QLineEdit(this);
  confirm_ = new QLineEdit(this);
  for (QLineEdit* e : {password_, confirm_}) {
    e->setEchoMode(QLineEdit::Password);
    // Only a hash of the password is kept, so the boxes cannot show it.
    if (!settings.passwordHash.empty()) e->setPlaceholderText(QStringLiteral("(unchanged)"));
  }
  grid->addWidget(new QLabel(QStringLiteral("Enter Password:"), this), 0, 0);
  grid->addWidget(password_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Confirm Password:"), this), 1, 0);
  grid->addWidget(confirm_, 1, 1);
  layout->addLayout(grid);
  usePassword_ = new QCheckBox(QStringLiteral("Enable Password Protection"), this);
  useBossKey_ = new QCheckBox(QStringLiteral("Enable \"Boss Key\""), this);
  usePassword_->setChecked(settings.usePassword);
  useBossKey_->setChecked(settings.useBossKey);
  useBossKey_->setToolTip(QStringLiteral("Alt+F10 hides the program at once"));
  layout->addWidget(usePassword_);
  layout->addWidget(useBossKey_);
  auto* buttons = new QHBoxLayout;
  shrink_ = new QPushButton(QStringLiteral("Shrink Now"), this);
  ok_ = new QPushButton(QStringLiteral("Ok"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  buttons->addStretch(1);
  buttons->addWidget(shrink_);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  ok_->setDefault(true);
  connect(shrink_, &QPushButton::clicked, this, [this] { Finish(kShrink); });
  connect(ok_, &QPushButton::clicked, this, [this] { Finish(kSave); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TTraySettingsDialog::Finish(TResult how) {
  const QString a = password_->text();
  const QString b = confirm_->text();
  // Compared on "Ok" as well: a typing slip saved there would lock the
  // user out of the hidden program.
  if (a != b) {
    ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s",
                         "Please enter the same text for both password fields");
    // Returning without done() keeps the dialog open so both boxes can be retyped.
    return;
  }
  TTraySettings out = result_;
  out.usePassword = usePassword_->isChecked();
  out.useBossKey = useBossKey_->isChecked();
  // Both boxes left empty keep a stored password; otherwise the typed one
  // (also an empty one, when none was stored) becomes the password.
  if (!a.isEmpty() || out.passwordHash.empty()) {
    std::string hash = HashPassword(Folded(a));
    // An empty hash is HashPassword's failure; the dialog stays open and nothing is changed.
    if (hash.empty()) {
      ShowFormattedMessage(this, TBoxStyle::kError, QStringLiteral("Error"), "%s",
                           "The password could not be stored (no random source).");
      return;
    }
    out.passwordHash = std::move(hash);
  }
  result_ = out;
  // done() ends exec() with the button's code: Ok gives kSave (1), Shrink Now gives kShrink (2),
  // while Cancel's reject gives 0, which is kCancel.
  done(how);
}

// ---- The tray object ----------------------------------------------------------------------

THideOnTaskbar::THideOnTaskbar(const TAppEnv& env, QWidget* owner)
    : QObject(owner), env_(env), owner_(owner) {
  // The icon belongs to this object and stays hidden until HideToTray shows it.
  tray_ = new QSystemTrayIcon(TrayIconFor(owner), this);
  tray_->setToolTip(QString::fromLatin1(kTipText));
  menu_ = new QMenu(owner);
  connect(menu_->addAction(QStringLiteral("Restore")), &QAction::triggered, this,
          [this] { RestoreFromTray(); });
  tray_->setContextMenu(menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, &THideOnTaskbar::TrayMouse);
  // Filtering on the application sees key presses for every widget, so Alt+F10 works whichever
  // window has focus.
  qApp->installEventFilter(this);
}

THideOnTaskbar::~THideOnTaskbar() {
  qApp->removeEventFilter(this);
  if (tray_ != nullptr) tray_->hide();
}

void THideOnTaskbar::OverrideTrayAvailable(std::optional<bool> available) {
  TrayOverride() = available;
}

bool THideOnTaskbar::TrayAvailable() {
  if (TrayOverride().has_value()) return *TrayOverride();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

TTraySettings THideOnTaskbar::LoadSettings() {
  TSettingsKey key = OpenSettings(env_.store, env_.RegKey());
  TTraySettings s;
  s.passwordHash = ReadString(key, TTraySettings::kPassword, "");
  s.usePassword = ReadInt(key, TTraySettings::kUsePassword, 0) != 0;
  s.useBossKey = ReadInt(key, TTraySettings::kUseBossKey, 0) != 0;
  // IsPasswordHash tells a stored hash from text; an empty value means no password and is left
  // alone.
  if (!s.passwordHash.empty() && !IsPasswordHash(s.passwordHash)) {
    // Kept as text by an older build: from now on only its hash is stored.
    const std::string hash = HashPassword(Folded(FromBytes(s.passwordHash)));
    if (!hash.empty()) {
      s.passwordHash = hash;
      WriteString(key, TTraySettings::kPassword, hash);
      FlushSettings(key);
    }
  }
  settings_ = s;
  return s;
}

void THideOnTaskbar::SaveSettings(const TTraySettings& s) {
  TSettingsKey key = OpenSettings(env_.store, env_.RegKey());
  WriteString(key, TTraySettings::kPassword, s.passwordHash);
  WriteInt(key, TTraySettings::kUsePassword, s.usePassword ? 1 : 0);
  WriteInt(key, TTraySettings::kUseBossKey, s.useBossKey ? 1 : 0);
  FlushSettings(key);
  settings_ = s;
}

void THideOnTaskbar::ShowTraySettings() {
  // LoadSettings first, so the dialog starts from the stored values and keeps the stored hash when
  // both boxes are left empty.
  TTraySettingsDialog dialog(LoadSettings(), owner_);
  PlaceOverOwner(owner_, &dialog);
  const int how = dialog.exec();
  // Cancel saves nothing; Ok saves; Shrink Now saves and then hides.
  if (how == TTraySettingsDialog::kCancel) return;
  SaveSettings(dialog.Result());
  if (how == TTraySettingsDialog::kShrink) HideToTray();
}

bool THideOnTaskbar::HideToTray(bool tellNoTray) {
  // Reloaded so a later RestoreFromTray decides on the password setting as stored when hiding.
  LoadSettings();
  if (tray_ == nullptr || tray_->icon().isNull()) {
    ShowFormattedMessage(owner_, TBoxStyle::kError, QStringLiteral("Error"), "%s",
                         "Internal Error: Taskbar icon is NULL");
    return false;
  }
  // Without a tray nothing is recorded and hidden_ stays false; the call still reports success.
  if (!TrayAvailable()) {
    if (tellNoTray)
      ShowFormattedMessage(owner_, TBoxStyle::kInfo, QStringLiteral("Information"), "%s", kNoTrayText);
    owner_->showMinimized();
    return true;
  }
  // A tray that is just starting may not take the icon at once.
  for (int wait : {0, 100, 250}) {
    // The waits run on the calling thread, pausing it for up to 350 ms in all.
    if (wait > 0) QThread::msleep(static_cast<unsigned long>(wait));
    tray_->show();
    if (tray_->isVisible()) break;
  }
  iconShown_ = true;
  hiddenForms_.clear();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (hiddenForms_.size() >= kMaxHiddenForms) break;
    // Invisible windows are left out so Unhide does not show windows that were closed or hidden
    // before.
    if (w == menu_ || !w->isVisible()) continue;
    hiddenForms_.emplace_back(w);
  }
  for (const QPointer<QWidget>& w : hiddenForms_) w->hide();
  hidden_ = true;
  return true;
}

void THideOnTaskbar::BossKey() {
  LoadSettings();
  // !hidden_ matters: a second hide would clear hiddenForms_ and find no visible windows, leaving
  // nothing to restore. Passing false keeps the no-tray box from appearing.
  if (settings_.useBossKey && !hidden_) HideToTray(false);
}

void THideOnTaskbar::TrayMouse(QSystemTrayIcon::ActivationReason reason) {
  // A left click (Trigger) restores; the right button opens the icon's menu.
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) RestoreFromTray();
}

void THideOnTaskbar::RestoreFromTray() {
  // A password dialog already open is only brought to the front, so repeated clicks never stack
  // dialogs.
  if (restoring_) {
    if (restoreDialog_) {
      restoreDialog_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
      restoreDialog_->show();
      restoreDialog_->raise();
      restoreDialog_->activateWindow();
    }
    return;
  }
  // Not hidden but visible, for example after the no-tray minimise: the main window is just
  // brought back to the front.
  if (!hidden_ && owner_->isVisible()) {
    owner_->showNormal();
    owner_->raise();
    owner_->activateWindow();
    return;
  }
  // settings_ here is what the last load or save left; without a password the windows come back at
  // once.
  if (!settings_.usePassword) {
    Unhide();
    return;
  }
  restoring_ = true;
  // No parent and deleted on close; restoreDialog_ is a QPointer, so it becomes null when the
  // dialog goes.
  auto* dialog = new QInputDialog(nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QString::fromLatin1(kRestoreTitle));
  dialog->setLabelText(QStringLiteral("Enter Password:"));
  dialog->setTextEchoMode(QLineEdit::Password);
  dialog->setOkButtonText(QStringLiteral("Ok"));
  dialog->setCancelButtonText(QStringLiteral("Cancel"));
  dialog->setWindowModality(Qt::ApplicationModal);
  restoreDialog_ = dialog;
  // restoring_ is cleared on any close, before the password is checked, so after a wrong password
  // another click opens a fresh dialog.
  connect(dialog, &QInputDialog::finished, this, [this, dialog](int result) {
    restoring_ = false;
    if (result == QDialog::Accepted) PasswordEntered(dialog->textValue());
  });
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

void THideOnTaskbar::PasswordEntered(const QString& text) {
  // Both sides are case-folded, so the check ignores letter case; on failure the windows stay
  // hidden and the icon stays up.
  if (CheckPassword(Folded(text), settings_.passwordHash)) {
    Unhide();
    return;
  }
  ShowFormattedMessage(nullptr, TBoxStyle::kError, QStringLiteral("Invalid Password"), "%s",
                       "Invalid Password");
}

void THideOnTaskbar::Unhide() {
  tray_->hide();
  iconShown_ = false;
  // Windows destroyed while hidden leave null pointers and are skipped.
  for (const QPointer<QWidget>& w : hiddenForms_) {
    if (!w) continue;
    w->setEnabled(true);
    w->show();
  }
  hiddenForms_.clear();
  hidden_ = false;
  owner_->raise();
  owner_->activateWindow();
}

bool THideOnTaskbar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Auto-repeats are ignored so holding the keys triggers only once.
    if (key->key() == Qt::Key_F10 && (key->modifiers() & Qt::AltModifier) && !key->isAutoRepeat()) {
      // Taken whether or not the boss key is on.
      BossKey();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace quillet::app
