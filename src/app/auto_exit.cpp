/*
 * Implements the automatic exit: a logind power-off request over the system D-Bus, the settings
 * dialog that copies its two boxes into the configuration on Ok, the countdown dialog, and
 * TAutoExit, whose IdleCheckTick the main window calls every second. IdleCheckTick counts idle
 * ticks in a row and opens one countdown over the owner once the count passes 1 with autoExit set,
 * then starts its timer. The countdown's finished signal clears countdown_ and passes the result
 * to Finish, which either disarms both settings or powers off (when asked) and exits. All three
 * share the one TConfiguration, so a shutdown box clicked during the countdown is what Finish
 * reads.
 */
#include "app/auto_exit.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/widget_utils.h"
#include "common/configuration.h"

namespace quillet::app {

namespace {

class TLogindPowerOff final : public TPowerOff {
 public:
  bool PowerOff(std::string* error) override {
    QDBusInterface logind(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                          QStringLiteral("org.freedesktop.login1.Manager"), QDBusConnection::systemBus());
    // Not valid when the service or object cannot be reached; the reason is written only when the
    // caller passed an error pointer.
    if (!logind.isValid()) {
      if (error) *error = "logind cannot be reached: " + logind.lastError().message().toStdString();
      return false;
    }
    // interactive: polkit may ask the user for a password.
    const QDBusReply<void> reply = logind.call(QStringLiteral("PowerOff"), true);
    if (!reply.isValid()) {
      if (error) *error = reply.error().message().toStdString();
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<TPowerOff> MakeLogindPowerOff() {
  return std::make_unique<TLogindPowerOff>();
}

TAutoExitSettingsDialog::TAutoExitSettingsDialog(TConfiguration& cfg, QWidget* parent)
    : QDialog(parent), cfg_(cfg) {
  setWindowTitle(QStringLiteral("Automatic Shutdown"));
  auto* layout = new QVBoxLayout(this);
  exit_ = new QCheckBox(QStringLiteral("Automatically exit software when jobs are complete"), this);
  shutdown_ = new QCheckBox(QStringLiteral("Shut down your computer when jobs are complete"), this);
  exit_->setChecked(cfg_.autoExit != 0);
  shutdown_->setChecked(cfg_.autoShutdown != 0);
  layout->addWidget(exit_);
  layout->addWidget(shutdown_);
  // These two handlers keep "shut down" implying "exit". Each setChecked fires the other handler,
  // but only with a value that sets off nothing further, so there is no loop.
  connect(shutdown_, &QCheckBox::toggled, this, [this](bool on) {
    if (on) exit_->setChecked(true);
  });
  connect(exit_, &QCheckBox::toggled, this, [this](bool on) {
    if (!on) shutdown_->setChecked(false);
  });
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  // Apply runs before accept, so the configuration already holds the new values when the dialog's
  // accepted and finished signals reach anyone.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    Apply();
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TAutoExitSettingsDialog::Apply() {
  cfg_.autoExit = exit_->isChecked() ? 1 : 0;
  cfg_.autoShutdown = shutdown_->isChecked() ? 1 : 0;
}

TAutoExitCountdown::TAutoExitCountdown(TConfiguration& cfg, QWidget* parent) : QDialog(parent), cfg_(cfg) {
  setWindowTitle(QStringLiteral("Automatic Shutdown"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      QStringLiteral("This software will automatically shut down when the delay below expires."), this));
  count_ = new QLabel(QString::number(kSeconds), this);
  QFont big = count_->font();
  big.setPointSize(big.pointSize() * 3);
  big.setBold(true);
  count_->setFont(big);
  count_->setAlignment(Qt::AlignCenter);
  layout->addWidget(count_);
  shutdown_ = new QCheckBox(QStringLiteral("Also shut down your computer"), this);
  shutdown_->setChecked(cfg_.autoShutdown != 0);
  // clicked, not toggled, so only the user's click writes the configuration. It is written at once
  // because the countdown has no Ok, and Finish reads it when the count ends.
  connect(shutdown_, &QCheckBox::clicked, this, [this](bool on) { cfg_.autoShutdown = on ? 1 : 0; });
  layout->addWidget(shutdown_);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // The timer is not started here; TAutoExit starts it after opening the dialog, and each timeout
  // calls Tick.
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &TAutoExitCountdown::Tick);
}

void TAutoExitCountdown::Tick() {
  // A Tick after reaching 0 does nothing, so accept runs only once. With kSeconds 30, thirty ticks
  // show 29 down to 0, and the thirtieth stops the timer and accepts.
  if (remaining_ <= 0) return;
  --remaining_;
  count_->setText(QString::number(remaining_));
  if (remaining_ == 0) {
    timer_.stop();
    accept();
  }
}

TAutoExit::TAutoExit(TConfiguration& cfg, QWidget* owner, std::function<int()> busy,
                     std::function<bool()> anyRunning, std::function<bool()> workLeft,
                     std::function<bool(std::string*)> powerOff, std::function<void()> exitProgram)
    : QObject(owner),
      cfg_(cfg),
      owner_(owner),
      busy_(std::move(busy)),
      anyRunning_(std::move(anyRunning)),
      workLeft_(std::move(workLeft)),
      powerOff_(std::move(powerOff)),
      exitProgram_(std::move(exitProgram)) {}

void TAutoExit::IdleCheckTick() {
  // Controllers started, none of the program's threads working, and nothing
  // left in the queue or the post-processor.
  if (busy_() > 0 && !anyRunning_() && !workLeft_())
    ++idleTicks_;
  else
    idleTicks_ = 0;
  // idleTicks_ must reach 2, so a single idle second opens nothing. A non-null countdown_ means
  // one is already on screen, so a second one never opens.
  if (idleTicks_ <= 1 || cfg_.autoExit == 0 || countdown_ != nullptr) return;
  countdown_ = new TAutoExitCountdown(cfg_, owner_);
  // The dialog deletes itself when closed, which is why the finished handler clears the raw
  // pointer before doing anything else.
  countdown_->setAttribute(Qt::WA_DeleteOnClose);
  connect(countdown_, &QDialog::finished, this, [this](int result) {
    countdown_ = nullptr;
    Finish(result == QDialog::Accepted);
  });
  PlaceOverOwner(owner_, countdown_);
  countdown_->open();
  countdown_->Timer().start();
}

// ok is true only when the countdown reached 0; Cancel, Escape or closing the window give a
// rejected result.
void TAutoExit::Finish(bool ok) {
  if (!ok) {
    // Cancelled: disarmed until the user arms it again.
    cfg_.autoExit = 0;
    cfg_.autoShutdown = 0;
    return;
  }
  if (cfg_.autoShutdown != 0) {
    std::string why;
    // A refused power-off is shown, and the program still exits below.
    if (!powerOff_(&why)) {
      ShowFormattedMessage(owner_, TBoxStyle::kError, QStringLiteral("Error"), "%s",
                           ("The computer could not be shut down: " + why).c_str());
    }
  }
  exitProgram_();
}

}  // namespace quillet::app
