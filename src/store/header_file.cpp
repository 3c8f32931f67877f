/*
 * Reads and writes the TAB-separated record lines of a group's header file. ParseHeaderFileLine
 * splits a line into nine fields, held as views into the line, and range-checks the numeric ones.
 * It leaves the pair text in `parts` for THeaderPartReader, which returns one part:article pair
 * per call, trying a fast digit scan before a general path. AppendHeaderFileLine sizes the buffer
 * with HeaderFileLineBound, fills it with FormatHeaderFileLine and trims it back. Subject and
 * author pass through PutText, which turns the bytes NeedsHeaderTextCleaning detects into spaces.
 */
#include "store/header_file.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "store/overview.h"

namespace quillet {

namespace {

// The next field up to a TAB (exclusive); false when none is left.
bool TakeField(std::string_view& rest, bool& more, std::string_view& field) {
  // Once the last field (the one without a TAB) is taken, `more` is false, so "1\t2" yields "1"
  // and "2" and then false.
  if (!more) return false;
  const std::size_t tab = rest.find('\t');
  if (tab == std::string_view::npos) {
    field = rest;
    rest = {};
    more = false;
  } else {
    field = rest.substr(0, tab);
    rest.remove_prefix(tab + 1);
  }
  return true;
}

template <typename T>
bool NumberField(std::string_view field, T& out, int64_t low = std::numeric_limits<T>::min(),
                 int64_t high = std::numeric_limits<T>::max()) {
  int64_t value = 0;
  // Both bounds are int64, so a value outside T's range is rejected before the narrowing cast.
  if (!ParseDecimal(field, value) || value < low || value > high) return false;
  out = static_cast<T>(value);
  return true;
}

// The count of decimal digits at p[0..n) (counting stops a little past 20)
// and, when there are at most 19 of them, their value. Eight characters at a
// time where eight can be read.
std::size_t DigitRun(const char* p, std::size_t n, uint64_t& value) {
  constexpr uint64_t kPow10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  value = 0;
  std::size_t count = 0;
  // The chunked path needs eight readable bytes, and the count check stops it a little past 20
  // digits.
  while (n - count >= 8 && count <= 20) {
    uint64_t chunk;
    std::memcpy(&chunk, p + count, 8);
    const uint64_t x = chunk ^ 0x3030303030303030ULL;  // a digit becomes its value
    // The top bit of every byte that is not 0..9.
    const uint64_t other =
        (((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
    // On a little-endian load the first character is the low byte, so the lowest flagged byte
    // gives k, the count of leading digits.
    const unsigned k = other ? static_cast<unsigned>(__builtin_ctzll(other)) / 8 : 8;
    if (k > 0) {
      // The k digits into the top bytes (zeros before them), then pairs,
      // quads and octets combined.
      uint64_t v = k == 8 ? x : x << (64 - 8 * k);
      v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
      v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
      v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFULL;
      value = value * kPow10[k] + v;
      count += k;
    }
    // A non-digit inside the chunk ends the run.
    if (k < 8) return count;
  }
  // Fewer than eight bytes remain, or the cap was reached: one byte at a time.
  for (; count < n && count <= 20 && p[count] >= '0' && p[count] <= '9'; ++count) {
    value = value * 10 + static_cast<uint64_t>(p[count] - '0');
  }
  return count;
}

char* PutNumber(char* p, int64_t value) {
  // An int64 needs at most 20 characters, as in "-9223372036854775808".
  return std::to_chars(p, p + 20, value).ptr;
}

bool IsLineBreaking(char c) {
  return c == '\t' || c == '\r' || c == '\n' || c == '\0';
}

// Copies a text; TAB, CR, LF and NUL become spaces so the line stays one
// line that the loader reads back.
char* PutText(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  for (char* c = p; c != p + text.size(); ++c) {
    if (IsLineBreaking(*c)) *c = ' ';
  }
  return p + text.size();
}

}  // namespace

bool NeedsHeaderTextCleaning(std::string_view text) {
  for (char c : text) {
    if (IsLineBreaking(c)) return true;
  }
  return false;
}

// The result views either the input or scratch, so it lives only as long as whichever of them
// backs it.
std::string_view HeaderFileText(std::string_view text, std::string& scratch) {
  if (!NeedsHeaderTextCleaning(text)) return text;
  scratch.resize(text.size());
  PutText(scratch.data(), text);
  return scratch;
}

THeaderLineResult ParseHeaderFileLine(std::string_view line, THeaderFileLine& out) {
  if (line.empty()) return THeaderLineResult::Blank;
  std::string_view rest = line;
  bool more = true;
  std::string_view f[9];
  for (auto& field : f) {
    // Fewer than nine fields is Damaged.
    if (!TakeField(rest, more, field)) return THeaderLineResult::Damaged;
  }
  int64_t flags = 0;
  const bool ok =
      NumberField(f[0], out.firstArticle) &&
      NumberField(f[1], flags, std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max()) &&
      NumberField(f[2], out.partTotal) && NumberField(f[3], out.dupIndex) && NumberField(f[4], out.date) &&
      NumberField(f[5], out.size) && NumberField(f[8], out.partCount, 0);
  if (!ok) return THeaderLineResult::Damaged;
  out.flags = static_cast<uint32_t>(flags);
  out.subject = f[6];
  out.author = f[7];
  // This is empty when the line ends at the part count.
  out.parts = rest;
  return THeaderLineResult::Record;
}

bool THeaderPartReader::Next(TPartPair& pair) {
  // `damaged_` stays set, so a damaged list stays ended.
  if (limit_ <= 0 || rest_.empty() || damaged_) return false;
  // Fast path for the usual "digits:digits" field.
  {
    const char* p = rest_.data();
    const std::size_t size = rest_.size();
    uint64_t part = 0, article = 0;
    const std::size_t partDigits = DigitRun(p, size, part);
    // At most 10 digits and INT32_MAX keep the part within int32; `partDigits < size` makes
    // p[partDigits] readable.
    if (partDigits > 0 && partDigits <= 10 && partDigits < size && p[partDigits] == ':' &&
        part <= INT32_MAX) {
      const std::size_t start = partDigits + 1;
      const std::size_t articleDigits = DigitRun(p + start, size - start, article);
      const std::size_t end = start + articleDigits;
      // At most 18 digits keeps the article within int64; any other shape falls through to the
      // general path.
      if (articleDigits > 0 && articleDigits <= 18 && article > 0 && (end == size || p[end] == '\t')) {
        // The separating TAB is skipped too.
        rest_.remove_prefix(end < size ? end + 1 : end);
        --limit_;
        pair = TPartPair(static_cast<int32_t>(part), static_cast<int64_t>(article));
        return true;
      }
    }
  }
  const std::size_t tab = rest_.find('\t');
  const std::string_view field = rest_.substr(0, tab);
  const std::size_t colon = field.find(':');
  // A field without ':' ends the list without marking damage.
  if (colon == std::string_view::npos) return false;
  int32_t part = 0;
  int64_t article = 0;
  if (!NumberField(field.substr(0, colon), part, 0) || !NumberField(field.substr(colon + 1), article, 1)) {
    damaged_ = true;
    return false;
  }
  rest_ = tab == std::string_view::npos ? std::string_view{} : rest_.substr(tab + 1);
  --limit_;
  pair = TPartPair(part, article);
  return true;
}

bool IsHeaderFileFormatLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  int64_t value = 0;
  return ParseDecimal(line, value) && value > 0;
}

void AppendHeaderFileLine(std::string& out, const THeaderFileLine& fields, std::span<const TPartPair> pairs) {
  // Room for the longest possible line, cut back to what was written.
  const std::size_t start = out.size();
  out.resize(start + HeaderFileLineBound(fields, pairs.size()));
  char* p = FormatHeaderFileLine(out.data() + start, fields, pairs);
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::size_t HeaderFileLineBound(const THeaderFileLine& fields, std::size_t pairCount) {
  // 9 × 21 covers seven numbers of up to 20 characters and the TABs; each pair takes a TAB, 11 for
  // an int32 part, ':' and 20 for the article (33); then CR LF.
  return 9 * 21 + fields.subject.size() + fields.author.size() + pairCount * 33 + 2;
}

char* FormatHeaderFileLine(char* p, const THeaderFileLine& fields, std::span<const TPartPair> pairs) {
  p = PutNumber(p, fields.firstArticle);
  *p++ = '\t';
  p = PutNumber(p, static_cast<int32_t>(fields.flags));
  *p++ = '\t';
  p = PutNumber(p, fields.partTotal);
  *p++ = '\t';
  p = PutNumber(p, fields.dupIndex);
  *p++ = '\t';
  p = PutNumber(p, fields.date);
  *p++ = '\t';
  p = PutNumber(p, fields.size);
  *p++ = '\t';
  p = PutText(p, fields.subject);
  *p++ = '\t';
  p = PutText(p, fields.author);
  *p++ = '\t';
  // The count written is pairs.size(), not fields.partCount.
  p = PutNumber(p, static_cast<int64_t>(pairs.size()));
  for (const TPartPair& pair : pairs) {
    *p++ = '\t';
    p = PutNumber(p, pair.part);
    *p++ = ':';
    p = PutNumber(p, pair.Article());
  }
  *p++ = '\r';
  *p++ = '\n';
  return p;
}

}  // namespace quillet
