// The fixture of the quillet-cli posting tests: quillet-cli run as a process
// in a sandbox home, small files written there, and articles decoded with the
// project's file decoder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decode/file_decoder.h"
#include "support/cli_sandbox.h"

namespace quillet::test {

using TResult = TShellResult;

// A text no earlier run has used (subjects stay apart in the long-lived INN).
inline std::string Unique(const std::string& prefix) {
  return prefix + std::to_string(getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

class PostCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = BuiltCliPath();
    ASSERT_TRUE(std::filesystem::exists(cli_)) << cli_;
    dir_ = MakeCliSandbox("postcli");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  TResult Run(const std::vector<std::string>& args) {
    std::string command = cli_.string();
    for (const auto& a : args) command += " '" + a + "'";
    command += " </dev/null 2>&1";
    return RunShell(command);
  }
  void Configure(const std::string& hostPort, const std::string& group) {
    ASSERT_EQ(Run({"config", "set", "hostname", hostPort}).code, 0);
    ASSERT_EQ(Run({"subscribe", group}).code, 0);
  }
  std::string File(const std::string& name, const std::string& data) {
    const std::filesystem::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  // Decodes message files (in order) with the project's file decoder.
  std::string Decode(const std::vector<std::string>& articles, const std::string& tag) {
    const std::filesystem::path out = dir_ / ("out-" + tag);
    TFileDecoder d(out.string(), tag, 1, false, [](std::string_view) {});
    EXPECT_EQ(d.CheckOutputDir(), TFileDecoder::kDirReady);
    for (size_t i = 0; i < articles.size(); ++i) {
      const std::string msg = File(tag + std::to_string(i) + ".msg", articles[i]);
      EXPECT_TRUE(d.DecodeMessageFile(msg));
    }
    d.Finish();
    std::string path;
    if (!d.GetOutputPath(path)) return "(no output)";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path cli_;
  std::filesystem::path dir_;
};

}  // namespace quillet::test
