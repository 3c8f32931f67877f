/*
 * Decodes one yEnc line into raw bytes with a portable scalar loop or with SSE2, SSSE3, AVX2 and
 * AVX-512 variants, and picks among them by CPU support. Each byte becomes its value minus 42; an
 * "=" is dropped and the byte after it loses a further 64, while an "=" as the line's last byte
 * gives nothing. The wide variants work in fixed blocks, carry an unfinished "=" from one block
 * into the next, and hand the short tail to ScalarRun with that carried state. Their vector stores
 * can write past the decoded bytes, so out needs slack beyond them.
 */
#include "decode/yenc_simd.h"

#include <cstring>

#include "decode/yenc_simd_internal.h"

namespace quillet {

namespace {

// Plain loop, with the escape state carried in from the block before.
inline size_t ScalarRun(const uint8_t* p, const uint8_t* end, uint8_t* out, bool escaped) {
  uint8_t* o = out;
  // 106 is the 42 offset plus the 64 of the escape.
  if (escaped && p < end) *o++ = static_cast<uint8_t>(*p++ - 106);
  while (p < end) {
    uint8_t c = *p++;
    if (c == '=') {
      if (p == end) break;  // an "=" at the very end gives nothing
      // With "=" followed by byte 106, c becomes 42 and the output byte is 0.
      c = static_cast<uint8_t>(*p++ - 64);
    }
    *o++ = static_cast<uint8_t>(c - 42);
  }
  return static_cast<size_t>(o - out);
}

}  // namespace

size_t YencDecodeScalar(const char* line, size_t length, uint8_t* out) {
  const auto* p = reinterpret_cast<const uint8_t*>(line);
  // A line starts with no pending escape.
  return ScalarRun(p, p + length, out, false);
}

#ifdef QUILLET_YENC_X86
namespace {

using namespace yenc_detail;

__attribute__((target("sse2"))) size_t DecodeSse2(const char* line, size_t length, uint8_t* out) {
  const auto* p = reinterpret_cast<const uint8_t*>(line);
  const uint8_t* end = p + length;
  uint8_t* o = out;
  bool carry = false;
  const __m128i eq = _mm_set1_epi8('=');
  const __m128i k42 = _mm_set1_epi8(42);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int m = _mm_movemask_epi8(_mm_cmpeq_epi8(v, eq));
    // With no "=" and no carried escape, the 16 bytes map one to one, so one subtract and store
    // does the block.
    if (m == 0 && !carry) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_sub_epi8(v, k42));
      o += 16;
      p += 16;
      continue;
    }
    // A block with escapes: byte by byte, keeping the escape state.
    const uint8_t* blockEnd = p + 16;
    // The block's first byte was escaped by an "=" that ended the previous block.
    if (carry) {
      *o++ = static_cast<uint8_t>(*p++ - 106);
      carry = false;
    }
    while (p < blockEnd) {
      const uint8_t c = *p++;
      if (c != '=') {
        *o++ = static_cast<uint8_t>(c - 42);
      } else if (p < blockEnd) {
        *o++ = static_cast<uint8_t>(*p++ - 106);
      } else {
        // The escaped byte is the first of the next block, or of the scalar tail through
        // ScalarRun's escaped flag.
        carry = true;
      }
    }
  }
  return static_cast<size_t>(o - out) + ScalarRun(p, end, o, carry);
}

