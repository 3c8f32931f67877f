// Hiding to the tray: the restore password kept as a salted hash, the
// settings dialog, hiding and restoring with and without a password, the
// boss key, and the minimised fallback on a desktop without a tray.
#include "app/tray.h"

#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "app/debug_windows.h"
#include "app/password_hash.h"
#include "gui/gui_fixture.h"
#include "platform/settings.h"

namespace quillet::test {
namespace {

using app::THideOnTaskbar;
using app::TTraySettings;
using app::TTraySettingsDialog;

// Fixture over the GUI sandbox whose helpers read and write the program's settings key directly,
// so a test can plant values for the tray code to load or inspect what it stored.
class TrayTest : public TGuiSandbox {
 protected:
  void TearDown() override {
    // Clears the forced tray availability so one test's forced true or false does not carry into
    // the next test.
    THideOnTaskbar::OverrideTrayAvailable(std::nullopt);
    TGuiSandbox::TearDown();
  }
  // Reads the raw stored password, or an empty string when none is stored, so the test sees what
  // was persisted rather than what the tray reports.
  std::string StoredPassword() {
    TSettingsKey key = OpenSettings(program_->Env().store, program_->Env().RegKey());
    return ReadString(key, TTraySettings::kPassword, "");
  }
  // Writes the text unchanged and flushes it, so a test can plant a plain password as an older
  // build would have stored it.
  void StorePlain(const char* name, const std::string& text) {
    TSettingsKey key = OpenSettings(program_->Env().store, program_->Env().RegKey());
    WriteString(key, name, text);
    FlushSettings(key);
  }
  // The flush makes the value visible to the tray's next settings read; the boss-key test relies
  // on this between two key presses.
  void StoreInt(const char* name, int v) {
    TSettingsKey key = OpenSettings(program_->Env().store, program_->Env().RegKey());
    WriteInt(key, name, v);
    FlushSettings(key);
  }
  // Shows the main window and waits until it is up.
  app::TMainWindow& Shown() {
    Start();
    Window().show();
    EXPECT_TRUE(WaitUntil([&] { return Window().isVisible(); }));
    return Window();
  }
};

// Hashing is salted: two hashes of one password differ, both still check, and the plain text never
// appears in either.
TEST(PasswordHashTest, ChecksOnlyTheRightPasswordAndSaltsEveryStore) {
  const std::string a = app::HashPassword("correct horse");
  const std::string b = app::HashPassword("correct horse");
  ASSERT_TRUE(app::IsPasswordHash(a));
  EXPECT_EQ(a.find("correct horse"), std::string::npos);
  EXPECT_NE(a, b) << "the same password stored twice must differ by its salt";
  struct {
    const char* given;
    bool ok;
  } const cases[] = {
      {"correct horse", true}, {"correct hors", false}, {"correct horse ", false}, {"", false}};
  // Each near miss differs by one character or a trailing space, so only the exact text may pass
  // against either salted hash.
  for (const auto& c : cases) {
    EXPECT_EQ(app::CheckPassword(c.given, a), c.ok) << c.given;
    EXPECT_EQ(app::CheckPassword(c.given, b), c.ok) << c.given;
  }
  // Damaged or foreign stored values match nothing, not even themselves.
  for (const std::string& bad :
       {std::string(), std::string("correct horse"), a.substr(0, a.size() - 2),
        std::string("pbkdf2-sha256$0$00$00"), std::string("pbkdf2-sha256$x$ab$cd")}) {
    // Empty, plain, truncated and two hash-shaped values with malformed fields must each be
    // rejected both as a hash and as a value to check against.
    EXPECT_FALSE(app::IsPasswordHash(bad)) << bad;
    EXPECT_FALSE(app::CheckPassword("correct horse", bad)) << bad;
    EXPECT_FALSE(app::CheckPassword(bad, bad)) << bad;
  }
  // An empty password is a password too.
  EXPECT_TRUE(app::CheckPassword("", app::HashPassword("")));
}

// Loading settings turns a plain stored password into a hash and writes it back, so the store then
// holds the same value the tray returned.
TEST_F(TrayTest, PasswordAnOlderBuildKeptAsTextIsReplacedByItsHash) {
  Start();
  StorePlain(TTraySettings::kPassword, "Boss123");
  const TTraySettings s = Window().Tray().LoadSettings();
  const std::string stored = StoredPassword();
  EXPECT_EQ(stored, s.passwordHash);
  EXPECT_TRUE(app::IsPasswordHash(stored));
  EXPECT_EQ(stored.find("Boss123"), std::string::npos);
  // Letter case does not count when restoring.
  EXPECT_TRUE(app::CheckPassword(QStringLiteral("bOSS123").toCaseFolded().toStdString(), stored));
  // Reading again leaves the hash alone.
  Window().Tray().LoadSettings();
  // A second load must treat the stored value as a hash already, because rehashing would give a
  // new salted value and break this equality.
  EXPECT_EQ(StoredPassword(), stored);
}

// Both the shrink and OK buttons compare the two password boxes before closing, and the dialog
// result carries only the hash.
TEST_F(TrayTest, SettingsDialogComparesTheBoxesAndStoresOnlyAHash) {
  Start();
  TTraySettings none;
  {
    TTraySettingsDialog d(none, &Window());
    d.show();
    d.PasswordEdit()->setText(QStringLiteral("abc"));
    d.ConfirmEdit()->setText(QStringLiteral("abd"));
    d.UsePasswordBox()->setChecked(true);
    // Each click shows its own message box, so an answer is queued before every click.
    for (QPushButton* button : {d.ShrinkButton(), d.OkButton()}) {
      QString text;
      AnswerNextBox(QMessageBox::Ok, &text);
      button->click();
      EXPECT_EQ(text, QStringLiteral("Please enter the same text for both password fields"));
      EXPECT_TRUE(d.isVisible()) << "a differing pair must keep the dialog open";
    }
    d.ConfirmEdit()->setText(QStringLiteral("abc"));
    d.OkButton()->click();
    EXPECT_EQ(d.result(), TTraySettingsDialog::kSave);
    EXPECT_TRUE(d.Result().usePassword);
    EXPECT_TRUE(app::CheckPassword("abc", d.Result().passwordHash));
    // The saved result becomes the input of the second dialog below.
    none = d.Result();
  }
  // Reopened with a stored hash, empty boxes keep it.
  TTraySettingsDialog again(none, &Window());
  again.show();
  EXPECT_TRUE(again.PasswordEdit()->text().isEmpty());
  again.UseBossKeyBox()->setChecked(true);
  again.ShrinkButton()->click();
  EXPECT_EQ(again.result(), TTraySettingsDialog::kShrink);
  EXPECT_EQ(again.Result().passwordHash, none.passwordHash);
  EXPECT_TRUE(again.Result().useBossKey);
}

TEST_F(TrayTest, HiddenProgramComesBackOnlyWithThePasswordInAnyLetterCase) {
  THideOnTaskbar::OverrideTrayAvailable(true);
  auto& w = Shown();
  THideOnTaskbar& tray = w.Tray();
  TTraySettings s;
  s.usePassword = true;
  // The hash is made from case-folded text, the same form the restore check compares, so "GEHEIM"
  // matches later.
  s.passwordHash = app::HashPassword(QStringLiteral("Geheim").toCaseFolded().toStdString());
  tray.SaveSettings(s);
  // The error window is shown so the test can check that hiding and restoring cover it as well as
  // the main window.
  w.ErrorWindow()->show();

  ASSERT_TRUE(tray.HideToTray());
  EXPECT_TRUE(tray.Hidden());
  EXPECT_TRUE(tray.IconShown());
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.ErrorWindow()->isVisible());

