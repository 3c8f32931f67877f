// quillet-cli decode run as a process over message files built with the
// reference encoders: the exit code says whether a whole, undamaged file came
// out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "support/encoders.h"

namespace quillet {
namespace {

class CliDecodeTest : public ::testing::Test {
 protected:
  test::TSandbox sandbox;
  int msgs_ = 0;

  // Writes one article; returns its path.
  std::string Msg(const ref::TLines& body) {
    const std::string path = sandbox.Dir() + "/alt.binaries.test_" + std::to_string(++msgs_) + ".msg";
    test::WriteFile(
        path, ref::Article({"Subject: test file", "Message-ID: <" + std::to_string(msgs_) + "@x>"}, body));
    return path;
  }
  test::TCliResult Decode(const std::vector<std::string>& files, bool deleteIncomplete = false) {
    std::vector<std::string> args = {"decode", "--out", sandbox.Dir() + "/out"};
    if (deleteIncomplete) args.push_back("--delete-incomplete");
    args.insert(args.end(), files.begin(), files.end());
    return test::RunCli(sandbox.Dir(), args);
  }
};

TEST_F(CliDecodeTest, ExitCodeSaysWhetherTheFileIsWhole) {
  const std::string data = ref::RandomBytes(3000, 21);
  const auto parts = ref::YencMultiPart("f.bin", data, 1000);
  const std::string out = sandbox.Dir() + "/out/f.bin";

  auto whole = Decode({Msg(parts[0]), Msg(parts[1]), Msg(parts[2])});
  EXPECT_EQ(whole.code, 0) << whole.out << whole.err;
  EXPECT_NE(whole.out.find("Output: " + out + "\n"), std::string::npos) << whole.out;
  EXPECT_EQ(test::ReadFile(out), data);
  ASSERT_EQ(::remove(out.c_str()), 0);

  // The last part never came: the file is kept but the run failed.
  auto kept = Decode({Msg(parts[0]), Msg(parts[1])});
  EXPECT_EQ(kept.code, 1) << kept.out;
  EXPECT_NE(kept.out.find("Result: incomplete, kept\n"), std::string::npos) << kept.out;
  EXPECT_EQ(test::ReadFile(out), data.substr(0, 2000));
  ASSERT_EQ(::remove(out.c_str()), 0);

  auto deleted = Decode({Msg(parts[0]), Msg(parts[1])}, true);
  EXPECT_EQ(deleted.code, 1) << deleted.out;
  EXPECT_NE(deleted.out.find("Result: incomplete, deleted\n"), std::string::npos) << deleted.out;

  // A UU block whose "end" never came.
  ref::TLines uu = ref::UuEncode("u.bin", data);
  uu.resize(uu.size() - 3);
  auto open = Decode({Msg(uu)});
  EXPECT_EQ(open.code, 1) << open.out;
  EXPECT_NE(open.out.find("Result: incomplete, kept\n"), std::string::npos) << open.out;

  auto usage = Decode({});
  EXPECT_EQ(usage.code, 2);
}

TEST_F(CliDecodeTest, ABlockWhoseFileCannotBeMadeFailsTheRun) {
  // A good file, then a block whose name cannot be a file here: its bytes
  // went nowhere, so the run failed although a file was written.
  const std::string data = ref::RandomBytes(500, 22);
  auto r = Decode({Msg(ref::YencSinglePart("good.bin", data)), Msg(ref::YencSinglePart("/", data))});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("Result: an output file could not be created (see the log above)\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(test::ReadFile(sandbox.Dir() + "/out/good.bin"), data);
}

}  // namespace
}  // namespace quillet