// One 16-byte block that holds escapes: subtract, fix the escaped bytes,
// squeeze out the escape characters. Returns the bytes written (up to 16 are
// stored).
__attribute__((target("ssse3"), always_inline)) inline size_t Block16(__m128i v, uint64_t m, uint64_t& carry,
                                                                      uint8_t* o) {
  uint64_t escaped;
  // The result is used as the bytes to squeeze out; escaped marks the bytes lowered by a further
  // 64.
  const uint64_t drop = ResolveEscapes(m, carry, escaped, 16);
  // Bit i of escaped -> byte i all ones.
  const __m128i sel = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  __m128i bits = _mm_cvtsi32_si128(static_cast<int>(escaped));
  // Bytes 0..7 take the low eight bits of escaped and bytes 8..15 the next eight, so each lane can
  // then test its own bit.
  bits = _mm_shuffle_epi8(bits, _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
  const __m128i escMask = _mm_cmpeq_epi8(_mm_and_si128(bits, sel), sel);
  v = _mm_sub_epi8(v, _mm_set1_epi8(42));
  v = _mm_sub_epi8(v, _mm_and_si128(escMask, _mm_set1_epi8(64)));
  const unsigned lo = static_cast<unsigned>(drop & 0xFF);
  const unsigned hi = static_cast<unsigned>((drop >> 8) & 0xFF);
  // Each half is compacted on its own by a shuffle looked up from its eight drop bits. Adding 8 to
  // each high-half index makes it pick from bytes 8..15.
  const __m128i shuf = _mm_set_epi64x(static_cast<long long>(kCompact.t[hi] + 0x0808080808080808ULL),
                                      static_cast<long long>(kCompact.t[lo]));
  v = _mm_shuffle_epi8(v, shuf);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), v);
  const size_t nlo = kKept.t[lo];
  // The high half lands right after the low half's kept bytes, over its unused tail. Each store
  // writes 8 bytes, so 16 bytes may be written even when fewer are kept.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + nlo), _mm_unpackhi_epi64(v, v));
  return nlo + kKept.t[hi];
}

__attribute__((target("ssse3"))) size_t DecodeSsse3(const char* line, size_t length, uint8_t* out) {
  const auto* p = reinterpret_cast<const uint8_t*>(line);
  const uint8_t* end = p + length;
  uint8_t* o = out;
  uint64_t carry = 0;
  const __m128i eq = _mm_set1_epi8('=');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto m = static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, eq)));
    o += Block16(v, m, carry, o);  // the same path every time: no mispredicted branch
    p += 16;
  }
  return static_cast<size_t>(o - out) + ScalarRun(p, end, o, carry != 0);
}

// 32 characters per step, every step on the same path: fix the escaped
// bytes, then squeeze out the escape characters eight bytes at a time.
__attribute__((target("avx2,bmi2,popcnt"))) size_t DecodeAvx2(const char* line, size_t length, uint8_t* out) {
  const auto* p = reinterpret_cast<const uint8_t*>(line);
  const uint8_t* end = p + length;
  uint8_t* o = out;
  uint64_t carry = 0;
  const __m256i eq = _mm256_set1_epi8('=');
  while (end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const uint64_t m = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, eq)));
    uint64_t escaped;
    uint64_t drop;
    // The fast case is when no "=" is itself escaped. For example, m with lanes 0 and 2 set and no
    // carry drops lanes 0 and 2 and escapes lanes 1 and 3. A doubled "==" sets a common bit and
    // takes ResolveEscapes instead.
    if ((m & ((m << 1) | carry)) == 0) {
      drop = m;
      // Masked to 32 lanes so that an "=" in lane 31 escapes nothing here; it goes to carry.
      escaped = ((m << 1) | carry) & 0xFFFFFFFFu;
      carry = m >> 31;
    } else {
      drop = ResolveEscapes(m, carry, escaped, 32);
    }
    o += Compact32(v, static_cast<uint32_t>(escaped), static_cast<uint32_t>(drop), o);
    p += 32;
  }
  // A remaining 16-byte chunk goes through Block16 with the same carry before the scalar tail.
  if (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto m = static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('='))));
    o += Block16(v, m, carry, o);
    p += 16;
  }
  return static_cast<size_t>(o - out) + ScalarRun(p, end, o, carry != 0);
}

