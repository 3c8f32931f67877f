// Shared by the decode tests: a temporary folder (with QUILLET_HOME and
// XDG_CONFIG_HOME pointed into it) and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillet::testing_decode {

// A scratch folder with QUILLET_HOME and XDG_CONFIG_HOME pointed into it.
class TTempDir : public test::TTempDir {
 public:
  TTempDir() : test::TTempDir("decode") {
    if (!ok()) ADD_FAILURE() << "cannot make a scratch folder";
    std::filesystem::create_directories(path() / "home");
    std::filesystem::create_directories(path() / "config");
    setenv("QUILLET_HOME", (path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path() / "config").c_str(), 1);
  }
};

using test::ReadFile;
using test::WriteFile;

}  // namespace quillet::testing_decode
