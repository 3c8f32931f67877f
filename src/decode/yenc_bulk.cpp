#include "decode/yenc_bulk.h"

#include <array>
#include <cstring>
#include <string_view>

#include "decode/yenc_simd_internal.h"

namespace quillet {

namespace {

// A line of more bytes than this, line end included, is not plain.
constexpr size_t kMaxPlainBytes = kYencMaxPlainLine + 2;

inline bool IsWhite(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// Whether text[0..n) starts with prefix (letters in any case when folded);
// false when it ends first.
inline bool HasPrefix(const unsigned char* text, size_t n, std::string_view prefix, bool folded) {
  if (n < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const unsigned char c = folded && text[i] >= 'A' && text[i] <= 'Z' ? text[i] + 32 : text[i];
    if (c != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

// Whether text[0..n), which starts with "b", "c" or "C", starts a block or a
// MIME header line.
inline bool StartsSection(const unsigned char* text, size_t n) {
  if (text[0] == 'b') return HasPrefix(text, n, "begin ", false);
  return HasPrefix(text, n, "content-type:", true) ||
         HasPrefix(text, n, "content-transfer-encoding:", true) ||
         HasPrefix(text, n, "content-disposition:", true);
}

// What the first character of a line says about it.
enum TStartClass : uint8_t { kStartPlain, kStartNever, kStartWhite, kStartSection, kStartEq };
struct TStartTable {
  std::array<uint8_t, 256> t{};
  constexpr TStartTable() {
    t['\r'] = t['\n'] = kStartNever;
    t[' '] = t['\t'] = t['\v'] = t['\f'] = kStartWhite;
    t['b'] = t['c'] = t['C'] = kStartSection;
    t['='] = kStartEq;
  }
};
constexpr TStartTable kStart;

// Whether the line that starts text[0..n) (the rest of the input, n > 0) may
// be taken, as far as its start tells. Where the input ends too soon to tell,
// the line is unfinished and is not taken anyway.
__attribute__((always_inline)) inline bool PlainStart(const unsigned char* text, size_t n, bool whiteIsData) {
  switch (kStart.t[text[0]]) {
    case kStartPlain:
      return true;
    case kStartNever:
      return false;
    case kStartWhite:
      return whiteIsData;
    case kStartSection:
      return !StartsSection(text, n);
    default:
      return !(n > 1 && (text[1] | 0x20) == 'y');
  }
}

}  // namespace

TYencRun YencRunByLines(TYencLineFn lineFn, const char* in, size_t n, size_t room, bool whiteIsData,
                        uint8_t* out) {
  TYencRun r;
  while (r.consumed < n) {
    const char* line = in + r.consumed;
    const size_t left = n - r.consumed;
    const auto* text = reinterpret_cast<const unsigned char*>(line);
    if (!PlainStart(text, left, whiteIsData)) {
      r.stop = TYencRunStop::kLine;
      return r;
    }
    const auto* lf = static_cast<const char*>(std::memchr(line, '\n', left));
    if (!lf) {
      // The unfinished last line is not taken. It is already known not to be
      // plain when it is too long or holds a CR that no LF follows (a CR at
      // the very end may still be the CR of a CR LF); the wide kernels stop
      // there the same way.
      if (left > kMaxPlainBytes || std::memchr(line, '\r', left - 1)) r.stop = TYencRunStop::kLine;
      return r;
    }
    const size_t total = static_cast<size_t>(lf - line) + 1;
    size_t length = total - 1;
    if (length > 0 && line[length - 1] == '\r') --length;
    if (length == 0 || length > kYencMaxPlainLine || std::memchr(line, '\r', length)) {
      r.stop = TYencRunStop::kLine;
      return r;
    }
    if (r.produced + length > room) {
      r.stop = TYencRunStop::kFull;
      return r;
    }
    r.produced += lineFn(line, length, out + r.produced);
    r.consumed += total;
    ++r.lines;
    r.lastWhite = IsWhite(text[0]);
    if (!r.lastWhite) whiteIsData = r.textLine = true;
  }
  return r;
}

#ifdef QUILLET_YENC_X86
namespace {

using namespace yenc_detail;

// What the kernels that work across line ends keep from one 64-byte block
// to the next. Offsets are from the start of the input and the output.
struct TRunState {
  size_t lineStartIn = 0;   // where the line being read starts
  size_t lineStartOut = 0;  // bytes produced before it
  size_t lines = 0;
  size_t o = 0;              // bytes produced so far
  uint64_t carry = 0;        // the block before ended with an escaping "="
  bool crPending = false;    // the block before ended with a CR
  bool whiteIsData = false;  // a line starting with white space is plain
  bool textLine = false;
  bool lastWhite = false;
};

// The character classes of one block, one bit per byte.
struct TBlockMasks {
  uint64_t eq;  // "="
  uint64_t cr;
  uint64_t lf;
};

// Which bytes are kept and which are escaped, and the places where the run
// must look closer: line ends and CRs not followed by an LF.
struct TBlockPlan {
  uint64_t keep;
  uint64_t escaped;
  uint64_t events;
  uint64_t bareCr;
  bool prevCr;  // the block before ended with a CR (for an LF in lane 0)
  bool bareCrBefore;
};

__attribute__((always_inline)) inline TBlockPlan Plan(TRunState& s, const TBlockMasks& m, unsigned width) {
  const uint64_t lanes = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  TBlockPlan b;
  uint64_t escaped;
  uint64_t drop = ResolveEscapes(m.eq, s.carry, escaped, width);
  const uint64_t ends = m.cr | m.lf;
  // An "=" before a line end escapes nothing: the line path drops it.
  b.escaped = escaped & ~ends;
  b.keep = lanes & ~(drop | ends);
  const uint64_t last = uint64_t{1} << (width - 1);
  // A CR in the last lane is judged by the next block's first byte.
  const uint64_t bareCr = m.cr & ~(m.lf >> 1) & ~last;
  b.prevCr = s.crPending;
  b.bareCrBefore = s.crPending && !(m.lf & 1);
  s.crPending = (m.cr & last) != 0;
  b.bareCr = bareCr;
  b.events = m.lf | bareCr;
  return b;
}

// Whether the line at p[at] may be taken, as far as its start tells.
__attribute__((always_inline)) inline bool LineStartOk(const TRunState& s, const uint8_t* p, size_t at,
                                                       size_t n) {
  return at >= n || PlainStart(p + at, n - at, s.whiteIsData);
}

// Walks the block's events in order; false (with stop set) when the run ends
// before the line that holds the event.
__attribute__((always_inline)) inline bool TakeLines(TRunState& s, const TBlockMasks& m, const TBlockPlan& b,
                                                     const uint8_t* p, size_t n, size_t i, size_t room,
                                                     TYencRunStop& stop) {
  if (b.bareCrBefore) {
    stop = TYencRunStop::kLine;
    return false;
  }
  for (uint64_t ev = b.events; ev != 0; ev &= ev - 1) {
    const unsigned j = static_cast<unsigned>(__builtin_ctzll(ev));
    const uint64_t bit = uint64_t{1} << j;
    if (b.bareCr & bit) {
      stop = TYencRunStop::kLine;
      return false;
    }
    const bool crBefore = j > 0 ? ((m.cr >> (j - 1)) & 1) != 0 : b.prevCr;
    const size_t lineEnd = i + j;
    const size_t length = lineEnd - s.lineStartIn - (crBefore ? 1 : 0);
    if (length > kYencMaxPlainLine) {
      stop = TYencRunStop::kLine;
      return false;
    }
    if (s.lineStartOut + length > room) {
      stop = TYencRunStop::kFull;
      return false;
    }
    s.lineStartOut = s.o + static_cast<size_t>(__builtin_popcountll(b.keep & ((bit << 1) - 1)));
    s.lastWhite = IsWhite(p[s.lineStartIn]);
    if (!s.lastWhite) s.whiteIsData = s.textLine = true;
    s.lineStartIn = lineEnd + 1;
    ++s.lines;
    if (!LineStartOk(s, p, s.lineStartIn, n)) {
      stop = TYencRunStop::kLine;
      return false;
    }
  }
  return true;
}

__attribute__((always_inline)) inline TYencRun Result(const TRunState& s, TYencRunStop stop) {
  TYencRun r;
  r.consumed = s.lineStartIn;
  r.produced = s.lineStartOut;
  r.lines = s.lines;
  r.stop = stop;
  r.textLine = s.textLine;
  r.lastWhite = s.lastWhite;
  return r;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt"))) TYencRun RunAvx512(
    TYencLineFn, const char* in, size_t n, size_t room, bool whiteIsData, uint8_t* out) {
  const auto* p = reinterpret_cast<const uint8_t*>(in);
  TRunState s;
  s.whiteIsData = whiteIsData;
  TYencRunStop stop = TYencRunStop::kEnd;
  if (!LineStartOk(s, p, 0, n)) return Result(s, TYencRunStop::kLine);
  const __m512i kEq = _mm512_set1_epi8('=');
  const __m512i kCr = _mm512_set1_epi8('\r');
  const __m512i kLf = _mm512_set1_epi8('\n');
  const __m512i k42 = _mm512_set1_epi8(42);
  const __m512i k64 = _mm512_set1_epi8(64);
  for (size_t i = 0; i < n; i += 64) {
    const unsigned width = n - i >= 64 ? 64u : static_cast<unsigned>(n - i);
    const __mmask64 lanes = _bzhi_u64(~uint64_t{0}, width);
    __m512i v = _mm512_maskz_loadu_epi8(lanes, p + i);
    TBlockMasks m;
    m.eq = _mm512_mask_cmpeq_epi8_mask(lanes, v, kEq);
    m.cr = _mm512_mask_cmpeq_epi8_mask(lanes, v, kCr);
    m.lf = _mm512_mask_cmpeq_epi8_mask(lanes, v, kLf);
    const TBlockPlan b = Plan(s, m, width);
    v = _mm512_sub_epi8(v, k42);
    v = _mm512_mask_sub_epi8(v, b.escaped, v, k64);
    _mm512_storeu_si512(out + s.o, _mm512_maskz_compress_epi8(b.keep, v));
    if ((b.events || b.bareCrBefore) && !TakeLines(s, m, b, p, n, i, room, stop)) return Result(s, stop);
    s.o += static_cast<size_t>(_mm_popcnt_u64(b.keep));
    if (i + width - s.lineStartIn > kMaxPlainBytes) return Result(s, TYencRunStop::kLine);
  }
  return Result(s, stop);
}

__attribute__((target("avx2,bmi2,popcnt"))) inline uint32_t Mask32(__m256i v, __m256i c) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, c)));
}

__attribute__((target("avx2,bmi2,popcnt"))) TYencRun RunAvx2(TYencLineFn, const char* in, size_t n,
                                                             size_t room, bool whiteIsData, uint8_t* out) {
  const auto* p = reinterpret_cast<const uint8_t*>(in);
  TRunState s;
  s.whiteIsData = whiteIsData;
  TYencRunStop stop = TYencRunStop::kEnd;
  if (!LineStartOk(s, p, 0, n)) return Result(s, TYencRunStop::kLine);
  const __m256i kEq = _mm256_set1_epi8('=');
  const __m256i kCr = _mm256_set1_epi8('\r');
  const __m256i kLf = _mm256_set1_epi8('\n');
  alignas(32) uint8_t tail[64];
  for (size_t i = 0; i < n; i += 64) {
    const unsigned width = n - i >= 64 ? 64u : static_cast<unsigned>(n - i);
    const uint8_t* src = p + i;
    if (width < 64) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, src, width);
      src = tail;
    }
    const uint64_t lanes = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    __m256i v[2];
    TBlockMasks m{};
    for (int h = 0; h < 2; ++h) {
      v[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32 * h));
      const int shift = 32 * h;
      m.eq |= uint64_t{Mask32(v[h], kEq)} << shift;
      m.cr |= uint64_t{Mask32(v[h], kCr)} << shift;
      m.lf |= uint64_t{Mask32(v[h], kLf)} << shift;
    }
    m.eq &= lanes, m.cr &= lanes, m.lf &= lanes;
    const TBlockPlan b = Plan(s, m, width);
    const uint64_t drop = ~b.keep;
    const size_t first =
        Compact32(v[0], static_cast<uint32_t>(b.escaped), static_cast<uint32_t>(drop), out + s.o);
    Compact32(v[1], static_cast<uint32_t>(b.escaped >> 32), static_cast<uint32_t>(drop >> 32),
              out + s.o + first);
    if ((b.events || b.bareCrBefore) && !TakeLines(s, m, b, p, n, i, room, stop)) return Result(s, stop);
    s.o += static_cast<size_t>(__builtin_popcountll(b.keep));
    if (i + width - s.lineStartIn > kMaxPlainBytes) return Result(s, TYencRunStop::kLine);
  }
  return Result(s, stop);
}

}  // namespace
#endif

TYencRunFn YencRunDecoder(TYencIsa isa) {
#ifdef QUILLET_YENC_X86
  if (YencIsaSupported(isa)) {
    if (isa == TYencIsa::kAvx512) return &RunAvx512;
    if (isa == TYencIsa::kAvx2) return &RunAvx2;
  }
#endif
  return &YencRunByLines;
}

}  // namespace quillet
