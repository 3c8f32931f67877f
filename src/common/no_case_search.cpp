#include "common/no_case_search.h"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillet {

namespace {

inline unsigned char Lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

inline unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// Whether the needle's bytes from `from` on match the text at p (the caller
// has checked the first `from` bytes and that the text is long enough).
inline bool MatchesFrom(const char* p, std::string_view needle, size_t from) {
  for (size_t k = from; k < needle.size(); ++k) {
    if (Lower(static_cast<unsigned char>(p[k])) != Lower(static_cast<unsigned char>(needle[k]))) return false;
  }
  return true;
}

}  // namespace

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  const size_t m = needle.size();
  if (m == 0) return true;
  if (m > text.size()) return false;
  const char* const t = text.data();
  const size_t last = text.size() - m;  // last position a match may start at
  // The needle's first two bytes in both cases: a text byte matches one of
  // them when it equals either form (the two are the same for a non-letter).
  const unsigned char a0 = Lower(static_cast<unsigned char>(needle[0]));
  const unsigned char b0 = Upper(a0);
  const unsigned char a1 = m > 1 ? Lower(static_cast<unsigned char>(needle[1])) : 0;
  const unsigned char b1 = Upper(a1);
  const size_t checked = m > 1 ? 2 : 1;
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen start positions at a time: a candidate has the first byte at i
  // and the second at i + 1; only candidates are compared byte by byte. The
  // loads stay inside the text (i + 17 <= size).
  const __m128i va0 = _mm_set1_epi8(static_cast<char>(a0));
  const __m128i vb0 = _mm_set1_epi8(static_cast<char>(b0));
  const __m128i va1 = _mm_set1_epi8(static_cast<char>(a1));
  const __m128i vb1 = _mm_set1_epi8(static_cast<char>(b1));
  while (i + 17 <= text.size() && i <= last) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(first, va0), _mm_cmpeq_epi8(first, vb0))));
    if (m > 1 && mask != 0) {
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + 1));
      mask &= static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(second, va1), _mm_cmpeq_epi8(second, vb1))));
    }
    while (mask != 0) {
      const size_t pos = i + static_cast<size_t>(__builtin_ctz(mask));
      if (pos > last) break;
      if (MatchesFrom(t + pos, needle, checked)) return true;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i <= last; ++i) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c != a0 && c != b0) continue;
    if (m > 1) {
      const unsigned char d = static_cast<unsigned char>(t[i + 1]);
      if (d != a1 && d != b1) continue;
    }
    if (MatchesFrom(t + i, needle, checked)) return true;
  }
  return false;
}

}  // namespace quillet
