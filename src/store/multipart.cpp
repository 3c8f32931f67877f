/*
 * Splits a subject into base and part counter, and reads a record's pairs. ParseSubject tries '('
 * before '['. It joins the text before the bracket with the text after the counter, copying into
 * the caller's buffer only when that text is not blank. HoldsPart and ArticleRange go through
 * Pairs and PairCount, so both see no pairs for FromNzb records.
 */
#include "store/multipart.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quillet {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Reads decimal digits from text[i..end); saturates instead of overflowing.
int32_t ReadCount(std::string_view text, std::size_t end, std::size_t& i) {
  int64_t value = 0;
  while (i < end && IsDigit(text[i])) {
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), std::numeric_limits<int32_t>::max());
    ++i;
  }
  return static_cast<int32_t>(value);
}

struct TCounterSpan {
  std::size_t open = 0;   // position of the opening bracket
  std::size_t after = 0;  // first position after the character that ended the counter
  std::size_t end = 0;    // end of the working copy (text after it was dropped)
  int32_t part = 0;
  int32_t total = 0;
};

// Only the last bracket not followed by a letter is tried; a bad counter there fails outright. For
// "holiday.zip (03/15)": pos 12, part 3, separator at 15, total 15 ends at ')' at 18, and after is
// 19.
bool FindCounter(std::string_view text, char open, TCounterSpan& span) {
  std::size_t end = text.size();
  for (;;) {
    const std::size_t pos = text.substr(0, end).rfind(open);
    if (pos == std::string_view::npos) return false;
    if (pos + 1 < end && IsLetter(text[pos + 1])) {
      end = pos;  // "(Repost)" and everything after it leave the copy
      continue;
    }
    std::size_t i = pos + 1;
    while (i < end && IsSpace(text[i])) ++i;
    if (i >= end || !IsDigit(text[i])) return false;
    const int32_t part = ReadCount(text, end, i);
    const std::size_t separators = i;
    while (i < end && (IsSpace(text[i]) || text[i] == '/' || text[i] == '-')) ++i;
    if (i == separators || i >= end || !IsDigit(text[i])) return false;
    const int32_t total = ReadCount(text, end, i);
    if (part < 0 || total <= 0 || total < part) return false;
    // after skips the one character following the total, normally the closing bracket.
    span = {pos, i < end ? i + 1 : end, end, part, total};
    return true;
  }
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool ParseSubject(std::string_view subject, TSubjectBuffer& buffer, TSubjectParts& out) {
  if (subject.size() > kMaxSubjectLength) subject = subject.substr(0, kMaxSubjectLength);
  TCounterSpan span;
  if (!FindCounter(subject, '(', span) && !FindCounter(subject, '[', span)) {
    out = {subject, 0, 0};
    return false;
  }
  // For "a (1/2).rar", head "a " and tail ".rar" give "a .rar". For "a (1/2) (Repost)", the tail
  // is blank and the base is "a".
  const std::string_view head = subject.substr(0, span.open);
  const std::string_view tail = subject.substr(span.after, span.end - span.after);
  if (TrimRight(tail).empty()) {
    out = {TrimRight(head), span.part, span.total};
    return true;
  }
  // It fits: the subject is at most kMaxSubjectLength bytes and the buffer holds one more.
  std::memcpy(buffer.bytes, head.data(), head.size());
  std::memcpy(buffer.bytes + head.size(), tail.data(), tail.size());
  out = {TrimRight(std::string_view(buffer.bytes, head.size() + tail.size())), span.part, span.total};
  return true;
}

bool HoldsPart(const THeaderRec& rec, int32_t part) {
  const TPartPair* pairs = rec.Pairs();
  const int32_t n = rec.PairCount();
  // Parts mostly arrive in order: a part above the last one is new.
  if (n == 0 || pairs[n - 1].part < part) return false;
  // The pairs are sorted by part number, so a binary search finds the first pair not below part.
  const TPartPair* it =
      std::lower_bound(pairs, pairs + n, part, [](const TPartPair& e, int32_t p) { return e.part < p; });
  return it != pairs + n && it->part == part;
}

void ArticleRange(const THeaderRec& rec, int64_t& smallest, int64_t& largest) {
  smallest = -1;
  largest = -1;
  const TPartPair* pairs = rec.Pairs();
  for (int32_t i = 0; i < rec.PairCount(); ++i) {
    const int64_t a = pairs[i].Article();
    if (smallest < 0 || a < smallest) smallest = a;
    if (a > largest) largest = a;
  }
}

}  // namespace quillet
