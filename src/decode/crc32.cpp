#include "decode/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILLET_CRC_X86 1
#endif

namespace quillet {

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;

// Slicing-by-8: table[k][b] is the register after feeding byte b followed by
// k zero bytes.
struct TCrcTables {
  std::array<std::array<uint32_t, 256>, 8> t{};
  constexpr TCrcTables() {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t r = b;
      for (int i = 0; i < 8; ++i) r = (r >> 1) ^ (kPoly & (0u - (r & 1u)));
      t[0][b] = r;
    }
    for (uint32_t b = 0; b < 256; ++b) {
      for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    }
  }
};

constexpr TCrcTables kTables;

// reg is the working register (the checksum inverted).
uint32_t TableRun(uint32_t reg, const uint8_t* p, size_t n) {
  const auto& t = kTables.t;
  while (n >= 8) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= reg;
    reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) reg = (reg >> 8) ^ t[0][(reg ^ *p++) & 0xFF];
  return reg;
}

#ifdef QUILLET_CRC_X86
// Folding with carry-less multiplication over 64-byte blocks (four 128-bit
// lanes), then down to one lane, then Barrett reduction to 32 bits. The
// constants are x^k mod P for the bit-reflected polynomial:
//   k1 = x^(4*128+32), k2 = x^(4*128-32)    fold four lanes by 512 bits
//   k3 = x^(128+32),   k4 = x^(128-32)      fold one lane by 128 bits
//   k5 = x^64                                128 -> 96 -> 64 bits
//   P' (mu) and P                            Barrett reduction
// n must be a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i Fold128(__m128i acc, __m128i next,
                                                                               __m128i k) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Folds four 128-bit lanes (the 64 bytes before p) into one, then the
// remaining 16-byte blocks, then reduces to the 32-bit register. n is a
// multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t ClmulFinish(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                                              const uint8_t* p, size_t n) {
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124LL);
  const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);

  x1 = Fold128(x1, x2, k3k4);
  x1 = Fold128(x1, x3, k3k4);
  x1 = Fold128(x1, x4, k3k4);
  while (n >= 16) {
    x1 = Fold128(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), k3k4);
    p += 16;
    n -= 16;
  }

  // 128 bits to 64.
  x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low32);
  x1 = _mm_clmulepi64_si128(x1, k5, 0x00);
  x1 = _mm_xor_si128(x1, x2);

  // Barrett reduction to 32 bits.
  x2 = _mm_and_si128(x1, low32);
  x2 = _mm_clmulepi64_si128(x2, poly, 0x10);
  x2 = _mm_and_si128(x2, low32);
  x2 = _mm_clmulepi64_si128(x2, poly, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

__attribute__((target("pclmul,sse4.1"))) uint32_t ClmulRun(uint32_t reg, const uint8_t* p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(reg)));
  p += 64;
  n -= 64;
  while (n >= 64) {
    x1 = Fold128(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), k1k2);
    x2 = Fold128(x2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), k1k2);
    x3 = Fold128(x3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), k1k2);
    x4 = Fold128(x4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), k1k2);
    p += 64;
    n -= 64;
  }
  return ClmulFinish(x1, x2, x3, x4, p, n);
}

