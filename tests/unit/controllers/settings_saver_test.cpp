#include "controllers/settings_saver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/configuration.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;

// A password store that counts its calls and the threads they come on.
class TCountingSecrets final : public TSecretStore {
 public:
  const char* Name() const override { return "counting store"; }
  bool InSettingsFile() const override { return false; }
  bool Read(const std::string&, const std::string&, std::string*) override { return false; }
  bool Write(const std::string&, const std::string&, const std::string& secret) override {
    std::lock_guard guard(mutex);
    ++writes;
    if (std::this_thread::get_id() == mainThread) ++onMainThread;
    stored = secret;
    return true;
  }
  bool Erase(const std::string&, const std::string&) override {
    std::lock_guard guard(mutex);
    stored.clear();
    return true;
  }
  std::mutex mutex;
  std::thread::id mainThread = std::this_thread::get_id();
  int writes = 0;
  int onMainThread = 0;
  std::string stored;
};

class SettingsSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("saver");
    ASSERT_FALSE(dir_.empty());
    store_ = std::make_unique<TSettingsStore>((dir_ / "config").string());
    config_ = std::make_unique<TConfiguration>(*store_, (dir_ / "home").string(), &secrets_);
  }
  void TearDown() override {
    config_.reset();
    std::filesystem::remove_all(dir_);
  }
  // The host name as a fresh store reads it from the file.
  std::string StoredHost() {
    TSettingsStore fresh((dir_ / "config").string());
    TSettingsValue v;
    return fresh.GetValue("qlt", "hostname", &v) ? v.data : std::string("<none>");
  }
  // Types text into the host name a character at a time, as the account
  // page does.
  void Type(TSettingsSaver& saver, const std::string& text) {
    config_->hostname.clear();
    for (char c : text) {
      config_->hostname += c;
      config_->password = "pw-" + config_->hostname;
      saver.Changed();
    }
  }

  std::filesystem::path dir_;
  TCountingSecrets secrets_;
  std::unique_ptr<TSettingsStore> store_;
  std::unique_ptr<TConfiguration> config_;
};

TEST_F(SettingsSaverTest, ABurstOfChangesIsOneWriteOffTheCallingThread) {
  TSettingsSaver saver(*config_, 150ms);
  std::atomic<int> offMain{0};
  const auto main = std::this_thread::get_id();
  saver.SetWriteHook([&] { offMain += std::this_thread::get_id() != main ? 1 : 0; });
  Type(saver, "news.example.com");
  // Published at once: other threads see the new value before it is saved.
  EXPECT_EQ(config_->Snapshot()->hostname, "news.example.com");
  EXPECT_TRUE(saver.Pending());
  EXPECT_EQ(StoredHost(), "<none>");
  const auto start = std::chrono::steady_clock::now();
  while (saver.Pending() && std::chrono::steady_clock::now() - start < 10s) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(saver.Pending());
  EXPECT_EQ(saver.Written(), 1);
  EXPECT_EQ(offMain.load(), 1);
  EXPECT_TRUE(saver.LastOk());
  EXPECT_EQ(StoredHost(), "news.example.com");
  std::lock_guard guard(secrets_.mutex);
  EXPECT_EQ(secrets_.writes, 1);
  EXPECT_EQ(secrets_.onMainThread, 0);
  EXPECT_EQ(secrets_.stored, "pw-news.example.com");
}

TEST_F(SettingsSaverTest, FlushAndTheEndOfTheSaverWriteAWaitingSave) {
  {
    TSettingsSaver saver(*config_, 1h);
    Type(saver, "flushed.example.com");
    EXPECT_TRUE(saver.Flush());
    EXPECT_EQ(saver.Written(), 1);
    EXPECT_EQ(StoredHost(), "flushed.example.com");
    Type(saver, "at.exit.example.com");
    EXPECT_EQ(StoredHost(), "flushed.example.com");
  }  // the program ends with a save still waiting
  EXPECT_EQ(StoredHost(), "at.exit.example.com");
  {
    std::lock_guard guard(secrets_.mutex);
    EXPECT_EQ(secrets_.stored, "pw-at.exit.example.com");
  }
  // A save of the main thread's own (closing the window) after an edit
  // still waiting: the waiting, older copy does not overwrite it later.
  TSettingsSaver saver(*config_, 1h);
  Type(saver, "typed.example.com");
  config_->hostname = "closing.example.com";
  EXPECT_TRUE(config_->Save());
  EXPECT_TRUE(saver.Flush());
  EXPECT_EQ(StoredHost(), "closing.example.com");
}

// A flush while an older copy is being written waits for it, so the newer
// copy lands last.
TEST_F(SettingsSaverTest, FlushWaitsForTheWriteInHandSoTheNewestCopyLandsLast) {
  TSettingsSaver saver(*config_, 1ms);
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, release = false;
  int hooks = 0;
  saver.SetWriteHook([&] {
    std::unique_lock lock(m);
    if (++hooks > 1) return;
    holding = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  Type(saver, "old.example.com");
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return holding; }));
  }
  config_->hostname = "new.example.com";
  saver.Changed();
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  });
  EXPECT_TRUE(saver.Flush());
  releaser.join();
  EXPECT_EQ(saver.Written(), 2);
  EXPECT_EQ(StoredHost(), "new.example.com");
}

}  // namespace
}  // namespace quillet
