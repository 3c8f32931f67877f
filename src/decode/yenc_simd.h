// Fast decoding of one yEnc data line, with the instruction set chosen at run
// time. Every variant gives the same bytes as the plain loop
// YencDecodeScalar: each character c gives (c - 42) mod 256, an "=" is
// dropped and the character e after it gives (e - 106) mod 256, and an "=" at
// the very end of the line gives nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet {

// The decoders may write up to this many bytes past the decoded length: the
// output must have room for length + kYencOutputSlack bytes.
inline constexpr size_t kYencOutputSlack = 64;

enum class TYencIsa { kScalar, kSse2, kSsse3, kAvx2, kAvx512 };

// Decodes line[0..length) into out and returns the number of bytes written.
using TYencLineFn = size_t (*)(const char* line, size_t length, uint8_t* out);

size_t YencDecodeScalar(const char* line, size_t length, uint8_t* out);

// Whether this build and this processor can run the variant.
bool YencIsaSupported(TYencIsa isa);
// The fastest supported variant.
TYencIsa YencBestIsa();
// The decoder for a variant; the scalar one when the variant is not supported.
TYencLineFn YencLineDecoder(TYencIsa isa);
const char* YencIsaName(TYencIsa isa);

}  // namespace quillet
