// Sets made at test time with the real programs (par2, 7z, zip) and random
// contents, for the post-processing tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "postproc/child_process.h"
#include "support/temp_dir.h"

namespace quillet::test {

// Random bytes (fixed seed per call site), not compressible.
inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Runs a program (found on PATH) in dir; its exit code, -1 when it could not start.
inline int RunTool(const std::vector<std::string>& argv, const std::string& dir,
                   std::string* output = nullptr, const std::string& input = "") {
  std::vector<std::string> a = argv;
  a[0] = FindProgram(argv[0]);
  if (a[0].empty()) return -1;
  TChildIo io;
  io.input = input;
  io.onLine = [&](std::string_view line) {
    if (output) *output += std::string(line) + "\n";
  };
  return RunChild(a, dir, io).exitCode;
}

inline bool HaveTools() {
  return !FindProgram("par2").empty() && !FindProgram("7z").empty() && !FindProgram("zip").empty();
}

// The tools are test dependencies (scripts/deps test): a machine without
// them fails the test rather than passing it unseen.
#define QUILLET_NEED_TOOLS() \
  ASSERT_TRUE(::quillet::test::HaveTools()) << "par2, 7z and zip are needed (scripts/deps test)"

// Names of the regular files in a folder, sorted.
inline std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Overwrites n bytes at offset with other bytes.
inline void Damage(const std::filesystem::path& p, size_t offset, size_t n) {
  std::string data = ReadFile(p);
  for (size_t i = offset; i < offset + n && i < data.size(); ++i) data[i] = static_cast<char>(~data[i]);
  WriteFile(p, data);
}

}  // namespace quillet::test
