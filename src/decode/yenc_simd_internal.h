// Pieces shared by the yEnc line decoders and the whole-article decoders:
// escape resolution over a block's "=" mask and the byte-compaction tables.
#pragma once

#include <array>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define QUILLET_YENC_X86 1
#endif

namespace quillet::yenc_detail {

// Which "=" of a block act as escapes. m has a bit per "=" among the block's
// width characters; carry is 1 when the block's first character is escaped by
// the "=" that ended the block before. Returns the escape characters (to be
// dropped), sets escaped to the characters they escape, and carry to whether
// the block's last character is an escape.
__attribute__((always_inline)) inline uint64_t ResolveEscapes(uint64_t m, uint64_t& carry, uint64_t& escaped,
                                                              unsigned width) {
  const uint64_t widthMask = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  uint64_t drop;
  if ((m & ((m << 1) | carry)) == 0) {
    // No "=" follows an escape: every "=" is an escape.
    drop = m;
    escaped = ((m << 1) | carry) & widthMask;
    carry = (m >> (width - 1)) & 1;
    return drop;
  }
  // "==" runs: resolve left to right (an escaped "=" is data).
  drop = 0;
  escaped = carry;
  uint64_t out = 0;
  for (uint64_t rest = m; rest != 0; rest &= rest - 1) {
    const unsigned j = static_cast<unsigned>(__builtin_ctzll(rest));
    if ((escaped >> j) & 1) continue;
    drop |= uint64_t{1} << j;
    if (j + 1 < width)
      escaped |= uint64_t{1} << (j + 1);
    else
      out = 1;
  }
  carry = out;
  return drop;
}

// kCompact[mask]: for the eight bytes of a group, the indices of those whose
// bit in mask is clear, in order, padded with 0x80 (pshufb: zero).
struct TCompactTable {
  std::array<uint64_t, 256> t{};
  constexpr TCompactTable() {
    for (unsigned mask = 0; mask < 256; ++mask) {
      uint64_t v = 0;
      unsigned k = 0;
      for (unsigned i = 0; i < 8; ++i) {
        if (!((mask >> i) & 1)) v |= static_cast<uint64_t>(i) << (8 * k++);
      }
      for (; k < 8; ++k) v |= uint64_t{0x80} << (8 * k);
      t[mask] = v;
    }
  }
};
inline constexpr TCompactTable kCompact;

// kKept[mask]: how many of the eight bytes a group keeps (the processors
// with only SSSE3 may lack POPCNT).
struct TKeptTable {
  std::array<uint8_t, 256> t{};
  constexpr TKeptTable() {
    for (unsigned mask = 0; mask < 256; ++mask) {
      unsigned kept = 8;
      for (unsigned i = 0; i < 8; ++i) kept -= (mask >> i) & 1;
      t[mask] = static_cast<uint8_t>(kept);
    }
  }
};
inline constexpr TKeptTable kKept;

#ifdef QUILLET_YENC_X86
// Subtracts, fixes the escaped bytes and squeezes out the dropped ones of a
// 32-byte half, eight bytes at a time. Returns the bytes written.
__attribute__((target("avx2,bmi2,popcnt"))) inline size_t Compact32(__m256i v, uint32_t escaped,
                                                                    uint32_t drop, uint8_t* o) {
  const __m256i sel = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2,
                                          2, 3, 3, 3, 3, 3, 3, 3, 3);
  const long long hiGroup = 0x0808080808080808LL;
  const __m256i bits = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(escaped)), spread);
  const __m256i escMask = _mm256_cmpeq_epi8(_mm256_and_si256(bits, sel), sel);
  v = _mm256_sub_epi8(_mm256_sub_epi8(v, _mm256_set1_epi8(42)),
                      _mm256_and_si256(escMask, _mm256_set1_epi8(64)));
  const unsigned g0 = drop & 0xFF, g1 = (drop >> 8) & 0xFF, g2 = (drop >> 16) & 0xFF, g3 = drop >> 24;
  const __m256i shuf = _mm256_setr_epi64x(
      static_cast<long long>(kCompact.t[g0]), static_cast<long long>(kCompact.t[g1]) + hiGroup,
      static_cast<long long>(kCompact.t[g2]), static_cast<long long>(kCompact.t[g3]) + hiGroup);
  v = _mm256_shuffle_epi8(v, shuf);
  const __m128i lo = _mm256_castsi256_si128(v);
  const __m128i hi = _mm256_extracti128_si256(v, 1);
  uint8_t* start = o;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), lo);
  o += 8 - __builtin_popcount(g0);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpackhi_epi64(lo, lo));
  o += 8 - __builtin_popcount(g1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), hi);
  o += 8 - __builtin_popcount(g2);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpackhi_epi64(hi, hi));
  o += 8 - __builtin_popcount(g3);
  return static_cast<size_t>(o - start);
}

#endif

}  // namespace quillet::yenc_detail
