// The header file of a group, line by line: parsing a record line into its
// fields (views into the line) and writing one. The file is text with CR LF
// line ends: a first line holding the format number 1, then one line per
// record with the TAB-separated fields
//   first article, flags, part total, duplicate index, date, size, subject,
//   author, part count, and one "part:article" field per pair.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "store/header_rec.h"

namespace quillet {

struct THeaderFileLine {
  int64_t firstArticle = 0;
  uint32_t flags = 0;
  int32_t partTotal = 0;
  int32_t dupIndex = 0;
  int64_t date = -1;
  int64_t size = 0;
  std::string_view subject;
  std::string_view author;
  int32_t partCount = 0;
  std::string_view parts;  // the rest of the line after the part count's TAB
};

enum class THeaderLineResult {
  Record,   // the fields are filled
  Blank,    // an empty line (skipped)
  Damaged,  // not a record line: fewer than nine fields or a field that is not a number
};

// Parses the first nine fields; numeric fields must be decimal numbers that
// fit their type. Fields are split at every TAB, so an empty subject or
// author keeps its place.
THeaderLineResult ParseHeaderFileLine(std::string_view line, THeaderFileLine& out);

// Whether a subject or author text holds a byte the header file cannot keep
// (TAB, CR, LF, NUL): those are written as spaces.
bool NeedsHeaderTextCleaning(std::string_view text);
// The text as the header file keeps it: those bytes as spaces. A store keeps
// its texts in this form, so a record reads back as it was held.
std::string_view HeaderFileText(std::string_view text, std::string& scratch);

// Reads the "part:article" fields that follow the part count. The list ends
// at the end of the line, after `limit` pairs, or at a field without ":".
class THeaderPartReader {
 public:
  THeaderPartReader(std::string_view parts, int32_t limit) : rest_(parts), limit_(limit) {}
  // The next pair; false when the list has ended (see Damaged()).
  bool Next(TPartPair& pair);
  // A field held ":" but no valid numbers (part 0 or above, article above 0).
  bool Damaged() const { return damaged_; }
  // Count of fields left after the list ended.
  bool Exhausted() const { return rest_.empty(); }

 private:
  std::string_view rest_;
  int32_t limit_;
  bool damaged_ = false;
};

// The first line of the file: true when it holds a decimal number above 0
// (an optional CR before the line end is not part of it).
bool IsHeaderFileFormatLine(std::string_view line);

// The format line written first, with its line end.
inline constexpr std::string_view kHeaderFileFormatLine = "1\r\n";

// Appends one record line with its CR LF. TAB, CR and LF inside the subject
// or author are written as spaces, so a text can never break the line apart.
void AppendHeaderFileLine(std::string& out, const THeaderFileLine& fields, std::span<const TPartPair> pairs);

// The same line written at p, which has room for HeaderFileLineBound bytes;
// returns the end of what was written.
std::size_t HeaderFileLineBound(const THeaderFileLine& fields, std::size_t pairCount);
char* FormatHeaderFileLine(char* p, const THeaderFileLine& fields, std::span<const TPartPair> pairs);

}  // namespace quillet
