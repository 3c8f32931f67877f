// CRC-32 (the IEEE 802.3 / zip / yEnc checksum, reflected polynomial
// 0xEDB88320). Large blocks go through carry-less multiplication (PCLMULQDQ)
// when the processor has it, everything else through slicing-by-8 tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet {

// Continues a checksum: Crc32Update(0, p, n) is the CRC-32 of p[0..n), and
// Crc32Update(Crc32Update(0, a, x), b, y) is the CRC-32 of a followed by b.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);

// The same without the carry-less multiplication path, for tests and for
// processors without it.
uint32_t Crc32UpdateTable(uint32_t crc, const void* data, size_t length);

// Whether Crc32Update uses the carry-less multiplication path here.
bool Crc32HasClmul();

}  // namespace quillet
