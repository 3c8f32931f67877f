/*
 * Tests TConfiguration. They cover its first start and reload through a settings store,
 * command-line parsing, the checked setters SetByName and SetMany, privacy clean-up, password
 * handling with or without a desktop secret store, the snapshots other threads read, the records
 * of several servers, and how workers are assigned to servers. Each test runs in its own sandbox
 * folder. Create goes through CreateConfiguration with no secret store and the default key. Stored
 * reads values back through a separate store object over the same folder, as another reader of the
 * settings would.
 */
#include "common/configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/secret_store.h"
#include "platform/settings.h"
#include "platform/settings_store.h"
#include "platform/tick.h"
#include "unit/platform/settings_test_env.h"

namespace quillet {
namespace {

using Args = std::vector<std::string>;

class ConfigurationTest : public ::testing::Test {
 protected:
  // Must be declared before `store`: members are built in declaration order, and the store is made
  // from the sandbox's config folder.
  test::TSandbox sandbox;
  TSettingsStore store{sandbox.ConfigDir()};

  // An empty regKey means the default key; the tests below read it as "qlt". With nullptr for the
  // secret store, the password stays in the settings file.
  std::unique_ptr<TConfiguration> Create(const Args& args = {}, const std::string& regKey = "") {
    return CreateConfiguration(store, args, regKey, nullptr);
  }
  // `v` may be null when only the existence of the value matters.
  bool Stored(const std::string& path, const std::string& name, TSettingsValue* v = nullptr) {
    return TSettingsStore(sandbox.ConfigDir()).GetValue(path, name, v);
  }
};

TEST_F(ConfigurationTest, FirstStartStoresEveryDefault) {
  ASSERT_EQ(store.Dir(), sandbox.ConfigDir());
  auto cfg = Create();
  // Expects exactly one load on creation.
  ASSERT_EQ(cfg->loaded, 1);
  EXPECT_EQ(cfg->programDir, sandbox.Home());
  // A configuration built directly holds the defaults that the stored values are compared with.
  const TConfiguration defaults(store, sandbox.Home());
  // Every stored setting must be written on first start, encoded by its kind. Integers are stored
  // as 32-bit Dwords, so the skin default of -1 is stored as a cast -1, as kSome also expects.
  // Texts and passwords are stored as text. Doubles are stored as binary, and the default is eight
  // zero bytes.
  for (const auto& s : TConfiguration::StoredSettings()) {
    SCOPED_TRACE(s.key);
    TSettingsValue v;
    ASSERT_TRUE(Stored("qlt", s.key, &v));
    switch (s.kind) {
      case TConfiguration::TKind::kInt:
        EXPECT_EQ(v, TSettingsValue::Dword(static_cast<uint32_t>(defaults.*s.intField)));
        break;
      case TConfiguration::TKind::kText:
      case TConfiguration::TKind::kPassword:
        EXPECT_EQ(v, TSettingsValue::Text(defaults.*s.textField));
        break;
      case TConfiguration::TKind::kDouble:
        EXPECT_EQ(v.type, TValueType::kBinary);
        EXPECT_EQ(v.data, std::string(8, '\0'));
        break;
    }
  }
  struct Default {
    const char* key;
    TSettingsValue value;
  };
  // Spot checks of single defaults. groupDir and lastAttachDir are derived from the program
  // folder, which here is the sandbox home.
  const std::vector<Default> kSome = {
      {"numthreads", TSettingsValue::Dword(3)},
      {"connectretrycount", TSettingsValue::Dword(16)},
      {"chooserMaxSize", TSettingsValue::Dword(681574400)},
      {"multiLPP", TSettingsValue::Dword(16000)},
      {"skin", TSettingsValue::Dword(static_cast<uint32_t>(-1))},
      {"tlsverify", TSettingsValue::Dword(1)},
      {"tlscafile", TSettingsValue::Text("")},
      {"postProcess", TSettingsValue::Dword(1)},
      {"postUnpack", TSettingsValue::Dword(1)},
      {"postDeleteAfter", TSettingsValue::Dword(1)},
      {"groupDir", TSettingsValue::Text(sandbox.Home() + "/groups")},
      {"lastAttachDir", TSettingsValue::Text(sandbox.Home())},
      {"reqsubjtemplate", TSettingsValue::Text("REQ: $SUBJ$")},
      {"reqbodytemplate", TSettingsValue::Text("Please post \"$SUBJ$\". \r\n\r\nThank You!")},
  };
  for (const auto& [key, value] : kSome) {
    TSettingsValue v;
    ASSERT_TRUE(Stored("qlt", key, &v)) << key;
    EXPECT_EQ(v, value) << key;
  }
  // The escapes count as one character each. "Please post \"$SUBJ$\". " is 22 characters, the two
  // CR LF pairs add 4, and "Thank You!" adds 10, which makes 36.
  EXPECT_EQ(cfg->reqBodyTemplate.size(), 36u);
  // The extension blacklist gets its own subkey with a count value.
  EXPECT_TRUE(Stored("qlt\\extBlack", "count"));
  // First start also creates the group, work and download folders under the program folder.
  for (const char* sub : {"/groups", "/work", "/download"})
    EXPECT_TRUE(test::Exists(sandbox.Home() + sub)) << sub;
  // Never stored.
  for (const char* none : {"socketTimeout", "autoStart", "queuePath", "programDir", "sockettimeout"})
    EXPECT_FALSE(Stored("qlt", none)) << none;
}

TEST_F(ConfigurationTest, SecondStartReadsChangedValuesBack) {
  {
    auto cfg = Create();
    cfg->hostname = "news.example.net:563";
    cfg->username = "reader";
    cfg->password = "pw";
    cfg->numThreads = 7;
    cfg->useSsl = 1;
    cfg->skin = 2;
    cfg->delayStartRememberTime = 45000.5;
    cfg->tlsCaFile = "/etc/ca.pem";
    // Extensions are matched case-insensitively: "EXE" is set and found as "exe". "par2" is set
    // and then cleared, which leaves a count of 2.
    cfg->SetExtBlacklisted("EXE", true);
    cfg->SetExtBlacklisted("nfo", true);
    cfg->SetExtBlacklisted("par2", true);
    cfg->SetExtBlacklisted("par2", false);
    // The second Create below reads what this Save wrote, so the Save must succeed first.
    ASSERT_TRUE(cfg->Save());
  }
  auto cfg = Create();
  EXPECT_EQ(cfg->hostname, "news.example.net:563");
  EXPECT_EQ(cfg->username, "reader");
  EXPECT_EQ(cfg->password, "pw");
  EXPECT_EQ(cfg->numThreads, 7);
  EXPECT_EQ(cfg->useSsl, 1);
  EXPECT_EQ(cfg->skin, 2);
  EXPECT_EQ(cfg->delayStartRememberTime, 45000.5);
  EXPECT_EQ(cfg->tlsCaFile, "/etc/ca.pem");
  EXPECT_TRUE(cfg->IsExtBlacklisted("exe"));
  EXPECT_TRUE(cfg->IsExtBlacklisted("NFO"));
  EXPECT_FALSE(cfg->IsExtBlacklisted("par2"));
  EXPECT_EQ(cfg->extBlack.Count(), 2u);
}

// Options are case-insensitive and take one or two dashes. An option with its value missing, or
// followed by another option, is ignored without taking that option as its value. Unknown options
// are skipped, and the last argument that is not an option becomes the start file ("b.nzb",
// "x.jpg"). A group folder of 2001 characters is cut to its first 1023.
TEST_F(ConfigurationTest, CommandLine) {
  struct Case {
    Args args;
    std::string regKey;
    int autoStart;
    std::string startFile;
    std::string groupDir;  // "" = the default
  };
  const std::string longDir = "/" + std::string(2000, 'd');
  const std::vector<Case> cases = {
      {{"-regkey", "test", "-autostart", "file.nzb"}, "test", 1, "file.nzb", ""},
      {{"-REGKEY", "Other", "--AutoStart"}, "Other", 1, "", ""},
      {{"--groupdir", "/x/hdr"}, "qlt", 0, "", "/x/hdr"},
      {{"-groupdir"}, "qlt", 0, "", ""},
      {{"-groupdir", "-autostart"}, "qlt", 1, "", ""},
      {{"-regkey", "-autostart", "a.nzb", "b.nzb"}, "qlt", 1, "b.nzb", ""},
      {{"-h", "-singleinstance", "--", "-", "-unknown", "x.jpg"}, "qlt", 0, "x.jpg", ""},
      {{"-groupdir", longDir}, "qlt", 0, "", longDir.substr(0, 1023)},
  };
  for (const auto& [args, regKey, autoStart, startFile, groupDir] : cases) {
    SCOPED_TRACE(testing::PrintToString(args).substr(0, 120));
    auto cfg = Create(args);
    EXPECT_EQ(cfg->regKey, regKey);
    // The groups key always follows the registry key, including one given on the command line.
    EXPECT_EQ(cfg->groupsKey, regKey + "\\groups");
    EXPECT_EQ(cfg->autoStart, autoStart);
    EXPECT_EQ(cfg->startFile, startFile);
    EXPECT_EQ(cfg->groupDir, groupDir.empty() ? sandbox.Home() + "/groups" : groupDir);
    EXPECT_EQ(cfg->delayStartTime, 0.0);
  }
  // The key named on the command line is the one read and seeded.
  EXPECT_TRUE(Stored("test", "numthreads"));
  // The key given as "Other" is found here in lower case, as "other".
  EXPECT_TRUE(Stored("other", "numthreads"));
}

TEST_F(ConfigurationTest, GroupDirOnTheCommandLineOverridesTheStoredOne) {
  {
    TSettingsKey key = OpenSettings(store, "qlt");
    WriteString(key, "groupDir", "/stored/groups");
  }
  // The stored groupDir is used when the command line names none; the second Create shows the
  // command line taking precedence.
  EXPECT_EQ(Create()->groupDir, "/stored/groups");
  EXPECT_EQ(Create({"--groupdir", "/x/hdr"})->groupDir, "/x/hdr");
}

// The delay is in minutes and the time is counted in days, so 30 minutes adds 30/1440 ≈ 0.0208.
// The result must fall between the clock read before and the one read after, within 1e-6. A
// missing number, or an option in its place, leaves no delay, and the delay is never stored.
TEST_F(ConfigurationTest, DelayedStart) {
  const double before = NowLocalDateTime();
  auto cfg = Create({"-delaystart", "30"});
  const double after = NowLocalDateTime();
  EXPECT_GE(cfg->delayStartTime, before + 30.0 / 1440.0 - 1e-6);
  EXPECT_LE(cfg->delayStartTime, after + 30.0 / 1440.0 + 1e-6);
  EXPECT_EQ(Create({"-delaystart", "-autostart"})->delayStartTime, 0.0);
  EXPECT_EQ(Create({"-delaystart"})->delayStartTime, 0.0);
  EXPECT_FALSE(Stored("qlt", "delayStartTime"));
}

// The registry key is cut to 1016 characters so that adding "\\groups" (7 characters) gives
// exactly 1023.
TEST_F(ConfigurationTest, LongRegKeyLeavesRoomForTheGroupsKey) {
  auto cfg = Create({"-regkey", std::string(2000, 'k')});
  EXPECT_EQ(cfg->regKey.size(), 1016u);
  EXPECT_EQ(cfg->groupsKey.size(), 1023u);
}

// A trailing slash is dropped from the program folder, "/" stays the root, and an empty folder
// gives bare file names. The other paths are only checked against JoinPath itself.
TEST_F(ConfigurationTest, ProgramDirectoryJoins) {
  struct Case {
    const char* dir;
    const char* newsrc;
    const char* lastAttach;
  };
  constexpr std::array<Case, 4> kCases = {{
      {"/data/q", "/data/q/newsrc.txt", "/data/q"},
      {"/data/q/", "/data/q/newsrc.txt", "/data/q"},
      {"/", "/newsrc.txt", "/"},
      {"", "newsrc.txt", ""},
  }};
  for (const auto& [dir, newsrc, lastAttach] : kCases) {
    TConfiguration cfg(store, dir);
    EXPECT_EQ(cfg.newsrcPath, newsrc);
    EXPECT_EQ(cfg.lastAttachDir, lastAttach);
    EXPECT_EQ(cfg.blacklistPath, JoinPath(dir, "blacklist.txt"));
    EXPECT_EQ(cfg.queuePath, JoinPath(dir, "queue.txt"));
    EXPECT_EQ(cfg.historyPath, JoinPath(dir, "history.txt"));
    EXPECT_EQ(cfg.workDir, JoinPath(dir, "work"));
    EXPECT_EQ(cfg.downloadDir, JoinPath(dir, "download"));
    EXPECT_EQ(cfg.abortedLogDir, JoinPath(dir, "aborted_logs"));
  }
}

// Each privacy setting guards one history subkey, and turning it off makes every Save delete that
// subkey. privAddGroup also removes the search history values searchhistory0 to searchhistory15.
// Other values in "qlt" are not touched.
TEST_F(ConfigurationTest, PrivacyCleanUpRunsOnEverySave) {
  struct Rule {
    int TConfiguration::*setting;
    const char* key;
  };
  constexpr std::array<Rule, 5> kRules = {{
      {&TConfiguration::privChooser, "comboboxchoosersearch"},
      {&TConfiguration::privFrom, "writer_from_combo"},
      {&TConfiguration::privSubject, "write_subj_combo"},
      {&TConfiguration::privGlobalSearch, "comboboxchoosersearch_global"},
      {&TConfiguration::privAddGroup, "comboboxgroupsearch"},
  }};
  auto cfg = Create();
  // Refills every history before each round, so each round starts from the same state.
  auto fill = [&] {
    for (const auto& r : kRules) {
      TSettingsKey key = OpenSettings(store, std::string("qlt\\") + r.key);
      WriteString(key, "item0", "history");
    }
    TSettingsKey key = OpenSettings(store, "qlt");
    for (int i = 0; i < 17; ++i) WriteString(key, "searchhistory" + std::to_string(i), "x");
  };
  // Everything kept while every setting is on.
  fill();
  ASSERT_TRUE(cfg->Save());
  for (const auto& r : kRules) EXPECT_TRUE(Stored(std::string("qlt\\") + r.key, "item0")) << r.key;
  for (const auto& off : kRules) {
    SCOPED_TRACE(off.key);
    fill();
    (*cfg).*off.setting = 0;
    ASSERT_TRUE(cfg->Save());
    (*cfg).*off.setting = 1;
    for (const auto& r : kRules)
      EXPECT_EQ(TSettingsStore(sandbox.ConfigDir()).KeyExists(std::string("qlt\\") + r.key), &r != &off)
          << r.key;
    const bool addGroup = off.setting == &TConfiguration::privAddGroup;
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(Stored("qlt", "searchhistory" + std::to_string(i)), !addGroup) << i;
    EXPECT_TRUE(Stored("qlt", "searchhistory16"));  // only 0 to 15 belong to the history
    EXPECT_TRUE(Stored("qlt", "numthreads"));
  }
  // The history file is deleted on Save only once privHistory is off; until then a Save keeps it.
  test::WriteFile(cfg->historyPath, "history\r\n");
  ASSERT_TRUE(cfg->Save());
  EXPECT_TRUE(test::Exists(cfg->historyPath));
  cfg->privHistory = 0;
  ASSERT_TRUE(cfg->Save());
  EXPECT_FALSE(test::Exists(cfg->historyPath));
}

// A stored text of 1024 characters is over the limit, so it is ignored and the default (empty)
// hostname is kept, while 1023 characters load. Saving a 3000-character hostname stores its first
// 1023 characters, and SetText cuts to the same 1023.
TEST_F(ConfigurationTest, TextsAreCutAndTooLongStoredTextsKeepTheDefault) {
  {
    TSettingsKey key = OpenSettings(store, "qlt");
    WriteString(key, "hostname", std::string(1024, 'h'));
    WriteString(key, "username", std::string(1023, 'u'));
  }
  auto cfg = Create();
  EXPECT_EQ(cfg->hostname, "");
  EXPECT_EQ(cfg->username, std::string(1023, 'u'));
  cfg->hostname = std::string(3000, 'x');
  ASSERT_TRUE(cfg->Save());
  TSettingsValue v;
  ASSERT_TRUE(Stored("qlt", "hostname", &v));
  EXPECT_EQ(v.data, std::string(1023, 'x'));
  TConfiguration::SetText(cfg->username, std::string(1500, 'y'));
  EXPECT_EQ(cfg->username.size(), 1023u);
}

// CleanWorkDir deletes regular files ending in ".msg" in any case. It keeps other names, a file
// named just "msg", and a folder whose name ends in ".msg".
TEST_F(ConfigurationTest, LeftoverArticleFilesAreRemovedByTheCleanUpOnly) {
  const std::string work = sandbox.Home() + "/work";
  ASSERT_TRUE(MakeDirs(work));
  for (const char* f : {"a_1.msg", "B_2.MSG", "msgid_x.msg", "keep.txt", "msg"})
    test::WriteFile(work + "/" + f, "x");
  ASSERT_TRUE(MakeDirs(work + "/folder.msg"));
  auto cfg = Create();
  // Making a configuration leaves the folder alone: another process may be
  // downloading into it. The owner of the data folder cleans it.
  EXPECT_TRUE(test::Exists(work + "/a_1.msg"));
  cfg->CleanWorkDir();
  for (const char* gone : {"a_1.msg", "B_2.MSG", "msgid_x.msg"})
    EXPECT_FALSE(test::Exists(work + "/" + gone)) << gone;
  for (const char* kept : {"keep.txt", "msg", "folder.msg"})
    EXPECT_TRUE(test::Exists(work + "/" + kept)) << kept;
}

// Each case gets a fresh configuration with numThreads at 10, so numpostthreads 5 does not break
// the rule that posting threads never exceed download threads. Numbers must be digits alone, so "
// 4", "4x" and "" are refused. The error is empty exactly on success, and on success ValueText
// gives back the input unchanged.
TEST_F(ConfigurationTest, SetByNameChecksTypeAndRange) {
  struct Case {
    const char* key;
    std::string value;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"numthreads", "4", true},
      {"NumThreads", "10", true},
      {"numthreads", "11", false},
      {"numthreads", "0", false},
      {"numthreads", "4x", false},
      {"numthreads", " 4", false},
      {"numthreads", "", false},
      {"usessl", "1", true},
      {"usessl", "2", false},
      {"skin", "-1", true},
      {"skin", "5", false},
      {"classifyMode", "2", true},
      {"classifymode", "3", false},
      {"retrycount", "100", true},
      {"retrycount", "101", false},
      {"connectdelay", "60", true},
      {"connectdelay", "61", false},
      {"multiLPP", "29", false},
      {"numpostthreads", "5", true},
      {"numpostthreads", "6", false},
      {"chooserMaxSize", "2000000001", false},
      {"hostname", "news.example.net:563", true},
      {"hostname", std::string(1024, 'h'), false},
      {"delayStartRememberTime", "45000.25", true},
      {"delayStartRememberTime", "soon", false},
      {"postEncoding", "yenc", true},
      {"postencoding", "uu", true},
      {"postEncoding", "base64", false},
      {"postEncoding", "", false},
      {"socketTimeout", "30", false},  // not a stored setting
      {"nosuchsetting", "1", false},
  };
  for (const auto& [key, value, ok] : cases) {
    TConfiguration cfg(store, sandbox.Home());
    // Raises the download threads to their maximum, so any posting thread count up to 5 is
    // accepted here.
    cfg.numThreads = 10;
    std::string error;
    EXPECT_EQ(cfg.SetByName(key, value, &error), ok) << key << "=" << value.substr(0, 20) << ": " << error;
    EXPECT_EQ(error.empty(), ok) << error;
    if (ok) {
      EXPECT_EQ(cfg.ValueText(*TConfiguration::FindSetting(key)), value);
    }
  }
  TConfiguration cfg(store, sandbox.Home());
  std::string error;
  EXPECT_FALSE(cfg.SetByName("numthreads", "12", &error));
  EXPECT_EQ(error, "numthreads must be a whole number from 1 to 10 (got \"12\")");
  // Posting threads never above download threads, in either order of change.
  ASSERT_TRUE(cfg.SetByName("numthreads", "2", &error));
  EXPECT_FALSE(cfg.SetByName("numpostthreads", "3", &error));
  ASSERT_TRUE(cfg.SetByName("numpostthreads", "2", &error));
  EXPECT_FALSE(cfg.SetByName("numthreads", "1", &error));
  EXPECT_EQ(cfg.numThreads, 2);
}

// SaveOne writes only the setting it is given. The username written by another store object
// survives, and numThreads 9, held only in memory, is not written: the file keeps 3 from first
// start.
TEST_F(ConfigurationTest, SaveOneLeavesOtherValuesAsAnotherWriterLeftThem) {
  auto cfg = Create();
  {
    TSettingsStore other(sandbox.ConfigDir());  // another process
    ASSERT_EQ(other.SetValue("qlt", "username", TSettingsValue::Text("theirs")), kSettingsOk);
  }
  cfg->hostname = "mine";
  cfg->numThreads = 9;
  ASSERT_TRUE(cfg->SaveOne(*TConfiguration::FindSetting("hostname")));
  TSettingsValue v;
  ASSERT_TRUE(Stored("qlt", "hostname", &v));
  EXPECT_EQ(v.data, "mine");
  ASSERT_TRUE(Stored("qlt", "username", &v));
  EXPECT_EQ(v.data, "theirs");
  ASSERT_TRUE(Stored("qlt", "numthreads", &v));
  EXPECT_EQ(v, TSettingsValue::Dword(3));
}

// A stand-in for the desktop secret store.
class TFakeSecrets : public TSecretStore {
 public:
  // Items are keyed as "key|name". `writes` counts Write calls, so tests can see whether a save
  // wrote the password again.
  const char* Name() const override { return "desktop secret store"; }
  bool InSettingsFile() const override { return false; }
  bool Read(const std::string& k, const std::string& n, std::string* s) override {
    auto it = items.find(k + "|" + n);
    // An unknown item gives false and leaves *s unchanged.
    if (it == items.end()) return false;
    *s = it->second;
    return true;
  }
  bool Write(const std::string& k, const std::string& n, const std::string& s) override {
    ++writes;
    items[k + "|" + n] = s;
    return true;
  }
  bool Erase(const std::string& k, const std::string& n) override {
    items.erase(k + "|" + n);
    return true;
  }
  std::map<std::string, std::string> items;
  int writes = 0;
};

TEST_F(ConfigurationTest, PasswordGoesToTheDesktopStoreWhenThereIsOne) {
  TFakeSecrets secrets;
  {
    auto cfg = CreateConfiguration(store, {}, "", &secrets);
    // With a desktop store, first start does not seed the password into the settings file.
    EXPECT_FALSE(Stored("qlt", "password"));  // not seeded into the file
    cfg->password = "top secret";
    ASSERT_TRUE(cfg->Save());
    // The second Save with the same password must not write it again; the writes == 1 check below
    // relies on this.
    ASSERT_TRUE(cfg->Save());
  }
  EXPECT_EQ(secrets.items["qlt|password"], "top secret");
  EXPECT_EQ(secrets.writes, 1);  // unchanged passwords are not written again
  EXPECT_FALSE(Stored("qlt", "password"));
  // The settings file does not hold the password anywhere, not just under "password".
  EXPECT_EQ(test::ReadFile(sandbox.ConfigDir() + "/qlt.reg").find("top secret"), std::string::npos);
  auto cfg = CreateConfiguration(store, {}, "", &secrets);
  EXPECT_EQ(cfg->password, "top secret");
}

TEST_F(ConfigurationTest, PasswordLeftInTheFileMovesToTheDesktopStore) {
  {
    TSettingsKey key = OpenSettings(store, "qlt");
    WriteString(key, "password", "old one");
  }
  TFakeSecrets secrets;
  // At creation, a password found in the file is read, copied into the desktop store and removed
  // from the file.
  auto cfg = CreateConfiguration(store, {}, "", &secrets);
  EXPECT_EQ(cfg->password, "old one");
  EXPECT_EQ(secrets.items["qlt|password"], "old one");
  EXPECT_FALSE(Stored("qlt", "password"));
}

TEST_F(ConfigurationTest, WithoutADesktopStoreThePasswordStaysInThePrivateFile) {
  auto cfg = Create();
  // Without a desktop store, Secrets() still returns a store, one that keeps the password in the
  // settings file.
  ASSERT_NE(cfg->Secrets(), nullptr);
  EXPECT_TRUE(cfg->Secrets()->InSettingsFile());
  cfg->password = "file secret";
  ASSERT_TRUE(cfg->Save());
  TSettingsValue v;
  ASSERT_TRUE(Stored("qlt", "password", &v));
  EXPECT_EQ(v.data, "file secret");
  // The settings file is readable by its owner only.
  EXPECT_EQ(test::Mode(sandbox.ConfigDir() + "/qlt.reg"), 0600u);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

TEST_F(ConfigurationTest, ThreadsSeeAnEditOnlyOncePublishedAndNeverHalfOfOne) {
  auto cfg = Create();
  cfg->hostname = "edited.example.net";
  // Field edits are not visible in snapshots until Publish.
  EXPECT_EQ(cfg->Snapshot()->hostname, "") << "an edit in progress is not what threads read";
  const TConfigSnapshotPtr before = cfg->Snapshot();
  cfg->Publish();
  EXPECT_EQ(cfg->Snapshot()->hostname, "edited.example.net");
  // A snapshot taken earlier keeps the values it was taken with.
  EXPECT_EQ(before->hostname, "") << "a snapshot a reader holds does not change under it";
  // The post-processing switches reach the threads that act on them.
  cfg->postProcess = 0;
  cfg->postUnpack = 0;
  cfg->postDeleteAfter = 0;
  cfg->recycle = 0;
  cfg->Publish();
  EXPECT_EQ(cfg->Snapshot()->postProcess, 0);
  EXPECT_EQ(cfg->Snapshot()->postUnpack, 0);
  EXPECT_EQ(cfg->Snapshot()->postDeleteAfter, 0);
  EXPECT_EQ(cfg->Snapshot()->recycle, 0);

  // A reader on another thread while the main thread publishes edit after
  // edit: host, user and password of what it reads always belong to one edit.
  const auto edit = [&](int i) {
    const std::string n = std::to_string(i);
    cfg->hostname = "host-" + n;
    cfg->username = "user-" + n;
    cfg->password = "pass-" + n;
    cfg->numThreads = 1 + i % 10;
    cfg->Publish();
  };
  // Publishing edit(0) before the reader starts means every snapshot it reads has a "host-N" name.
  // "edited.example.net" has no dash, so find would give npos, npos + 1 is 0, and std::stoi would
  // get the whole name.
  edit(0);
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      const TConfigSnapshotPtr s = cfg->Snapshot();
      // Takes the edit number from the host name. The user, password and thread count must then
      // belong to the same edit: for edit 23 they are "user-23", "pass-23" and 1 + 23 % 10 = 4.
      const std::string n = s->hostname.substr(s->hostname.find('-') + 1);
      if (s->username != "user-" + n || s->password != "pass-" + n || s->numThreads != 1 + std::stoi(n) % 10)
        ++mixed;
      ++reads;
    }
  });
  // Runs at least 20000 edits and carries on until the reader has done 1000 reads, so the reads
  // overlap many publishes even when the reader thread starts late.
  for (int i = 1; i < 20000 || reads.load() < 1000; ++i) edit(i);
  done = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

