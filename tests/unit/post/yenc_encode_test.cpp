// The yEnc data encoders: the plain one against the test suite's reference
// encoder, and every variant this processor runs against the plain one, on
// random data fed whole and in pieces.
#include "post/yenc_encode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/encoders.h"

namespace quillet {
namespace {

// Bytes that encode to the characters with rules of their own: NUL, LF, CR,
// "=", TAB, space and ".".
constexpr uint8_t kCritical[] = {214, 224, 227, 19, 223, 246, 4};

// n bytes of which about one in `every` is critical (0: plain random bytes).
std::string Data(size_t n, uint32_t seed, unsigned every) {
  std::string data = ref::RandomBytes(n, seed);
  if (every == 0) return data;
  std::mt19937 rng(seed);
  for (char& c : data) {
    if (rng() % every == 0) c = static_cast<char>(kCritical[rng() % sizeof kCritical]);
  }
  return data;
}

std::string Joined(const ref::TLines& lines) {
  std::string s;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) s += '\n';
    s += lines[i];
  }
  return s;
}

// Encodes data in pieces of the given sizes (the rest in one piece).
std::string Encode(TYencEncodeFn fn, const std::string& data, int lineLength,
                   const std::vector<size_t>& pieces = {}) {
  std::string out(YencEncodedBound(data.size(), lineLength) + kYencEncodeSlack, '\0');
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  size_t at = 0, written = 0;
  int column = 0;
  for (size_t piece : pieces) {
    const size_t n = std::min(piece, data.size() - at);
    written += fn(in + at, n, out.data() + written, lineLength, column, at + n == data.size());
    at += n;
  }
  written += fn(in + at, data.size() - at, out.data() + written, lineLength, column, true);
  out.resize(written);
  return out;
}

TEST(YencEncodeTest, PlainEncoderWritesTheReferenceLines) {
  std::string every(256, '\0');
  for (int i = 0; i < 256; ++i) every[static_cast<size_t>(i)] = static_cast<char>(i);
  struct TCase {
    const char* what;
    std::string data;
  };
  const std::vector<TCase> cases = {
      {"empty", ""},
      {"every byte value", every},
      {"random", Data(5000, 1, 0)},
      {"dense critical", Data(5000, 2, 3)},
      {"only critical", Data(2000, 3, 1)},
      {"space last", std::string("abc") + static_cast<char>(246)},
      {"tab last", std::string("abc") + static_cast<char>(223)},
      {"dot first", std::string(1, static_cast<char>(4)) + "xyz"},
  };
  for (const auto& [what, data] : cases) {
    for (int lineLength : {1, 2, 3, 8, 16, 61, 128, 200}) {
      SCOPED_TRACE(std::string(what) + ", line " + std::to_string(lineLength));
      EXPECT_EQ(Encode(&YencEncodeScalar, data, lineLength), Joined(ref::YencDataLines(data, lineLength)));
    }
  }
}

TEST(YencEncodeTest, LineEdgesFollowTheRules) {
  // Line length 5: "." first escaped, a space inside kept, a space at the
  // last column escaped, "=" escaped anywhere; the escape pair may make a
  // line one longer.
  const std::string data = {static_cast<char>(4),
                            'a' - 42,
                            static_cast<char>(246),
                            static_cast<char>(246),
                            static_cast<char>(19),
                            'b' - 42,
                            'c' - 42,
                            static_cast<char>(223)};
  EXPECT_EQ(Encode(&YencEncodeScalar, data, 5), "=na =`\n=}bc=I");
}

TEST(YencEncodeTest, EveryInstructionSetGivesThePlainBytes) {
  std::vector<std::string> tested;
  for (TYencIsa isa : {TYencIsa::kSse2, TYencIsa::kSsse3, TYencIsa::kAvx2, TYencIsa::kAvx512}) {
    if (!YencIsaSupported(isa)) continue;
    tested.emplace_back(YencIsaName(isa));
    const TYencEncodeFn fn = YencEncoderFor(isa);
    ASSERT_NE(fn, &YencEncodeScalar) << YencIsaName(isa);
    std::mt19937 rng(static_cast<uint32_t>(isa) + 7);
    for (int round = 0; round < 60; ++round) {
      const size_t n = rng() % 9000;
      const unsigned every = round % 4 == 0 ? 0 : round % 4 == 1 ? 2 : round % 4 == 2 ? 16 : 200;
      const std::string data = Data(n, rng(), every);
      const int lineLength = round % 5 == 0 ? static_cast<int>(1 + rng() % 300) : kYencLineLength;
      std::vector<size_t> pieces;
      if (round % 2) {
        for (size_t at = 0; at < n;) {
          pieces.push_back(1 + rng() % 700);
          at += pieces.back();
        }
      }
      SCOPED_TRACE(std::string(YencIsaName(isa)) + " round " + std::to_string(round) + " size " +
                   std::to_string(n) + " line " + std::to_string(lineLength));
      const std::string want = Encode(&YencEncodeScalar, data, lineLength);
      ASSERT_EQ(Encode(fn, data, lineLength, pieces), want);
    }
  }
  // The machine's best is among them, and the encoder chosen at run time is it.
  if (YencBestIsa() != TYencIsa::kScalar) {
    EXPECT_NE(std::find(tested.begin(), tested.end(), YencIsaName(YencBestIsa())), tested.end());
    EXPECT_EQ(YencBestEncoder(), YencEncoderFor(YencBestIsa()));
  }
  std::string list;
  for (const auto& t : tested) list += " " + t;
  RecordProperty("instruction_sets", list);
  std::printf("yEnc encoders checked:%s\n", list.c_str());
}

}  // namespace
}  // namespace quillet
