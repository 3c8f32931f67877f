/*
 * Tests for TSettingsStore, a tree of keys and typed values kept as one text file per top-level
 * key in a private folder. Key paths use backslashes, and names compare without case while keeping
 * their first spelling. A change takes a lock file, merges with what is on disk and replaces the
 * file by writing a temporary one and renaming it, so other stores and processes keep their values
 * and a killed writer leaves the old file whole. A file that fails to parse is moved aside and the
 * store starts empty. The last test drives ParseSettingsFile and FormatSettingsFile directly.
 */
#include "platform/settings_store.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/settings_format.h"
#include "unit/platform/settings_test_env.h"

namespace quillet {
namespace {

using test::Exists;
using test::Mode;
using test::ReadFile;
using test::WriteFile;

class SettingsStoreTest : public ::testing::Test {
 protected:
  test::TSandbox sandbox;
  std::string dir = sandbox.ConfigDir();
  // Path of the file for a top-level key: the key plus .reg, inside the store folder.
  std::string File(const std::string& top = "qlt") { return dir + "/" + top + ".reg"; }

  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
};

TEST_F(SettingsStoreTest, ValuesOfEveryTypeSurviveAFreshRead) {
  struct Case {
    const char* name;
    TSettingsValue value;
  };
  // The cases cover a dword with all bits set, a qword with its top bit set, binary data with zero
  // and control bytes, empty text, quotes and CR LF, the format's own signs = [ ] # ; %, a name
  // made of those signs, and the unnamed value.
  const std::vector<Case> cases = {
      {"numthreads", TSettingsValue::Dword(4)},
      {"skin", TSettingsValue::Dword(static_cast<uint32_t>(-1))},
      {"big", TSettingsValue::Qword(0x8000000000000001ull)},
      {"when", TSettingsValue::Binary(std::string("\x00\x01\xfe\xff\x7f\x80\x0a\x0d", 8))},
      {"empty", TSettingsValue::Text("")},
      {"hostname", TSettingsValue::Text("news.example.net:563")},
      {"body", TSettingsValue::Text("Please post \"$SUBJ$\". \r\n\r\nThank You!")},
      {"tricky", TSettingsValue::Text("a=b [x] #c ;d %41 \t\x7f\x01 \xe9\xff  ")},
      {"we=ird[name]#;%", TSettingsValue::Text("name escapes")},
      {"", TSettingsValue::Text("the unnamed value")},
  };
  {
    // The store is destroyed at the end of the block, so fresh sees only what reached the file.
    TSettingsStore store(dir);
    for (const auto& [name, value] : cases)
      ASSERT_EQ(store.SetValue("qlt\\k[1]=x", name, value), kSettingsOk);
  }
  TSettingsStore fresh(dir);
  for (const auto& [name, value] : cases) {
    TSettingsValue got;
    ASSERT_TRUE(fresh.GetValue("qlt\\k[1]=x", name, &got)) << name;
    EXPECT_EQ(got, value) << name;
  }
  // The file is meant to be read by people.
  const std::string text = ReadFile(File());
  EXPECT_NE(text.find("numthreads=dword:4\n"), std::string::npos) << text;
  // The dword stored as static_cast<uint32_t>(-1) is written in its signed form, -1.
  EXPECT_NE(text.find("skin=dword:-1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("hostname=sz:news.example.net:563\n"), std::string::npos) << text;
}

TEST(SettingsValueTest, NumberReadsBackDwordsAndQwords) {
  struct Case {
    TSettingsValue value;
    uint64_t number;
  };
  const std::array<Case, 5> cases{{
      {TSettingsValue::Dword(0), 0},
      {TSettingsValue::Dword(0xFFFFFFFFu), 0xFFFFFFFFu},
      {TSettingsValue::Dword(0x80000102u), 0x80000102u},
      {TSettingsValue::Qword(0x8000000000000001ull), 0x8000000000000001ull},
      {TSettingsValue::Binary(std::string("\x01\x02\x03", 3)), 0x030201u},
  }};
  // Dwords and qwords come back as they were stored; the three-byte binary value is read as a
  // number too.
  for (const auto& [value, number] : cases) EXPECT_EQ(value.Number(), number);
}

TEST_F(SettingsStoreTest, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
  TSettingsStore store(dir);
  ASSERT_EQ(store.SetValue("QLT\\Groups\\Alt.Binaries.X", "HostName", TSettingsValue::Text("a")),
            kSettingsOk);
  // The same key and value name in other letter cases hit the existing value: the data becomes b
  // and the spelling HostName is kept.
  ASSERT_EQ(store.SetValue("qlt\\groups\\alt.binaries.x", "HOSTNAME", TSettingsValue::Text("b")),
            kSettingsOk);
  TSettingsValue v;
  ASSERT_TRUE(store.GetValue("Qlt\\GROUPS\\alt.BINARIES.x", "hostname", &v));
  EXPECT_EQ(v.data, "b");
  EXPECT_EQ(store.ValueNames("qlt\\groups\\alt.binaries.x"), std::vector<std::string>{"HostName"});
  // Subkeys are listed in the spelling used when they were first made.
  EXPECT_EQ(store.SubKeyNames("qlt"), std::vector<std::string>{"Groups"});
  EXPECT_EQ(store.SubKeyNames("qlt\\groups"), std::vector<std::string>{"Alt.Binaries.X"});
  // One file per top-level key, whatever its spelling.
  EXPECT_TRUE(Exists(File("qlt")));
  // Any spelling of the top-level key maps to the same file.
  EXPECT_EQ(store.FilePath("QLT\\x"), File("qlt"));
}

TEST_F(SettingsStoreTest, CreateKeyTellsWhetherItWasNewAndMakesParents) {
  TSettingsStore store(dir);
  bool created = false;
  ASSERT_EQ(store.CreateKey("qlt\\a\\b", &created), kSettingsOk);
  EXPECT_TRUE(created);
  // The same path in other case already exists, so created comes back false.
  ASSERT_EQ(store.CreateKey("qlt\\A\\B", &created), kSettingsOk);
  EXPECT_FALSE(created);
  TSettingsStore fresh(dir);
  // The parents qlt and qlt\a were made on the way and survive a fresh read.
  EXPECT_TRUE(fresh.KeyExists("qlt"));
  EXPECT_TRUE(fresh.KeyExists("qlt\\a"));
  EXPECT_TRUE(fresh.KeyExists("qlt\\a\\b"));
  EXPECT_FALSE(fresh.KeyExists("qlt\\a\\c"));
  // An empty path and a path of separators only are rejected with kSettingsBadPath.
  EXPECT_EQ(fresh.CreateKey("", &created), kSettingsBadPath);
  EXPECT_EQ(fresh.CreateKey("\\\\", &created), kSettingsBadPath);
}

TEST_F(SettingsStoreTest, DeletingAKeyWithSubkeysFailsAndKeepsIt) {
  TSettingsStore store(dir);
  ASSERT_EQ(store.SetValue("qlt\\groups\\0", "name", TSettingsValue::Text("alt.test")), kSettingsOk);
  ASSERT_EQ(store.SetValue("qlt\\groups", "count", TSettingsValue::Dword(1)), kSettingsOk);

  // The delete is refused and nothing is removed, as a fresh store confirms.
  EXPECT_EQ(store.DeleteKey("qlt\\groups"), kSettingsHasSubkeys);
  EXPECT_TRUE(TSettingsStore(dir).KeyExists("qlt\\groups\\0"));
  EXPECT_EQ(store.DeleteKey("qlt\\missing"), kSettingsNotFound);

  // Deleting bottom-up, child first, succeeds.
  EXPECT_EQ(store.DeleteKey("qlt\\groups\\0"), kSettingsOk);
  EXPECT_EQ(store.DeleteKey("qlt\\groups"), kSettingsOk);
  TSettingsStore fresh(dir);
  EXPECT_FALSE(fresh.KeyExists("qlt\\groups"));
  EXPECT_TRUE(fresh.KeyExists("qlt"));
  // The last key of a file takes the file with it.
  EXPECT_EQ(store.DeleteKey("qlt"), kSettingsOk);
  EXPECT_FALSE(Exists(File()));
}

TEST_F(SettingsStoreTest, DeleteValueReportsWhetherThereWasOne) {
  TSettingsStore store(dir);
  ASSERT_EQ(store.SetValue("qlt", "a", TSettingsValue::Dword(1)), kSettingsOk);
  // DeleteValue matches the name without case.
  EXPECT_EQ(store.DeleteValue("qlt", "A"), kSettingsOk);
  EXPECT_EQ(store.DeleteValue("qlt", "a"), kSettingsNotFound);
  EXPECT_EQ(store.DeleteValue("qlt\\nokey", "a"), kSettingsNotFound);
  // Passing nullptr only asks whether the value exists.
  EXPECT_FALSE(TSettingsStore(dir).GetValue("qlt", "a", nullptr));
}

TEST_F(SettingsStoreTest, FolderAndFilesArePrivate) {
  TSettingsStore store(dir);
  ASSERT_EQ(store.SetValue("qlt", "password", TSettingsValue::Text("secret")), kSettingsOk);
  EXPECT_EQ(Mode(dir), 0700u);
  EXPECT_EQ(Mode(File()), 0600u);
  // The lock file beside the settings file is private too.
  EXPECT_EQ(Mode(dir + "/.lock"), 0600u);
}

TEST_F(SettingsStoreTest, BatchOfChangesIsOneWrite) {
  TSettingsStore store(dir);
  int renames = 0;
  // The hook runs just before each rename of the temporary file, so counting calls counts file
  // writes.
  store.SetBeforeRenameHook([&] { ++renames; });
  std::vector<TSettingsChange> changes;
  // Each change is a name, a deletion flag and a value; v3 is set and then deleted in the same
  // batch, which leaves 49 of the 50 values.
  for (int i = 0; i < 50; ++i) changes.push_back({"v" + std::to_string(i), false, TSettingsValue::Dword(i)});
  changes.push_back({"v3", true, {}});
  // With true the missing key is created; with false, as for qlt\absent below, nothing is written
  // and the batch returns kSettingsNotFound.
  ASSERT_EQ(store.Apply("qlt\\batch", changes, true), kSettingsOk);
  EXPECT_EQ(renames, 1);
  EXPECT_EQ(store.ValueNames("qlt\\batch").size(), 49u);
  // Nothing changed: nothing written.
  ASSERT_EQ(store.SetValue("qlt\\batch", "v1", TSettingsValue::Dword(1)), kSettingsOk);
  EXPECT_EQ(renames, 1);
  EXPECT_EQ(store.Apply("qlt\\absent", changes, false), kSettingsNotFound);
  EXPECT_EQ(renames, 1);
}

TEST_F(SettingsStoreTest, UnreadableFileIsMovedAsideAndStoreStartsEmpty) {
  // Each entry breaks one parse rule: a line that is no setting, a value before any key header, an
  // unknown type, a dword out of range, a dword with trailing characters, a bad % escape,
  // malformed binary data, a section of another top-level key than the file's, and an unclosed
  // header.
  constexpr std::array<const char*, 9> kBroken = {
      "this is not a settings line\n", "x=sz:a value before any key\n", "[qlt]\nn=float:1.5\n",
      "[qlt]\nn=dword:99999999999\n",  "[qlt]\nn=dword:12abc\n",        "[qlt]\nn=sz:bad escape %zz\n",
      "[qlt]\nb=binary:abc\n",         "[other]\nn=dword:1\n",          "[qlt\n",
  };
  for (const char* content : kBroken) {
    SCOPED_TRACE(content);
    test::TSandbox box;
    const std::string d = box.ConfigDir();
    ASSERT_TRUE(MakeDirs(d, 0700));
    WriteFile(d + "/qlt.reg", content);
    TSettingsStore store(d);
    ::testing::internal::CaptureStderr();
    // The first read loads the file; the broken file yields no value.
    EXPECT_FALSE(store.GetValue("qlt", "n", nullptr));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("qlt.reg"), std::string::npos) << err;
    EXPECT_FALSE(Exists(d + "/qlt.reg"));
    std::string aside;
    if (DIR* dd = opendir(d.c_str())) {
      while (dirent* e = readdir(dd))
        if (std::string(e->d_name).rfind("qlt.reg.corrupt.", 0) == 0) aside = d + "/" + e->d_name;
      closedir(dd);
    }
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(ReadFile(aside), content);
    // The store works on from nothing.
    ASSERT_EQ(store.SetValue("qlt", "n", TSettingsValue::Dword(7)), kSettingsOk);
    TSettingsValue v;
    ASSERT_TRUE(TSettingsStore(d).GetValue("qlt", "n", &v));
    EXPECT_EQ(v, TSettingsValue::Dword(7));
  }
}

TEST_F(SettingsStoreTest, HandEditedFileWithCommentsAndCrLfReads) {
  ASSERT_TRUE(MakeDirs(dir, 0700));
  // Lines starting with ; or # are comments, blank lines are skipped, CR LF endings are accepted,
  // and the header may use another case.
  WriteFile(File(), "; edited by hand\r\n# comment\r\n\r\n[QLT\\Groups\\0]\r\nName=sz:alt.test\r\n");
  TSettingsStore store(dir);
  TSettingsValue v;
  ASSERT_TRUE(store.GetValue("qlt\\groups\\0", "name", &v));
  EXPECT_EQ(v.data, "alt.test");
  EXPECT_TRUE(store.KeyExists("qlt\\groups"));  // parents exist without a line of their own
}

TEST_F(SettingsStoreTest, ChangesOfAnotherWriterAreSeenAndKept) {
  // Two stores on one folder act as two writers, each with its own copy of the file.
  TSettingsStore a(dir), b(dir);
  ASSERT_EQ(a.SetValue("qlt", "x", TSettingsValue::Dword(1)), kSettingsOk);
  TSettingsValue v;
  ASSERT_TRUE(b.GetValue("qlt", "x", &v));
  ASSERT_EQ(b.SetValue("qlt", "y", TSettingsValue::Dword(2)), kSettingsOk);
  // a sees b's write without being reopened, so a read picks up what another writer put on disk.
  EXPECT_TRUE(a.GetValue("qlt", "y", &v));
  ASSERT_EQ(a.SetValue("qlt", "z", TSettingsValue::Dword(3)), kSettingsOk);
  // b has a stale copy; its write must not drop z.
  ASSERT_EQ(b.SetValue("qlt", "w", TSettingsValue::Dword(4)), kSettingsOk);
  TSettingsStore fresh(dir);
  for (const char* name : {"x", "y", "z", "w"}) EXPECT_TRUE(fresh.GetValue("qlt", name, nullptr)) << name;
}

// Two processes write different values to the same key at the same time;
// every value of both must be in the file afterwards.
TEST_F(SettingsStoreTest, TwoProcessesWritingAtOnceKeepEveryValue) {
  constexpr int kWrites = 40;
  // The children block on the pipe until the parent closes its write end; read then returns 0 and
  // both start writing together.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      // The child must close its inherited write end, or read would never see end of file.
      close(go[1]);
      char c;
      while (read(go[0], &c, 1) > 0) {
      }
      TSettingsStore store(dir);
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        const std::string name = "p" + std::to_string(k) + "_" + std::to_string(i);
        if (store.SetValue("qlt\\shared", name, TSettingsValue::Dword(static_cast<uint32_t>(i))) !=
            kSettingsOk)
          ++failures;
      }
      // _exit skips the test framework's exit handlers in the child; the status carries whether
      // any write failed.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  close(go[0]);
  close(go[1]);  // both start now
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  TSettingsStore fresh(dir);
  // All 80 values must be present, so neither process wrote over the other's changes.
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < kWrites; ++i) {
      TSettingsValue v;
      const std::string name = "p" + std::to_string(k) + "_" + std::to_string(i);
      ASSERT_TRUE(fresh.GetValue("qlt\\shared", name, &v)) << name;
      EXPECT_EQ(v, TSettingsValue::Dword(static_cast<uint32_t>(i)));
    }
  }
}