TEST_F(ConfigurationTest, FolderSettingsAreCreatedOrRefusedWithTheReason) {
  TConfiguration cfg(store, sandbox.Home());
  const std::string deep = sandbox.Home() + "/a/b/c";
  std::string error;
  // Setting a folder creates the missing parents too, three levels here.
  ASSERT_TRUE(cfg.SetByName("downloadDir", deep, &error)) << error;
  EXPECT_EQ(cfg.downloadDir, deep);
  struct stat st {};
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // A file in the way, a relative path, nothing at all: refused, unchanged.
  test::WriteFile(sandbox.Home() + "/plain", "x");
  const struct {
    std::string value;
    std::string says;
  } refused[] = {
      {sandbox.Home() + "/plain/sub", "Not a directory"},
      {"relative/folder", "not a full path"},
      {"", "no folder given"},
  };
  // Each refusal must give an error that starts with the setting's name, contains the reason, and
  // leaves the value unchanged. "Not a directory" is the system's text for a path that goes
  // through a plain file.
  for (const auto& [value, says] : refused) {
    for (const char* key : {"groupDir", "workDir", "downloadDir"}) {
      const std::string old = cfg.ValueText(*TConfiguration::FindSetting(key));
      EXPECT_FALSE(cfg.SetByName(key, value, &error)) << key << "=" << value;
      EXPECT_NE(error.find(says), std::string::npos) << error;
      // rfind from position 0 only matches at the start, so this checks that the error begins with
      // the key.
      EXPECT_EQ(error.rfind(key, 0), 0u) << error;
      EXPECT_EQ(cfg.ValueText(*TConfiguration::FindSetting(key)), old);
    }
  }
}

