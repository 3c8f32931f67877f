// The line formats of the queue and history files ("queue.txt",
// "history.txt") and the blacklist file: pure functions over byte ranges.
//
// A list file is text with CR LF line ends (readers accept LF): a first line
// with the format number 1, then per entry a 'Q' line
//   Q <TAB> group id <TAB> bytes received <TAB> file name <TAB> folder <TAB> error text
// (a missing text written "(NULL)") and an 'H' line: "H" <TAB> and the
// entry's header-file line. Fields are read up to the next TAB; a run of
// TABs counts as one separator, so no field is empty. A history entry whose
// set went through post-processing has a 'P' line after its 'H' line:
// "P" <TAB> the status ("verified", "repair failed: 3 blocks missing"...).
// A history entry of an NZB import (whose file lives in no header store) has
// an 'N' line in place of the 'H' line: "N" <TAB> the NZB store's document
// number <TAB> File # <TAB> the header flags kept (decimal); its 'Q' line
// names group 0.
// Readers take lines of other kinds as nothing, so a file with 'P' and 'N'
// lines reads in builds that know none (an 'N' entry is then left out).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The format number written on the first line.
inline constexpr int kListFileVersion = 1;

// Splits a line into at most maxFields fields (the last one is cut at the
// next TAB as well); runs of TABs are one separator.
std::vector<std::string_view> SplitListFields(std::string_view line, size_t maxFields = SIZE_MAX);

// The leading decimal integer of a line (after blanks, with an optional
// sign); false when there is none.
bool LeadingInteger(std::string_view text, int64_t& value);
// Whether a first line holds a number above 0.
bool IsListVersionLine(std::string_view line);

// The fields of a 'Q' line.
struct TQueueLineFields {
  int32_t groupId = 0;
  int64_t bytesDown = 0;
  std::string_view fileName;  // "(NULL)" for none
  std::string_view path;
  std::string_view errorMessage;
};

enum class TListLineKind { Queue, Header, PostStatus, NzbLink, Other };

// Classifies a line (without its line end) by the first character of its
// first field. A 'Q' line with fewer than five fields after the first, or a
// group id that is not a number, is Other. For an 'H' line `rest` is what
// follows the first field and its TAB (the header-file line); for a 'P'
// line it is the status, for an 'N' line its fields.
TListLineKind ParseListLine(std::string_view line, TQueueLineFields& queue, std::string_view& rest);

// Appends a 'Q' line with CR LF. Texts that hold a TAB, CR or LF have those
// written as spaces, and an empty text is written "(NULL)", so the line
// always splits back into the same fields.
void AppendQueueLine(std::string& out, int32_t groupId, int64_t bytesDown, std::string_view fileName,
                     std::string_view path, std::string_view errorMessage);

// Appends text with TAB, CR and LF written as spaces ("(NULL)" when empty).
void AppendListText(std::string& out, std::string_view text);

// Calls f(line) for every line of data, without its LF or CR LF; a last line
// without a line end counts too.
template <typename F>
void ForEachLine(std::string_view data, F&& f) {
  while (!data.empty()) {
    const size_t lf = data.find('\n');
    std::string_view line = data.substr(0, lf);
    data.remove_prefix(lf == std::string_view::npos ? data.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
  }
}

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);

}  // namespace quillet
