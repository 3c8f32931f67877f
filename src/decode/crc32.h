// CRC-32 (the IEEE 802.3 / zip / yEnc checksum, reflected polynomial
// 0xEDB88320). Large blocks go through carry-less multiplication
// (VPCLMULQDQ or PCLMULQDQ) when the processor has it, everything else
// through slicing-by-8 tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet {

// Continues a checksum: Crc32Update(0, p, n) is the CRC-32 of p[0..n), and
// Crc32Update(Crc32Update(0, a, x), b, y) is the CRC-32 of a followed by b.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);

// The CRC-32 of a followed by b from the CRC-32 of each and the length of b.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

// The same without the carry-less multiplication path, for tests and for
// processors without it.
uint32_t Crc32UpdateTable(uint32_t crc, const void* data, size_t length);

// How Crc32Update computes: tables, 128-bit PCLMULQDQ, or 512-bit
// VPCLMULQDQ (AVX-512), the fastest this processor has.
enum class TCrcPath { kTable, kClmul, kClmul512 };
TCrcPath Crc32Path();
// With a given path (tests run each one the processor has).
// path must not be above Crc32Path().
uint32_t Crc32UpdateWith(TCrcPath path, uint32_t crc, const void* data, size_t length);

// Whether the processor has carry-less multiplication.
bool Crc32HasClmul();

}  // namespace quillet
