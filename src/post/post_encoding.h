// How a post encodes its files: UUencode (the default) or yEnc. The choice is
// the "postEncoding" setting ("uu" or "yenc") unless a post names its own.
#pragma once

#include <strings.h>

#include <string_view>

namespace quillet {

enum class TPostEncoding { kUu, kYenc };

inline const char* PostEncodingName(TPostEncoding e) {
  return e == TPostEncoding::kYenc ? "yenc" : "uu";
}

// "uu" or "yenc", in any case; false for anything else (out unchanged).
inline bool ParsePostEncoding(std::string_view text, TPostEncoding& out) {
  auto is = [&](std::string_view name) {
    return text.size() == name.size() && strncasecmp(text.data(), name.data(), name.size()) == 0;
  };
  if (is("uu")) {
    out = TPostEncoding::kUu;
  } else if (is("yenc")) {
    out = TPostEncoding::kYenc;
  } else {
    return false;
  }
  return true;
}

}  // namespace quillet