// With 10 download and 5 posting threads, going to 2 and 2 only works with the posting threads
// changed first. Going up to 4 and 6 only works with the download threads changed first. SetMany
// succeeds both ways, whatever order the pairs are given in.
TEST_F(ConfigurationTest, SetManyIsAllOrNothingAndPairsTheThreadCounts) {
  TConfiguration cfg(store, sandbox.Home());
  cfg.numThreads = 10;
  cfg.numPostThreads = 5;
  std::string error;
  // Download threads down to 2 with posting threads down to 2: only one
  // order of the two works, SetMany finds it.
  ASSERT_TRUE(cfg.SetMany({{"numthreads", "2"}, {"numpostthreads", "2"}, {"retrycount", "7"}}, &error)) << error;
  EXPECT_EQ(cfg.numThreads, 2);
  EXPECT_EQ(cfg.numPostThreads, 2);
  EXPECT_EQ(cfg.retryCount, 7);
  // And back up in the other order.
  ASSERT_TRUE(cfg.SetMany({{"numpostthreads", "4"}, {"numthreads", "6"}}, &error)) << error;
  EXPECT_EQ(cfg.numPostThreads, 4);
  EXPECT_EQ(cfg.numThreads, 6);

  // One bad value: nothing changes, the reason names it.
  const std::string folder = sandbox.Home() + "/never";
  // retrycount 9 and the folder come before the bad connectdelay and still take no effect. The
  // error names only the failing setting.
  EXPECT_FALSE(cfg.SetMany({{"retrycount", "9"}, {"downloadDir", folder}, {"connectdelay", "61"}}, &error));
  EXPECT_EQ(error, "connectdelay must be a whole number from 0 to 60 (got \"61\")");
  EXPECT_EQ(cfg.retryCount, 7);
  EXPECT_NE(cfg.downloadDir, folder);
  EXPECT_FALSE(test::Exists(folder));  // folders come last, after every other check
  // Five posting threads over three download threads is invalid in either order, so neither value
  // changes.
  EXPECT_FALSE(cfg.SetMany({{"numthreads", "3"}, {"numpostthreads", "5"}}, &error));
  EXPECT_EQ(cfg.numThreads, 6);
  EXPECT_EQ(cfg.numPostThreads, 4);
  EXPECT_FALSE(cfg.SetMany({{"skin", "2"}, {"limitheaderspergroup", "abc"}}, &error));
  EXPECT_NE(error.find("limitheaderspergroup must be a whole number"), std::string::npos) << error;
  EXPECT_EQ(cfg.skin, -1);
}

