// ReadArticleData: the data phase of an ARTICLE reply (header lines, the empty
// line, body lines, the terminating "."), read without work per body line.
//
// The result is the same as reading it line by line with LineBuffer::GetLine
// (CRs dropped, at most 16383 bytes consumed per line, ".." unstuffed, a
// line "." ends it), but the body goes by in runs: the lines at the front of
// the receive buffer that the line reader would hand out unchanged are taken
// in one bulk scan and passed on as they came (with their CR LF); only a line
// that breaks the run (one starting with ".", a bare LF, a stray CR, an
// overlong line, or one split by a refill) goes through the line reader.
// The header is read line by line (it is short, and "Lines:" is looked for).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/line_buffer.h"

namespace quillet {

enum class TArticleDataEnd { complete, failed, stopped };

// The receiver of ReadArticleData provides:
//   bool ReadLine();                     one line with in.GetLine (false: failed)
//   bool EndedEarly(uint32_t n);         checked before each line (n counts
//                                        them) and before each run (n = 0)
//   void Account(int64_t bytes, int64_t lines);  everything consumed, the
//                                        terminating line included
//   void Progress(int64_t lines);        lines of the article read so far
//   void HeaderLine(std::string_view line);
//   void HeaderEnd();
//   void BodyLine(std::string_view line);        one unstuffed line, no line end
//   void BodyRun(std::string_view bytes);        whole lines, CR LF ended, as stored
template <typename Receiver>
TArticleDataEnd ReadArticleData(LineBuffer& in, Receiver& r) {
  bool inHeader = true;
  for (uint32_t n = 1;; ++n) {
    if (!inHeader) {
      int64_t lines = 0;
      const std::string_view run = in.TakeCleanLines(lines);
      if (!run.empty()) {
        r.BodyRun(run);
        r.Account(static_cast<int64_t>(run.size()), lines);
        r.Progress(lines);
        if (r.EndedEarly(0)) return TArticleDataEnd::stopped;
        continue;
      }
    }
    if (r.EndedEarly(n)) return TArticleDataEnd::stopped;
    if (!r.ReadLine()) return TArticleDataEnd::failed;
    r.Account(in.LineBytes(), 1);
    std::string_view line = in.LineView();
    if (line == ".") return TArticleDataEnd::complete;
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
    if (inHeader) {
      if (line.empty()) {
        r.HeaderEnd();
        inHeader = false;
      } else {
        r.HeaderLine(line);
      }
    } else {
      r.BodyLine(line);
    }
    r.Progress(1);
  }
}

}  // namespace quillet
