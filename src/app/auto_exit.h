// Exiting, or shutting the computer down, once all work is done: the
// "Automatic Shutdown" settings dialog (two check boxes, kept for this run
// only), the idle check the main window runs every second, and the 30-second
// countdown that exits or powers off unless cancelled. Powering off goes
// through a TPowerOff (logind over D-Bus in the program, a fake in tests); a
// refusal is shown, never swallowed.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;

namespace quillet {
class TConfiguration;
}

namespace quillet::app {

class TPowerOff {
 public:
  virtual ~TPowerOff() = default;
  // Asks the system to power off; false with *error when it refused.
  virtual bool PowerOff(std::string* error) = 0;
};
// org.freedesktop.login1.Manager.PowerOff on the system bus.
std::unique_ptr<TPowerOff> MakeLogindPowerOff();

// "Automatic Shutdown": ticking the shutdown box ticks the exit box,
// clearing the exit box clears the shutdown box; "Ok" copies both.
class TAutoExitSettingsDialog final : public QDialog {
  Q_OBJECT

 public:
  TAutoExitSettingsDialog(TConfiguration& cfg, QWidget* parent);
  QCheckBox* ExitBox() const { return exit_; }
  QCheckBox* ShutdownBox() const { return shutdown_; }
  void Apply();

 private:
  TConfiguration& cfg_;
  QCheckBox* exit_ = nullptr;
  QCheckBox* shutdown_ = nullptr;
};

// The countdown: 30 seconds shown large, "Also shut down your computer"
// (written to the configuration when clicked), "Cancel". Tick() is what its
// one-second timer calls; at 0 the dialog is accepted.
class TAutoExitCountdown final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kSeconds = 30;
  TAutoExitCountdown(TConfiguration& cfg, QWidget* parent);
  void Tick();
  int Remaining() const { return remaining_; }
  QCheckBox* ShutdownBox() const { return shutdown_; }
  QTimer& Timer() { return timer_; }

 private:
  TConfiguration& cfg_;
  QLabel* count_ = nullptr;
  QCheckBox* shutdown_ = nullptr;
  QTimer timer_;
  int remaining_ = kSeconds;
};

// The idle check and what follows it. busy(): threads of the header and
// message download controllers and the multi-part poster not waiting at
// their stop point; anyRunning(): some thread of the program is working;
// workLeft(): files still wait in the download queue or the post queue, or a
// finished set is still being verified or unpacked. Two ticks in a row with controllers
// started, nothing running and no work left open the countdown (once): a
// controller that pauses between two files, or a set being unpacked by the
// post-processor, never counts as the end of the work. exitProgram() closes
// the main window with its saves.
class TAutoExit final : public QObject {
  Q_OBJECT

 public:
  // powerOff: asks the system to power off (false with the reason when it
  // refused).
  TAutoExit(TConfiguration& cfg, QWidget* owner, std::function<int()> busy, std::function<bool()> anyRunning,
            std::function<bool()> workLeft, std::function<bool(std::string* error)> powerOff,
            std::function<void()> exitProgram);
  void IdleCheckTick();
  int IdleTicks() const { return idleTicks_; }
  // The countdown on the screen, if any.
  TAutoExitCountdown* Countdown() const { return countdown_; }

 private:
  void Finish(bool ok);

  TConfiguration& cfg_;
  QWidget* owner_;
  std::function<int()> busy_;
  std::function<bool()> anyRunning_;
  std::function<bool()> workLeft_;
  std::function<bool(std::string*)> powerOff_;
  std::function<void()> exitProgram_;
  int idleTicks_ = 0;
  TAutoExitCountdown* countdown_ = nullptr;
};

}  // namespace quillet::app
