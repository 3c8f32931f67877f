// quillet-cli postprocess run as a process over sets made at test time with
// par2, zip and 7z: its stages printed, its exit code, the clean-up through
// the trash when "recycle" is on (the default).
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_run.h"
#include "unit/postproc/postproc_test_util.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Each test gets its own sandbox, and RunCli writes the program's input and output files into that
// sandbox folder; the set is built in its "download" folder.
class CliPostprocessTest : public ::testing::Test {
 protected:
  test::TSandbox sandbox;
  fs::path set_ = fs::path(sandbox.Dir()) / "download";
  // Fixed 60000 bytes, held by the fixture so that each test can compare the unpacked file against
  // them.
  const std::string data_ = test::RandomBytes(60000, 31);

  // zipArgs go between "-q" and the archive name, so options such as "-P" and a password reach
  // zip. The par2 index uses 4096-byte blocks with 3 recovery blocks.
  void MakeZipSet(const std::vector<std::string>& zipArgs = {}) {
    QUILLET_NEED_TOOLS();
    fs::create_directories(set_);
    test::WriteFile(set_ / "payload.dat", data_);
    std::vector<std::string> args{"zip", "-q"};
    args.insert(args.end(), zipArgs.begin(), zipArgs.end());
    args.insert(args.end(), {"pack.zip", "payload.dat"});
    ASSERT_EQ(test::RunTool(args, set_.string()), 0);
    // With the original gone, a later "pack/payload.dat" can only come from unpacking.
    fs::remove(set_ / "payload.dat");
    ASSERT_EQ(test::RunTool({"par2", "c", "-q", "-s4096", "-c3", "pack.par2", "pack.zip"}, set_.string()), 0);
  }
};

TEST_F(CliPostprocessTest, PrintsEachStageAndSendsTheSetToTheTrash) {
  MakeZipSet();
  const auto r = test::RunCli(sandbox.Dir(), {"postprocess", set_.string()});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  for (const char* line : {"Verified: 1 files intact", "Unpacking \"pack.zip\"", "Unpacked 1 files",
                           "Sent to the trash: ", "Result: unpacked"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_EQ(test::ReadFile(set_ / "pack" / "payload.dat"), data_);
  // The archive and the par2 file went to the trash, so only the unpacked folder is left in the
  // set folder.
  EXPECT_TRUE(test::FilesIn(set_).empty());
  EXPECT_TRUE(fs::exists(fs::path(sandbox.Dir()) / "user/.local/share/Trash/files/pack.zip"));
}

TEST_F(CliPostprocessTest, OptionsAndFailuresInTheExitCode) {
  MakeZipSet();
  // "--no-delete" keeps the archive and the par2 index after unpacking.
  const auto kept = test::RunCli(sandbox.Dir(), {"postprocess", set_.string(), "--no-delete"});
  EXPECT_EQ(kept.code, 0) << kept.out;
  EXPECT_TRUE(fs::exists(set_ / "pack.zip"));
  EXPECT_TRUE(fs::exists(set_ / "pack.par2"));

  // Removing the unpacked folder lets the next run show that "--no-unpack" makes no new one; that
  // option comes before the folder.
  fs::remove_all(set_ / "pack");
  const auto verifyOnly = test::RunCli(sandbox.Dir(), {"postprocess", "--no-unpack", set_.string()});
  EXPECT_EQ(verifyOnly.code, 0) << verifyOnly.out;
  EXPECT_NE(verifyOnly.out.find("Result: verified"), std::string::npos) << verifyOnly.out;
  EXPECT_FALSE(fs::exists(set_ / "pack"));

  // Too much damage for three recovery blocks.
  test::Damage(set_ / "pack.zip", 0, 20000);
  // Damaging 20000 bytes from offset 0 touches blocks 0 to 4 (5 × 4096 = 20480). Five damaged
  // blocks against three recovery blocks leaves 2 missing, and the archive is kept.
  const auto failed = test::RunCli(sandbox.Dir(), {"postprocess", set_.string()});
  EXPECT_EQ(failed.code, 1) << failed.out;
  EXPECT_NE(failed.out.find("Result: repair failed: 2 blocks missing"), std::string::npos) << failed.out;
  EXPECT_TRUE(fs::exists(set_ / "pack.zip"));

  // Usage mistakes end with code 2: a missing folder or an unknown option.
  EXPECT_EQ(test::RunCli(sandbox.Dir(), {"postprocess"}).code, 2);
  EXPECT_EQ(test::RunCli(sandbox.Dir(), {"postprocess", set_.string(), "--bogus"}).code, 2);
}

TEST_F(CliPostprocessTest, PasswordFromStandardInput) {
  MakeZipSet({"-P", "opensesame"});
  // Without a password the unpacking stops with code 1, and the archive stays for a later try.
  const auto without = test::RunCli(sandbox.Dir(), {"postprocess", set_.string()});
  EXPECT_EQ(without.code, 1);
  EXPECT_NE(without.out.find("Result: password needed"), std::string::npos) << without.out;
  EXPECT_TRUE(fs::exists(set_ / "pack.zip"));
  const auto with =
      test::RunCli(sandbox.Dir(), {"postprocess", set_.string(), "--password-stdin"}, "opensesame\n");
  EXPECT_EQ(with.code, 0) << with.out;
  EXPECT_EQ(test::ReadFile(set_ / "pack" / "payload.dat"), data_);
  EXPECT_EQ(with.out.find("opensesame"), std::string::npos);
}

}  // namespace
}  // namespace quillet