// CleanUpNow works on one item. An item with a subkey removes that subkey, and the item without
// one removes the history file. Items are cleaned in list order, so only the items after the
// current one are checked as still present; the earlier ones are already gone.
TEST_F(ConfigurationTest, CleanUpNowDeletesOneHistoryAndLeavesTheOthers) {
  auto cfg = Create();
  for (const auto& p : TConfiguration::PrivacyItems()) {
    if (p.subKey == nullptr) continue;
    TSettingsKey key = OpenSettings(store, "qlt\\" + std::string(p.subKey));
    WriteInt(key, "count", 1);
    WriteString(key, "item0", "kept words");
  }
  test::WriteFile(cfg->historyPath, "history\n");
  ASSERT_TRUE(test::Exists(cfg->historyPath));
  for (const auto& p : TConfiguration::PrivacyItems()) {
    SCOPED_TRACE(p.name);
    // Looking an item up by name returns the same entry in PrivacyItems, not a copy.
    EXPECT_EQ(TConfiguration::FindPrivacyItem(p.name), &p);
    cfg->CleanUpNow(p.item);
    if (p.subKey != nullptr) {
      EXPECT_FALSE(store.KeyExists("qlt\\" + std::string(p.subKey)));
    } else {
      EXPECT_FALSE(test::Exists(cfg->historyPath));
    }
    // The ones after it are still there.
    for (const auto* q = &p + 1; q != TConfiguration::PrivacyItems().data() + TConfiguration::PrivacyItems().size(); ++q) {
      if (q->subKey != nullptr) {
        EXPECT_TRUE(store.KeyExists("qlt\\" + std::string(q->subKey))) << q->name;
      }
    }
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// A settings folder written before there were several servers: the account
// values alone, as such a build stored them.
TEST_F(ConfigurationTest, AnAccountStoredAloneLoadsAsOneServerAndStaysReadable) {
  {
    TSettingsKey key = OpenSettings(store, "qlt");
    WriteString(key, "hostname", "news.example.net:563");
    WriteString(key, "username", "reader");
    WriteInt(key, "usessl", 1);
    WriteInt(key, "numthreads", 6);
    WriteString(key, "tlscafile", "/etc/ca.pem");
  }
  TFakeSecrets secrets;
  secrets.items["qlt|password"] = "pw";
  // The flat account values become one server named "main". numthreads becomes its connection
  // count, and its level is 0.
  auto cfg = CreateConfiguration(store, {}, "", &secrets);
  const auto all = cfg->AllServers();
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].name, "main");
  EXPECT_EQ(all[0].HostSpec(), "news.example.net:563");
  EXPECT_EQ(all[0].username, "reader");
  EXPECT_EQ(all[0].password, "pw");
  EXPECT_EQ(all[0].useSsl, 1);
  EXPECT_EQ(all[0].tlsCaFile, "/etc/ca.pem");
  EXPECT_EQ(all[0].connections, 6);
  EXPECT_EQ(all[0].level, 0);
  // Published snapshots also carry the server list.
  const TConfigSnapshotPtr snap = cfg->Snapshot();
  ASSERT_EQ(snap->servers.size(), 1U);
  EXPECT_EQ(snap->servers[0].HostSpec(), "news.example.net:563");
  // One server: no list of servers is written, and the account's values stay
  // under their names for an older build.
  ASSERT_TRUE(cfg->Save());
  // With only one server, Save writes no "qlt\\servers" key and keeps the flat values.
  EXPECT_FALSE(TSettingsStore(sandbox.ConfigDir()).KeyExists("qlt\\servers"));
  TSettingsValue v;
  ASSERT_TRUE(Stored("qlt", "hostname", &v));
  EXPECT_EQ(v, TSettingsValue::Text("news.example.net:563"));
  ASSERT_TRUE(Stored("qlt", "numthreads", &v));
  EXPECT_EQ(v, TSettingsValue::Dword(6));
}

