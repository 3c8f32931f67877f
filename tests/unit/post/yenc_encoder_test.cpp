// TYencEncoder on real files: its parts against the test suite's reference
// yEnc writer (lines, sizes and CRCs), back through the project's file
// decoder byte for byte, the whole-file CRC when parts come out of order,
// and a file that shrank after it was measured.
#include "post/yenc_encoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decode/file_decoder.h"
#include "post/post_article.h"
#include "support/encoders.h"
#include "unit/post/post_test_util.h"

namespace quillet {
namespace {

using testing_post::Lines;
using testing_post::TTempDir;

constexpr char kEscapedLast = static_cast<char>(214);  // encodes to NUL: "=@"

struct TFileCase {
  const char* what;
  std::string name;
  std::string data;
  size_t partSize;
};

std::vector<TFileCase> Cases() {
  // 128 bytes that need no escape fill exactly one line.
  const std::string plainLine(128, 'a');
  return {
      {"ends on an escaped byte", "esc.bin", ref::RandomBytes(3000, 5) + kEscapedLast, 1000},
      {"ends on a line end", "line.bin", plainLine + plainLine + plainLine, 256},
      {"ends on a part end", "part.bin", ref::RandomBytes(4000, 6), 1000},
      {"one byte", "one.bin", "x", 1000},
      {"empty", "empty.bin", "", 1000},
      {"name with spaces", "my holiday pictures.zip", ref::RandomBytes(2500, 7), 999},
      {"larger than a read block", "big.bin", ref::RandomBytes(700000, 8), 300000},
  };
}

// The parts of a file as TYencEncoder writes them, each its own article.
std::vector<std::vector<std::string>> EncodeParts(const std::string& path, int64_t fileSize, size_t partSize,
                                                  const std::vector<int>& order) {
  const int total =
      fileSize == 0 ? 1 : static_cast<int>((static_cast<size_t>(fileSize) + partSize - 1) / partSize);
  std::vector<std::vector<std::string>> parts(static_cast<size_t>(total));
  TYencEncoder e;
  EXPECT_TRUE(e.Open(path));
  EXPECT_EQ(e.FileSize(), fileSize);
  std::vector<int> sequence = order;
  if (sequence.empty())
    for (int p = 1; p <= total; ++p) sequence.push_back(p);
  for (int p : sequence) {
    PostArticle a;
    e.SetSink(&a);
    const int64_t offset = static_cast<int64_t>(p - 1) * static_cast<int64_t>(partSize);
    const int64_t size = std::min<int64_t>(static_cast<int64_t>(partSize), fileSize - offset);
    EXPECT_TRUE(e.WritePart(p, total, fileSize, offset, size));
    parts[static_cast<size_t>(p - 1)] = Lines(a);
  }
  return parts;
}

// The reference parts, with the whole-file crc32= only on the last one.
std::vector<std::vector<std::string>> ReferenceParts(const TFileCase& c) {
  std::vector<ref::TLines> parts = ref::YencMultiPart(c.name, c.data, c.partSize);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string& trailer = parts[i].back();
    trailer.erase(trailer.find(" crc32="));
  }
  return {parts.begin(), parts.end()};
}

std::string DecodeArticles(TTempDir& dir, const std::string& tag,
                           const std::vector<std::vector<std::string>>& parts, bool& damaged) {
  const std::string out = (dir.path() / ("out-" + tag)).string();
  TFileDecoder d(out, tag, 1, false, [](std::string_view) {});
  EXPECT_EQ(d.CheckOutputDir(), TFileDecoder::kDirReady);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string article = "Subject: " + tag + "\r\n\r\n";
    for (const auto& l : parts[i]) article += l + "\r\n";
    EXPECT_TRUE(d.DecodeMessageFile(dir.File(tag + std::to_string(i) + ".msg", article)));
  }
  d.Finish();
  damaged = d.Damaged();
  std::string path;
  if (!d.GetOutputPath(path)) return "(no output)";
  return testing_post::ReadFile(path);
}

TEST(YencEncoderTest, PartsMatchTheReferenceAndDecode) {
  TTempDir dir;
  int n = 0;
  for (const TFileCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    const std::string sub = "case" + std::to_string(++n);
    std::filesystem::create_directories(dir.path() / sub);
    const std::string path = dir.File(sub + "/" + c.name, c.data);
    const auto parts = EncodeParts(path, static_cast<int64_t>(c.data.size()), c.partSize, {});
    EXPECT_EQ(parts, ReferenceParts(c));
    if (c.data.empty()) continue;  // an empty file may decode to no file at all
    bool damaged = true;
    EXPECT_EQ(DecodeArticles(dir, sub, parts, damaged), c.data);
    EXPECT_FALSE(damaged);
  }
}

TEST(YencEncoderTest, LastPartCarriesTheWholeFileCrcWhateverTheOrder) {
  TTempDir dir;
  const std::string data = ref::RandomBytes(10000, 9);
  const std::string path = dir.File("f.bin", data);
  const std::string wholeCrc = [&] {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", ref::Crc32(data));
    return std::string(buf);
  }();
  // In order, out of order, and the last part alone (as with only some parts picked).
  for (const std::vector<int>& order : {std::vector<int>{1, 2, 3, 4}, {3, 4, 1, 2}, {4}}) {
    const auto parts = EncodeParts(path, 10000, 3000, order);
    const std::string& trailer = parts[3].back();
    EXPECT_NE(trailer.find(" part=4 pcrc32="), std::string::npos) << trailer;
    EXPECT_TRUE(trailer.ends_with(" crc32=" + wholeCrc)) << trailer;
  }
}

TEST(YencEncoderTest, WholeFileAsOneBlock) {
  TTempDir dir;
  const std::string data = ref::RandomBytes(5000, 10) + kEscapedLast;
  const std::string path = dir.File("one piece.bin", data);
  TYencEncoder e;
  ASSERT_TRUE(e.Open(path));
  PostArticle a;
  e.SetSink(&a);
  ASSERT_TRUE(e.WriteWhole());
  EXPECT_EQ(Lines(a), ref::YencSinglePart("one piece.bin", data));
  EXPECT_EQ(e.LinesWritten(), static_cast<int64_t>(ref::YencDataLines(data).size()));
}

TEST(YencEncoderTest, AFileThatShrankGivesNoPart) {
  TTempDir dir;
  const std::string path = dir.File("shrinks.bin", ref::RandomBytes(5000, 11));
  TYencEncoder e;
  ASSERT_TRUE(e.Open(path));
  ASSERT_EQ(truncate(path.c_str(), 3000), 0);
  PostArticle a;
  e.SetSink(&a);
  EXPECT_TRUE(e.WritePart(1, 2, 5000, 0, 2500));
  const size_t linesOfFirst = a.BodyLineCount();
  EXPECT_FALSE(e.WritePart(2, 2, 5000, 2500, 2500));
  EXPECT_EQ(a.BodyLineCount(), linesOfFirst);
  EXPECT_FALSE(TYencEncoder().Open(dir.path().string() + "/missing.bin"));
}

}  // namespace
}  // namespace quillet
