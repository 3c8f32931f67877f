// GuessFileName: the name of a posted file, taken from a subject. Posters put
// it in double quotes or just among other words; the name is the quoted text
// when it holds a ".", otherwise the run of name characters around the
// subject's first "." (extended through any further dots).
#pragma once

#include <string>
#include <string_view>

namespace quillet {

inline constexpr size_t kMaxGuessSubject = 247;
inline constexpr size_t kMaxGuessName = 128;

// false, and an empty name, when the subject holds no name.
bool GuessFileName(std::string_view subject, std::string& name);

}  // namespace quillet