// 64 characters per step; masked loads make the last, short step safe, and
// vpcompressb squeezes out the escape characters. Every step takes the same
// path (a branch on "block has escapes" mispredicts a third of the time).
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt"))) size_t DecodeAvx512(const char* line,
                                                                                        size_t length,
                                                                                        uint8_t* out) {
  const auto* p = reinterpret_cast<const uint8_t*>(line);
  uint8_t* o = out;
  uint64_t carry = 0;
  const __m512i eq = _mm512_set1_epi8('=');
  const __m512i k42 = _mm512_set1_epi8(42);
  const __m512i k64 = _mm512_set1_epi8(64);
  for (size_t i = 0; i < length;) {
    const size_t rest = length - i;
    const unsigned width = rest >= 64 ? 64u : static_cast<unsigned>(rest);
    const __mmask64 lanes = _bzhi_u64(~uint64_t{0}, width);
    __m512i v = _mm512_maskz_loadu_epi8(lanes, p + i);
    const uint64_t m = _mm512_mask_cmpeq_epi8_mask(lanes, v, eq);
    uint64_t escaped;
    uint64_t drop;
    if ((m & ((m << 1) | carry)) == 0) {  // no "=" is itself escaped: the usual case
      drop = m;
      // An "=" in lane 63 shifts out of escaped and is kept in carry instead.
      escaped = (m << 1) | carry;
      carry = m >> 63;
    } else {
      drop = ResolveEscapes(m, carry, escaped, width);
    }
    v = _mm512_sub_epi8(v, k42);
    v = _mm512_mask_sub_epi8(v, escaped, v, k64);
    v = _mm512_maskz_compress_epi8(lanes & ~drop, v);
    // A full 64-byte store, so bytes past the kept ones are overwritten too.
    _mm512_storeu_si512(o, v);
    o += width - static_cast<unsigned>(_mm_popcnt_u64(drop));
    i += width;
  }
  // A carry left after the last block is an "=" at the line's end, which gives nothing, as in
  // ScalarRun.
  return static_cast<size_t>(o - out);
}

}  // namespace
#endif

bool YencIsaSupported(TYencIsa isa) {
  if (isa == TYencIsa::kScalar) return true;
#ifdef QUILLET_YENC_X86
  // Sets up the CPU feature data that __builtin_cpu_supports reads.
  __builtin_cpu_init();
  switch (isa) {
    case TYencIsa::kSse2:
      return __builtin_cpu_supports("sse2");
    case TYencIsa::kSsse3:
      return __builtin_cpu_supports("ssse3");
    case TYencIsa::kAvx2:
      return __builtin_cpu_supports("avx2");
    case TYencIsa::kAvx512:
      // The AVX-512 decoders use byte masks, vpcompressb and bzhi, so all four features are
      // required.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
    default:
      return false;
  }
#else
  // Without the x86 build, only the scalar variant is supported.
  return false;
#endif
}

TYencIsa YencBestIsa() {
  // Widest first, so the result is the widest supported variant, with scalar last.
  for (TYencIsa isa : {TYencIsa::kAvx512, TYencIsa::kAvx2, TYencIsa::kSsse3, TYencIsa::kSse2}) {
    if (YencIsaSupported(isa)) return isa;
  }
  return TYencIsa::kScalar;
}

TYencLineFn YencLineDecoder(TYencIsa isa) {
  // An unsupported variant falls back to the scalar decoder, not to code the CPU cannot run.
  if (!YencIsaSupported(isa)) return &YencDecodeScalar;
#ifdef QUILLET_YENC_X86
  switch (isa) {
    case TYencIsa::kSse2:
      return &DecodeSse2;
    case TYencIsa::kSsse3:
      return &DecodeSsse3;
    case TYencIsa::kAvx2:
      return &DecodeAvx2;
    case TYencIsa::kAvx512:
      return &DecodeAvx512;
    default:
      break;
  }
#endif
  return &YencDecodeScalar;
}

const char* YencIsaName(TYencIsa isa) {
  switch (isa) {
    case TYencIsa::kScalar:
      return "scalar";
    case TYencIsa::kSse2:
      return "sse2";
    case TYencIsa::kSsse3:
      return "ssse3";
    case TYencIsa::kAvx2:
      return "avx2";
    case TYencIsa::kAvx512:
      // The name carries the vbmi2 extension that the compress step needs.
      return "avx512vbmi2";
  }
  // Reached only for a value that matches none of the named constants.
  return "?";
}

}  // namespace quillet
