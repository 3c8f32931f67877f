// Helpers shared by the libFuzzer targets: a failed check that libFuzzer
// reports as a crash (with the input saved), a scratch folder per process,
// and small file and text helpers.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::fuzz {

// Aborts with a message: libFuzzer reports the abort as a crash and keeps the
// input that caused it.
[[noreturn]] __attribute__((format(printf, 1, 2))) inline void Fail(const char* format, ...) {
  std::fputs("fuzz check failed: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

#define FUZZ_CHECK(cond)                                                          \
  do {                                                                            \
    if (!(cond)) ::quillet::fuzz::Fail("%s:%d: %s", __FILE__, __LINE__, #cond); \
  } while (0)

// With a printf-style message instead of the condition's text.
#define FUZZ_CHECK_MSG(cond, ...)                    \
  do {                                               \
    if (!(cond)) ::quillet::fuzz::Fail(__VA_ARGS__); \
  } while (0)

// A folder of its own for the process, under $TMPDIR, else in memory under
// /dev/shm (the header store flushes every save to disk), else under /tmp;
// removed at a normal exit. After a crash it stays, with the files of the
// failing run.
class TScratchDir {
 public:
  TScratchDir() {
    const char* env = std::getenv("TMPDIR");
    std::string base = env && *env ? env : access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/quillet-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) Fail("cannot make a scratch folder %s", tmpl.c_str());
    path_ = tmpl;
  }
  ~TScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The process's scratch folder, made on first use.
inline const std::filesystem::path& Scratch() {
  static TScratchDir dir;
  return dir.Path();
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) Fail("cannot write %s", path.c_str());
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read %s", path.c_str());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pieces of text between occurrences of separator (an empty text gives
// one empty piece), at most maxPieces: the last one keeps the rest.
inline std::vector<std::string_view> Split(std::string_view text, std::string_view separator,
                                           size_t maxPieces) {
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < maxPieces) {
    const size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  pieces.push_back(text);
  return pieces;
}

// The lines of text (ends at LF, one CR before it dropped); the bytes after
// the last LF are a line too.
inline std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// Whether view lies inside the bytes of whole.
inline bool Within(std::string_view view, std::string_view whole) {
  const auto begin = reinterpret_cast<uintptr_t>(whole.data());
  const auto at = reinterpret_cast<uintptr_t>(view.data());
  return view.empty() || (at >= begin && at + view.size() <= begin + whole.size());
}

}  // namespace quillet::fuzz
