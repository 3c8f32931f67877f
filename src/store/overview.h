// Parsing one overview (XOVER) line in place: the fields are views into the
// line, nothing is copied or allocated.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillet {

// Subjects and authors of this length or longer reject the line.
inline constexpr std::size_t kMaxOverviewTextLength = 1024;

struct TOverviewLine {
  int64_t article = 0;
  std::string_view subject;
  std::string_view from;
  std::string_view date;
  int64_t bytes = 0;
};

// Fields are separated by TAB: article number, subject, from, date,
// message-id, references, bytes, and further fields that are ignored. The
// line is rejected (false) when the article number is not above 0, when it
// ends before the bytes field, or when the subject or from field is
// kMaxOverviewTextLength characters or longer. White space other than TAB
// around the start of the subject is skipped; an empty subject stays empty
// (the following fields keep their places). A bytes field that is not a
// non-negative decimal number counts as 0.
bool ParseOverviewLine(std::string_view line, TOverviewLine& out);

// Reads a decimal number with an optional sign; false when there are no
// digits, when something else follows, or on overflow.
bool ParseDecimal(std::string_view text, int64_t& value);

}  // namespace quillet
