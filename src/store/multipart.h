// Multi-part assembly: splitting a binary post's subject into the file's base
// subject and its part counter ("holiday.zip (03/15)" -> "holiday.zip", part 3
// of 15), and merging parts into records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/header_rec.h"

namespace quillet {

// Longest subject ParseSubject works on; longer input is cut to this length.
inline constexpr std::size_t kMaxSubjectLength = 1023;

struct TSubjectParts {
  // The base subject; points into the buffer handed to ParseSubject (or into
  // the subject itself when nothing had to be cut out).
  std::string_view base;
  int32_t part = 0;
  int32_t total = 0;
};

// Buffer for the base subject; lives on the caller's stack so that parsing an
// overview line allocates nothing.
struct TSubjectBuffer {
  char bytes[kMaxSubjectLength + 1];
};

// Finds the part counter, first with "(" and only when that fails with "[".
// Brackets that open a word ("(Repost)", "[Full]") are skipped together with
// everything after them; the last remaining bracket is the only candidate.
// A counter is "part <separators> total" with separators a non-empty run of
// white space, "/" and "-", and is accepted when 0 <= part <= total and
// total > 0. Without a counter the base is the whole subject, part = total = 0
// and the result is false.
bool ParseSubject(std::string_view subject, TSubjectBuffer& buffer, TSubjectParts& out);

// Whether the record holds a pair with that part number. Caller holds the
// store's record lock.
bool HoldsPart(const THeaderRec& rec, int32_t part);

// The smallest and largest article number among the record's pairs; -1 and
// -1 without pairs (and for FromNzb records). Caller holds the record lock.
void ArticleRange(const THeaderRec& rec, int64_t& smallest, int64_t& largest);

// Finding the record a part joins and adding the part are operations of the
// store (they need its record hash and memory): THeaderManager::FindRecord and
// THeaderManager::AddPart.

}  // namespace quillet
