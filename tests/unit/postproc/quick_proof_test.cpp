// The quick proof: part checksums as the downloader wrote them against the
// block checksums of an index made by par2.
#include "postproc/quick_proof.h"

#include <gtest/gtest.h>

#include "decode/crc32.h"
#include "unit/postproc/postproc_test_util.h"

namespace quillet {
namespace {

using test::RandomBytes;

TEST(QuickProof, CombinedChecksumsAreTheChecksumOfTheWhole) {
  const std::string data = RandomBytes(70001, 7);
  const uint32_t whole = Crc32Update(0, data.data(), data.size());
  // The cuts include 0 and the full length, so one side is an empty part whose CRC is 0.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{4096}, size_t{33333}, data.size() - 1, data.size()}) {
    const uint32_t a = Crc32Update(0, data.data(), cut);
    const uint32_t b = Crc32Update(0, data.data() + cut, data.size() - cut);
    EXPECT_EQ(Crc32Combine(a, b, data.size() - cut), whole) << cut;
  }
}

// What a downloader would hand over for a file cut into parts of the given
// sizes (CRC-32 of each), the last one whatever is left.
std::vector<TPartCrc> Parts(const std::string& data, std::vector<int64_t> sizes) {
  // Each part records its offset, size and CRC. Sizes are clipped at the end of the data, and once
  // the list runs out the rest becomes one last part. For example, {5000, 5000, 5000} on 17384
  // bytes gives parts of 5000, 5000, 5000 and 2384.
  std::vector<TPartCrc> parts;
  int64_t at = 0;
  for (size_t i = 0; at < static_cast<int64_t>(data.size()); ++i) {
    const int64_t n = i < sizes.size() ? std::min<int64_t>(sizes[i], static_cast<int64_t>(data.size()) - at)
                                       : static_cast<int64_t>(data.size()) - at;
    parts.push_back({at, n, Crc32Update(0, data.data() + at, static_cast<size_t>(n))});
    at += n;
  }
  return parts;
}

TEST(QuickProof, PartsProveAFileOnlyWhenTheyTileItOnBlockBoundaries) {
  QUILLET_NEED_TOOLS();
  test::TTempDir dir("quickproof");
  // 4 × 4096 + 1000 = 17384 bytes makes five blocks, the fifth holding 1000 bytes.
  const std::string data = RandomBytes(4 * 4096 + 1000, 8);  // the last block padded
  dir.File("movie.mkv", data);
  ASSERT_EQ(test::RunTool({"par2", "c", "-q", "-s4096", "-c1", "movie.par2", "movie.mkv"}, dir.str()), 0);
  const TPar2Index index = ReadPar2Index({dir.str() + "/movie.par2"});
  ASSERT_EQ(index.files.size(), 1u);
  const TPar2File& file = index.files[0];
  ASSERT_EQ(file.blockCrcs.size(), 5u) << "the block checksums are read from the index";

  // Four 4096-byte parts plus a 1000-byte remainder line up exactly with the five blocks.
  const auto block = Parts(data, {4096, 4096, 4096, 4096});
  struct TCase {
    const char* what;
    std::vector<TPartCrc> parts;
    bool proven;
  };
  std::vector<TCase> cases = {
      {"a part per block", block, true},
      {"two parts per block", Parts(data, {2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048}), true},
      {"blocks of two parts and of one", Parts(data, {1024, 3072, 4096, 4096, 4096}), true},
      {"parts across block boundaries", Parts(data, {5000, 5000, 5000}), false},
      {"one part for the whole file", Parts(data, {}), false},
      {"no parts", {}, false},
  };
  // The same parts in another order prove as much.
  auto shuffled = block;
  std::swap(shuffled[0], shuffled[3]);
  cases.push_back({"parts in another order", shuffled, true});
  auto gap = block;
  gap.erase(gap.begin() + 2);
  cases.push_back({"a part missing", gap, false});
  auto bad = block;
  // Flipping one bit of the CRC is enough to make the part disagree with the block it covers.
  bad[1].crc ^= 1;
  cases.push_back({"a part whose bytes differ", bad, false});
  auto twice = block;
  twice.push_back(block[2]);
  cases.push_back({"a part twice", twice, false});
  auto longer = block;
  // This part starts at the file's end, so it covers no byte of the file.
  longer.push_back({static_cast<int64_t>(data.size()), 10, 0});
  cases.push_back({"a part past the end", longer, false});
  auto lastBad = block;
  // The offset and size stay right, but the CRC is that of 1000 'x' bytes, so only the padded last
  // block disagrees.
  lastBad.back() = {lastBad.back().offset, lastBad.back().size,
                    Crc32Update(0, std::string(static_cast<size_t>(lastBad.back().size), 'x').data(),
                                static_cast<size_t>(lastBad.back().size))};
  cases.push_back({"a last block that differs", lastBad, false});
  for (const auto& c : cases) EXPECT_EQ(PartsProveFile(file, index.blockSize, c.parts), c.proven) << c.what;

  // An index without block checksums proves nothing.
  TPar2File bare = file;
  // With no block checksums to compare against, even parts aligned to the blocks prove nothing.
  bare.blockCrcs.clear();
  EXPECT_FALSE(PartsProveFile(bare, index.blockSize, block));
}

}  // namespace
}  // namespace quillet
