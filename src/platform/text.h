// Small text helpers shared by the layers above.
#pragma once

#include <string_view>

namespace quillet {

// The white space the C library's isspace knows in the "C" locale.
inline constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";

// s without leading white space.
constexpr std::string_view TrimLeft(std::string_view s) {
  const auto b = s.find_first_not_of(kWhiteSpace);
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

// s without leading and trailing white space.
constexpr std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  const auto e = s.find_last_not_of(kWhiteSpace);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

}  // namespace quillet
