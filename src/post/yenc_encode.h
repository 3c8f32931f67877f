// yEnc encoding of data bytes into lines, with the instruction set chosen at
// run time like the decoder's. Every variant writes the same bytes as the
// plain loop YencEncodeScalar:
//   - each byte b becomes the character c = (b + 42) mod 256;
//   - NUL, LF, CR and "=" are written as "=" followed by c + 64, everywhere;
//   - TAB and space are escaped so at the first and the last column of a line
//     and as the very last character of the data, "." at the first column
//     (a line never starts with a dot, so no transport has to double it);
//   - a line is full once it holds lineLength characters or more (an escape
//     pair may make it one longer); the next byte starts a new line.
// Lines are written one after the other with a "\n" between them (never
// after the last): "\n" cannot occur inside yEnc data, so the caller splits
// the output at it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/yenc_simd.h"

namespace quillet {

inline constexpr int kYencLineLength = 128;

// The encoders may write up to this many bytes past the encoded length: the
// output must have room for YencEncodedBound(n, lineLength) + kYencEncodeSlack.
inline constexpr size_t kYencEncodeSlack = 64;

// The most bytes n input bytes can take (every byte escaped, a "\n" per line).
size_t YencEncodedBound(size_t n, int lineLength);

// Encodes in[0..n) onto out, continuing a line that already holds column
// characters (0 before the first byte of the data); column is updated. A
// "\n" is written before a byte that finds its line full, so data fed in
// pieces gives the same bytes as data fed at once. When endsData is set,
// in[n-1] is the last byte of the data. Returns the bytes written.
using TYencEncodeFn = size_t (*)(const uint8_t* in, size_t n, char* out, int lineLength, int& column,
                                 bool endsData);

size_t YencEncodeScalar(const uint8_t* in, size_t n, char* out, int lineLength, int& column, bool endsData);

// The encoder for a variant; the plain one when the variant is not supported
// by this processor (YencIsaSupported tells).
TYencEncodeFn YencEncoderFor(TYencIsa isa);
// The encoder of the fastest supported variant.
TYencEncodeFn YencBestEncoder();

}  // namespace quillet
