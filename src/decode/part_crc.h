// What the decoder knows of the bytes it wrote for one part of a file: where
// they are and their CRC-32, computed as they were written. Post-processing
// compares these with the par2 block checksums instead of reading the file
// again (postproc/quick_proof.h).
#pragma once

#include <cstdint>

namespace quillet {

struct TPartCrc {
  int64_t offset = 0;  // in the file
  int64_t size = 0;
  uint32_t crc = 0;  // CRC-32 of those bytes
};

}  // namespace quillet
