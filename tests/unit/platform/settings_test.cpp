/*
 * Tests for the settings helpers built on TSettingsStore. OpenSettings returns a TSettingsKey
 * handle; Read calls return the stored value when its size or type fits and the default otherwise,
 * and on a newly created key they also store that default. Write calls collect in the handle and
 * reach the store in one write at CloseSettings or when the handle goes out of scope.
 * OpenProfileSettings works on one section of an INI-style file instead, and SaveStringSet and
 * LoadStringSet keep a list as a count plus numbered values.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "unit/platform/settings_test_env.h"

namespace quillet {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  test::TSandbox sandbox;
  TSettingsStore store{sandbox.ConfigDir()};

  // Reads through a new store on the same folder, so only what has reached the file is seen, not a
  // handle's pending writes.
  bool Stored(const std::string& path, const std::string& name, TSettingsValue* v = nullptr) {
    return TSettingsStore(sandbox.ConfigDir()).GetValue(path, name, v);
  }
};

TEST_F(SettingsTest, ReadsOnANewKeySeedTheDefaults) {
  {
    TSettingsKey key = OpenSettings(store, "qlt\\fresh");
    ASSERT_TRUE(key.opened);
    EXPECT_TRUE(key.createdNew);
    // On a new key each read stores its default: an int as a dword, an int64 as a qword, a double
    // as 8 binary bytes, a string as text.
    EXPECT_EQ(ReadInt(key, "count", 5), 5);
    EXPECT_EQ(ReadInt64(key, "total", 1ll << 40), 1ll << 40);
    EXPECT_EQ(ReadDouble(key, "when", 45000.25), 45000.25);
    EXPECT_EQ(ReadString(key, "name", "default text"), "default text");
    EXPECT_TRUE(CloseSettings(key));
  }
  TSettingsValue v;
  ASSERT_TRUE(Stored("qlt\\fresh", "count", &v));
  EXPECT_EQ(v, TSettingsValue::Dword(5));
  ASSERT_TRUE(Stored("qlt\\fresh", "total", &v));
  EXPECT_EQ(v, TSettingsValue::Qword(1ull << 40));
  ASSERT_TRUE(Stored("qlt\\fresh", "when", &v));
  EXPECT_EQ(v.type, TValueType::kBinary);
  EXPECT_EQ(v.data.size(), 8u);
  ASSERT_TRUE(Stored("qlt\\fresh", "name", &v));
  EXPECT_EQ(v, TSettingsValue::Text("default text"));

  // A second open reads them back and seeds nothing more.
  TSettingsKey again = OpenSettings(store, "qlt\\fresh");
  EXPECT_FALSE(again.createdNew);
  EXPECT_EQ(ReadInt(again, "count", 9), 5);
  EXPECT_EQ(ReadDouble(again, "when", 1.0), 45000.25);
  // The key is no longer new, so this default is returned but not stored.
  EXPECT_EQ(ReadInt(again, "missing", 9), 9);
  CloseSettings(again);
  EXPECT_FALSE(Stored("qlt\\fresh", "missing"));
}

TEST_F(SettingsTest, StoredTextThatDoesNotFitKeepsTheDefault) {
  struct Case {
    size_t length;
    size_t destSize;
    bool read;
  };
  // Text is read only when its length is below destSize, leaving room for one more byte: 1023 fits
  // in 1024, 1024 does not, and then the default comes back.
  constexpr std::array<Case, 5> kCases = {{
      {1022, 1024, true},
      {1023, 1024, true},
      {1024, 1024, false},
      {2000, 1024, false},
      {10, 10, false},
  }};
  for (const auto& [length, destSize, read] : kCases) {
    SCOPED_TRACE(length);
    const std::string text(length, 'x');
    ASSERT_EQ(store.SetValue("qlt", "t", TSettingsValue::Text(text)), kSettingsOk);
    TSettingsKey key = OpenSettings(store, "qlt");
    EXPECT_EQ(ReadString(key, "t", "def", destSize), read ? text : "def");
  }
}

TEST_F(SettingsTest, IntegerReadsTakeAnyFourByteValue) {
  struct Case {
    const char* name;
    TSettingsValue stored;
    int32_t expected;
  };
  // ReadInt takes any four-byte value, dword or binary, and falls back to the default for other
  // sizes, text included.
  const std::vector<Case> cases = {
      {"dword", TSettingsValue::Dword(static_cast<uint32_t>(-7)), -7},
      {"binary4", TSettingsValue::Binary(std::string("\x2a\x00\x00\x00", 4)), 42},
      {"text", TSettingsValue::Text("12"), 99},  // 2 bytes: not an integer
      {"qword", TSettingsValue::Qword(5), 99},
  };
  for (const auto& c : cases) ASSERT_EQ(store.SetValue("qlt", c.name, c.stored), kSettingsOk);
  TSettingsKey key = OpenSettings(store, "qlt");
  for (const auto& [name, stored, expected] : cases) EXPECT_EQ(ReadInt(key, name, 99), expected) << name;
  // Text reads do check: a number is no text.
  EXPECT_EQ(ReadString(key, "dword", "def"), "def");
}

TEST_F(SettingsTest, WritesCollectInTheHandleAndLandTogetherOnClose) {
  int renames = 0;
  store.SetBeforeRenameHook([&] { ++renames; });
  TSettingsKey key = OpenSettings(store, "qlt\\dialog");
  // 80 writes plus two writes of host; the second, in other case, replaces the first.
  for (int i = 0; i < 80; ++i) WriteInt(key, "v" + std::to_string(i), i);
  WriteString(key, "host", "a");
  WriteString(key, "HOST", "b");
  EXPECT_EQ(ReadInt(key, "v7", -1), 7);  // the handle sees its own writes
  EXPECT_EQ(ReadString(key, "host", ""), "b");
  EXPECT_FALSE(Stored("qlt\\dialog", "v7"));  // the store does not yet
  EXPECT_TRUE(CloseSettings(key));
  // All 82 writes land in a single rename.
  EXPECT_EQ(renames, 1);
  TSettingsValue v;
  ASSERT_TRUE(Stored("qlt\\dialog", "v79", &v));
  EXPECT_EQ(v, TSettingsValue::Dword(79));
  ASSERT_TRUE(Stored("qlt\\dialog", "host", &v));
  EXPECT_EQ(v.data, "b");
}

TEST_F(SettingsTest, HandleFlushesWhenItGoesOutOfScope) {
  {
    TSettingsKey key = OpenSettings(store, "qlt");
    WriteInt(key, "scoped", 3);
  }
  EXPECT_TRUE(Stored("qlt", "scoped"));
}

TEST_F(SettingsTest, AKeyThatCannotBeOpenedReadsDefaultsAndIgnoresWrites) {
  // An empty path cannot be opened; the handle still returns defaults, drops writes and closes
  // with true.
  TSettingsKey key = OpenSettings(store, "");
  EXPECT_FALSE(key.opened);
  WriteInt(key, "a", 1);
  EXPECT_EQ(ReadInt(key, "a", 5), 5);
  EXPECT_EQ(ReadString(key, "s", "d"), "d");
  EXPECT_TRUE(CloseSettings(key));
}

TEST_F(SettingsTest, DeleteKeyAndValue) {
  {
    TSettingsKey key = OpenSettings(store, "qlt\\combo\\col0");
    WriteInt(key, "width", 10);
  }
  {
    TSettingsKey key = OpenSettings(store, "qlt");
    WriteInt(key, "searchhistory0", 1);
  }
  // Fails while col0 still exists below it.
  EXPECT_FALSE(DeleteSettingsKey(store, "qlt\\combo"));  // has a subkey
  EXPECT_TRUE(DeleteSettingsKey(store, "qlt\\combo\\col0"));
  EXPECT_TRUE(DeleteSettingsKey(store, "qlt\\combo"));
  EXPECT_FALSE(DeleteSettingsKey(store, "qlt\\combo"));  // gone
  EXPECT_TRUE(DeleteSettingsValue(store, "qlt", "searchhistory0"));
  EXPECT_FALSE(DeleteSettingsValue(store, "qlt", "searchhistory0"));
}

TEST_F(SettingsTest, ProfileFileMode) {
  const std::string ini = sandbox.Dir() + "/viewer.ini";
  // Section and key names match without case, and spaces around a key and its value are trimmed,
  // so Zoom reads as 3.
  test::WriteFile(ini, "[Other]\ncount=1\n\n[Viewer]\n  Zoom = 3 \n");
  TSettingsKey key = OpenProfileSettings(ini, "viewer");
  ASSERT_TRUE(key.opened);
  EXPECT_FALSE(key.useRegistry);
  EXPECT_EQ(ReadInt(key, "zoom", 1), 3);
  // Only the open section's keys are seen, so count from Other gives the default.
  EXPECT_EQ(ReadInt(key, "count", 8), 8);  // another section's value
  WriteInt(key, "count", -5);
  WriteString(key, "Zoom", "4");
  WriteDouble(key, "ratio", 1.5);
  WriteInt64(key, "big", 1);  // registry mode only
  EXPECT_EQ(ReadInt(key, "COUNT", 0), -5);
  EXPECT_EQ(ReadString(key, "zoom", ""), "4");
  EXPECT_DOUBLE_EQ(ReadDouble(key, "ratio", 0), 1.5);
  // The int64 write was ignored in profile mode, so the default 7 comes back.
  EXPECT_EQ(ReadInt64(key, "big", 7), 7);
  EXPECT_EQ(ReadString(key, "absent", "dflt"), "dflt");
  const std::string text = test::ReadFile(ini);
  // The other section is kept as it was, and doubles are written with six decimals.
  EXPECT_NE(text.find("[Other]\ncount=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("count=-5"), std::string::npos) << text;
  EXPECT_NE(text.find("ratio=1.500000"), std::string::npos) << text;
}

TEST_F(SettingsTest, StringSetKeepsOrderAndSkipsEmptyTexts) {
  // Items are stored in subkey qlt\set under their position in the list counting from 0, so Rar is
  // value 2, and count is 4 with the empty text included; loading skips empty texts.
  SaveStringSet(store, "qlt", "set", {"zip", "", "Rar", "exe"});
  std::vector<std::string> items;
  LoadStringSet(store, "qlt", "set", items);
  EXPECT_EQ(items, (std::vector<std::string>{"zip", "Rar", "exe"}));
  TSettingsValue v;
  ASSERT_TRUE(Stored("qlt\\set", "count", &v));
  EXPECT_EQ(v, TSettingsValue::Dword(4));
  ASSERT_TRUE(Stored("qlt\\set", "2", &v));
  EXPECT_EQ(v.data, "Rar");

  // A damaged count does not make the load run on for ever.
  {
    TSettingsKey key = OpenSettings(store, "qlt\\set");
    // A huge count must not make the load loop that many times; the three real items still come
    // back.
    WriteInt(key, "count", 2000000000);
  }
  items.clear();
  LoadStringSet(store, "qlt", "set", items);
  EXPECT_EQ(items, (std::vector<std::string>{"zip", "Rar", "exe"}));

  items.clear();
  // A missing list opens as a new key, so reading its count stores the default 0.
  LoadStringSet(store, "qlt", "never", items);
  EXPECT_TRUE(items.empty());
  ASSERT_TRUE(Stored("qlt\\never", "count", &v));  // seeded on first read
  EXPECT_EQ(v, TSettingsValue::Dword(0));
}

}  // namespace
}  // namespace quillet
