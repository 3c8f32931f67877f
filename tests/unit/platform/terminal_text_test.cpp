/*
 * Checks EscapeControlChars against a table of inputs and expected outputs. Printable ASCII and
 * well-formed UTF-8 pass unchanged. Control bytes, the UTF-8 form of a C1 control and malformed
 * UTF-8 (stray Latin-1 bytes, a cut sequence, overlong forms, surrogates) come out as lowercase
 * \xNN escapes, one per byte.
 */
#include "platform/terminal_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace quillet {
namespace {

TEST(EscapeControlCharsTest, ShowsControlsAndBrokenUtf8Escaped) {
  using namespace std::string_view_literals;
  constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kCases{{
      {"plain subject [1/3] - \"a.jpg\" yEnc", "plain subject [1/3] - \"a.jpg\" yEnc"},
      {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},
      {"a\tb\r\nc", "a\\x09b\\x0d\\x0ac"},
      {"nul\0x"sv, "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"csi\xc2\x9b" "31m", "csi\\xc2\\x9b31m"},
      {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf surrogate \xed\xa0\x80", "overlong \\xc0\\xaf surrogate \\xed\\xa0\\x80"},
  }};
  for (const auto& [in, want] : kCases) {
    // Streaming the raw input into the failure message shows which case failed.
    EXPECT_EQ(EscapeControlChars(in), want) << in;
  }
}

}  // namespace
}  // namespace quillet
