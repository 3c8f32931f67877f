#include "postproc/quick_proof.h"

#include <algorithm>
#include <string>

#include "decode/crc32.h"

namespace quillet {
namespace {

// CRC-32 arithmetic over GF(2): a 32x32 bit matrix as 32 columns.
uint32_t MatrixTimes(const uint32_t* matrix, uint32_t vector) {
  uint32_t sum = 0;
  for (; vector != 0; vector >>= 1, ++matrix)
    if (vector & 1) sum ^= *matrix;
  return sum;
}

void MatrixSquare(uint32_t* square, const uint32_t* matrix) {
  for (int n = 0; n < 32; ++n) square[n] = MatrixTimes(matrix, matrix[n]);
}

// The CRC-32 of `length` zero bytes.
uint32_t ZerosCrc(uint64_t length) {
  static const std::string zeros(1 << 16, '\0');
  uint32_t crc = 0;
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, zeros.size()));
    crc = Crc32Update(crc, zeros.data(), n);
    length -= n;
  }
  return crc;
}

}  // namespace

uint32_t CombineCrc32(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
  if (lengthB == 0) return crcA;
  // The operator for one zero bit, then squared to 2, 4, 8... bits: a's CRC
  // is carried over b's length by the powers whose bits the length has.
  uint32_t even[32], odd[32];
  odd[0] = 0xEDB88320u;
  for (int n = 1; n < 32; ++n) odd[n] = 1u << (n - 1);
  MatrixSquare(even, odd);  // two zero bits
  MatrixSquare(odd, even);  // four
  do {
    MatrixSquare(even, odd);  // one zero byte, then 4, 16... bytes
    if (lengthB & 1) crcA = MatrixTimes(even, crcA);
    lengthB >>= 1;
    if (lengthB == 0) break;
    MatrixSquare(odd, even);
    if (lengthB & 1) crcA = MatrixTimes(odd, crcA);
    lengthB >>= 1;
  } while (lengthB != 0);
  return crcA ^ crcB;
}

bool PartsProveFile(const TPar2File& file, uint64_t blockSize, std::vector<TPartCrc> parts) {
  if (blockSize == 0 || file.blockCrcs.empty() || parts.empty()) return false;
  if (file.blockCrcs.size() != (file.size + blockSize - 1) / blockSize) return false;
  std::sort(parts.begin(), parts.end(),
            [](const TPartCrc& a, const TPartCrc& b) { return a.offset < b.offset; });
  size_t next = 0;  // the first part of the block in hand
  for (size_t block = 0; block < file.blockCrcs.size(); ++block) {
    const uint64_t start = block * blockSize;
    const uint64_t end = std::min<uint64_t>(start + blockSize, file.size);
    uint64_t at = start;
    uint32_t crc = 0;
    while (at < end) {
      if (next >= parts.size()) return false;
      const TPartCrc& p = parts[next];
      // A gap, an overlap, or a part that runs over the block's end.
      if (p.size <= 0 || p.offset < 0 || static_cast<uint64_t>(p.offset) != at) return false;
      const uint64_t partEnd = at + static_cast<uint64_t>(p.size);
      if (partEnd > end) return false;
      crc = CombineCrc32(crc, p.crc, static_cast<uint64_t>(p.size));
      at = partEnd;
      ++next;
    }
    if (end - start < blockSize) {
      const uint64_t pad = blockSize - (end - start);
      crc = CombineCrc32(crc, ZerosCrc(pad), pad);
    }
    if (crc != file.blockCrcs[block]) return false;
  }
  return next == parts.size();
}

}  // namespace quillet
