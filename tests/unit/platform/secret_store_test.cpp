/*
 * Tests for choosing where passwords are kept: a desktop secret store over the session bus when
 * one answers, otherwise the private settings file through TSettingsStore. OpenSecretStore with
 * kAuto falls back to the file, while kDesktop gives nullptr when no desktop store can be made.
 */
#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/settings_store.h"
#include "unit/platform/settings_test_env.h"

namespace quillet {
namespace {

class SecretStoreTest : public ::testing::Test {
 protected:
  test::TSandbox sandbox;  // no session bus
  TSettingsStore store{sandbox.ConfigDir()};
};

TEST_F(SecretStoreTest, WithoutASessionBusTheSettingsFileIsUsed) {
  EXPECT_EQ(MakeDesktopSecretStore(), nullptr);
  EXPECT_EQ(OpenSecretStore(TSecretBackend::kDesktop, store), nullptr);
  auto secrets = OpenSecretStore(TSecretBackend::kAuto, store);
  ASSERT_NE(secrets, nullptr);
  EXPECT_TRUE(secrets->InSettingsFile());
  EXPECT_STREQ(secrets->Name(), "settings file");
}

TEST_F(SecretStoreTest, ABusThatDoesNotAnswerMeansNoDesktopStore) {
  const std::string address = "unix:path=" + sandbox.Dir() + "/no-bus-here";
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  // The address names a socket path with nothing behind it, so no desktop store is made and kAuto
  // falls back to the file.
  EXPECT_EQ(MakeDesktopSecretStore(500), nullptr);
  auto secrets = OpenSecretStore(TSecretBackend::kAuto, store);
  ASSERT_NE(secrets, nullptr);
  EXPECT_TRUE(secrets->InSettingsFile());
}

TEST_F(SecretStoreTest, SettingsFileStoreKeepsThePasswordInThePrivateFile) {
  auto secrets = MakeSettingsFileSecretStore(store);
  std::string got = "untouched";
  // A missing secret returns false and leaves the output string as it was.
  EXPECT_FALSE(secrets->Read("qlt", "password", &got));
  EXPECT_EQ(got, "untouched");
  ASSERT_TRUE(secrets->Write("qlt", "password", "s3cret pass"));
  ASSERT_TRUE(secrets->Read("qlt", "password", &got));
  EXPECT_EQ(got, "s3cret pass");
  // The secret lands as ordinary text in the top-level key's settings file, which has mode 0600.
  EXPECT_EQ(test::Mode(store.FilePath("qlt")), 0600u);
  TSettingsValue v;
  ASSERT_TRUE(store.GetValue("qlt", "password", &v));
  EXPECT_EQ(v, TSettingsValue::Text("s3cret pass"));
  EXPECT_TRUE(secrets->Erase("qlt", "password"));
  EXPECT_FALSE(store.GetValue("qlt", "password", nullptr));
  // Erasing a secret that is already gone still reports success.
  EXPECT_TRUE(secrets->Erase("qlt", "password"));  // nothing left is fine
}

}  // namespace
}  // namespace quillet