  // Trigger stands for a plain click on the tray icon.
  tray.TrayMouse(QSystemTrayIcon::Trigger);
  QInputDialog* dialog = tray.RestoreDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Restore Program"));
  EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
  // A second click brings the same dialog forward instead of opening another.
  tray.TrayMouse(QSystemTrayIcon::Trigger);
  EXPECT_EQ(tray.RestoreDialog(), dialog);
  const QWidgetList tops = QApplication::topLevelWidgets();
  // Exactly one visible input dialog among the top-level widgets shows the second click reused the
  // first dialog.
  EXPECT_EQ(std::count_if(tops.begin(), tops.end(),
                          [](QWidget* x) { return qobject_cast<QInputDialog*>(x) && x->isVisible(); }),
            1);

  // Wrong password: "Invalid Password", still hidden.
  dialog->setTextValue(QStringLiteral("geheimnis"));
  QString text;
  AnswerNextBox(QMessageBox::Ok, &text);
  // A wrong password shows "Invalid Password" and leaves the program hidden; the next attempt gets
  // a new dialog, hence the waits below.
  dialog->accept();
  EXPECT_EQ(text, QStringLiteral("Invalid Password"));
  EXPECT_TRUE(tray.Hidden());
  EXPECT_FALSE(w.isVisible());

