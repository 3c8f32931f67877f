// Exiting when all work is done: the idle check counts two quiet seconds
// with the controllers started and nothing left in the queue or the
// post-processor before the countdown opens (once), the
// countdown exits (and powers off, asked once, when that is set), "Cancel"
// disarms both settings, a refused power-off is shown; the settings dialog
// keeps its two boxes consistent. The controllers' state and the power-off
// are fakes the test sets.
#include <QCheckBox>
#include <string>

#include "app/auto_exit.h"
#include "common/configuration.h"
#include "gui/gui_fixture.h"

namespace quillet::test {
namespace {

class AutoExitTest : public TGuiSandbox {
 protected:
  void SetUp() override {
    TGuiSandbox::SetUp();
    Start();
    cfg_ = Core().config.get();
    auto_ = std::make_unique<app::TAutoExit>(
        *cfg_, &Window(), [this] { return busy_; }, [this] { return running_; }, [this] { return workLeft_; },
        [this](std::string* error) {
          ++powerOffs_;
          if (refuse_) *error = "Access denied";
          return !refuse_;
        },
        [this] { ++exits_; });
  }
  void TearDown() override {
    auto_.reset();
    TGuiSandbox::TearDown();
  }
  // Runs the countdown to its end by hand (its own timer stopped).
  void RunCountdown() {
    app::TAutoExitCountdown* c = auto_->Countdown();
    ASSERT_NE(c, nullptr);
    c->Timer().stop();
    for (int i = 0; i < app::TAutoExitCountdown::kSeconds; ++i) c->Tick();
    Pump(20);
  }

  TConfiguration* cfg_ = nullptr;
  std::unique_ptr<app::TAutoExit> auto_;
  int busy_ = 0;
  bool running_ = false;
  bool workLeft_ = false;
  bool refuse_ = false;
  int powerOffs_ = 0;
  int exits_ = 0;
};

TEST_F(AutoExitTest, ExitsTwoQuietTicksAfterTheWorkAndPowersOffOnce) {
  cfg_->autoExit = 1;
  cfg_->autoShutdown = 1;
  // Not connected: no controller is started, nothing happens.
  for (int i = 0; i < 5; ++i) auto_->IdleCheckTick();
  EXPECT_EQ(auto_->Countdown(), nullptr);
  // Connected and downloading.
  busy_ = 2;
  running_ = true;
  auto_->IdleCheckTick();
  auto_->IdleCheckTick();
  EXPECT_EQ(auto_->IdleTicks(), 0);
  // The queue and the posts are done: the second quiet tick opens it.
  running_ = false;
  auto_->IdleCheckTick();
  EXPECT_EQ(auto_->Countdown(), nullptr);
  auto_->IdleCheckTick();
  app::TAutoExitCountdown* first = auto_->Countdown();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->ShutdownBox()->isChecked());
  auto_->IdleCheckTick();
  EXPECT_EQ(auto_->Countdown(), first);
  RunCountdown();
  EXPECT_EQ(powerOffs_, 1);
  EXPECT_EQ(exits_, 1);
  EXPECT_EQ(auto_->Countdown(), nullptr);
}

TEST_F(AutoExitTest, FilesStillQueuedOrASetBeingUnpackedAreNotTheEnd) {
  cfg_->autoExit = 1;
  busy_ = 1;
  // The controller waits between two files (or a set is being unpacked):
  // no thread runs, but work is left.
  workLeft_ = true;
  for (int i = 0; i < 5; ++i) auto_->IdleCheckTick();
  EXPECT_EQ(auto_->IdleTicks(), 0);
  EXPECT_EQ(auto_->Countdown(), nullptr);
  // A quiet tick, then work again: the count starts over.
  workLeft_ = false;
  auto_->IdleCheckTick();
  workLeft_ = true;
  auto_->IdleCheckTick();
  workLeft_ = false;
  auto_->IdleCheckTick();
  EXPECT_EQ(auto_->Countdown(), nullptr);
  auto_->IdleCheckTick();
  ASSERT_NE(auto_->Countdown(), nullptr);
  RunCountdown();
  EXPECT_EQ(exits_, 1);
  EXPECT_EQ(powerOffs_, 0);
}

TEST_F(AutoExitTest, CancelDisarmsAndTheShutdownBoxWritesAtOnce) {
  cfg_->autoExit = 1;
  busy_ = 1;
  auto_->IdleCheckTick();
  auto_->IdleCheckTick();
  ASSERT_NE(auto_->Countdown(), nullptr);
  auto_->Countdown()->Timer().stop();
  auto_->Countdown()->ShutdownBox()->click();
  EXPECT_EQ(cfg_->autoShutdown, 1);
  auto_->Countdown()->Tick();
  EXPECT_EQ(auto_->Countdown()->Remaining(), 29);
  auto_->Countdown()->reject();
  Pump(20);
  EXPECT_EQ(cfg_->autoExit, 0);
  EXPECT_EQ(cfg_->autoShutdown, 0);
  EXPECT_EQ(exits_, 0);
  EXPECT_EQ(powerOffs_, 0);
  // Disarmed: more quiet ticks open nothing.
  for (int i = 0; i < 4; ++i) auto_->IdleCheckTick();
  EXPECT_EQ(auto_->Countdown(), nullptr);
}

TEST_F(AutoExitTest, ARefusedPowerOffIsShownAndTheProgramStillExits) {
  cfg_->autoExit = 1;
  cfg_->autoShutdown = 1;
  refuse_ = true;
  busy_ = 1;
  auto_->IdleCheckTick();
  auto_->IdleCheckTick();
  QString text;
  AnswerNextBox(QMessageBox::Ok, &text);
  RunCountdown();
  EXPECT_EQ(powerOffs_, 1);
  EXPECT_EQ(exits_, 1);
  EXPECT_TRUE(text.contains("Access denied")) << text.toStdString();
}

TEST_F(AutoExitTest, TheSettingsBoxesFollowEachOther) {
  cfg_->autoExit = 0;
  cfg_->autoShutdown = 0;
  app::TAutoExitSettingsDialog d(*cfg_, &Window());
  EXPECT_EQ(d.windowTitle(), "Automatic Shutdown");
  d.ShutdownBox()->click();
  EXPECT_TRUE(d.ExitBox()->isChecked());
  d.ExitBox()->click();
  EXPECT_FALSE(d.ShutdownBox()->isChecked());
  d.ShutdownBox()->click();
  d.reject();
  EXPECT_EQ(cfg_->autoExit, 0);
  d.Apply();
  EXPECT_EQ(cfg_->autoExit, 1);
  EXPECT_EQ(cfg_->autoShutdown, 1);
}

}  // namespace
}  // namespace quillet::test
