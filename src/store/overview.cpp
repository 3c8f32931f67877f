#include "store/overview.h"

#include <cstring>
#include <limits>

namespace quillet {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Takes the text up to the next TAB (exclusive); false when there is no more
// field, that is when the previous field ended the line.
bool NextField(std::string_view line, std::size_t& pos, bool& more, std::string_view& field) {
  if (!more) return false;
  const char* start = line.data() + pos;
  const void* tab = std::memchr(start, '\t', line.size() - pos);
  if (tab == nullptr) {
    field = line.substr(pos);
    pos = line.size();
    more = false;
  } else {
    const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(tab) - start);
    field = line.substr(pos, len);
    pos += len + 1;
  }
  return true;
}

// Leading digits after optional blanks, as the byte count is read; anything
// that is not a plain non-negative number counts as 0.
int64_t LeadingCount(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    if (value > (std::numeric_limits<int64_t>::max() - 9) / 10) return 0;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

bool ParseDecimal(std::string_view text, int64_t& value) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  if (i >= text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // Checked before the step, so the multiplication cannot wrap.
    if (magnitude > (kMax - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool ParseOverviewLine(std::string_view line, TOverviewLine& out) {
  std::size_t pos = 0;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  const std::size_t numberStart = pos;
  if (pos < line.size() && (line[pos] == '-' || line[pos] == '+')) ++pos;
  while (pos < line.size() && IsDigit(line[pos])) ++pos;
  int64_t article = 0;
  if (!ParseDecimal(line.substr(numberStart, pos - numberStart), article) || article <= 0) return false;

  // The subject starts after the TAB that ends the number, past blanks; a
  // second TAB right away is an empty subject, not the start of the author.
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos < line.size() && line[pos] == '\t') ++pos;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos >= line.size()) return false;

  bool more = true;
  std::string_view messageId, references, bytes;
  if (!NextField(line, pos, more, out.subject) || !NextField(line, pos, more, out.from) ||
      !NextField(line, pos, more, out.date) || !NextField(line, pos, more, messageId) ||
      !NextField(line, pos, more, references) || !NextField(line, pos, more, bytes)) {
    return false;
  }
  if (out.subject.size() >= kMaxOverviewTextLength || out.from.size() >= kMaxOverviewTextLength) return false;
  out.article = article;
  out.bytes = LeadingCount(bytes);
  return true;
}

}  // namespace quillet
