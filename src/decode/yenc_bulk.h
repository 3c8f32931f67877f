// Whole-article yEnc decoding: decodes a run of yEnc data lines straight
// from the bytes of a message file (lines ending in LF or CR LF), across line
// ends, with the same bytes as decoding every line on its own with the line
// decoders of yenc_simd.h.
//
// A run takes only "plain" lines, the ones the file decoder would hand to the
// yEnc line decoder unchanged: not empty, at most kYencMaxPlainLine characters
// before the line end, no CR but the one before the LF, not starting with
// "=y" or "=Y", "begin " or (in any case) "Content-Type:",
// "Content-Transfer-Encoding:" or "Content-Disposition:", and starting with
// white space only when that cannot continue a header (whiteIsData, and
// always after a line that did not start with white space). It stops before
// the first other line, which the caller then reads as a line, and before a
// line that would no longer fit in the room left in the output (the caller
// flushes and goes on).
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/yenc_simd.h"

namespace quillet {

inline constexpr size_t kYencMaxPlainLine = 510;

enum class TYencRunStop {
  kEnd,   // the input ends (what follows the last whole line is not taken)
  kFull,  // the next line's characters would not fit in the room
  kLine,  // the next line is not plain (an unfinished one too, once that shows)
};

struct TYencRun {
  size_t consumed = 0;  // input bytes of the whole lines decoded (ends after an LF)
  size_t produced = 0;  // bytes written to out
  size_t lines = 0;
  TYencRunStop stop = TYencRunStop::kEnd;
  bool textLine = false;   // a line taken did not start with white space
  bool lastWhite = false;  // the last line taken started with white space
};

// Decodes the plain lines at the start of in[0..n) into out. A line fits when
// the bytes produced before it plus its character count (line end excluded)
// are at most room; this mirrors a stream buffer that is flushed before a line
// whose characters might not fit. out must have room for n + kYencOutputSlack
// bytes. lineFn is the line decoder the run uses when it goes line by line
// (the kernels that work across line ends ignore it).
using TYencRunFn = TYencRun (*)(TYencLineFn lineFn, const char* in, size_t n, size_t room, bool whiteIsData,
                                uint8_t* out);

// Line by line with lineFn: the reference every other run decoder matches,
// and the one used where no wide kernel exists.
TYencRun YencRunByLines(TYencLineFn lineFn, const char* in, size_t n, size_t room, bool whiteIsData,
                        uint8_t* out);

// The run decoder for a variant: AVX-512 and AVX2 work across line ends, the
// others go line by line; by lines when the variant is not supported.
TYencRunFn YencRunDecoder(TYencIsa isa);

}  // namespace quillet
