// The quick proof of a downloaded file: the CRC-32 of each part as the
// decoder wrote it, matched against the par2 block checksums, shows the file
// is the one the index describes without reading it again.
//
// How far it goes: a block's CRC-32 can be had from the parts only when the
// block is a union of whole parts, so every block boundary must fall on a
// part boundary (parts of the block size or of a fraction of it that divides
// it; the file's end counts as a boundary). The parts must tile the file
// from 0 to its size without gaps or overlaps, the file on disk must have
// that size, and the index must carry the file's block checksums. The last
// block is compared padded with zeros to the block size, as par2 sums it.
// Anything else is read and summed as before. A CRC-32 per block is the
// checksum par2 itself matches blocks by.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/part_crc.h"
#include "postproc/par2_index.h"

namespace quillet {

// Whether the parts prove the file (see above). Parts in any order.
bool PartsProveFile(const TPar2File& file, uint64_t blockSize, std::vector<TPartCrc> parts);

}  // namespace quillet
