#include "engine/line_buffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define QUILLET_SCAN_X86 1
#endif

namespace quillet {

namespace {

// ---- Clean-line scan ----
//
// The data is looked at in blocks of 64 bytes, each turned into three bit
// masks (LF, CR, "." positions) by the fastest code the CPU runs; the line
// rules are then checked on the masks for all 64 bytes at once.

struct TBlockMasks {
  uint64_t lf, cr, dot;
  uint64_t lines;  // LFs in the block (counted where the CPU has an instruction for it)
};

// Blocks per call of a mask function: small enough that little is wasted when
// the run ends early, large enough that the call costs nothing.
constexpr size_t kMaskBatch = 32;

using TMaskFn = void (*)(const char* data, size_t blocks, TBlockMasks* out);

void MasksScalar(const char* data, size_t blocks, TBlockMasks* out) {
  for (size_t b = 0; b < blocks; ++b, data += 64) {
    TBlockMasks m{0, 0, 0, 0};
    for (unsigned i = 0; i < 64; ++i) {
      const uint64_t bit = uint64_t{1} << i;
      if (data[i] == '\n') m.lf |= bit;
      if (data[i] == '\r') m.cr |= bit;
      if (data[i] == '.') m.dot |= bit;
    }
    m.lines = static_cast<uint64_t>(std::popcount(m.lf));
    out[b] = m;
  }
}

#ifdef QUILLET_SCAN_X86
void MasksSse2(const char* data, size_t blocks, TBlockMasks* out) {
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), dot = _mm_set1_epi8('.');
  for (size_t b = 0; b < blocks; ++b, data += 64) {
    TBlockMasks m{0, 0, 0, 0};
    for (unsigned i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
      const auto mask = [&v](__m128i c) {
        return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c))));
      };
      m.lf |= mask(lf) << (16 * i);
      m.cr |= mask(cr) << (16 * i);
      m.dot |= mask(dot) << (16 * i);
    }
    m.lines = static_cast<uint64_t>(std::popcount(m.lf));
    out[b] = m;
  }
}

// The 64 positions of byte c in data.
__attribute__((target("avx2"), always_inline)) inline uint64_t Mask64Avx2(const char* data, char c) {
  const __m256i v = _mm256_set1_epi8(c);
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, v))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, v)))) << 32;
}

__attribute__((target("avx2,popcnt"))) void MasksAvx2(const char* data, size_t blocks, TBlockMasks* out) {
  for (size_t b = 0; b < blocks; ++b, data += 64) {
    const uint64_t lf = Mask64Avx2(data, '\n');
    out[b] = {lf, Mask64Avx2(data, '\r'), Mask64Avx2(data, '.'), static_cast<uint64_t>(_mm_popcnt_u64(lf))};
  }
}

__attribute__((target("avx512f,avx512bw,popcnt"))) void MasksAvx512(const char* data, size_t blocks,
                                                                    TBlockMasks* out) {
  const __m512i lf = _mm512_set1_epi8('\n'), cr = _mm512_set1_epi8('\r'), dot = _mm512_set1_epi8('.');
  for (size_t b = 0; b < blocks; ++b, data += 64) {
    const __m512i v = _mm512_loadu_si512(data);
    const uint64_t lfs = _mm512_cmpeq_epi8_mask(v, lf);
    out[b] = {lfs, _mm512_cmpeq_epi8_mask(v, cr), _mm512_cmpeq_epi8_mask(v, dot),
              static_cast<uint64_t>(_mm_popcnt_u64(lfs))};
  }
}
#endif

TMaskFn PickMasks(TLineScanLevel level) {
#ifdef QUILLET_SCAN_X86
  if (level == TLineScanLevel::automatic) {
    for (TLineScanLevel l : {TLineScanLevel::avx512, TLineScanLevel::avx2}) {
      if (LineScanLevelSupported(l)) return PickMasks(l);
    }
    return MasksSse2;
  }
  if (!LineScanLevelSupported(level)) return MasksScalar;
  switch (level) {
    case TLineScanLevel::sse2:
      return MasksSse2;
    case TLineScanLevel::avx2:
      return MasksAvx2;
    case TLineScanLevel::avx512:
      return MasksAvx512;
    default:
      return MasksScalar;
  }
#else
  (void)level;
  return MasksScalar;
#endif
}

