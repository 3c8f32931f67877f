// TDecoder: the line decoders per encoding, the JPEG guard, line classes,
// MIME part headers, and the names of "begin" and "=ybegin" lines.
#include "decode/decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/encoders.h"
#include "unit/decode/decode_test_util.h"

namespace quillet {
namespace {

using testing_decode::ReadFile;
using testing_decode::TTempDir;

// Holds the value DecodeLine returned for each fed line, in order, and the whole output file as
// read back after closing.
struct TRun {
  std::vector<int> results;
  std::string bytes;
};

// Each Run writes to a new file in the fixture's scratch folder. Without append, OpenOutput
// refuses an existing name, so a reused name would fail the open.
class DecoderTest : public ::testing::Test {
 protected:
  // Opens a fresh output in the mode, feeds the lines, returns every line's
  // result and the file's bytes.
  TRun Run(int mode, const std::vector<std::string>& lines) {
    // The counter makes each run's file name unique within a test: "out1", "out2" and so on.
    const std::string name = "out" + std::to_string(++runs_);
    TDecoder d;
    // Base64 output has its own opener. Every other mode opens a fresh, non-appending file.
    const bool opened = mode == TDecoder::kModeBase64 ? d.OpenBase64Output(dir_.str(), name)
                                                      : d.OpenOutput(dir_.str(), name, false);
    EXPECT_TRUE(opened);
    d.SetMode(mode);
    TRun run;
    for (const auto& line : lines) run.results.push_back(d.DecodeLine(line));
    const int64_t closedSize = d.CloseOutput();
    run.bytes = ReadFile(dir_.path() / name);
    // The size CloseOutput reports must equal what reached the disk, so buffered bytes that were
    // never written would show up here.
    EXPECT_EQ(closedSize, static_cast<int64_t>(run.bytes.size()));
    return run;
  }

