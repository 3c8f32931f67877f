#include "post/yenc_encode.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#define QUILLET_YENC_ENC_X86 1
#endif

namespace quillet {

namespace {

inline bool AlwaysEscaped(uint8_t c) {
  return c == 0 || c == '\n' || c == '\r' || c == '=';
}

// One byte with every rule; writes the "\n" first when the line is full.
inline char* PutByte(uint8_t b, char* o, int& col, int lineLength, bool last) {
  if (col >= lineLength) {
    *o++ = '\n';
    col = 0;
  }
  const auto c = static_cast<uint8_t>(b + 42);
  bool escape = AlwaysEscaped(c);
  if (c == '\t' || c == ' ') escape = col == 0 || col + 1 >= lineLength || last;
  if (c == '.') escape = col == 0;
  if (escape) {
    *o++ = '=';
    *o++ = static_cast<char>(static_cast<uint8_t>(c + 64));
    col += 2;
  } else {
    *o++ = static_cast<char>(c);
    col += 1;
  }
  return o;
}

// A kernel encodes bytes that all fall inside a line (never at its first or
// last column and never the data's last byte), where only NUL, LF, CR and "="
// are escaped. It takes bytes from in[0..avail) while what it writes stays
// within room characters, and returns how many it took (0: none, the caller
// goes on byte by byte); *written gets the characters written.
using TMidKernel = size_t (*)(const uint8_t* in, size_t avail, char* out, size_t room, size_t* written);

// The line bookkeeping shared by every variant: the first and the last
// column of each line and the data's last byte go through PutByte, the
// stretch in between through the kernel. Each variant's entry flattens it,
// so that the kernel is compiled into the loop for that instruction set.
template <TMidKernel Mid>
inline size_t EncodeWith(const uint8_t* in, size_t n, char* out, int lineLength, int& column, bool endsData) {
  const uint8_t* p = in;
  const uint8_t* end = in + n;
  const uint8_t* stop = endsData && n > 0 ? end - 1 : end;
  char* o = out;
  int col = column;
  while (p < stop) {
    if (col >= lineLength) {
      *o++ = '\n';
      col = 0;
    }
    if (col > 0 && col + 1 < lineLength) {
      size_t written = 0;
      const size_t used =
          Mid(p, static_cast<size_t>(stop - p), o, static_cast<size_t>(lineLength - 1 - col), &written);
      if (used > 0) {
        p += used;
        o += written;
        col += static_cast<int>(written);
        continue;
      }
    }
    o = PutByte(*p++, o, col, lineLength, false);
  }
  if (p < end) o = PutByte(*p, o, col, lineLength, true);
  column = col;
  return static_cast<size_t>(o - out);
}

#ifdef QUILLET_YENC_ENC_X86

// For the eight bytes of a group with escape mask g: where each output
// character comes from (input index, or 0x80 for an "=" that pshufb zeroes),
// the "=" characters to lay over those zeroes, and the output length.
struct TExpandTable {
  std::array<std::array<uint8_t, 16>, 256> shuffle{};
  std::array<std::array<uint8_t, 16>, 256> equals{};
  std::array<uint8_t, 256> length{};
  constexpr TExpandTable() {
    for (unsigned g = 0; g < 256; ++g) {
      unsigned k = 0;
      for (unsigned i = 0; i < 8; ++i) {
        if ((g >> i) & 1) {
          shuffle[g][k] = 0x80;
          equals[g][k] = '=';
          ++k;
        }
        shuffle[g][k++] = static_cast<uint8_t>(i);
      }
      length[g] = static_cast<uint8_t>(k);
      for (; k < 16; ++k) shuffle[g][k] = 0x80;
    }
  }
};
constexpr TExpandTable kExpand;

// c = b + 42 for 16 bytes, the escaped ones raised by 64; their mask.
__attribute__((target("sse2"), always_inline)) inline __m128i Shift16(__m128i v, unsigned& mask) {
  v = _mm_add_epi8(v, _mm_set1_epi8(42));
  const __m128i e = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('='))));
  mask = static_cast<unsigned>(_mm_movemask_epi8(e));
  return _mm_add_epi8(v, _mm_and_si128(e, _mm_set1_epi8(64)));
}