// Where the run of clean lines stands after the blocks seen so far.
struct TScanState {
  size_t end = 0;        // the end of the last clean line: the start of the current one
  int64_t lines = 0;     // clean lines up to end
  uint64_t carryLF = 1;  // the byte before the block was LF (the scan starts at a line start)
  uint64_t carryCR = 0;  // the byte before the block was CR
};

// Checks the block at offset `at`; false when the run ends in it.
inline bool ScanBlock(TScanState& st, size_t at, const TBlockMasks& m) {
  constexpr size_t kMaxLf = LineBuffer::kLineSize - 2;  // a line consumes at most 16383 bytes
  const uint64_t starts = (m.lf << 1) | st.carryLF;
  const uint64_t crBefore = (m.cr << 1) | st.carryCR;
  constexpr uint64_t kTop = uint64_t{1} << 63;
  // A line starting with "."; an LF without CR; a CR not followed by LF (the
  // last byte's CR is judged with the next block, and one before the block
  // that is not followed by LF spoils the line that bit 0 belongs to).
  uint64_t bad = (m.dot & starts) | (m.lf & ~crBefore) | (m.cr & ~(m.lf >> 1) & ~kTop) |
                 (st.carryCR & ~m.lf & 1);
  if (m.lf != 0) {
    // Only the block's first line can be long: the others start in it.
    const auto first = static_cast<unsigned>(std::countr_zero(m.lf));
    if (at + first - st.end > kMaxLf) bad |= uint64_t{1} << first;
  }
  st.carryLF = m.lf >> 63;
  st.carryCR = m.cr >> 63;
  uint64_t lf = m.lf;
  int64_t lines = static_cast<int64_t>(m.lines);
  if (bad != 0) {
    lf &= (uint64_t{1} << std::countr_zero(bad)) - 1;  // the lines that end before the fault
    lines = std::popcount(lf);
  }
  if (lf != 0) {
    st.lines += lines;
    st.end = at + 64 - static_cast<size_t>(std::countl_zero(lf));
  }
  return bad == 0;
}

// Copies n bytes from src to dst without their CRs (dst may equal src, or lie
// before it); returns the bytes written.
int DropCR(char* dst, const char* src, int n, bool& hadCR) {
  const char* end = src + n;
  char* out = dst;
  for (;;) {
    const char* cr = static_cast<const char*>(std::memchr(src, '\r', static_cast<size_t>(end - src)));
    const char* stop = cr ? cr : end;
    const auto seg = static_cast<size_t>(stop - src);
    if (out != src && seg > 0) std::memmove(out, src, seg);
    out += seg;
    if (!cr) break;
    hadCR = true;
    src = cr + 1;
  }
  return static_cast<int>(out - dst);
}

}  // namespace

bool LineScanLevelSupported(TLineScanLevel level) {
  switch (level) {
    case TLineScanLevel::automatic:
    case TLineScanLevel::scalar:
      return true;
#ifdef QUILLET_SCAN_X86
    case TLineScanLevel::sse2:
      return true;
    case TLineScanLevel::avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case TLineScanLevel::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("popcnt");
#endif
    default:
      return false;
  }
}

