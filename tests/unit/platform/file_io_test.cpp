/*
 * Checks ReplaceFileContents, which writes the data to the path plus .tmp with the given mode,
 * runs an optional hook, then renames the temporary file over the path.
 */
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "unit/platform/settings_test_env.h"

namespace quillet {
namespace {

using test::Exists;
using test::Mode;
using test::ReadFile;
using test::WriteFile;

TEST(FileIoTest, ReplacesTheContentsWholeAndLeavesNoTemporaryFile) {
  test::TSandbox sandbox;
  const std::string path = sandbox.Dir() + "/data.txt";
  WriteFile(path, "old contents that are longer than the new ones");
  std::string seenBeforeRename;
  const std::string data(300000, 'x');  // several write calls' worth
  // The hook runs once the temporary file is complete and before the rename, so the path still
  // holds the old contents then.
  ASSERT_TRUE(ReplaceFileContents(path, data, 0600, [&] {
    seenBeforeRename = ReadFile(path);
    EXPECT_EQ(ReadFile(path + ".tmp"), data);
  }));
  EXPECT_EQ(seenBeforeRename, "old contents that are longer than the new ones");
  EXPECT_EQ(ReadFile(path), data);
  // The replaced file carries the mode passed in.
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_FALSE(Exists(path + ".tmp"));

  const std::string fresh = sandbox.Dir() + "/fresh.txt";
  // Empty data still creates the file, with nothing in it.
  ASSERT_TRUE(ReplaceFileContents(fresh, "", 0644));
  EXPECT_TRUE(Exists(fresh));
  EXPECT_EQ(ReadFile(fresh), "");
}

TEST(FileIoTest, AFailedReplaceKeepsWhatWasThereAndCleansUp) {
  test::TSandbox sandbox;
  // The rename fails: a folder with something in it stands at the path.
  const std::string folder = sandbox.Dir() + "/taken";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  WriteFile(folder + "/inside", "kept");
  bool hookRan = false;
  // The write succeeds, so the hook runs; the failure comes at the rename, after which the
  // temporary file is removed.
  EXPECT_FALSE(ReplaceFileContents(folder, "new", 0600, [&] { hookRan = true; }));
  EXPECT_TRUE(hookRan);
  EXPECT_EQ(ReadFile(folder + "/inside"), "kept");
  EXPECT_FALSE(Exists(folder + ".tmp"));
  // The temporary file cannot even be made: its folder is missing.
  EXPECT_FALSE(ReplaceFileContents(sandbox.Dir() + "/missing/data.txt", "new", 0600,
                                   [&] { ADD_FAILURE() << "renamed after a failed write"; }));
}

}  // namespace
}  // namespace quillet