  TTempDir dir_;
  int runs_ = 0;
};

// Each int is narrowed to char, so 0xFF gives the single byte FF, not a multi-byte character.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// In these cases 1 means decoded, 2 a bogus line, 3 a first line no alphabet fits and 4 the end
// line. The expected bytes show that a bogus line adds nothing to the file.
TEST_F(DecoderTest, UuAndXxLines) {
  const std::string data45 = ref::RandomBytes(45, 1);
  // Element 1 is a full data line. 45 bytes are 15 groups of three, encoded as 60 characters plus
  // one length character, 61 in all. That length character is 'M' in UU and 'h' in XX.
  const std::string uuFull = ref::UuEncode("f", data45)[1];
  const std::string xxFull = ref::XxEncode("f", data45)[1];
  ASSERT_EQ(uuFull.size(), 61u);
  ASSERT_EQ(uuFull[0], 'M');
  ASSERT_EQ(xxFull[0], 'h');
  std::string lower = uuFull;  // lower-case letters count as upper-case ones
  for (auto& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  // Only the data characters are lowered; the length character is put back as 'M'.
  lower[0] = 'M';
  // In UU the grave accent stands for zero, and a space must decode to the same bytes.
  std::string spaces = uuFull;  // a space counts as the grave accent
  for (auto& c : spaces) c = c == '`' ? ' ' : c;

  struct TCase {
    const char* what;
    std::vector<std::string> lines;
    std::vector<int> results;
    std::string bytes;
  };
  // The short-group case works out like this. '!' is a length of 1. Each '0' is 48 - 32 = 16, bits
  // 010000, so "00" gives the bits 01000001, the byte 'A'. The two missing characters count as
  // zero.
  const std::vector<TCase> cases = {
      {"full UU line", {uuFull}, {1}, data45},
      {"one extra character allowed", {uuFull + "a"}, {1}, data45},
      {"two extra characters bogus", {uuFull + "ab"}, {2}, ""},
      {"extra white space allowed", {uuFull + "   x  "}, {1}, data45},
      {"grave accent alone, then end", {uuFull, "`", "end"}, {1, 1, 4}, data45},
      {"full XX line", {xxFull}, {1}, data45},
      {"no alphabet fits the first line", {"Xabc", uuFull}, {3, 1}, data45},
      {"http link is bogus", {uuFull, "Mhttp://example.com/" + uuFull.substr(20)}, {1, 2}, data45},
      {"end line first", {"end"}, {4}, ""},
      {"line ends in an earlier group", {uuFull, uuFull.substr(0, 30)}, {1, 2}, data45},
      {"character outside the alphabet", {uuFull, uuFull.substr(0, 60) + "~"}, {1, 2}, data45},
      {"short last group counts as zero", {uuFull, "!00"}, {1, 1}, data45 + "A"},
      {"lower case counts as upper case", {lower}, {1}, data45},
      {"space counts as zero", {spaces}, {1}, data45},
      // Files shorter than one full line: the short first line picks the alphabet.
      {"short UU file", {ref::UuEncode("f", "abc")[1], "`", "end"}, {1, 1, 4}, "abc"},
      {"short XX file", {ref::XxEncode("f", "abc")[1], "+", "end"}, {1, 1, 4}, "abc"},
      {"empty XX file", {"+", "end"}, {1, 4}, ""},
      {"empty UU file", {"`", "end"}, {1, 4}, ""},
  };
  for (const auto& [what, lines, results, bytes] : cases) {
    SCOPED_TRACE(what);
    // Every case gets a fresh decoder and file, so no alphabet choice carries over from an earlier
    // case.
    const TRun run = Run(TDecoder::kModeUuXx, lines);
    EXPECT_EQ(run.results, results);
    EXPECT_EQ(run.bytes, bytes);
  }
}

// The first data line's length character decides UU or XX, as AlphabetName reports. After one full
// line both FileBytes and LineBytes are 45.
TEST_F(DecoderTest, AlphabetIsChosenByTheFirstDataLine) {
  const std::string data = ref::RandomBytes(45, 2);
  struct TCase {
    std::string line;
    const char* alphabet;
    char fullLineChar;
  };
  const std::array cases = {TCase{ref::UuEncode("f", data)[1], "UUdecode", 'M'},
                            TCase{ref::XxEncode("f", data)[1], "XXdecode", 'h'}};
  for (const auto& [line, alphabet, full] : cases) {
    TDecoder d;
    ASSERT_TRUE(d.OpenOutput(dir_.str(), "alpha" + std::string(alphabet), false));
    d.SetMode(TDecoder::kModeUuXx);
    EXPECT_EQ(d.DecodeLine(line), 1);
    EXPECT_EQ(d.AlphabetName(), alphabet);
    EXPECT_EQ(d.FileBytes(), 45);
    EXPECT_EQ(d.LineBytes(), 45);
    // Only the leading full-line character is judged here; the rest, "anything", is nowhere near
    // 60 characters.
    EXPECT_TRUE(d.IsDataLine(std::string(1, full) + "anything"));
    EXPECT_FALSE(d.IsDataLine("end"));
    d.CloseOutput();
  }
}

TEST_F(DecoderTest, Base64Lines) {
  std::string longLine;
  // "QUJD" decodes to "ABC", so 200 copies make one 800-character line worth 600 bytes.
  for (int i = 0; i < 200; ++i) longLine += "QUJD";  // 600 bytes' worth
  std::string longBytes;
  for (int i = 0; i < 200; ++i) longBytes += "ABC";
  // Found by fuzzing: a line of 1000 characters (750 bytes) came out as 513.
  std::string line1000;
  std::string bytes750;
  // 250 groups of three equal letters, cycling A to Z, give 750 bytes. With no padding these
  // encode to exactly 1000 characters.
  for (int i = 0; i < 250; ++i) {
    const char c = static_cast<char>('A' + i % 26);
    const std::string three{c, c, c};
    bytes750 += three;
  }
  // The width of 1000 keeps the whole encoding on one line, and the assertion checks it.
  line1000 = ref::Base64Lines(bytes750, 1000).at(0);
  ASSERT_EQ(line1000.size(), 1000u);
  struct TCase {
    const char* what;
    std::vector<std::string> lines;
    std::vector<int> results;
    std::string bytes;
  };
  // Here 1 means decoded, 2 bogus and 4 the boundary line. A bogus line drops even its valid
  // leading groups, and later lines still decode. Padding may end a group mid-line, so "QQ==QUJD"
  // gives "A" then "ABC". A line after the boundary is still decoded in the same run.
  const std::vector<TCase> cases = {
      {"three bytes", {"QUJD"}, {1}, "ABC"},
      {"one pad", {"QUI="}, {1}, "AB"},
      {"two pads", {"QQ=="}, {1}, "A"},
      {"space inside", {"QU JD"}, {2}, ""},
      {"ends inside a group", {"QUJDQU"}, {2}, ""},
      {"pad as first character", {"=QUJ"}, {2}, ""},
      {"pad as second character", {"Q=JD"}, {2}, ""},
      {"padding inside a line", {"QQ==QUJD"}, {1}, "AABC"},
      {"boundary ends the part", {"QUJD", "--boundary--", "QUJD"}, {1, 4, 1}, "ABCABC"},
      {"bogus line writes nothing of itself", {"QUJD", "QUJD!!!!", "QUJD"}, {1, 2, 1}, "ABCABC"},
      {"a long line is decoded whole", {longLine}, {1}, longBytes},
      {"a line of 1000 characters", {line1000}, {1}, bytes750},
      {"a long line bad at its end writes nothing", {"QUJD", longLine + "QU!D", "QUJD"}, {1, 2, 1}, "ABCABC"},
  };
  for (const auto& [what, lines, results, bytes] : cases) {
    SCOPED_TRACE(what);
    const TRun run = Run(TDecoder::kModeBase64, lines);
    EXPECT_EQ(run.results, results);
    EXPECT_EQ(run.bytes, bytes);
  }
}

// Passing true to DecodeLine tests the line. The result is 1, yet nothing is written, so
// CloseOutput reports 0 bytes. IsDataLine rejects a line with a space or a leading "--".
TEST_F(DecoderTest, Base64TestModeWritesNothing) {
  TDecoder d;
  ASSERT_TRUE(d.OpenBase64Output(dir_.str(), "b64test"));
  d.SetMode(TDecoder::kModeBase64);
  EXPECT_EQ(d.DecodeLine("QUJD", true), 1);
  EXPECT_TRUE(d.IsDataLine("QUJD"));
  EXPECT_FALSE(d.IsDataLine("QU JD"));
  EXPECT_FALSE(d.IsDataLine("--sep"));
  EXPECT_EQ(d.CloseOutput(), 0);
}

// A yEnc byte is its character minus 42, and after '=' minus another 64. So '}' (125) gives 125 -
// 64 - 42 = 19, that is 0x13, '*' gives 0, '+' gives 1 and ',' gives 2. A "=ypart" line is taken
// without output and "=yend" gives 4. 510 characters still decode, while 511 give 3 and write
// nothing. A trailing lone '=' adds no byte.
TEST_F(DecoderTest, YencLines) {
  struct TCase {
    const char* what;
    std::vector<std::string> lines;
    std::vector<int> results;
    std::string bytes;
  };
  const std::vector<TCase> cases = {
      {"escape", {"=}"}, {1}, Bytes({0x13})},
      {"star is zero", {"*"}, {1}, Bytes({0x00})},
      {"ypart skipped", {"=ypart begin=1 end=2", "+,"}, {1, 1}, Bytes({1, 2})},
      {"yend ends", {"+", "=yend size=1 crc32=00000000"}, {1, 4}, Bytes({1})},
      {"510 characters decode", {std::string(510, '+')}, {1}, std::string(510, '\x01')},
      {"511 characters stop", {std::string(511, '+')}, {3}, ""},
      {"trailing escape gives nothing", {"++="}, {1}, Bytes({1, 1})},
  };
  for (const auto& [what, lines, results, bytes] : cases) {
    SCOPED_TRACE(what);
    const TRun run = Run(TDecoder::kModeYenc, lines);
    EXPECT_EQ(run.results, results);
    EXPECT_EQ(run.bytes, bytes);
  }
}

// Every yEnc line decoder through the whole TDecoder, with the output buffer
// flushed many times over, gives the same file and CRC.
TEST_F(DecoderTest, YencEveryIsaSameFileAndCrc) {
  // 300000 bytes in 128-byte lines make thousands of lines, so the output buffer is flushed many
  // times over.
  const std::string data = ref::RandomBytes(300000, 3);
  const auto lines = ref::YencDataLines(data, 128);
  for (TYencIsa isa :
       {TYencIsa::kScalar, TYencIsa::kSse2, TYencIsa::kSsse3, TYencIsa::kAvx2, TYencIsa::kAvx512}) {
    // Instruction sets the CPU lacks are skipped, so on a given machine only a subset of decoders
    // may run.
    if (!YencIsaSupported(isa)) continue;
    SCOPED_TRACE(YencIsaName(isa));
    const std::string name = std::string("isa-") + YencIsaName(isa);
    TDecoder d;
    d.SetYencIsa(isa);
    ASSERT_TRUE(d.OpenOutput(dir_.str(), name, false));
    d.SetMode(TDecoder::kModeYenc);
    for (const auto& line : lines) ASSERT_EQ(d.DecodeLine(line), 1);
    // OpenedCrc covers every byte decoded since the open, so it must match the reference CRC of
    // the whole input.
    EXPECT_EQ(d.OpenedCrc(), ref::Crc32(data));
    EXPECT_EQ(d.FileBytes(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(d.CloseOutput(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(ReadFile(dir_.path() / name), data);
  }
}

// The guard only looks at files starting FF D8. It stops with 5 when the bytes after those two
// contain FF FE 00 00 or FF FE 00 01. The line holding the pattern's last byte writes nothing, but
// earlier lines stay written, as the split cases show. FF FE 00 02 passes.
TEST_F(DecoderTest, JpegGuard) {
  const std::string noise = ref::RandomBytes(100, 4);
  struct TCase {
    const char* what;
    std::vector<std::string> chunks;  // each becomes one line
    std::vector<int> results;
    std::string bytes;
  };
  const std::vector<TCase> cases = {
      {"length 1 comment", {Bytes({0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01})}, {5}, ""},
      {"length 0 comment", {Bytes({0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x00, 0x12})}, {5}, ""},
      {"length 2 comment is fine",
       {Bytes({0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x02})},
       {1},
       Bytes({0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x02})},
      {"not a JPEG is never examined",
       {Bytes({0xFF, 0xD9, 0xFF, 0xFE, 0x00, 0x01})},
       {1},
       Bytes({0xFF, 0xD9, 0xFF, 0xFE, 0x00, 0x01})},
      {"first two bytes are not shifted into the window",
       {Bytes({0xFF, 0xD8, 0x00, 0x01, 0x05})},
       {1},
       Bytes({0xFF, 0xD8, 0x00, 0x01, 0x05})},
      {"split over lines: stops on the line with the sixth byte",
       {Bytes({0xFF, 0xD8, 0xFF}), Bytes({0xFE}), Bytes({0x00, 0x01, 0x33})},
       {1, 1, 5},
       Bytes({0xFF, 0xD8, 0xFF, 0xFE})},
      {"first bytes one per line",
       {Bytes({0xFF}), Bytes({0xD8}), Bytes({0xFF, 0xFE, 0x00}), Bytes({0x01})},
       {1, 1, 1, 5},
       Bytes({0xFF, 0xD8, 0xFF, 0xFE, 0x00})},
      {"deep inside a long line",
       {Bytes({0xFF, 0xD8}) + noise + Bytes({0xFF, 0xFE, 0x00, 0x01}) + noise},
       {5},
       ""},
      {"pattern over a line end deep in the file",
       {Bytes({0xFF, 0xD8}) + noise + Bytes({0xFF, 0xFE}), Bytes({0x00, 0x00}) + noise},
       {1, 5},
       Bytes({0xFF, 0xD8}) + noise + Bytes({0xFF, 0xFE})},
  };
  // The same byte chunks go through both yEnc and base64, so the guard must act alike for both
  // encodings.
  for (int mode : {TDecoder::kModeYenc, TDecoder::kModeBase64}) {
    for (const auto& [what, chunks, results, bytes] : cases) {
      SCOPED_TRACE(std::string(what) + (mode == TDecoder::kModeYenc ? " (yEnc)" : " (base64)"));
      std::vector<std::string> lines;
      for (const auto& chunk : chunks) {
        const auto encoded =
            mode == TDecoder::kModeYenc ? ref::YencDataLines(chunk, 1000) : ref::Base64Lines(chunk, 1000);
        // Each chunk must fit one encoded line, so a chunk maps to exactly one DecodeLine result.
        ASSERT_EQ(encoded.size(), 1u);
        lines.push_back(encoded[0]);
      }
      const TRun run = Run(mode, lines);
      EXPECT_EQ(run.results, results);
      EXPECT_EQ(run.bytes, bytes);
    }
  }
}

// The guard against a byte-by-byte model, on random files made of the bytes
// that matter, cut into lines of random lengths.
TEST_F(DecoderTest, JpegGuardMatchesByteByByteModel) {
  // A fixed seed makes every round repeat exactly on each run.
  std::mt19937 gen(77);
  // Drawing only from these six bytes makes the stop patterns common enough for 400 rounds to hit
  // them many times.
  const std::array<unsigned char, 6> alphabet = {0xFF, 0xD8, 0xFE, 0x00, 0x01, 0x02};
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> chunks;
    const int lines = 1 + static_cast<int>(gen() % 12);
    for (int i = 0; i < lines; ++i) {
      std::string chunk(1 + gen() % 9, '\0');
      for (auto& c : chunk) c = static_cast<char>(alphabet[gen() % alphabet.size()]);
      chunks.push_back(chunk);
    }
    // gen() % 4 is nonzero three times in four, so most files begin with FF D8 and the rest are
    // usually left unexamined.
    if (gen() % 4) chunks[0] = std::string("\xFF\xD8", 2) + chunks[0];  // mostly JPEG files
    // The model: first two bytes decide, then a four-byte window over the rest.
    std::vector<int> want;
    std::string wantBytes;
    unsigned seen = 0;
    // The window starts as 0x11111111, which neither pattern can match, so a match needs four real
    // bytes shifted in.
    uint32_t first = 0, window = 0x11111111u;
    bool off = false, stopped = false;
    for (const auto& chunk : chunks) {
      if (stopped) break;
      int result = 1;
      for (unsigned char b : chunk) {
        if (off) break;
        // The first two bytes feed only the header check, never the window. If they are not FF D8,
        // off stays set for all later chunks and every line gives 1.
        if (seen < 2) {
          first = (first << 8) | b;
          if (++seen == 2 && first != 0xFFD8u) off = true;
          continue;
        }
        window = (window << 8) | b;
        if (window == 0xFFFE0000u || window == 0xFFFE0001u) {
          result = 5;
          break;
        }
      }
      want.push_back(result);
      // After a 5 no later chunk is fed or written, and the stopping chunk's own bytes are left
      // out.
      if (result == 5) {
        stopped = true;
      } else {
        wantBytes += chunk;
      }
    }
    std::vector<std::string> encoded;
    for (const auto& chunk : chunks) encoded.push_back(ref::YencDataLines(chunk, 1000)[0]);
    // The encoded lines are cut to as many as the model expects results, since the decoder is not
    // fed past the 5.
    encoded.resize(want.size());  // the file decoder stops at the first 5
    const TRun run = Run(TDecoder::kModeYenc, encoded);
    ASSERT_EQ(run.results, want) << "round " << round;
    ASSERT_EQ(run.bytes, wantBytes) << "round " << round;
  }
}

// Output is buffered, so the failure may only surface when a flush happens some lines in. The loop
// feeds lines until the result stops being 1, at most 1000 of them.
TEST_F(DecoderTest, WriteFailureStops) {
  TDecoder d;
  ASSERT_TRUE(d.OpenOutput("/dev", "full", true));  // every write to /dev/full fails
  d.SetMode(TDecoder::kModeYenc);
  const std::string line(128, '+');
  int result = 1;
  for (int i = 0; i < 1000 && result == 1; ++i) result = d.DecodeLine(line);
  EXPECT_EQ(result, 3);
  EXPECT_TRUE(d.WriteFailed());
}

TEST_F(DecoderTest, OutputPathRules) {
  TDecoder d;
  // The limit is on folder length plus name length: 250 characters together open, 251 are refused.
  EXPECT_FALSE(d.OpenOutput(dir_.str(), std::string(251 - dir_.str().size(), 'a'), false));
  EXPECT_TRUE(d.OpenOutput(dir_.str(), std::string(250 - dir_.str().size(), 'a'), false));
  d.CloseOutput();
  // An empty name, the dot entries and any name with a slash are all refused.
  for (const char* bad : {"", ".", "..", "a/b", "../x"})
    EXPECT_FALSE(d.OpenOutput(dir_.str(), bad, false)) << bad;
  // A new file never replaces an existing one; appending extends it.
  testing_decode::WriteFile(dir_.path() / "kept", "old");
  // Without append an existing file is refused. With append the decoded byte 0x01 goes after
  // "old", and CloseOutput reports the file's full 4 bytes.
  EXPECT_FALSE(d.OpenOutput(dir_.str(), "kept", false));
  ASSERT_TRUE(d.OpenOutput(dir_.str(), "kept", true));
  d.SetMode(TDecoder::kModeYenc);
  EXPECT_EQ(d.DecodeLine("+"), 1);
  EXPECT_EQ(d.CloseOutput(), 4);
  EXPECT_EQ(ReadFile(dir_.path() / "kept"), "old\x01");
  // JoinPath gives the name alone for an empty folder, and puts exactly one slash between folder
  // and name whether or not the folder ends in one.
  EXPECT_EQ(JoinPath("", "n"), "n");
  EXPECT_EQ(JoinPath("/a/", "n"), "/a/n");
  EXPECT_EQ(JoinPath("/a", "n"), "/a/n");
}

// The classes are: 1 "begin", 2 Content-Type, 3 Content-Transfer-Encoding, 4 Content-Disposition,
// 5 a line starting with white space, 6 "=ybegin", and 0 anything else. "begin" must be lower
// case, while the headers and "=ybegin" match any case. A keyword needs a space after it, so
// "begin" alone and "=ybegin2" give 0. The rest skips the white space after the keyword.
TEST(DecoderLines, ClassifyLine) {
  struct TCase {
    std::string_view line;
    int cls;
    std::string_view rest;
  };
  constexpr std::array kCases = {
      TCase{" \tname=x", 5, "name=x"},
      TCase{"begin 644 a.jpg", 1, "644 a.jpg"},
      TCase{"Begin 644 a.jpg", 0, ""},
      TCase{"begin", 0, ""},
      TCase{"content-type:  image/gif", 2, "image/gif"},
      TCase{"CONTENT-TRANSFER-ENCODING: base64", 3, "base64"},
      TCase{"Content-Disposition: attachment", 4, "attachment"},
      TCase{"=YBEGIN line=128", 6, "line=128"},
      TCase{"=ybegin2", 0, ""},
      TCase{"Content-Typo: x", 0, ""},
      TCase{"", 0, ""},
  };
  TDecoder d;
  for (const auto& [line, cls, rest] : kCases) {
    std::string_view got;
    EXPECT_EQ(d.ClassifyLine(line, &got), cls) << line;
    // The rest is checked only for a match, since the test expects nothing of it for class 0.
    if (cls != 0) {
      EXPECT_EQ(got, rest) << line;
    }
  }
}

// The state is 0 with no header taken, 1 after a taken header and 2 after EndOfHeaders. Encoding 0
// covers no header and 7bit, then 1 is x-uu, 2 x-xx and 3 base64. The type defaults to "unknown".
// A continuation line counts only after a taken header. Names lose their quotes and are cut to 255
// characters. An empty name keeps the previous one, and a header after the end starts the fields
// afresh.
TEST(DecoderLines, MimeHeaders) {
  struct TCase {
    const char* what;
    std::vector<std::string> lines;  // "" stands for EndOfHeaders
    std::vector<bool> taken;         // per non-empty line
    std::string contentType;
    std::string name;
    int encoding;
    int state;
  };
  const std::vector<TCase> cases = {
      {"type with quoted name",
       {"Content-Type: image/jpeg; name=\"a b.jpg\""},
       {true},
       "image/jpeg",
       "a b.jpg",
       0,
       1},
      {"name on a continuation line",
       {"Content-Type: image/gif;", "\tname=pic.gif"},
       {true, true},
       "image/gif",
       "pic.gif",
       0,
       1},
      {"encodings", {"Content-Transfer-Encoding: BASE64"}, {true}, "unknown", "", 3, 1},
      {"x-uu", {"content-transfer-encoding: x-uu"}, {true}, "unknown", "", 1, 1},
      {"x-xx", {"Content-Transfer-Encoding: x-xx"}, {true}, "unknown", "", 2, 1},
      {"7bit", {"Content-Transfer-Encoding: 7bit"}, {true}, "unknown", "", 0, 1},
      {"disposition gives the name, keeps the type",
       {"Content-Type: image/png", "Content-Disposition: attachment; filename=\"x.png\""},
       {true, true},
       "image/png",
       "x.png",
       0,
       1},
      {"quoted type", {"Content-Type: \"image/gif\""}, {true}, "image/gif", "", 0, 1},
      {"semicolon inside quotes",
       {"Content-Type: image/jpeg; name=\"a;b.jpg\"; x=y"},
       {true},
       "image/jpeg",
       "a;b.jpg",
       0,
       1},
      {"empty name keeps the last",
       {"Content-Type: a/b; name=x.bin", "\tfilename=\"\""},
       {true, true},
       "a/b",
       "x.bin",
       0,
       1},
      {"continuation of another header", {"Subject: x", "  name=y.jpg"}, {false, false}, "unknown", "", 0, 0},
      {"empty line ends the headers",
       {"Content-Type: image/gif; name=a.gif", ""},
       {true},
       "image/gif",
       "a.gif",
       0,
       2},
      {"a new part resets the fields",
       {"Content-Type: image/gif; name=a.gif", "Content-Transfer-Encoding: base64", "",
        "Content-Type: text/plain"},
       {true, true, true},
       "text/plain",
       "",
       0,
       1},
      {"name cut to 255",
       {"Content-Type: a/b; name=" + std::string(300, 'n')},
       {true},
       "a/b",
       std::string(255, 'n'),
       0,
       1},
  };
  for (const auto& [what, lines, taken, type, name, encoding, state] : cases) {
    SCOPED_TRACE(what);
    TDecoder d;
    std::vector<bool> got;
    for (const auto& line : lines) {
      // An empty line ends the headers and records no result, so the taken list has one entry per
      // non-empty line.
      if (line.empty())
        d.EndOfHeaders();
      else
        got.push_back(d.HandleHeaderLine(line));
    }
    EXPECT_EQ(got, taken);
    EXPECT_EQ(d.ContentType(), type);
    EXPECT_EQ(d.MimeName(), name);
    EXPECT_EQ(d.TransferEncoding(), encoding);
    EXPECT_EQ(d.MimeState(), state);
  }
}

// A begin name runs from after the mode to the line's end. A trailing number and white space are
// dropped and quotes are stripped, while backslashes stay in the name. A yEnc name is everything
// after "name=", in any case, with leading spaces skipped. Quotes are stripped and text after the
// closing quote is dropped, so later keywords become part of the name. A missing or empty name
// fails and leaves the string empty.
TEST(DecoderLines, BeginAndYencNames) {
  struct TCase {
    std::string_view line;
    bool yenc;
    bool ok;
    std::string_view name;
  };
  constexpr std::array kCases = {
      TCase{"begin 644 holiday photo.jpg", false, true, "holiday photo.jpg"},
      TCase{"begin 644 my photo.jpg 12345", false, true, "my photo.jpg"},
      TCase{"begin 644 \"quoted name.jpg\" 12", false, true, "quoted name.jpg"},
      TCase{"begin 644 '\" spaced.jpg'", false, true, "spaced.jpg"},
      TCase{"begin 644 noext", false, true, "noext"},
      TCase{"begin 644 noext  ", false, true, "noext"},
      TCase{"begin 644 C:\\dir\\Holiday.JPG", false, true, "C:\\dir\\Holiday.JPG"},
      TCase{"begin 644 ", false, false, ""},
      TCase{"begin 644 \"\"", false, false, ""},
      TCase{"bogin 644 x.jpg", false, false, ""},
      TCase{"=ybegin line=128 size=1000 name=file one.rar", true, true, "file one.rar"},
      TCase{"=ybegin part=1 NAME=  x.bin", true, true, "x.bin"},
      TCase{"=ybegin line=128 size=10 name=\"a b.c\" extra", true, true, "a b.c"},
      TCase{"=ybegin line=128 size=10", true, false, ""},
      TCase{"=ybegin line=128 name=", true, false, ""},
      TCase{"=ybegin size=1 name=a part=2 b", true, true, "a part=2 b"},
  };
  for (const auto& [line, yenc, ok, name] : kCases) {
    std::string got;
    EXPECT_EQ(yenc ? TDecoder::ParseYencName(line, got) : TDecoder::ParseBeginName(line, got), ok) << line;
    EXPECT_EQ(got, name) << line;
  }
}

// YencNumber gives -1 when the keyword is absent, the value is not a number, or its 22 digits
// overflow 64 bits. Spaces after '=' are skipped and the keyword matches any case. Values beyond
// 32 bits are kept whole. Only text before "name=" is searched, so the first "size=" wins.
TEST(DecoderLines, YencNumber) {
  struct TCase {
    std::string_view line;
    std::string_view keyword;
    int64_t value;
  };
  constexpr std::array kCases = {
      TCase{"=ybegin part=3 total=5 size=123456 name=x", "part=", 3},
      TCase{"=ybegin part=3 total=5 size=123456 name=x", "size=", 123456},
      TCase{"=ybegin PART= 7 name=x", "part=", 7},
      TCase{"=ybegin line=128 name=x", "part=", -1},
      TCase{"=ybegin size=abc name=x", "size=", -1},
      TCase{"=ybegin size=5000000000 name=x", "size=", 5000000000},
      TCase{"=ybegin size=1234567890123456789012 name=x", "size=", -1},
      // The name is the last keyword: what follows it is the name.
      TCase{"=ybegin size=1 name=a part=2 b", "part=", -1},
      TCase{"=ybegin size=1 name=a part=2 b", "size=", 1},
      TCase{"=ybegin size=1 name=a size=2 b", "size=", 1},
  };
  for (const auto& [line, keyword, value] : kCases)
    EXPECT_EQ(TDecoder::YencNumber(line, keyword), value) << line;
}

}  // namespace
}  // namespace quillet
