/*
 * Implements the Delayed Start dialog and the once-a-second check that triggers the connect
 * callback. Times are day-count doubles. The dialog shows the start time in two linked forms: a
 * date and time picker pair, and an hours and minutes delay from now. PickersChanged and
 * BoxesChanged keep the two in step, and the coupling_ flag suppresses the echo of their own
 * updates. Ok writes the time and the remember choice into the configuration, Cancel clears any
 * pending start, and the configuration is saved either way. TDelayedStart's timer reads
 * delayStartTime each second, shows a countdown in the panel and calls the connect callback once
 * that time has passed.
 */
#include "app/delayed_start.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/widget_utils.h"
#include "common/configuration.h"
#include "controllers/core_context.h"
#include "controllers/message_download.h"
#include "controllers/settings_saver.h"
#include "engine/thread_manager.h"
#include "platform/tick.h"
#include "queue/header_queue.h"

namespace quillet::app {

namespace {

// Times count days, so one minute is 1/1440 of a day.
constexpr double kMinutesPerDay = 1440.0;
// The upper bound of both spin boxes.
constexpr int kMaxBox = 1000;

// Converts through calendar parts. FromQt is the inverse and keeps whole seconds only.
QDateTime ToQt(double when) {
  const TDateTimeParts p = DecodeDateTime(when);
  return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second));
}

double FromQt(const QDate& d, const QTime& t) {
  TDateTimeParts p;
  p.year = d.year();
  p.month = d.month();
  p.day = d.day();
  p.hour = t.hour();
  p.minute = t.minute();
  p.second = t.second();
  return EncodeDateTime(p);
}

void SaveConfig(const TAppEnv& env) {
  // With a settings saver the change is handed to it; without one, the configuration is saved at
  // once.
  if (env.saver != nullptr)
    env.saver->Changed();
  else
    env.core.config->Save();
}

}  // namespace

// ---- "Delayed Start" -----------------------------------------------------------------------

TDelayedStartDialog::TDelayedStartDialog(TConfiguration& cfg, TNowFunction now, QWidget* parent)
    : QDialog(parent), cfg_(cfg), now_(std::move(now)) {
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  date_ = new QDateEdit(this);
  date_->setCalendarPopup(true);
  time_ = new QTimeEdit(this);
  time_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  hours_ = new QSpinBox(this);
  minutes_ = new QSpinBox(this);
  // The minutes box is not limited to 59, so 90 typed there adds 90 minutes through BoxesChanged.
  for (QSpinBox* b : {hours_, minutes_}) b->setRange(0, kMaxBox);
  grid->addWidget(new QLabel(QStringLiteral("Start at:"), this), 0, 0);
  grid->addWidget(date_, 0, 1);
  grid->addWidget(time_, 0, 2);
  grid->addWidget(new QLabel(QStringLiteral("or in"), this), 1, 0);
  auto* delay = new QHBoxLayout;
  delay->addWidget(new QLabel(QStringLiteral("Hours:"), this));
  delay->addWidget(hours_);
  delay->addWidget(new QLabel(QStringLiteral("Minutes:"), this));
  delay->addWidget(minutes_);
  grid->addLayout(delay, 1, 1, 1, 2);
  layout->addLayout(grid);
  auto* group = new QGroupBox(QStringLiteral("Remember for next delayed start"), this);
  auto* g = new QVBoxLayout(group);
  remember_[kRememberTimeOfDay] = new QRadioButton(QStringLiteral("Remember the time-of-day "), group);
  remember_[kRememberDelay] = new QRadioButton(QStringLiteral("Remember the hours/minutes"), group);
  remember_[kRememberNothing] = new QRadioButton(QStringLiteral("Remember nothing"), group);
  // remember_ is indexed by the kRemember constants, and RememberChoice relies on those indices
  // being 0 to 2.
  for (QRadioButton* r : remember_) g->addWidget(r);
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("Ok"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  ok->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] {
    Apply();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    CancelPending();
    reject();
  });
  connect(date_, &QDateEdit::dateChanged, this, [this] { PickersChanged(); });
  connect(time_, &QTimeEdit::timeChanged, this, [this] { PickersChanged(); });
  connect(hours_, &QSpinBox::valueChanged, this, [this] { BoxesChanged(); });
  connect(minutes_, &QSpinBox::valueChanged, this, [this] { BoxesChanged(); });
  Initialise();
}

void TDelayedStartDialog::SetPickers(double when) {
  const QDateTime t = ToQt(when);
  // Without coupling_, setDate would fire PickersChanged with the new date and the old time, and
  // the boxes would be recomputed from a half-updated value.
  coupling_ = true;
  date_->setDate(t.date());
  time_->setTime(t.time());
  coupling_ = false;
}

void TDelayedStartDialog::SetBoxesTo(double when) {
  // Whole minutes from now; a time in the past gives 0.
  const double minutes = std::floor((when - now_()) * kMinutesPerDay);
  // Example: a time 1.5 hours ahead is 0.0625 day, times 1440 gives 90 minutes, shown as 1 hour
  // 30. Larger delays are capped at 1000 hours 59 minutes.
  const int m = minutes > 0 ? static_cast<int>(std::min(minutes, double(kMaxBox) * 60 + 59)) : 0;
  coupling_ = true;
  hours_->setValue(std::min(m / 60, kMaxBox));
  minutes_->setValue(m % 60);
  coupling_ = false;
}

