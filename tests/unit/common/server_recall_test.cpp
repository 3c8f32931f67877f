/*
 * Checks that TServerRecall keeps each server's host, user and flags in the settings file under
 * the program key, and its password only in the secret store it is given. Each test gets a fresh
 * sandboxed settings folder. A second TServerRecall over the same store and secrets reads back
 * what the first wrote, which is how a restart is modelled here. The secret store is either an
 * in-memory map keyed by "k|n" or the one from MakeSettingsFileSecretStore, and the tests count
 * its entries to prove that replacing or deleting a row also removes that row's secret.
 */
#include "common/server_recall.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/secret_store.h"
#include "platform/settings.h"
#include "platform/settings_store.h"
#include "unit/platform/settings_test_env.h"

namespace quillet {
namespace {

// A stand-in for the desktop secret store.
class TMapSecrets final : public TSecretStore {
 public:
  const char* Name() const override { return "desktop secret store"; }
  // Returns false, so this store counts as kept apart from the settings file.
  bool InSettingsFile() const override { return false; }
  // Looks the secret up under the joined key k + "|" + n. On a miss it leaves *s untouched and
  // returns false.
  bool Read(const std::string& k, const std::string& n, std::string* s) override {
    auto it = items.find(k + "|" + n);
    if (it == items.end()) return false;
    *s = it->second;
    return true;
  }
  // Overwrites any earlier secret under the same joined key, so one key and name never hold two
  // entries.
  bool Write(const std::string& k, const std::string& n, const std::string& s) override {
    items[k + "|" + n] = s;
    return true;
  }
  // Erasing an absent key changes nothing and still reports success.
  bool Erase(const std::string& k, const std::string& n) override {
    items.erase(k + "|" + n);
    return true;
  }
  // Public so the tests can count the secrets kept, one per stored server.
  std::map<std::string, std::string> items;
};

// Each test gets its own sandbox and a settings store over it. SettingsText reads the raw file
// behind qlt\server_recall so tests can search it for passwords.
class ServerRecallTest : public ::testing::Test {
 protected:
  test::TSandbox sandbox;
  TSettingsStore store{sandbox.ConfigDir()};
  std::string SettingsText() { return test::ReadFile(store.FilePath("qlt\\server_recall")); }
};

TEST_F(ServerRecallTest, StoringTheSameServerTwiceKeepsTheLatestAndNoPasswordInTheFile) {
  TMapSecrets secrets;
  TServerRecall recall(store, secrets, "qlt");
  ASSERT_TRUE(recall.Store({"news.one.example", "ann", true, false, "first-secret"}));
  ASSERT_TRUE(recall.Store({"news.two.example:563", "bob", false, true, "second-secret"}));
  // This row differs from the first only in the case of its host, yet it replaces that row. Host
  // matching ignores case, while the stored host keeps the newest spelling.
  ASSERT_TRUE(recall.Store({"NEWS.ONE.example", "ann2", false, true, "third-secret"}));

  TServerRecall again(store, secrets, "qlt");  // as after a restart
  const auto rows = again.Load();
  // Two rows, not three, and the replacing row comes last, after news.two.example.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].host, "news.two.example:563");
  EXPECT_EQ(rows[0].user, "bob");
  EXPECT_FALSE(rows[0].sendAuth);
  EXPECT_TRUE(rows[0].useSsl);
  EXPECT_EQ(rows[0].password, "second-secret");
  EXPECT_EQ(rows[1].host, "NEWS.ONE.example");
  EXPECT_EQ(rows[1].user, "ann2");
  EXPECT_EQ(rows[1].password, "third-secret");
  // The file must hold the hosts but none of the three passwords.
  const std::string text = SettingsText();
  ASSERT_NE(text.find("news.two.example"), std::string::npos);
  for (const char* secret : {"first-secret", "second-secret", "third-secret"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // first-secret was erased when its row was replaced.
  EXPECT_EQ(secrets.items.size(), 2u);  // the replaced server's secret is gone with it

  // Deleting a row deletes its secret.
  ASSERT_TRUE(again.Save({rows[1]}));
  EXPECT_EQ(secrets.items.size(), 1u);
  EXPECT_EQ(again.Load().size(), 1u);
}

TEST_F(ServerRecallTest, PasswordsFoundInTheClearMoveToTheSecretStore) {
  const std::string path = "qlt\\server_recall";
  {
    TSettingsKey key = OpenSettings(store, path);
    WriteInt(key, "count", 2);
    WriteString(key, "caption0", "old.example");
    WriteInt(key, "subItemCount0", 3);
    WriteString(key, "subitem0_0", "carol");
    WriteString(key, "subitem0_1", "yes");
    WriteString(key, "subitem0_2", "yes");
    WriteString(key, "dataString0", "clear-one");
    // A row written with fewer columns: the missing ones count as "no".
    WriteString(key, "caption1", "short.example");
    // With subItemCount1 at 1 only subitem1_0 exists, so both flag columns load as false.
    WriteInt(key, "subItemCount1", 1);
    WriteString(key, "subitem1_0", "dave");
    WriteString(key, "dataString1", "clear-two");
  }
  TMapSecrets secrets;
  TServerRecall recall(store, secrets, "qlt");
  const auto rows = recall.Load();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].sendAuth);
  EXPECT_TRUE(rows[0].useSsl);
  EXPECT_EQ(rows[0].password, "clear-one");
  EXPECT_FALSE(rows[1].sendAuth);
  EXPECT_FALSE(rows[1].useSsl);
  EXPECT_EQ(rows[1].password, "clear-two");
  EXPECT_EQ(SettingsText().find("clear-"), std::string::npos);
  // This second Load gets clear-two from the secret store, since the file no longer holds it.
  EXPECT_EQ(recall.Load()[1].password, "clear-two");
}

TEST_F(ServerRecallTest, WithoutADesktopStoreThePasswordStaysInThePrivateSettingsFile) {
  // Here the secrets live in the settings file itself, so deleting a row must also take its
  // password out of that file.
  auto secrets = MakeSettingsFileSecretStore(store);
  TServerRecall recall(store, *secrets, "qlt");
  ASSERT_TRUE(recall.Store({"a.example", "u", true, false, "pw-a"}));
  ASSERT_TRUE(recall.Store({"b.example", "v", true, false, "pw-b"}));
  // Keeps only b.example, the second row.
  ASSERT_TRUE(recall.Save({recall.Load()[1]}));
  const auto rows = recall.Load();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].password, "pw-b");
  EXPECT_EQ(SettingsText().find("pw-a"), std::string::npos);  // a deleted row leaves nothing
}

}  // namespace
}  // namespace quillet
