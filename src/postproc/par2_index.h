// The par2 index of a set, read from its .par2 files: the block size, the
// files it protects (name, size, MD5 of the whole and of the first 16 KB) and
// the recovery blocks at hand. Packets whose own MD5 does not match are
// skipped, so a damaged .par2 file yields what is still sound in it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decode/par2_name.h"

namespace quillet {

using TMd5 = std::array<unsigned char, 16>;

struct TPar2File {
  std::string name;  // as stored in the index (not yet checked as a file name)
  uint64_t size = 0;
  TMd5 md5{};
  TMd5 md5First16k{};
  // The CRC-32 of each block of the file (the last one padded with zeros to
  // the block size), from its checksum packet; empty when none was found.
  std::vector<uint32_t> blockCrcs;
};

struct TPar2Index {
  uint64_t blockSize = 0;
  std::vector<TPar2File> files;  // one per file id, in the order first seen
  int recoveryBlocks = 0;        // distinct recovery block exponents found
  bool Empty() const { return files.empty(); }
  // The number of data blocks of the whole set.
  uint64_t DataBlocks() const;
};

// Reads the packets of every given file into one index (files of another
// recovery set than the first one found are ignored).
TPar2Index ReadPar2Index(const std::vector<std::string>& paths);

// MD5 of a whole file and of its first 16 KB (the whole when shorter); false
// when it cannot be read.
bool Md5OfFile(const std::string& path, TMd5* whole, TMd5* first16k);
bool Md5OfFirst16k(const std::string& path, TMd5* first16k);

}  // namespace quillet
