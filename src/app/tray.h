// Hiding the program to an icon in the desktop's notification area (the
// tray), optionally guarded by a restore password, and the boss key
// (Alt+F10) that hides it at once. Where the desktop has no tray, hiding
// minimises the main window instead and says so.
#pragma once

#include <QDialog>
#include <QInputDialog>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <optional>
#include <vector>

#include "app/app_env.h"

class QCheckBox;

class QLineEdit;
class QMenu;
class QPushButton;

namespace quillet::app {

// The settings of the tray object under the program key.
struct TTraySettings {
  static constexpr const char* kPassword = "hidetask_password";  // a salted hash (password_hash.h)
  static constexpr const char* kUsePassword = "hidetask_usepassword";
  static constexpr const char* kUseBossKey = "hidetask_usebosskey";
  std::string passwordHash;  // empty: none stored
  bool usePassword = false;
  bool useBossKey = false;
};

// "Shrink Program to Windows Taskbar": the password twice, the two switches,
// "Shrink Now", "Ok", "Cancel".
class TTraySettingsDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Shrink Program to Windows Taskbar";
  enum TResult { kCancel = 0, kSave = 1, kShrink = 2 };
  TTraySettingsDialog(const TTraySettings& settings, QWidget* parent);

  QLineEdit* PasswordEdit() const { return password_; }
  QLineEdit* ConfirmEdit() const { return confirm_; }
  QCheckBox* UsePasswordBox() const { return usePassword_; }
  QCheckBox* UseBossKeyBox() const { return useBossKey_; }
  QPushButton* ShrinkButton() const { return shrink_; }
  QPushButton* OkButton() const { return ok_; }
  // The settings the dialog ends with: a new hash when a password was typed,
  // else the stored one.
  TTraySettings Result() const { return result_; }

 private:
  void Finish(TResult how);

  TTraySettings result_;
  QLineEdit* password_;
  QLineEdit* confirm_;
  QCheckBox* usePassword_;
  QCheckBox* useBossKey_;
  QPushButton* shrink_;
  QPushButton* ok_;
};

class THideOnTaskbar final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kTipText = "Quillet Newsgroup Downloader";
  static constexpr const char* kRestoreTitle = "Restore Program";
  static constexpr const char* kNoTrayText =
      "This desktop has no system tray (notification area), so the program is minimised to the taskbar "
      "instead. The restore password is not asked for a minimised window.";

  // owner: the main window. Installs the boss-key filter on the application.
  THideOnTaskbar(const TAppEnv& env, QWidget* owner);
  ~THideOnTaskbar() override;

  // Reads the three values; a password an older build stored as text is
  // replaced by its hash on the spot.
  TTraySettings LoadSettings();
  void SaveSettings(const TTraySettings& s);

  // The "Minimize to system tray / taskbar" menu item.
  void ShowTraySettings();
  // Hides every visible window of the program behind the tray icon; false
  // when it could not (no icon: "Internal Error: Taskbar icon is NULL"). With
  // no tray on the desktop the main window is minimised instead (and, when
  // tellNoTray, a box says so).
  bool HideToTray(bool tellNoTray = true);
  // Alt+F10: reloads the settings and hides when the boss key is on.
  void BossKey();
  // A click on the icon: restore, asking for the password when one is used.
  void RestoreFromTray();
  void TrayMouse(QSystemTrayIcon::ActivationReason reason);

  bool Hidden() const { return hidden_; }
  bool IconShown() const { return iconShown_; }
  QSystemTrayIcon* Icon() const { return tray_; }
  QMenu* IconMenu() const { return menu_; }
  // The open "Restore Program" dialog, if any.
  QInputDialog* RestoreDialog() const { return restoreDialog_.data(); }
  // Whether the desktop shows tray icons (tests set it; nullopt: ask Qt).
  static void OverrideTrayAvailable(std::optional<bool> available);
  static bool TrayAvailable();

  // Takes Alt+F10 (BossKey) whether or not the boss key is on.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Unhide();
  void PasswordEntered(const QString& text);

  const TAppEnv& env_;
  QWidget* owner_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* menu_ = nullptr;
  TTraySettings settings_;
  bool hidden_ = false;
  bool iconShown_ = false;
  bool restoring_ = false;
  QPointer<QInputDialog> restoreDialog_;
  std::vector<QPointer<QWidget>> hiddenForms_;
};

}  // namespace quillet::app
