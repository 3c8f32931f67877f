// The delayed start connecting at its time through a replaceable clock, and
// its dialog.
#include "app/delayed_start.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>

#include "app/status_strip.h"
#include "common/configuration.h"
#include "engine/thread_manager.h"
#include "gui/gui_fixture.h"
#include "platform/tick.h"

namespace quillet::test {
namespace {

using app::TDelayedStartDialog;

// Works on the main window's delayed-start object, driving Tick by hand instead of waiting for a
// timer.
class DelayedStartTest : public TGuiSandbox {
 protected:
  app::TDelayedStart& Delayed() { return Window().DelayedStart(); }
  // Counts as connected once both a header download and a message download thread are active.
  bool Connected() {
    return Core().threads->ActiveOfKind(thread_kind::headdl) > 0 &&
           Core().threads->ActiveOfKind(thread_kind::msgdl) > 0;
  }
};

TEST_F(DelayedStartTest, DelayedStartConnectsWhenTheClockReachesItsTime) {
  Start();
  TDateTimeParts p;
  p.year = 2026;
  p.month = 12;
  p.day = 13;
  p.hour = 23;
  p.minute = 59;
  // Times are day counts with the time of day as a fraction, so one second is 1/86400.
  double now = EncodeDateTime(p);
  // The clock reads now by reference, so each change to now below moves the delayed start's time
  // too.
  Delayed().SetClock([&] { return now; });
  TConfiguration& cfg = *Core().config;
  // 120.5 seconds ahead, shown as "2:00" since the half second never reaches a whole second.
  cfg.delayStartTime = now + 120.5 / 86400;  // clear of rounding at whole seconds
  QLabel* panel = Window().Strip().DelayPanel();
  Delayed().Tick();
  EXPECT_FALSE(panel->isHidden());
  EXPECT_EQ(panel->text(), QStringLiteral("Delayed start in 2:00 minutes"));
  // After 75 seconds, 45.5 seconds remain, shown as "0:45".
  now += 75.0 / 86400;
  Delayed().Tick();
  EXPECT_EQ(panel->text(), QStringLiteral("Delayed start in 0:45 minutes"));
  Pump(100);
  // The start time has not come, so no session was opened.
  EXPECT_FALSE(Connected());
  // 75 + 46 = 121 seconds is half a second past the start time. From 23:59 that crosses midnight.
  now += 46.0 / 86400;  // past midnight, past the start
  Delayed().Tick();
  // Firing clears the pending time, so it cannot fire again.
  EXPECT_EQ(cfg.delayStartTime, 0);
  EXPECT_TRUE(WaitUntil([&] { return Connected(); }));
  Delayed().Tick();
  // With nothing pending, the next tick hides the panel.
  EXPECT_TRUE(panel->isHidden());
}

TEST_F(DelayedStartTest, DelaystartZeroOnTheCommandLineConnectsOnTheFirstTick) {
  Start({"-delaystart", "0"});
  // A delay of 0 still sets a pending start time, which the first tick finds due.
  EXPECT_GT(Core().config->delayStartTime, 0);
  Delayed().Tick();
  EXPECT_TRUE(WaitUntil([&] { return Connected(); }));
}

TEST_F(DelayedStartTest, PressingConnectCancelsAPendingDelayedStart) {
  Start({"-delaystart", "30"});
  Window().Strip().ConnectButton()->click();
  EXPECT_EQ(Core().config->delayStartTime, 0);
}

TEST_F(DelayedStartTest, DialogKeepsPickersAndDelayInStepAndRemembers) {
  Start();
  TDateTimeParts p;
  p.year = 2026;
  p.month = 12;
  p.day = 13;
  p.hour = 22;
  p.minute = 30;
  const double now = EncodeDateTime(p);
  TConfiguration& cfg = *Core().config;
  // Remembering nothing makes the dialog open at now with a zero delay.
  cfg.delayStartRemember = TDelayedStartDialog::kRememberNothing;
  {
    TDelayedStartDialog d(
        cfg, [&] { return now; }, &Window());
    EXPECT_EQ(d.HoursBox()->value(), 0);
    EXPECT_EQ(d.TimeEdit()->time(), QTime(22, 30));
    // 22:30 plus 2:15 is 00:45, so the date moves on to the 14th.
    d.HoursBox()->setValue(2);  // past midnight: the date follows
    d.MinutesBox()->setValue(15);
    EXPECT_EQ(d.DateEdit()->date(), QDate(2026, 12, 14));
    EXPECT_EQ(d.TimeEdit()->time(), QTime(0, 45));
    // 01:40 on the 14th is 3 h 10 min after 22:30 on the 13th.
    d.TimeEdit()->setTime(QTime(1, 40));
    EXPECT_EQ(d.HoursBox()->value(), 3);
    EXPECT_EQ(d.MinutesBox()->value(), 10);
    // A date before now makes the delay zero rather than negative.
    d.DateEdit()->setDate(QDate(2026, 12, 1));  // in the past
    EXPECT_EQ(d.HoursBox()->value(), 0);
    EXPECT_EQ(d.MinutesBox()->value(), 0);
    d.DateEdit()->setDate(QDate(2026, 12, 14));
    d.RememberButton(TDelayedStartDialog::kRememberDelay)->setChecked(true);
    d.Apply();
  }
  // 3 h 10 min is 190 minutes, and 190/1440 is that delay in days.
  EXPECT_NEAR(cfg.delayStartTime, now + 190.0 / 1440, 1e-6);
  EXPECT_EQ(cfg.delayStartRememberMinutes, 190);
  EXPECT_EQ(cfg.delayStartRemember, TDelayedStartDialog::kRememberDelay);
  {
    // A pending start is shown as it stands; Cancel withdraws it.
    TDelayedStartDialog d(
        cfg, [&] { return now; }, &Window());
    // A pending start opens the dialog at its time, not at a remembered one.
    EXPECT_EQ(d.TimeEdit()->time(), QTime(1, 40));
    EXPECT_EQ(d.HoursBox()->value(), 3);
    d.CancelPending();
    EXPECT_EQ(cfg.delayStartTime, 0);
  }
  {
    // Nothing pending: the remembered delay from now.
    TDelayedStartDialog d(
        cfg, [&] { return now; }, &Window());
    // With nothing pending, the remembered 190 minutes are laid from now again.
    EXPECT_EQ(d.HoursBox()->value(), 3);
    EXPECT_EQ(d.MinutesBox()->value(), 10);
    EXPECT_EQ(d.TimeEdit()->time(), QTime(1, 40));
  }
  cfg.delayStartRemember = TDelayedStartDialog::kRememberTimeOfDay;
  {
    // The remembered time of day, today.
    TDelayedStartDialog d(
        cfg, [&] { return now; }, &Window());
    EXPECT_EQ(d.DateEdit()->date(), QDate(2026, 12, 13));
    EXPECT_EQ(d.TimeEdit()->time(), QTime(1, 40));
    // 01:40 today lies before 22:30, so the delay is clamped to zero.
    EXPECT_EQ(d.HoursBox()->value(), 0) << "earlier today is in the past";
  }
}

TEST_F(DelayedStartTest, DelayedStartIsRefusedWhileConnected) {
  Start();
  Window().Connect();
  ASSERT_TRUE(WaitUntil([&] { return Connected(); }));
  QString text;
  AnswerNextBox(QMessageBox::Ok, &text);
  // A connected session refuses the delayed start with a box.
  Delayed().ShowDelayedStart();
  EXPECT_EQ(text,
            QStringLiteral("Session is already connected. Please disconnect before using delayed start."));
}

}  // namespace
}  // namespace quillet::test
