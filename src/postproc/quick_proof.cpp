/*
 * Decides whether the CRC-32s recorded for a file's parts reproduce every par2 block checksum of
 * that file, so the file need not be read again. The parts are sorted by offset and walked once
 * across the blocks. Each block's CRC is built by chaining the part CRCs that fill it, then
 * padding the last, shorter block with zeros before comparing.
 */
#include "postproc/quick_proof.h"

#include <algorithm>
#include <string>

#include "decode/crc32.h"

namespace quillet {
namespace {

// The CRC-32 of `length` zero bytes.
uint32_t ZerosCrc(uint64_t length) {
  // Built once and reused; longer runs are fed through it in 64 KiB chunks.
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

bool PartsProveFile(const TPar2File& file, uint64_t blockSize, std::vector<TPartCrc> parts) {
  if (blockSize == 0 || file.blockCrcs.empty() || parts.empty()) return false;
  // The block count must be the ceiling of size over block size; for example, size 10 with block
  // size 4 needs exactly 3 checksums.
  if (file.blockCrcs.size() != (file.size + blockSize - 1) / blockSize) return false;
  // `parts` is taken by value, so this sort reorders only the local copy.
  std::sort(parts.begin(), parts.end(),
            [](const TPartCrc& a, const TPartCrc& b) { return a.offset < b.offset; });
  size_t next = 0;  // the first part of the block in hand
  for (size_t block = 0; block < file.blockCrcs.size(); ++block) {
    const uint64_t start = block * blockSize;
    // Only the last block can end short of `start + blockSize`, because its end is clipped to the
    // file size.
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
      // Starting from 0, the CRC of no bytes, each combine appends one part's CRC as if its bytes
      // followed the running block.
      crc = Crc32Combine(crc, p.crc, static_cast<uint64_t>(p.size));
      at = partEnd;
      ++next;
    }
    // Example: size 10 with block size 4 gives a last block of 8..10, which is padded with 2 zero
    // bytes.
    if (end - start < blockSize) {
      const uint64_t pad = blockSize - (end - start);
      crc = Crc32Combine(crc, ZerosCrc(pad), pad);
    }
    if (crc != file.blockCrcs[block]) return false;
  }
  // Parts left over after the last block lie past the file's end, so they fail the proof.
  return next == parts.size();
}

}  // namespace quillet
