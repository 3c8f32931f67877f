// The article-date parser: turns the date field of an overview line (an
// RFC 822 / RFC 1036 date such as "Tue, 11 Dec 2012 18:40:12 -0500") into
// seconds since 1970-01-01 00:00 UTC.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillet {

// Result for a date that cannot be read.
inline constexpr int64_t kBadArticleDate = -1;

// Accepted: an optional weekday (with a comma), a date as "11 Dec 2012",
// "11-Dec-2012", "Dec 11, 2012", "12/11/2012" (month/day/year), "2012/12/11"
// or "2012-12-11", a time as hh:mm or hh:mm:ss with optional am/pm, and a zone
// (a name from the zone table, a numeric zone "-0500", or "GMT+0100"), in any
// order, with parenthesised comments anywhere. A missing year is the current
// year, a missing time is midnight, a missing zone is local time. Numeric
// zones reach +-14:00. Years outside 1970-9999, values out of range and syntax
// errors give kBadArticleDate; a valid date never does (a moment before the
// epoch, reached on 1 Jan 1970 in a zone east of UTC, is the epoch).
int64_t ParseArticleDate(std::string_view text);

// As above with the year a date without one takes, for callers and tests that
// must not depend on the clock.
int64_t ParseArticleDate(std::string_view text, int currentYear);

}  // namespace quillet
