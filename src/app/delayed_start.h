// Connecting later: the "Delayed Start" dialog and the one-second check that
// connects when the chosen time comes.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "app/app_env.h"

class QDateEdit;
class QLabel;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

namespace quillet {
class TConfiguration;
}

namespace quillet::app {

// Now as a local date-time (days since 1899-12-30); replaceable in tests.
using TNowFunction = std::function<double()>;

// "Delayed Start": the start time as date and time pickers and as a delay
// in hours and minutes from now, the two kept in step, and what to remember
// for next time.
class TDelayedStartDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Delayed Start";
  enum TRemember { kRememberTimeOfDay = 0, kRememberDelay = 1, kRememberNothing = 2 };
  TDelayedStartDialog(TConfiguration& cfg, TNowFunction now, QWidget* parent);

  QDateEdit* DateEdit() const { return date_; }
  QTimeEdit* TimeEdit() const { return time_; }
  QSpinBox* HoursBox() const { return hours_; }
  QSpinBox* MinutesBox() const { return minutes_; }
  QRadioButton* RememberButton(int choice) const { return remember_[choice]; }
  // The picked start (date-time double).
  double PickedTime() const;
  // "Ok" / "Cancel" on the configuration.
  void Apply();
  void CancelPending();

 private:
  void Initialise();
  void SetPickers(double when);
  void SetBoxesTo(double when);
  void PickersChanged();
  void BoxesChanged();
  int RememberChoice() const;

  TConfiguration& cfg_;
  TNowFunction now_;
  QDateEdit* date_;
  QTimeEdit* time_;
  QSpinBox* hours_;
  QSpinBox* minutes_;
  QRadioButton* remember_[3];
  bool coupling_ = false;
};

// The main window's one-second check of a pending delayed start: shows
// "Delayed start in m:ss minutes" in the strip and connects once the clock
// passes the start time.
class TDelayedStart final : public QObject {
  Q_OBJECT

 public:
  // owner: the main window; panel: the strip's delayed start text; connect:
  // the main window's Connect.
  TDelayedStart(const TAppEnv& env, QWidget* owner, QLabel* panel, std::function<void()> connect);

  // Starts the one-second timer.
  void Start();
  void Tick();
  // "Delayed Connect / Scheduler".
  void ShowDelayedStart();
  // Replaceable for tests.
  void SetClock(TNowFunction now) { now_ = std::move(now); }

 private:
  const TAppEnv& env_;
  QWidget* owner_;
  QLabel* panel_;
  std::function<void()> connect_;
  TNowFunction now_;
  QTimer timer_;
  int delayShownSeconds_ = -1;
};

}  // namespace quillet::app