// A writer killed after writing its temporary file but before the rename
// leaves the old file whole, and the lock is free for the next writer.
TEST_F(SettingsStoreTest, WriterKilledBeforeRenameLeavesOldFileReadable) {
  {
    TSettingsStore store(dir);
    ASSERT_EQ(store.SetValue("qlt", "x", TSettingsValue::Dword(1)), kSettingsOk);
  }
  const std::string before = ReadFile(File());
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    TSettingsStore store(dir);
    // The hook kills the child after its temporary file is written and before it replaces the real
    // one.
    store.SetBeforeRenameHook([] { raise(SIGKILL); });
    store.SetValue("qlt", "x", TSettingsValue::Dword(2));
    _exit(3);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(kid, &status, 0), kid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // The file is byte for byte as it was before the killed write.
  EXPECT_EQ(ReadFile(File()), before);
  TSettingsStore fresh(dir);
  TSettingsValue v;
  ASSERT_TRUE(fresh.GetValue("qlt", "x", &v));
  EXPECT_EQ(v, TSettingsValue::Dword(1));
  // A new writer can still take the lock and write.
  ASSERT_EQ(fresh.SetValue("qlt", "x", TSettingsValue::Dword(3)), kSettingsOk);
  ASSERT_TRUE(TSettingsStore(dir).GetValue("qlt", "x", &v));
  EXPECT_EQ(v, TSettingsValue::Dword(3));
}