// The same folding, four 128-bit lanes per 512-bit register: four registers
// fold by 2048 bits (x^2080, x^2016), one register by 512 bits (k1, k2).
// n must be a multiple of 16 and at least 256.
#define QUILLET_CRC_AVX512 "avx512f,avx512vl,avx512bw,vpclmulqdq,pclmul,sse4.1"
__attribute__((target(QUILLET_CRC_AVX512), always_inline)) inline __m512i Fold512(__m512i acc, __m512i next,
                                                                                  __m512i k) {
  const __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

__attribute__((target(QUILLET_CRC_AVX512))) uint32_t Clmul512Run(uint32_t reg, const uint8_t* p, size_t n) {
  const __m512i k2048 = _mm512_set_epi64(0x01322d1430LL, 0x011542778aLL, 0x01322d1430LL, 0x011542778aLL,
                                         0x01322d1430LL, 0x011542778aLL, 0x01322d1430LL, 0x011542778aLL);
  const __m512i k512 = _mm512_set_epi64(0x01c6e41596LL, 0x0154442bd4LL, 0x01c6e41596LL, 0x0154442bd4LL,
                                        0x01c6e41596LL, 0x0154442bd4LL, 0x01c6e41596LL, 0x0154442bd4LL);
  __m512i z0 = _mm512_loadu_si512(p);
  __m512i z1 = _mm512_loadu_si512(p + 64);
  __m512i z2 = _mm512_loadu_si512(p + 128);
  __m512i z3 = _mm512_loadu_si512(p + 192);
  z0 = _mm512_xor_si512(z0, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
  p += 256;
  n -= 256;
  while (n >= 256) {
    z0 = Fold512(z0, _mm512_loadu_si512(p), k2048);
    z1 = Fold512(z1, _mm512_loadu_si512(p + 64), k2048);
    z2 = Fold512(z2, _mm512_loadu_si512(p + 128), k2048);
    z3 = Fold512(z3, _mm512_loadu_si512(p + 192), k2048);
    p += 256;
    n -= 256;
  }
  z0 = Fold512(z0, z1, k512);
  z0 = Fold512(z0, z2, k512);
  z0 = Fold512(z0, z3, k512);
  while (n >= 64) {
    z0 = Fold512(z0, _mm512_loadu_si512(p), k512);
    p += 64;
    n -= 64;
  }
  return ClmulFinish(_mm512_maskz_extracti32x4_epi32(0xF, z0, 0), _mm512_maskz_extracti32x4_epi32(0xF, z0, 1),
                     _mm512_maskz_extracti32x4_epi32(0xF, z0, 2), _mm512_maskz_extracti32x4_epi32(0xF, z0, 3),
                     p, n);
}

bool DetectClmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool DetectClmul512() {
  __builtin_cpu_init();
  return DetectClmul() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("vpclmulqdq");
}
#endif

}  // namespace

TCrcPath Crc32Path() {
#ifdef QUILLET_CRC_X86
  static const TCrcPath path = DetectClmul512() ? TCrcPath::kClmul512
                               : DetectClmul()  ? TCrcPath::kClmul
                                                : TCrcPath::kTable;
  return path;
#else
  return TCrcPath::kTable;
#endif
}

uint32_t Crc32UpdateWith(TCrcPath path, uint32_t crc, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t reg = ~crc;
#ifdef QUILLET_CRC_X86
  const size_t bulk = length & ~static_cast<size_t>(15);
  if (path == TCrcPath::kClmul512 && length >= 256) {
    reg = Clmul512Run(reg, p, bulk);
    p += bulk;
    length -= bulk;
  } else if (path != TCrcPath::kTable && length >= 64) {
    reg = ClmulRun(reg, p, bulk);
    p += bulk;
    length -= bulk;
  }
#else
  (void)path;
#endif
  return ~TableRun(reg, p, length);
}

bool Crc32HasClmul() {
#ifdef QUILLET_CRC_X86
  static const bool has = DetectClmul();
  return has;
#else
  return false;
#endif
}

uint32_t Crc32UpdateTable(uint32_t crc, const void* data, size_t length) {
  return ~TableRun(~crc, static_cast<const uint8_t*>(data), length);
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t length) {
  return Crc32UpdateWith(Crc32Path(), crc, data, length);
}

namespace {

// Multiplies the 32x32 bit matrix by a vector over GF(2).
uint32_t Gf2Times(const uint32_t* matrix, uint32_t vec) {
  uint32_t sum = 0;
  for (int i = 0; vec != 0; ++i, vec >>= 1) {
    if (vec & 1) sum ^= matrix[i];
  }
  return sum;
}

void Gf2Square(uint32_t* square, const uint32_t* matrix) {
  for (int n = 0; n < 32; ++n) square[n] = Gf2Times(matrix, matrix[n]);
}

}  // namespace

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
  if (lengthB == 0) return crcA;
  uint32_t even[32], odd[32];
  // The operator for one zero bit, then for two and four.
  odd[0] = 0xEDB88320u;
  for (int n = 1, row = 1; n < 32; ++n, row <<= 1) odd[n] = static_cast<uint32_t>(row);
  Gf2Square(even, odd);
  Gf2Square(odd, even);
  // Appends lengthB zero bytes to crcA, one bit of the length at a time.
  do {
    Gf2Square(even, odd);
    if (lengthB & 1) crcA = Gf2Times(even, crcA);
    lengthB >>= 1;
    if (lengthB == 0) break;
    Gf2Square(odd, even);
    if (lengthB & 1) crcA = Gf2Times(odd, crcA);
    lengthB >>= 1;
  } while (lengthB != 0);
  return crcA ^ crcB;
}

}  // namespace quillet