size_t CleanLinesLength(const char* data, size_t size, int64_t& lines, TLineScanLevel level) {
  static const TMaskFn kAutomatic = PickMasks(TLineScanLevel::automatic);
  const TMaskFn masks = level == TLineScanLevel::automatic ? kAutomatic : PickMasks(level);
  TScanState st;
  TBlockMasks batch[kMaskBatch];
  size_t at = 0;
  const size_t whole = size / 64;
  for (size_t done = 0; done < whole;) {
    const size_t n = std::min(kMaskBatch, whole - done);
    masks(data + at, n, batch);
    for (size_t b = 0; b < n; ++b, at += 64) {
      if (!ScanBlock(st, at, batch[b])) {
        lines += st.lines;
        return st.end;
      }
    }
    done += n;
  }
  if (at < size) {
    // The last bytes, padded with NULs (no line ends there, so a line that
    // reaches the padding is not whole and stays out of the run).
    char tail[64] = {};
    std::memcpy(tail, data + at, size - at);
    masks(tail, 1, batch);
    ScanBlock(st, at, batch[0]);
  }
  lines += st.lines;
  return st.end;
}

LineBuffer::LineBuffer(LineReadFn reader, void* context, int recvSize)
    : reader_(reader),
      context_(context),
      recvSize_(std::max(recvSize, 1)),
      recvBuf_(new char[static_cast<size_t>(recvSize_)]),
      lineBuf_(new char[kLineSize]) {
  Reset();
}

void LineBuffer::Reset() {
  readPos_ = recvBuf_.get();
  recvLeft_ = 0;
  lineBuf_[0] = '\0';
  line_ = lineBuf_.get();
  lineLength_ = 0;
  lineBytes_ = 0;
  hadCR_ = false;
  endOfStream_ = false;
  timedOut_ = false;
  recvTotal_ = 0;
  recvCount_ = 0;
}

bool LineBuffer::Refill() {
  if (endOfStream_) return false;
  const int n = reader_ ? reader_(context_, recvBuf_.get(), recvSize_) : -1;
  if (n <= 0) {
    endOfStream_ = true;
    return false;
  }
  readPos_ = recvBuf_.get();
  recvLeft_ = n;
  recvTotal_ += n;
  recvCount_ += n;
  return true;
}

void LineBuffer::Append(const char* src, int n) {
  // The budget keeps lineLength_ + n below kLineSize; the CR drop only shrinks.
  lineLength_ += DropCR(lineBuf_.get() + lineLength_, src, n, hadCR_);
}

std::string_view LineBuffer::TakeCleanLines(int64_t& lines) {
  const size_t n = CleanLinesLength(readPos_, static_cast<size_t>(recvLeft_), lines);
  const std::string_view run(readPos_, n);
  readPos_ += n;
  recvLeft_ -= static_cast<int>(n);
  return run;
}

bool LineBuffer::GetLine() {
  constexpr int kBudget = kLineSize - 1;
  hadCR_ = false;
  lineBytes_ = 0;
  lineLength_ = 0;
  for (;;) {
    if (recvLeft_ == 0 && !Refill()) {
      lineBuf_[0] = '\0';
      line_ = lineBuf_.get();
      lineLength_ = 0;
      return false;
    }
    const int take = std::min(recvLeft_, kBudget - lineBytes_);
    char* lf = static_cast<char*>(std::memchr(readPos_, '\n', static_cast<size_t>(take)));
    if (lf) {
      const int seg = static_cast<int>(lf - readPos_);
      const int consumed = seg + 1;
      if (lineBytes_ == 0) {
        // The whole line is in the receive buffer: hand it out in place.
        const int n = DropCR(readPos_, readPos_, seg, hadCR_);
        readPos_[n] = '\0';
        line_ = readPos_;
        lineLength_ = n;
      } else {
        Append(readPos_, seg);
        lineBuf_[lineLength_] = '\0';
        line_ = lineBuf_.get();
      }
      readPos_ += consumed;
      recvLeft_ -= consumed;
      lineBytes_ += consumed;
      return true;
    }
    Append(readPos_, take);
    readPos_ += take;
    recvLeft_ -= take;
    lineBytes_ += take;
    if (lineBytes_ == kBudget) {
      // No line end within the limit: the rest comes back as a line of its own.
      lineBuf_[lineLength_] = '\0';
      line_ = lineBuf_.get();
      return true;
    }
  }
}

}  // namespace quillet