TEST_F(SettingsStoreTest, TopLevelNamesCannotEscapeTheFolder) {
  TSettingsStore store(dir);
  // Used raw as file names, these would leave the folder, enter a subfolder, make a hidden file or
  // hold a space.
  for (const char* top : {"..", "../evil", ".hidden", "a/b", "x y"}) {
    SCOPED_TRACE(top);
    ASSERT_EQ(store.SetValue(std::string(top) + "\\k", "v", TSettingsValue::Dword(1)), kSettingsOk);
    const std::string path = store.FilePath(top);
    // The file must sit directly in dir: its path starts with dir/, has no further slash, and its
    // name does not begin with a dot.
    EXPECT_EQ(path.rfind(dir + "/", 0), 0u);
    EXPECT_EQ(path.find('/', dir.size() + 1), std::string::npos) << path;
    EXPECT_NE(path.substr(dir.size() + 1, 1), ".");
    // A fresh store finds the key again under the same name, so the mapping from name to file is
    // stable.
    EXPECT_TRUE(TSettingsStore(dir).KeyExists(std::string(top) + "\\k"));
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

TEST(SettingsFileFormat, ABackslashInsideANameSurvivesWriteAndRead) {
  // Found by fuzzing: a key name holding '\' was written as a path separator
  // and its values landed under other keys when the file was read back.
  const std::string text = "[qlt\\%5c]\nv=dword:1\n[qlt\\a%5Cb]\nw=dword:2\nx%5Cy=dword:3\n";
  TSettingsKeys first;
  std::string error;
  // The parse is told the file's top-level key, qlt, which its sections must start with.
  ASSERT_TRUE(ParseSettingsFile(text, "qlt", &first, &error)) << error;
  const std::string written = FormatSettingsFile(first);
  TSettingsKeys second;
  ASSERT_TRUE(ParseSettingsFile(written, "qlt", &second, &error)) << error << "\n" << written;
  ASSERT_EQ(second.size(), first.size()) << written;
  for (auto a = first.begin(), b = second.begin(); a != first.end(); ++a, ++b) {
    EXPECT_EQ(a->first, b->first) << written;
    EXPECT_EQ(a->second.names, b->second.names) << written;
    ASSERT_EQ(a->second.values.size(), b->second.values.size()) << a->first << "\n" << written;
    for (size_t i = 0; i < a->second.values.size(); ++i) {
      EXPECT_EQ(a->second.values[i].name, b->second.values[i].name);
      EXPECT_EQ(a->second.values[i].value.data, b->second.values[i].value.data);
    }
  }
  // Formatting the reparsed keys gives exactly the same text.
  EXPECT_EQ(FormatSettingsFile(second), written) << "stable from the first write on";
  const auto key = second.find("qlt\\a\\b");
  ASSERT_NE(key, second.end()) << written;
  // The map key joins the parts with backslashes, so qlt\a\b here is the section whose parts are
  // qlt and a\b, not a three-level path.
  EXPECT_EQ(key->second.names, (std::vector<std::string>{"qlt", "a\\b"}));
  EXPECT_EQ(key->second.values.size(), 2u);
}

}  // namespace
}  // namespace quillet