TEST_F(ConfigurationTest, ServersAfterTheFirstRoundTripWithTheirPasswordsInTheSecretStore) {
  TFakeSecrets secrets;
  // Builds a server record with a user and password derived from its name, so each one can be told
  // apart after the reload.
  auto server = [](std::string name, std::string host, int port, int level) {
    TServerConfig s;
    s.name = std::move(name);
    s.host = std::move(host);
    s.port = port;
    s.level = level;
    s.connections = 3;
    s.username = "u-" + s.name;
    s.password = "secret-" + s.name;
    return s;
  };
  {
    auto cfg = CreateConfiguration(store, {}, "", &secrets);
    cfg->hostname = "main.example";
    auto all = cfg->AllServers();
    all.push_back(server("fill", "fill.example", 563, 1));
    all.push_back(server("block", "::1", 119, 2));
    all.back().optional = 1;
    all.back().useSsl = 1;
    all.back().tlsCaFile = "/ca.pem";
    std::string why;
    ASSERT_TRUE(cfg->SetServers(all, &why)) << why;
    ASSERT_TRUE(cfg->Save());
  }
  // The password of a server after the first is kept in the secret store under that server's own
  // key, "qlt\\servers\\<name>".
  EXPECT_EQ(secrets.items["qlt\\servers\\fill|password"], "secret-fill");
  EXPECT_EQ(test::ReadFile(sandbox.ConfigDir() + "/qlt.reg").find("secret-"), std::string::npos);
  {
    auto cfg = CreateConfiguration(store, {}, "", &secrets);
    const auto all = cfg->AllServers();
    ASSERT_EQ(all.size(), 3U);
    EXPECT_EQ(all[0].HostSpec(), "main.example");
    EXPECT_EQ(all[1].name, "fill");
    // HostSpec joins host and port, and an IPv6 host is put in brackets: "::1" on port 119 gives
    // "[::1]:119".
    EXPECT_EQ(all[1].HostSpec(), "fill.example:563");
    EXPECT_EQ(all[1].password, "secret-fill");
    EXPECT_EQ(all[1].username, "u-fill");
    EXPECT_EQ(all[1].level, 1);
    EXPECT_EQ(all[1].connections, 3);
    EXPECT_EQ(all[2].HostSpec(), "[::1]:119");
    EXPECT_EQ(all[2].optional, 1);
    EXPECT_EQ(all[2].useSsl, 1);
    EXPECT_EQ(all[2].tlsCaFile, "/ca.pem");
    // Removing one deletes its record and its password.
    std::vector<TServerConfig> fewer = {all[0], all[2]};
    std::string why;
    ASSERT_TRUE(cfg->SetServers(fewer, &why)) << why;
    ASSERT_TRUE(cfg->Save());
  }
  EXPECT_EQ(secrets.items.count("qlt\\servers\\fill|password"), 0U);
  EXPECT_FALSE(TSettingsStore(sandbox.ConfigDir()).KeyExists("qlt\\servers\\fill"));
  auto cfg = CreateConfiguration(store, {}, "", &secrets);
  ASSERT_EQ(cfg->AllServers().size(), 2U);
  EXPECT_EQ(cfg->AllServers()[1].name, "block");
}

