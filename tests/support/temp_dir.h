// Scratch folders and whole-file reads and writes for tests. Folders are made
// under $QUILLET_TEST_TMP when it is set, else under the system's temporary
// folder.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace quillet::test {

// A new, empty folder "<prefix>-XXXXXX". Empty path when it could not be made.
inline std::filesystem::path MakeTempDir(std::string_view prefix) {
  namespace fs = std::filesystem;
  const char* base = std::getenv("QUILLET_TEST_TMP");
  const fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
  std::error_code ec;
  fs::create_directories(root, ec);
  std::string tmpl = (root / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

// Removes a folder and everything in it; quiet when it is already gone.
inline void RemoveTree(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the file's content with `data`.
inline void WriteFile(const std::filesystem::path& p, std::string_view data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), std::streamsize(data.size()));
}

// A scratch folder that lives as long as the object.
class TTempDir {
 public:
  explicit TTempDir(std::string_view prefix = "quillet") : path_(MakeTempDir(prefix)) {}
  ~TTempDir() { RemoveTree(path_); }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Writes `data` to the file `name` in the folder and returns its path.
  std::string File(const std::string& name, std::string_view data) const {
    const auto p = path_ / name;
    WriteFile(p, data);
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace quillet::test
