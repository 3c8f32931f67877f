#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_run.h"

namespace quillet {
namespace {

using test::RunCli;

class CliHelpTest : public ::testing::Test {
 protected:
  test::TSandbox sandbox;
  test::TCliResult Run(const std::vector<std::string>& args) { return RunCli(sandbox.Dir(), args); }

  // The command names as the general usage lists them.
  std::vector<std::string> Commands() {
    auto r = Run({"--help"});
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> names;
    std::istringstream in(r.out.substr(r.out.find("Commands:\n") + 10));
    for (std::string line; std::getline(in, line) && line.rfind("  ", 0) == 0;)
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    return names;
  }
};

TEST_F(CliHelpTest, BothProgramsShowTheProjectVersion) {
  for (const char* option : {"--version", "-version"}) {
    auto r = Run({option});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "quillet-cli " QUILLET_PROJECT_VERSION "\n") << option;
  }
#ifdef QUILLET_DESKTOP_PATH
  // Answered before the desktop program looks for a display.
  FILE* p = popen("QT_QPA_PLATFORM=none " QUILLET_DESKTOP_PATH " --version", "r");
  ASSERT_NE(p, nullptr);
  char buf[128] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(std::string(buf, n), "quillet " QUILLET_PROJECT_VERSION "\n");
#endif
}

TEST_F(CliHelpTest, EveryCommandHasItsHelpTextByBothWays) {
  auto check = Run({"help", "--check"});
  EXPECT_EQ(check.code, 0) << check.err;
  const auto names = Commands();
  ASSERT_GE(names.size(), 20u);
  for (const std::string& name : names) {
    auto byHelp = Run({"help", name});
    EXPECT_EQ(byHelp.code, 0) << name << ": " << byHelp.out;
    EXPECT_EQ(byHelp.out.find("(no help text"), std::string::npos) << name;
    EXPECT_NE(byHelp.out.find("[-regkey NAME] " + name), std::string::npos) << byHelp.out;
    // "--help" after the command (even after its other words) prints the
    // same and runs nothing: download would otherwise try to connect.
    auto byOption = Run({name, "extra", "--help"});
    EXPECT_EQ(byOption.code, 0) << name;
    EXPECT_EQ(byOption.out, byHelp.out) << name;
  }
}

TEST_F(CliHelpTest, HelpMistakesAndTheWordAfterDoubleDash) {
  struct TCase {
    std::vector<std::string> args;
    int code;
    const char* inErr;
  } cases[] = {
      {{"help"}, 2, "Usage:"},
      {{"help", "nosuch"}, 2, "unknown command \"nosuch\""},
      {{"help", "list", "pick"}, 2, "Usage:"},
      // After "--" the word is a file name to decode, not a request for help.
      {{"decode", "--out", "/nonexistent-dir", "--", "--help"}, 1, "--help"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args.back() << "\n" << r.out << r.err;
    EXPECT_NE((r.err + r.out).find(c.inErr), std::string::npos) << r.out << r.err;
  }
}

TEST_F(CliHelpTest, ManPageAndManualSectionHoldEveryCommandAndOption) {
  auto man = Run({"help", "--man"});
  ASSERT_EQ(man.code, 0);
  EXPECT_EQ(man.out.rfind(".TH QUILLET\\-CLI 1 ", 0), 0u) << man.out.substr(0, 80);
  auto html = Run({"help", "--html"});
  ASSERT_EQ(html.code, 0);
  for (const std::string& name : Commands()) {
    EXPECT_NE(man.out.find(".SS \"" + name), std::string::npos) << name;
    EXPECT_NE(html.out.find("<h3 id=\"cli-" + name + "\">"), std::string::npos) << name;
  }
  // An option of a text becomes a tagged entry; "-" is escaped for roff.
  EXPECT_NE(man.out.find(".TP\n.B \"\\-\\-no\\-headers\"\nSkip the header update"), std::string::npos);
  EXPECT_NE(html.out.find("<dt><code>--validate-only</code></dt><dd>Check as --validate does"), std::string::npos);
  EXPECT_NE(html.out.find("<dt><code>set NAME VALUE</code></dt>"), std::string::npos);
}

}  // namespace
}  // namespace quillet