void TDelayedStartDialog::Initialise() {
  // Both pickers start at now with a delay of 0. Then a pending start, a remembered delay or a
  // remembered time of day replaces them.
  const double now = now_();
  SetPickers(now);
  coupling_ = true;
  hours_->setValue(0);
  minutes_->setValue(0);
  coupling_ = false;
  // A stored choice outside 0 to 2 is clamped into range.
  const int choice = std::clamp(cfg_.delayStartRemember, 0, 2);
  remember_[choice]->setChecked(true);
  // A pending start (delayStartTime > 0) takes precedence over the remembered choice.
  if (cfg_.delayStartTime > 0) {
    SetPickers(cfg_.delayStartTime);
    SetBoxesTo(cfg_.delayStartTime);
  } else if (choice == kRememberDelay) {
    // Negative remembered minutes count as 0. Example: 150 minutes shows as 2 hours 30, with the
    // pickers at now plus 150/1440 day.
    const int m = std::max(cfg_.delayStartRememberMinutes, 0);
    coupling_ = true;
    hours_->setValue(std::min(m / 60, kMaxBox));
    minutes_->setValue(m % 60);
    coupling_ = false;
    SetPickers(now + m / kMinutesPerDay);
  } else if (choice == kRememberTimeOfDay) {
    // Only the fractional part of the remembered time is kept, and the date stays today's. A time
    // of day that has already passed gives a delay of 0 through SetBoxesTo.
    const double timeOfDay = cfg_.delayStartRememberTime - std::floor(cfg_.delayStartRememberTime);
    const QTime t = ToQt(timeOfDay).time();
    coupling_ = true;
    time_->setTime(t);
    coupling_ = false;
    SetBoxesTo(PickedTime());
  }
}

double TDelayedStartDialog::PickedTime() const {
  return FromQt(date_->date(), time_->time());
}

void TDelayedStartDialog::PickersChanged() {
  if (coupling_) return;
  SetBoxesTo(PickedTime());
}

void TDelayedStartDialog::BoxesChanged() {
  if (coupling_) return;
  // Example: 2 hours 5 minutes sets the pickers to now plus 125/1440 day.
  SetPickers(now_() + (hours_->value() * 60 + minutes_->value()) / kMinutesPerDay);
}

int TDelayedStartDialog::RememberChoice() const {
  for (int i = 0; i < 3; ++i)
    if (remember_[i]->isChecked()) return i;
  // Fallback used when no button is checked.
  return kRememberNothing;
}

void TDelayedStartDialog::Apply() {
  // A positive delayStartTime arms the check in Tick. Both remembered values are stored whatever
  // the choice is.
  cfg_.delayStartTime = PickedTime();
  cfg_.delayStartRemember = RememberChoice();
  cfg_.delayStartRememberTime = PickedTime();
  cfg_.delayStartRememberMinutes = hours_->value() * 60 + minutes_->value();
}

void TDelayedStartDialog::CancelPending() {
  // Zero means no pending start; Tick then hides its panel.
  cfg_.delayStartTime = 0;
}

// ---- The one-second check ------------------------------------------------------------------

TDelayedStart::TDelayedStart(const TAppEnv& env, QWidget* owner, QLabel* panel, std::function<void()> connect)
    : QObject(owner),
      env_(env),
      owner_(owner),
      panel_(panel),
      connect_(std::move(connect)),
      now_(NowLocalDateTime) {
  timer_.setInterval(1000);
  QObject::connect(&timer_, &QTimer::timeout, this, &TDelayedStart::Tick);
}

// The check does not run until Start is called.
void TDelayedStart::Start() {
  timer_.start();
}

void TDelayedStart::Tick() {
  TConfiguration& cfg = *env_.core.config;
  if (cfg.delayStartTime > 0) {
    const double now = now_();
    // Example: 90/86400 day left becomes 90 seconds, shown as "1:30". A time in the past shows 0.
    const int seconds = std::max(0, static_cast<int>((cfg.delayStartTime - now) * 86400.0));
    // The label is redrawn only when the whole-second count changes.
    if (seconds != delayShownSeconds_ && panel_ != nullptr) {
      panel_->setText(QString::asprintf("Delayed start in %d:%02d minutes", seconds / 60, seconds % 60));
      panel_->show();
      delayShownSeconds_ = seconds;
    }
    // Fires on any tick on which now is past the stored start time.
    if (now > cfg.delayStartTime) connect_();
  } else if (panel_ != nullptr && !panel_->isHidden()) {
    panel_->hide();
    // The reset makes the next countdown redraw on its first tick.
    delayShownSeconds_ = -1;
  }
}

void TDelayedStart::ShowDelayedStart() {
  TCoreContext& core = env_.core;
  // Refused while any header or message download thread is active.
  if (core.threads->ActiveOfKind(thread_kind::headdl) > 0 ||
      core.threads->ActiveOfKind(thread_kind::msgdl) > 0) {
    ShowFormattedMessage(owner_, TBoxStyle::kError, QStringLiteral("Error"), "%s",
                         "Session is already connected. Please disconnect before using delayed start.");
    return;
  }
  // The dialog shares now_ with the check, so both read the same clock.
  TDelayedStartDialog dialog(*core.config, now_, owner_);
  PlaceOverOwner(owner_, &dialog);
  dialog.exec();
  // Saved after either button, because Cancel also changes delayStartTime.
  SaveConfig(env_);
}

}  // namespace quillet::app
