// quillet-cli as built beside the test binaries, and a throw-away data and
// settings folder for the runs of one test.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillet::test {

// <build>/tests/<test binary> -> <build>/src/cli/quillet-cli
inline std::filesystem::path BuiltCliPath() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "src" / "cli" / "quillet-cli";
}

// A new folder "<prefix>-XXXXXX" under $QUILLET_TEST_TMP (else the system's
// temporary folder), with QUILLET_HOME and XDG_CONFIG_HOME pointed into it so
// that the program run by the test never touches the user's data. Empty when
// the folder could not be made.
inline std::filesystem::path MakeCliSandbox(const std::string& prefix) {
  const std::filesystem::path dir = MakeTempDir(prefix);
  if (dir.empty()) return {};
  ::setenv("QUILLET_HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  return dir;
}

// What a command line run through the shell printed (standard output, and
// standard error where the command line joins it) and its exit status: -1
// when it could not be started or did not exit.
struct TShellResult {
  int code = -1;
  std::string output;
};

inline TShellResult RunShell(const std::string& commandLine) {
  TShellResult r;
  FILE* p = ::popen(commandLine.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace quillet::test
