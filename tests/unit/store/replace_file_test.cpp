#include "store/replace_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "unit/platform/settings_test_env.h"

namespace quillet {
namespace {

TEST(ReplaceFile, TheOldFileStaysUntilCommitAndNoTemporaryFileIsLeft) {
  test::TSandbox sandbox;
  const std::string path = sandbox.Dir() + "/data.txt";
  test::WriteFile(path, "old");
  {
    // Dropped after writing, without Commit: as if the save had failed.
    TReplaceFile file(path);
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("half"));
  }
  EXPECT_EQ(test::ReadFile(path), "old");
  EXPECT_FALSE(test::Exists(path + ".tmp"));

  TReplaceFile file(path);
  ASSERT_TRUE(file.Open());
  ASSERT_TRUE(file.Write("new "));
  ASSERT_TRUE(file.Write("content"));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(test::ReadFile(path), "new content");
  EXPECT_FALSE(test::Exists(path + ".tmp"));

  // A rename that fails (a folder is in the way) reports why and cleans up.
  const std::string blocked = sandbox.Dir() + "/folder";
  std::filesystem::create_directories(blocked + "/inside");
  TReplaceFile onto(blocked);
  ASSERT_TRUE(onto.Open());
  ASSERT_TRUE(onto.Write("x"));
  EXPECT_FALSE(onto.Commit());
  EXPECT_NE(onto.Error(), 0);
  EXPECT_FALSE(test::Exists(blocked + ".tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));

  // A folder that does not exist: Open fails with its errno.
  TReplaceFile nowhere(sandbox.Dir() + "/no/such/file");
  EXPECT_FALSE(nowhere.Open());
  EXPECT_EQ(nowhere.Error(), ENOENT);
}

}  // namespace
}  // namespace quillet
