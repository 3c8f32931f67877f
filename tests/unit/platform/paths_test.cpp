/*
 * Tests for the path helpers: where the program and config folders lie given QUILLET_HOME,
 * XDG_DATA_HOME, XDG_CONFIG_HOME and HOME, joining a folder and a name, creating the program
 * folder with mode 0700, and reading free disk space. Each test runs in a TSandbox with HOME set
 * to a fixed value, so the expected paths are fixed.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <string>

#include "unit/platform/settings_test_env.h"

namespace quillet {
namespace {

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("HOME", "/home/tester", 1); }  // the sandbox restores it
  test::TSandbox sandbox;
};

// Sets the variable, or removes it for nullptr, so each case runs with exactly the environment it
// lists.
void SetOrUnset(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

TEST_F(PathsTest, ProgramDirFollowsTheEnvironment) {
  struct Case {
    const char* quilletHome;
    const char* dataHome;
    const char* expected;
  };
  // A non-empty QUILLET_HOME is used as it stands; otherwise an absolute XDG_DATA_HOME gets the
  // folder name appended without a doubled slash; an empty or relative value falls back to
  // HOME/.local/share.
  constexpr std::array<Case, 5> kCases = {{
      {"/data/q", "/x", "/data/q"},
      {nullptr, "/xdg/data", "/xdg/data/quillet"},
      {"", "/xdg/data/", "/xdg/data/quillet"},
      {nullptr, nullptr, "/home/tester/.local/share/quillet"},
      {nullptr, "relative/ignored", "/home/tester/.local/share/quillet"},
  }};
  for (const auto& [quilletHome, dataHome, expected] : kCases) {
    SetOrUnset("QUILLET_HOME", quilletHome);
    SetOrUnset("XDG_DATA_HOME", dataHome);
    EXPECT_EQ(ProgramDirPath(), expected)
        << (quilletHome ? quilletHome : "-") << " " << (dataHome ? dataHome : "-");
  }
}

TEST_F(PathsTest, ConfigDirFollowsTheEnvironment) {
  struct Case {
    const char* configHome;
    const char* expected;
  };
  // An absolute XDG_CONFIG_HOME is used; an unset or relative one falls back to HOME/.config.
  constexpr std::array<Case, 3> kCases = {{
      {"/cfg", "/cfg/corvane"},
      {nullptr, "/home/tester/.config/corvane"},
      {"not/absolute", "/home/tester/.config/corvane"},
  }};
  for (const auto& [configHome, expected] : kCases) {
    SetOrUnset("XDG_CONFIG_HOME", configHome);
    EXPECT_EQ(ConfigDirPath(), expected);
  }
}

TEST_F(PathsTest, JoinPathNeverDoublesTheSeparator) {
  struct Case {
    const char* dir;
    const char* name;
    const char* expected;
  };
  // An empty folder yields the bare name, and a trailing slash is not repeated.
  constexpr std::array<Case, 4> kCases = {{
      {"", "newsrc.txt", "newsrc.txt"},
      {"/", "newsrc.txt", "/newsrc.txt"},
      {"/data/q", "groups", "/data/q/groups"},
      {"/data/q/", "groups", "/data/q/groups"},
  }};
  for (const auto& [dir, name, expected] : kCases) EXPECT_EQ(JoinPath(dir, name), expected);
}

TEST_F(PathsTest, EnsureProgramDirCreatesAPrivateFolder) {
  const std::string dir = sandbox.Dir() + "/a/b/quillet-home";
  setenv("QUILLET_HOME", dir.c_str(), 1);
  // The missing parents a and b are created too, and the path is returned.
  EXPECT_EQ(EnsureProgramDir(), dir);
  EXPECT_EQ(test::Mode(dir), 0700u);
  EXPECT_EQ(EnsureProgramDir(), dir);  // existing is fine
  test::WriteFile(sandbox.Dir() + "/file", "x");
  // A path under a regular file cannot be created, and failure shows as an empty string.
  setenv("QUILLET_HOME", (sandbox.Dir() + "/file/sub").c_str(), 1);
  EXPECT_EQ(EnsureProgramDir(), "");
}

TEST_F(PathsTest, FreeSpace) {
  const int64_t free = DiskFreeBytes(sandbox.Dir());
  EXPECT_GT(free, 0);
  // A folder that does not exist gives -1 instead of a size.
  EXPECT_EQ(DiskFreeBytes(sandbox.Dir() + "/no/such/folder"), -1);
  EXPECT_FALSE(NotEnoughSpace(sandbox.Dir(), 1));
  // Asking for far more than is free reports a shortage.
  EXPECT_TRUE(NotEnoughSpace(sandbox.Dir(), static_cast<uint64_t>(free) * 4 + (1ull << 40)));
  // More than 4 GiB must not wrap around.
  EXPECT_EQ(NotEnoughSpace(sandbox.Dir(), 5ull << 30), free < (int64_t{5} << 30));
  // Unknown free space counts as plenty.
  EXPECT_FALSE(NotEnoughSpace(sandbox.Dir() + "/no/such/folder", UINT64_MAX));
}

TEST_F(PathsTest, ProgramFileIsThisTest) {
  // ProgramFilePath names the running test binary, whose name contains unit_platform.
  EXPECT_NE(ProgramFilePath().find("unit_platform"), std::string::npos) << ProgramFilePath();
}

}  // namespace
}  // namespace quillet
