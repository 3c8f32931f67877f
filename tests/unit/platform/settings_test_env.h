// A sandbox for tests that touch the settings store or the program folder: a
// fresh temporary folder with HOME and QUILLET_HOME pointing into it, no
// XDG_CONFIG_HOME (nothing can reach the user's real settings) and no session
// bus (so no desktop secret store is ever used). Tests build their settings
// store over ConfigDir(). The environment is restored and the folder removed
// afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace quillet::test {

class TSandbox {
 public:
  TSandbox() {
    const std::filesystem::path made = MakeTempDir("quillet");
    EXPECT_FALSE(made.empty()) << "cannot make a scratch folder";
    // Absolute, or XDG_CONFIG_HOME would be ignored and the real home used.
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(made, ec);
    dir_ = ec ? made.string() : real.string();
    for (const char* name :
         {"HOME", "QUILLET_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "DBUS_SESSION_BUS_ADDRESS"}) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    setenv("HOME", (dir_ + "/user").c_str(), 1);
    setenv("QUILLET_HOME", Home().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ~TSandbox() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    RemoveTree(dir_);
  }
  TSandbox(const TSandbox&) = delete;
  TSandbox& operator=(const TSandbox&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string Home() const { return dir_ + "/home"; }
  // Where the settings folder of the sandbox's user is (a quillet-cli started
  // in the sandbox finds it there too).
  std::string ConfigDir() const { return dir_ + "/user/.config/corvane"; }

 private:
  std::string dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

inline unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace quillet::test
