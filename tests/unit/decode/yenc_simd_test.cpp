// The yEnc line decoders (every instruction set this processor runs) against
// the plain loop, and the fast CRC-32 against a bit-by-bit one.
#include "decode/yenc_simd.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "decode/crc32.h"
#include "support/encoders.h"

namespace quillet {
namespace {

constexpr std::array kAllIsas = {TYencIsa::kScalar, TYencIsa::kSse2, TYencIsa::kSsse3, TYencIsa::kAvx2,
                                 TYencIsa::kAvx512};

std::string Decode(TYencIsa isa, std::string_view line) {
  std::vector<uint8_t> out(line.size() + kYencOutputSlack, 0xCC);
  const size_t n = YencLineDecoder(isa)(line.data(), line.size(), out.data());
  EXPECT_LE(n, line.size());
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

// Puts a text at the given offset of a filler line, so escapes land at block
// starts and ends of every vector width.
std::string At(size_t offset, std::string_view text, size_t total) {
  std::string line(offset, 'k');
  line += text;
  if (line.size() < total) line.append(total - line.size(), 'k');
  return line;
}

TEST(YencSimd, HandMadeLines) {
  struct TCase {
    std::string line;
    std::string bytes;
  };
  const std::vector<TCase> cases = {
      {"", ""},
      {"*", std::string(1, '\0')},
      {"=}", "\x13"},
      {"=", ""},                             // a lone "=" at the end gives nothing
      {"+=", "\x01"},                        // trailing "=" dropped
      {"==", std::string(1, '\xD3')},        // "=" escaping "=": 0x3D - 106
      {"===}", std::string("\xD3\x13", 2)},  // escaped "=", then an escape
      {"====", std::string("\xD3\xD3", 2)},
      {"=@=J=M=}", "\xD6\xE0\xE3\x13"},  // the escaped NUL, LF, CR, "="
      {"abc", "789"},
      {std::string(15, 'k') + "=}" + std::string(47, 'k'),
       std::string(15, 'A') + "\x13" + std::string(47, 'A')},
  };
  for (TYencIsa isa : kAllIsas) {
    if (!YencIsaSupported(isa)) continue;
    SCOPED_TRACE(YencIsaName(isa));
    for (const auto& [line, bytes] : cases) EXPECT_EQ(Decode(isa, line), bytes) << "line: " << line;
  }
}

// Escapes straddling every block border of 16, 32 and 64 characters, and runs
// of "=" of every length, agree with the plain loop.
TEST(YencSimd, EscapesAtBlockBordersMatchScalar) {
  const std::array<std::string_view, 6> pieces = {"=}", "==", "===", "====}", "=", "=*=*"};
  for (TYencIsa isa : kAllIsas) {
    if (!YencIsaSupported(isa)) continue;
    SCOPED_TRACE(YencIsaName(isa));
    for (size_t total : {15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 128u, 129u, 200u}) {
      for (size_t off = 0; off < total; ++off) {
        for (auto piece : pieces) {
          const std::string line = At(off, piece, total);
          ASSERT_EQ(Decode(isa, line), Decode(TYencIsa::kScalar, line))
              << "offset " << off << " line " << line;
        }
      }
    }
  }
}

TEST(YencSimd, RandomLinesMatchScalar) {
  std::mt19937 gen(4711);
  for (TYencIsa isa : kAllIsas) {
    if (!YencIsaSupported(isa)) continue;
    SCOPED_TRACE(YencIsaName(isa));
    for (int round = 0; round < 3000; ++round) {
      const size_t len = gen() % 520;
      const unsigned eqPercent = gen() % 60;  // from no escapes to mostly "="
      std::string line(len, '\0');
      for (auto& c : line) c = (gen() % 100 < eqPercent) ? '=' : static_cast<char>(gen() & 0xFF);
      ASSERT_EQ(Decode(isa, line), Decode(TYencIsa::kScalar, line)) << "round " << round;
    }
  }
}

TEST(YencSimd, RoundTripThroughReferenceEncoder) {
  const std::string data = ref::RandomBytes(200000, 7);
  for (TYencIsa isa : kAllIsas) {
    if (!YencIsaSupported(isa)) continue;
    SCOPED_TRACE(YencIsaName(isa));
    for (int lineLength : {1, 2, 64, 128, 255}) {
      std::string decoded;
      for (const auto& line : ref::YencDataLines(data, lineLength)) decoded += Decode(isa, line);
      ASSERT_EQ(decoded, data) << "line length " << lineLength;
    }
  }
}

TEST(YencSimd, BestIsaIsSupported) {
  EXPECT_TRUE(YencIsaSupported(YencBestIsa()));
  EXPECT_TRUE(YencIsaSupported(TYencIsa::kScalar));
}

TEST(Crc32, KnownValues) {
  struct TCase {
    std::string_view data;
    uint32_t crc;
  };
  constexpr std::array kCases = {
      TCase{"", 0x00000000u},
      TCase{"a", 0xe8b7be43u},
      TCase{"123456789", 0xcbf43926u},
      TCase{"The quick brown fox jumps over the lazy dog", 0x414fa339u},
  };
  for (const auto& [data, crc] : kCases) {
    EXPECT_EQ(Crc32Update(0, data.data(), data.size()), crc) << data;
    EXPECT_EQ(Crc32UpdateTable(0, data.data(), data.size()), crc) << data;
  }
}

// Every length around the 16-, 64- and 256-byte folding steps, whole and
// split in two at assorted points, on every path this processor has, against
// the bit-by-bit reference.
TEST(Crc32, EveryPathMatchesBitwiseReferenceAndChains) {
  const std::string data = ref::RandomBytes(5000, 99);
  std::mt19937 gen(5);
  for (TCrcPath path : {TCrcPath::kTable, TCrcPath::kClmul, TCrcPath::kClmul512}) {
    if (path > Crc32Path()) continue;
    SCOPED_TRACE(static_cast<int>(path));
    for (size_t len = 0; len <= 1100; ++len) {
      const std::string_view part(data.data() + len % 7, len);  // unaligned starts too
      const uint32_t want = ref::Crc32(part);
      ASSERT_EQ(Crc32UpdateWith(path, 0, part.data(), part.size()), want) << len;
      const size_t cut = len ? gen() % len : 0;
      const uint32_t first = Crc32UpdateWith(path, 0, part.data(), cut);
      ASSERT_EQ(Crc32UpdateWith(path, first, part.data() + cut, len - cut), want) << len << " cut " << cut;
    }
    EXPECT_EQ(Crc32UpdateWith(path, 0, data.data(), data.size()), ref::Crc32(data));
  }
  EXPECT_EQ(Crc32Update(0, data.data(), data.size()), ref::Crc32(data));
  EXPECT_EQ(Crc32UpdateTable(0, data.data(), data.size()), ref::Crc32(data));
}

}  // namespace
}  // namespace quillet

// The CRC of two blocks joined, from the CRC of each: how a part decoded on
// arrival is counted into a file's CRC without reading it back.
TEST(Crc32, CombineEqualsTheCrcOfTheJoinedBlocks) {
  std::mt19937 rng(77);
  for (size_t lengthA : {size_t{0}, size_t{1}, size_t{5}, size_t{4096}}) {
    for (size_t lengthB : {size_t{0}, size_t{1}, size_t{3}, size_t{31}, size_t{65536}, size_t{700001}}) {
      std::string a(lengthA, '\0'), b(lengthB, '\0');
      for (char& c : a) c = static_cast<char>(rng());
      for (char& c : b) c = static_cast<char>(rng());
      using quillet::Crc32Update;
      const uint32_t whole = Crc32Update(0, (a + b).data(), a.size() + b.size());
      const uint32_t crcA = Crc32Update(0, a.data(), a.size()), crcB = Crc32Update(0, b.data(), b.size());
      EXPECT_EQ(quillet::Crc32Combine(crcA, crcB, b.size()), whole) << lengthA << " + " << lengthB;
    }
  }
}
