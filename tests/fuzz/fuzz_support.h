// Helpers shared by the libFuzzer targets: a failed check that libFuzzer
// reports as a crash (with the input saved), a scratch folder per process,
// and small text helpers.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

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

#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) ::quillet::fuzz::Fail("%s:%d: %s", __FILE__, __LINE__, #cond); \
  } while (0)

// With a printf-style message instead of the condition's text.
#define FUZZ_CHECK_MSG(cond, ...)                    \
  do {                                               \
    if (!(cond)) ::quillet::fuzz::Fail(__VA_ARGS__); \
  } while (0)

// A folder of its own for the process, removed at a normal exit (after a
// crash it stays, with the files of the failing run). Made under
// $QUILLET_TEST_TMP when set, else in memory under /dev/shm when there is
// one (the header store flushes every save to disk), else in the system's
// temporary folder.
inline const std::filesystem::path& Scratch() {
  static const test::TTempDir dir = [] {
    const char* base = std::getenv("QUILLET_TEST_TMP");
    if (!(base && *base) && access("/dev/shm", W_OK | X_OK) == 0) setenv("QUILLET_TEST_TMP", "/dev/shm", 1);
    return test::TTempDir("quillet-fuzz");
  }();
  if (!dir.ok()) Fail("cannot make a scratch folder");
  return dir.path();
}

using test::ReadFile;
using test::WriteFile;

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