// Blocks of 16 without escapes go out whole; a block with one stops the
// kernel and its bytes go through the plain path.
__attribute__((target("sse2"))) inline size_t MidSse2(const uint8_t* in, size_t avail, char* out, size_t room,
                                                      size_t* written) {
  size_t used = 0;
  while (avail - used >= 16 && room - used >= 16) {
    unsigned mask;
    const __m128i v = Shift16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + used)), mask);
    if (mask != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + used), v);
    used += 16;
  }
  *written = used;
  return used;
}

// Expands one group of eight (in the low half of v after the shift by
// 8 * half) onto o; false when it does not fit in room - w.
__attribute__((target("ssse3"), always_inline)) inline bool PutGroup(__m128i v, unsigned g, unsigned half,
                                                                     char* out, size_t room, size_t& w) {
  const size_t len = kExpand.length[g];
  if (w + len > room) return false;
  __m128i shuf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kExpand.shuffle[g].data()));
  if (half) shuf = _mm_add_epi8(shuf, _mm_set1_epi8(8));  // 0x80 + 8 keeps its high bit: still zero
  const __m128i eq = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kExpand.equals[g].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w), _mm_or_si128(_mm_shuffle_epi8(v, shuf), eq));
  w += len;
  return true;
}

__attribute__((target("ssse3"))) inline size_t MidSsse3(const uint8_t* in, size_t avail, char* out,
                                                        size_t room, size_t* written) {
  size_t used = 0, w = 0;
  while (avail - used >= 16) {
    unsigned mask;
    const __m128i v = Shift16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + used)), mask);
    if (!PutGroup(v, mask & 0xFF, 0, out, room, w)) break;
    used += 8;
    if (!PutGroup(v, mask >> 8, 1, out, room, w)) break;
    used += 8;
  }
  *written = w;
  return used;
}

// 32 bytes compared at once, expanded as four groups.
__attribute__((target("avx2"))) inline size_t MidAvx2(const uint8_t* in, size_t avail, char* out, size_t room,
                                                      size_t* written) {
  size_t used = 0, w = 0;
  while (avail - used >= 32) {
    __m256i v = _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + used)),
                                _mm256_set1_epi8(42));
    const __m256i e = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()),
                                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
                                      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8('='))));
    const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(e));
    v = _mm256_add_epi8(v, _mm256_and_si256(e, _mm256_set1_epi8(64)));
    const __m128i lo = _mm256_castsi256_si128(v);
    const __m128i hi = _mm256_extracti128_si256(v, 1);
    if (!PutGroup(lo, mask & 0xFF, 0, out, room, w)) break;
    used += 8;
    if (!PutGroup(lo, (mask >> 8) & 0xFF, 1, out, room, w)) break;
    used += 8;
    if (!PutGroup(hi, (mask >> 16) & 0xFF, 0, out, room, w)) break;
    used += 8;
    if (!PutGroup(hi, mask >> 24, 1, out, room, w)) break;
    used += 8;
  }
  *written = w;
  return used;
}

