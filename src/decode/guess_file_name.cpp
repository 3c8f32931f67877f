/*
 * Picks a file name out of a message subject. A quoted text holding a dot wins outright. Otherwise
 * the run of name characters ending at the first dot is joined with the name characters from that
 * dot on. Subjects longer than kMaxGuessSubject give no name, and only the unquoted guess is cut
 * to kMaxGuessName characters.
 */
#include "decode/guess_file_name.h"

namespace quillet {

namespace {

// Letters and digits, ( ) [ ] { } + . ~ ! # $ % ^ & _ - ` @ and the byte 255.
bool IsNameChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kOthers = "()[]{}+.~!#$%^&_-`@";
  return c == 255 || kOthers.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool GuessFileName(std::string_view subject, std::string& name) {
  // Cleared first so that every false return leaves name empty.
  name.clear();
  if (subject.size() > kMaxGuessSubject) return false;

  // A quoted text with a dot in it is the name, spaces and all.
  const size_t open = subject.find('"');
  // Only the first pair of quotes is tried. An unclosed quote, or quoted text without a dot, falls
  // through to the dot search over the whole subject, quotes included.
  if (open != std::string_view::npos) {
    const size_t close = subject.find('"', open + 1);
    if (close != std::string_view::npos) {
      const std::string_view quoted = subject.substr(open + 1, close - open - 1);
      if (!quoted.empty() && quoted.find('.') != std::string_view::npos) {
        name.assign(quoted);
        return true;
      }
    }
  }

  const size_t dot = subject.find('.');
  if (dot == std::string_view::npos) return false;
  std::string candidate;
  // Any other character restarts the candidate, so only the run just before the dot survives;
  // "post foo.bar (1/3)" keeps "foo" here.
  for (size_t i = 0; i < dot; ++i) {
    const auto c = static_cast<unsigned char>(subject[i]);
    if (IsNameChar(c))
      candidate += static_cast<char>(c);
    else
      candidate.clear();
  }
  // Starts at the dot itself, a name character, so "foo" becomes "foo.bar" and the loop stops at
  // the space.
  for (size_t i = dot; i < subject.size() && IsNameChar(static_cast<unsigned char>(subject[i])); ++i) {
    candidate += subject[i];
  }
  if (candidate.size() > kMaxGuessName) candidate.resize(kMaxGuessName);
  name = candidate;
  return !name.empty();
}

}  // namespace quillet