TEST_F(ConfigurationTest, ServerRecordsAreCheckedBeforeTheyAreTaken) {
  // Four download threads give the account's own server 4 connections.
  auto cfg = Create();
  cfg->hostname = "main.example";
  cfg->numThreads = 4;
  auto good = [] {
    TServerConfig s;
    s.name = "fill";
    s.host = "fill.example";
    s.connections = 4;
    return s;
  };
  struct TCase {
    const char* what;
    std::function<void(std::vector<TServerConfig>&)> change;
    const char* reason;
  } cases[] = {
      {"no name", [](auto& a) { a[1].name.clear(); }, "needs a name"},
      {"name taken (any case)", [](auto& a) { a[1].name = "MAIN"; }, "exists already"},
      {"slash in the name", [](auto& a) { a[1].name = "a/b"; }, "character"},
      {"no host", [](auto& a) { a[1].host.clear(); }, "needs a host"},
      {"blank in the host", [](auto& a) { a[1].host = "a b"; }, "blanks"},
      {"bad port in the host", [](auto& a) { a[1].host = "fill.example:99999"; }, "host:"},
      {"port out of range", [](auto& a) { a[1].port = 70000; }, "port"},
      {"too many connections", [](auto& a) { a[1].connections = 11; }, "connections must be"},
      {"level out of range", [](auto& a) { a[1].level = 10; }, "level must be"},
      {"server 1 off", [](auto& a) { a[0].connections = 0; }, "server 1 needs"},
      {"server 1 as backup", [](auto& a) { a[0].level = 1; }, "level is 0"},
      {"over the bound", [](auto& a) { a.push_back(a[1]); a[2].name = "x"; a[2].connections = 10; a[1].connections = 10; },
       "exceed maxconnections"},
  };
  // Each case starts from the account's server plus one good record and changes one thing. The
  // error must contain the expected reason, and the list must stay unchanged.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TServerConfig> all = {cfg->MainServer(), good()};
    c.change(all);
    std::string why;
    EXPECT_FALSE(cfg->SetServers(all, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(cfg->AllServers().size(), 1U);  // nothing taken
  }
  std::string why;
  // An account not set up yet does not stop a second server.
  cfg->hostname.clear();
  // A cleared hostname does not block adding a second server.
  ASSERT_TRUE(cfg->SetServers({cfg->MainServer(), good()}, &why)) << why;
  // The bound holds against the account's own connection count and itself.
  EXPECT_FALSE(cfg->SetByName("maxconnections", "7", &why));
  EXPECT_NE(why.find("exceed"), std::string::npos);
  EXPECT_TRUE(cfg->SetByName("maxconnections", "8", &why)) << why;
  EXPECT_FALSE(cfg->SetByName("numthreads", "5", &why));
  EXPECT_FALSE(cfg->SetByName("servername", "fill", &why));
  EXPECT_TRUE(cfg->SetByName("servername", "primary", &why)) << why;
  EXPECT_EQ(cfg->AllServers()[0].name, "primary");
}

// The first server's workers are 0..2, so workers 3 and 4 are unused. Server 2 gets 4 workers
// (10..13) and server 3 gets 5 (14..18), and worker 19 is left over. The extra workers needed are
// 4 + 5 = 9.
TEST(ServerWorkers, WorkersAreBoundInBlocksWithinTheBound) {
  std::vector<TServerConfig> servers(3);
  servers[0].connections = 3;
  servers[1].connections = 4;
  servers[2].connections = 5;
  // Server 1 keeps workers 0..2; the others follow from 10 on.
  const int expectFirst[] = {0, 0, 0, -1, -1};
  for (int n = 0; n < 5; ++n) EXPECT_EQ(WorkerServerIndex(servers, 20, n), expectFirst[n]) << n;
  for (int n = 10; n < 14; ++n) EXPECT_EQ(WorkerServerIndex(servers, 20, n), 1) << n;
  for (int n = 14; n < 19; ++n) EXPECT_EQ(WorkerServerIndex(servers, 20, n), 2) << n;
  EXPECT_EQ(WorkerServerIndex(servers, 20, 19), -1);
  EXPECT_EQ(ExtraWorkersNeeded(servers, 20), 9);
  // A bound of 9: server 3 gets what is left.
  EXPECT_EQ(ServerWorkers(servers, 9, 2), 2);
  EXPECT_EQ(WorkerServerIndex(servers, 9, 16), -1);
  // A server with 0 connections is off: the third server then starts at worker 10, and two servers
  // are active.
  servers[1].connections = 0;  // off
  EXPECT_EQ(WorkerServerIndex(servers, 20, 10), 2);
  EXPECT_EQ(ActiveServerCount(servers, 20), 2);
  // The next server: lowest level first, then list order; tried and paused skipped.
  servers[1].connections = 4;
  servers[0].name = "a";
  servers[1].name = "b";
  servers[2].name = "c";
  // Levels: "a" 0, "c" 1, "b" 2. With "a" tried, the next is "c" (index 2). With "a" and "c"
  // tried, or "c" paused, it is "b" (index 1). With all three tried there is none, and the result
  // is -1.
  servers[1].level = 2;
  servers[2].level = 1;
  const auto none = [](const std::string&) { return false; };
  EXPECT_EQ(NextServer(servers, 20, {"a"}, none), 2);
  EXPECT_EQ(NextServer(servers, 20, {"a", "c"}, none), 1);
  EXPECT_EQ(NextServer(servers, 20, {"a"}, [](const std::string& n) { return n == "c"; }), 1);
  EXPECT_EQ(NextServer(servers, 20, {"a", "b", "c"}, none), -1);
}

}  // namespace
}  // namespace quillet