// Up to 64 bytes per step into up to 128 characters, as two halves of 32:
// vpexpandb lays a half's bytes into the places that are not "=". Those
// places come from interleaving: byte i owns bits 2i (its "=", kept only when
// escaped) and 2i+1 (itself), and squeezing out the bits of the unescaped
// bytes' "=" leaves, in order, a 0 for every "=" and a 1 for every byte. A
// step that would pass room is cut to the bytes that fit.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt"), always_inline)) inline size_t ExpandHalf(
    __m512i v, uint64_t m, size_t k, char* out) {
  constexpr uint64_t kOdd = 0xAAAAAAAAAAAAAAAAULL, kEven = 0x5555555555555555ULL;
  const uint64_t keep = _bzhi_u64(kOdd, static_cast<unsigned>(2 * k)) | _pdep_u64(m, kEven);
  const uint64_t bytes = _pext_u64(kOdd, keep);
  const size_t len = k + static_cast<size_t>(_mm_popcnt_u64(m));
  const __m512i r = _mm512_mask_expand_epi8(_mm512_set1_epi8('='), bytes, v);
  _mm512_mask_storeu_epi8(out, _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(len)), r);
  return len;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt"))) inline size_t MidAvx512(
    const uint8_t* in, size_t avail, char* out, size_t room, size_t* written) {
  const __m512i k42 = _mm512_set1_epi8(42), k64 = _mm512_set1_epi8(64), eq = _mm512_set1_epi8('=');
  size_t used = 0, w = 0;
  while (used < avail && w < room) {
    size_t k = avail - used;
    if (k > 64) k = 64;
    if (k > room - w) k = room - w;
    const __mmask64 lanes = _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(k));
    __m512i v = _mm512_add_epi8(_mm512_maskz_loadu_epi8(lanes, in + used), k42);
    uint64_t m = (_mm512_cmpeq_epi8_mask(v, _mm512_setzero_si512()) |
                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) |
                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')) | _mm512_cmpeq_epi8_mask(v, eq)) &
                 lanes;
    while (k + static_cast<size_t>(_mm_popcnt_u64(m)) > room - w) {
      --k;  // the last escapes push past room: take fewer bytes
      m = _bzhi_u64(m, static_cast<unsigned>(k));
    }
    if (k == 0) break;
    v = _mm512_mask_add_epi8(v, m, v, k64);
    size_t len = ExpandHalf(v, m & 0xFFFFFFFFu, k < 32 ? k : 32, out + w);
    if (k > 32)
      len += ExpandHalf(_mm512_maskz_shuffle_i64x2(0xFF, v, v, 0xEE), m >> 32, k - 32, out + w + len);
    used += k;
    w += len;
  }
  *written = w;
  return used;
}

__attribute__((target("sse2"), flatten)) size_t EncodeSse2(const uint8_t* in, size_t n, char* out,
                                                           int lineLength, int& column, bool endsData) {
  return EncodeWith<&MidSse2>(in, n, out, lineLength, column, endsData);
}
__attribute__((target("ssse3"), flatten)) size_t EncodeSsse3(const uint8_t* in, size_t n, char* out,
                                                             int lineLength, int& column, bool endsData) {
  return EncodeWith<&MidSsse3>(in, n, out, lineLength, column, endsData);
}
__attribute__((target("avx2"), flatten)) size_t EncodeAvx2(const uint8_t* in, size_t n, char* out,
                                                           int lineLength, int& column, bool endsData) {
  return EncodeWith<&MidAvx2>(in, n, out, lineLength, column, endsData);
}
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt"), flatten)) size_t EncodeAvx512(
    const uint8_t* in, size_t n, char* out, int lineLength, int& column, bool endsData) {
  return EncodeWith<&MidAvx512>(in, n, out, lineLength, column, endsData);
}

#endif

}  // namespace

size_t YencEncodedBound(size_t n, int lineLength) {
  const size_t perLine = lineLength > 1 ? static_cast<size_t>(lineLength) / 2 : 1;
  return 2 * n + n / perLine + 2;
}

size_t YencEncodeScalar(const uint8_t* in, size_t n, char* out, int lineLength, int& column, bool endsData) {
  char* o = out;
  int col = column;
  for (size_t i = 0; i < n; ++i) o = PutByte(in[i], o, col, lineLength, endsData && i + 1 == n);
  column = col;
  return static_cast<size_t>(o - out);
}

TYencEncodeFn YencEncoderFor(TYencIsa isa) {
  if (!YencIsaSupported(isa)) return &YencEncodeScalar;
#ifdef QUILLET_YENC_ENC_X86
  switch (isa) {
    case TYencIsa::kSse2:
      return &EncodeSse2;
    case TYencIsa::kSsse3:
      return &EncodeSsse3;
    case TYencIsa::kAvx2:
      return &EncodeAvx2;
    case TYencIsa::kAvx512:
      return &EncodeAvx512;
    default:
      break;
  }
#endif
  return &YencEncodeScalar;
}

TYencEncodeFn YencBestEncoder() {
  static const TYencEncodeFn best = YencEncoderFor(YencBestIsa());
  return best;
}

}  // namespace quillet
