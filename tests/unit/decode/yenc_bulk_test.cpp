// Whole-article yEnc decoding against line-by-line decoding, on randomized
// articles: every run decoder against the line-by-line reference, and the
// file decoder (which takes yEnc data lines in bulk) against the same steps
// fed one line at a time.
#include "decode/yenc_bulk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "decode/file_decoder.h"
#include "support/decode_by_lines.h"
#include "support/encoders.h"
#include "unit/decode/decode_test_util.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing_decode::TTempDir;
using testing_decode::WriteFile;

constexpr std::array kIsas = {TYencIsa::kScalar, TYencIsa::kSse2, TYencIsa::kSsse3, TYencIsa::kAvx2,
                              TYencIsa::kAvx512};

// Random article bodies that stay close to yEnc (so that long runs of plain
// lines occur) and put in what a run must stop at: dot-stuffed and escaped
// line starts, "=y" lines, white space and "b"/"c"/"C" starts, empty lines,
// bare CRs, LF without CR, lines over 510 and over 1024 characters, an "="
// before the line end, JPEG starts with a comment of length 0 or 1.
class TArticleMaker {
 public:
  explicit TArticleMaker(uint32_t seed) : rng_(seed) {}

  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool Chance(size_t percent) { return Pick(100) < percent; }

  std::string Line() {
    std::string line;
    switch (Pick(40)) {
      case 0:
        line = ".." + Data(Pick(200));
        break;
      case 1:
        line = "=ypart begin=1 end=" + std::to_string(Pick(100000));
        break;
      case 2:
        line = "=yend size=" + std::to_string(Pick(5000)) + " pcrc32=" + Hex();
        break;
      case 3:
        line = std::string(1, " \tbcC\v\f"[Pick(7)]) + Data(Pick(100));
        break;
      case 15:
        line = "Content-Transfer-Encoding: base64";
        break;
      case 16:
        line = "Content-Type: image/gif;\r\n" + std::string(Pick(2) ? " " : "\v") + "name=" + Data(9);
        break;
      case 4:
        line.clear();
        break;
      case 5:
        line = Data(Pick(300)) + "\r" + Data(Pick(50));
        break;
      case 6:
        line = Data(500 + Pick(30));
        break;
      case 7:
        line = Data(1000 + Pick(100));
        break;
      case 8:
        line = Data(Pick(200)) + "=";
        break;
      case 9:
        line = "=Y" + Data(Pick(20));
        break;
      case 10:
        line = "begin 644 x" + Data(Pick(5));
        break;
      case 13:
        line = std::string(Pick(2) ? "Content-Type: " : "cONTENT-dISPOSITION: ") + Data(Pick(10));
        break;
      case 14:
        line = std::string(Pick(2) ? "b" : "C") + Data(Pick(100));
        break;
      case 11:
        line = "=ybegin part=" + std::to_string(1 + Pick(3)) + " size=" + std::to_string(Pick(9000)) +
               " name=r" + std::to_string(Pick(3)) + ".bin";
        break;
      case 12:
        line = "\r" + Data(Pick(30));
        break;
      default:
        line = Data(Pick(4) == 0 ? 1 + Pick(300) : 128);
        break;
    }
    return line;
  }

  // Characters as yEnc data: mostly encoded random bytes, with escapes and
  // now and then a raw byte of any value.
  std::string Data(size_t n) {
    std::string s;
    while (s.size() < n) {
      const size_t k = Pick(50);
      if (k == 0) {
        s += '=';
        s += static_cast<char>(Pick(256));
      } else if (k == 1) {
        s += static_cast<char>(Pick(256));
      } else if (k == 2) {
        s += "==";
      } else {
        char c = static_cast<char>(Pick(256));
        if (c == '\n' || c == '\r') c = 'x';
        s += c;
      }
    }
    s.resize(n);
    return s;
  }

  std::string Hex() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(Pick(0xFFFFFFFFu)));
    return buf;
  }

  // A message file: headers, an empty line, a yEnc block (real data lines of
  // a JPEG-looking or random file, with random lines mixed in), maybe a tail.
  std::string Article(int part) {
    std::string data = ref::RandomBytes(2000 + Pick(30000), static_cast<uint32_t>(Pick(1u << 30)));
    if (Chance(30)) {
      data[0] = '\xFF', data[1] = '\xD8';
      if (Chance(50)) {
        const size_t at = 2 + Pick(data.size() - 6);
        data[at] = '\xFF', data[at + 1] = '\xFE', data[at + 2] = 0, data[at + 3] = static_cast<char>(Pick(2));
      }
    }
    const int lineLength = static_cast<int>(32 + Pick(200));
    std::string body = "=ybegin part=" + std::to_string(part) + " line=" + std::to_string(lineLength) +
                       " size=" + std::to_string(data.size() * 2) + " name=fuzz.bin" + Eol();
    if (part > 1) body += "=ypart begin=1 end=" + std::to_string(data.size()) + Eol();
    for (const auto& l : ref::YencDataLines(data, lineLength)) {
      if (Chance(3)) body += Line() + Eol();
      body += (Chance(5) && !l.empty() && l[0] == '.' ? "." : "") + l + Eol();
    }
    if (Chance(80)) {
      body += "=yend size=" + std::to_string(data.size()) + " part=" + std::to_string(part) +
              " pcrc32=" + (Chance(80) ? Crc(data) : Hex()) + Eol();
    }
    for (size_t n = Pick(4); n > 0; --n) body += Line() + Eol();
    std::string article = "From: a@example.com" + Eol() + "Subject: fuzz" + Eol() + Eol() + body;
    if (Chance(10)) article += Data(Pick(40));  // an unfinished last line
    return article;
  }

 private:
  std::string Eol() { return Chance(10) ? "\n" : "\r\n"; }
  static std::string Crc(const std::string& data) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", ref::Crc32(data));
    return buf;
  }

  std::mt19937 rng_;
};