  // "Cancel" changes nothing.
  tray.RestoreFromTray();
  // Waiting until the dialog pointer differs from the old one keeps the test from acting on the
  // dialog that already closed.
  ASSERT_TRUE(WaitUntil([&] { return tray.RestoreDialog() != nullptr && tray.RestoreDialog() != dialog; }));
  dialog = tray.RestoreDialog();
  dialog->reject();
  EXPECT_TRUE(tray.Hidden());

  // The right one in other letters brings every hidden window back.
  tray.RestoreFromTray();
  ASSERT_TRUE(WaitUntil([&] { return tray.RestoreDialog() != nullptr && tray.RestoreDialog() != dialog; }));
  dialog = tray.RestoreDialog();
  dialog->setTextValue(QStringLiteral("GEHEIM"));
  dialog->accept();
  EXPECT_FALSE(tray.Hidden());
  EXPECT_FALSE(tray.IconShown());
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.ErrorWindow()->isVisible());
}

// The boss key is Alt+F10; the filter consumes it even when the feature is off, while plain F10
// passes through.
TEST_F(TrayTest, BossKeyHidesOnlyWhenSwitchedOnAndIsTakenEitherWay) {
  THideOnTaskbar::OverrideTrayAvailable(true);
  auto& w = Shown();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_F10, Qt::AltModifier);
  // Off: nothing happens, but the key goes no further.
  EXPECT_TRUE(w.Tray().eventFilter(&w, &press));
  EXPECT_FALSE(w.Tray().Hidden());
  EXPECT_TRUE(w.isVisible());
  // F10 alone is left to the window.
  QKeyEvent plain(QEvent::KeyPress, Qt::Key_F10, Qt::NoModifier);
  EXPECT_FALSE(w.Tray().eventFilter(&w, &plain));

  // Hiding on the key press below shows the setting is read after this write, not cached from
  // start-up.
  StoreInt(TTraySettings::kUseBossKey, 1);
  QTest::keyClick(&w, Qt::Key_F10, Qt::AltModifier);
  EXPECT_TRUE(w.Tray().Hidden());
  EXPECT_FALSE(w.isVisible());
  // Without a password a click restores at once.
  w.Tray().TrayMouse(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(w.Tray().Hidden());
  EXPECT_TRUE(w.isVisible());
}

// With the tray forced unavailable, hiding still returns true but minimises and shows a message;
// nothing is marked hidden and no icon is shown.
TEST_F(TrayTest, WithoutATrayHidingMinimisesAndSaysSo) {
  THideOnTaskbar::OverrideTrayAvailable(false);
  auto& w = Shown();
  QString text;
  AnswerNextBox(QMessageBox::Ok, &text);
  ASSERT_TRUE(w.Tray().HideToTray());
  EXPECT_TRUE(text.contains(QStringLiteral("no system tray"))) << text.toStdString();
  // The window may finish minimising after the call returns, so the test waits for it.
  EXPECT_TRUE(WaitUntil([&] { return w.isMinimized(); }));
  EXPECT_FALSE(w.Tray().Hidden());
  EXPECT_FALSE(w.Tray().IconShown());
}

}  // namespace
}  // namespace quillet::test