TEST(YencBulk, RunDecodersMatchLineByLine) {
  TArticleMaker maker(20261213);
  for (int round = 0; round < 400; ++round) {
    std::string in;
    const size_t lines = 1 + maker.Pick(300);
    for (size_t i = 0; i < lines; ++i) {
      in += maker.Chance(70) ? maker.Data(maker.Pick(4) == 0 ? 1 + maker.Pick(200) : 128) : maker.Line();
      in += maker.Chance(10) ? "\n" : "\r\n";
    }
    if (maker.Chance(30)) in += maker.Data(maker.Pick(700));
    const size_t room = maker.Chance(50) ? in.size() : maker.Pick(in.size() + 1);
    std::vector<uint8_t> want(in.size() + kYencOutputSlack);
    const bool white = maker.Chance(50);
    const TYencRun ref = YencRunByLines(&YencDecodeScalar, in.data(), in.size(), room, white, want.data());
    for (TYencIsa isa : kIsas) {
      if (!YencIsaSupported(isa)) continue;
      std::vector<uint8_t> got(in.size() + kYencOutputSlack);
      const TYencRun run =
          YencRunDecoder(isa)(YencLineDecoder(isa), in.data(), in.size(), room, white, got.data());
      SCOPED_TRACE(std::string(YencIsaName(isa)) + " round " + std::to_string(round));
      ASSERT_EQ(run.consumed, ref.consumed);
      ASSERT_EQ(run.lines, ref.lines);
      ASSERT_EQ(run.produced, ref.produced);
      ASSERT_EQ(static_cast<int>(run.stop), static_cast<int>(ref.stop));
      ASSERT_EQ(run.textLine, ref.textLine);
      ASSERT_EQ(run.lastWhite, ref.lastWhite);
      ASSERT_TRUE(
          std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(run.produced), want.begin()));
    }
  }
}

TEST(YencBulk, UnfinishedLastLineStopsAlikeAtEveryLevel) {
  // Found by fuzzing: the wide kernels stopped at a CR inside the unfinished
  // last line ("not plain"), the line-by-line run said "input ends".
  struct TCase {
    std::string in;
    size_t consumed;
    TYencRunStop stop;
  };
  const std::string line63(63, 'a');
  const std::vector<TCase> cases = {
      {"abc\r\nde\rf", 5, TYencRunStop::kLine},  // a bare CR: the line is not plain
      {std::string("\xC2+\rG"), 0, TYencRunStop::kLine},
      {line63 + "\rx", 0, TYencRunStop::kLine},  // the CR ends a 64-byte block
      {"abc\r\nde\r", 5, TYencRunStop::kEnd},    // the CR of a CR LF still to come
      {line63 + "\r", 0, TYencRunStop::kEnd},
      {"abc\r\nde", 5, TYencRunStop::kEnd},
      {"abc\r\n" + std::string(600, 'x'), 5, TYencRunStop::kLine},  // too long already
  };
  for (const TCase& c : cases) {
    for (TYencIsa isa : kIsas) {
      if (!YencIsaSupported(isa)) continue;
      SCOPED_TRACE(std::string(YencIsaName(isa)) + " on \"" + c.in.substr(0, 20) + "\"");
      std::vector<uint8_t> out(c.in.size() + kYencOutputSlack);
      const TYencRun run =
          YencRunDecoder(isa)(YencLineDecoder(isa), c.in.data(), c.in.size(), c.in.size(), true, out.data());
      EXPECT_EQ(run.consumed, c.consumed);
      EXPECT_EQ(static_cast<int>(run.stop), static_cast<int>(c.stop));
    }
  }
}

TEST(YencBulk, FileDecoderMatchesLineByLine) {
  TTempDir dir;
  TArticleMaker maker(7);
  for (int round = 0; round < 60; ++round) {
    const fs::path work = dir.path() / ("r" + std::to_string(round));
    fs::create_directories(work);
    std::vector<std::string> paths;
    const int parts = 1 + static_cast<int>(maker.Pick(3));
    for (int part = 1; part <= parts; ++part) {
      paths.push_back((work / ("p" + std::to_string(part) + ".msg")).string());
      WriteFile(paths.back(), maker.Article(part));
    }
    const bool deleteIncomplete = maker.Chance(50);
    const test::TDecodeOutcome want =
        test::DecodeParts(work / "lines", paths, deleteIncomplete, false, TYencIsa::kScalar);
    ASSERT_TRUE(want.dirReady && want.opened);
    for (TYencIsa isa : kIsas) {
      if (!YencIsaSupported(isa)) continue;
      SCOPED_TRACE(std::string(YencIsaName(isa)) + " round " + std::to_string(round));
      const fs::path out = work / YencIsaName(isa);
      test::TDecodeOutcome got = test::DecodeParts(out, paths, deleteIncomplete, true, isa);
      test::ReplaceInLog(got.log, out.string(), (work / "lines").string());
      ASSERT_EQ(got.log, want.log);
      ASSERT_EQ(got.files, want.files);
      ASSERT_EQ(got.damaged, want.damaged);
      ASSERT_EQ(got.incomplete, want.incomplete);
      ASSERT_EQ(got.deleted, want.deleted);
    }
  }
}

}  // namespace
}  // namespace quillet
