#include "post/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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

// The whole file in one article: begin line, lines, end.
std::vector<std::string> EncodeWhole(const std::string& path, int maxLines = 1 << 30) {
  PostArticle a;
  TEncoder e;
  EXPECT_TRUE(e.Open(path));
  e.SetSink(&a);
  e.WriteBegin();
  e.EncodeLines(maxLines);
  e.WriteEnd();
  return Lines(a);
}

TEST(EncoderTest, ListedCases) {
  TTempDir dir;
  const std::string b45 = ref::RandomBytes(45, 7);
  const std::string b46 = ref::RandomBytes(46, 8);
  const std::string full45 = ref::UuEncode("x", b45)[1];  // the reference encoder's full line
  struct TCase {
    const char* name;
    std::string data;
    std::vector<std::string> lines;
  };
  const std::vector<TCase> cases = {
      {"empty.bin", "", {"begin 666 empty.bin", "`", "end"}},
      {"45.bin", b45, {"begin 666 45.bin", full45, "`", "end"}},
      {"46.bin", b46, {}},  // checked below
      {"zeros.bin", std::string(3, '\0'), {"begin 666 zeros.bin", "#````", "`", "end"}},
  };
  for (const auto& [name, data, lines] : cases) {
    SCOPED_TRACE(name);
    const auto got = EncodeWhole(dir.File(name, data));
    if (!lines.empty()) {
      EXPECT_EQ(got, lines);
      continue;
    }
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1].size(), 61u);
    EXPECT_EQ(got[1][0], 'M');
    EXPECT_EQ(got[2].size(), 5u);
    EXPECT_EQ(got[2][0], '!');
    EXPECT_EQ(got[2].substr(3), "``");  // the zero fill
    EXPECT_EQ(got[3], "`");
  }
  EXPECT_EQ(full45.size(), 61u);
}

TEST(EncoderTest, NameIsTheLastPathComponentAndStaysOneLine) {
  EXPECT_EQ(TEncoder::FileNameOf("/a/b/c.jpg"), "c.jpg");
  EXPECT_EQ(TEncoder::FileNameOf("c:\\x\\y.zip"), "y.zip");
  EXPECT_EQ(TEncoder::FileNameOf("/t/two\nlines\r.txt"), "two_lines_.txt");
  TEncoder e;
  EXPECT_FALSE(e.Open("/nonexistent/quillet/file"));
}

TEST(EncoderTest, MaximumStopsBeforeTheZeroLengthLine) {
  TTempDir dir;
  const std::string path = dir.File("f", ref::RandomBytes(45 * 4, 3));
  PostArticle a;
  TEncoder e;
  ASSERT_TRUE(e.Open(path));
  e.SetSink(&a);
  EXPECT_EQ(e.EncodeLines(4), 4);  // exactly the data: no zero-length line yet
  EXPECT_EQ(e.EncodeLines(4), 1);  // continues: only the zero-length line remains
  EXPECT_EQ(a.BodyLine(4), "`");
  // Seeking to a slice re-reads it.
  ASSERT_TRUE(e.Seek(45 * 2));
  EXPECT_EQ(e.EncodeLines(1), 1);
  EXPECT_EQ(a.BodyLine(5), a.BodyLine(2));
}

// "end" always follows exactly one zero-length line, also when the data ends
// right at the maximum number of lines (a strict decoder reads "end" as data
// otherwise).
TEST(EncoderTest, EndAlwaysFollowsOneZeroLengthLine) {
  TTempDir dir;
  const struct {
    size_t bytes;
    int maxLines;
  } cases[] = {{0, 4}, {44, 4}, {45, 1}, {45, 4}, {90, 2}, {45 * 4, 4}, {45 * 4 + 1, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, at most " + std::to_string(c.maxLines) + " lines");
    PostArticle a;
    TEncoder e;
    ASSERT_TRUE(e.Open(dir.File("z" + std::to_string(c.bytes), ref::RandomBytes(c.bytes, 5))));
    e.SetSink(&a);
    e.WriteBegin();
    e.EncodeLines(c.maxLines);
    e.WriteEnd();
    const auto lines = Lines(a);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "`");
    EXPECT_EQ(lines.back(), "end");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "`"), 1);
    EXPECT_EQ(lines.size(), 1 + (c.bytes + 44) / 45 + 2);
  }
}

// Random files of assorted sizes through the encoder and back through the
// project's file decoder, byte for byte; also when encoded in slices.
TEST(EncoderTest, RoundTripThroughTheFileDecoder) {
  TTempDir dir;
  const size_t sizes[] = {0, 1, 2, 3, 44, 45, 46, 89, 90, 91, 1000, 45 * 37, 65519, 65520, 65521, 300007};
  uint32_t seed = 11;
  for (size_t size : sizes) {
    for (int lpp : {0, 7}) {  // 0: whole file in one article
      SCOPED_TRACE("size " + std::to_string(size) + " lpp " + std::to_string(lpp));
      const std::string data = ref::RandomBytes(size, ++seed);
      const std::string name = "rt" + std::to_string(seed) + ".bin";
      const std::string path = dir.File(name, data);
      std::vector<std::string> lines;
      TEncoder e;
      ASSERT_TRUE(e.Open(path));
      PostArticle a;
      e.SetSink(&a);
      e.WriteBegin();
      if (lpp == 0) {
        e.EncodeLines(1 << 30);
      } else {
        const int64_t total = (static_cast<int64_t>(size) + 44) / 45;
        const int64_t parts = std::max<int64_t>(1, (total + lpp - 1) / lpp);
        for (int64_t p = 1; p <= parts; ++p) {
          ASSERT_TRUE(e.Seek((p - 1) * lpp * 45));
          e.EncodeLines(lpp);
        }
      }
      e.WriteEnd();
      std::string article = "Subject: round trip\r\n\r\n";
      for (const auto& l : Lines(a)) article += l + "\r\n";
      const std::string msg = dir.File(name + ".msg", article);
      const std::string out = (dir.path() / ("out" + std::to_string(seed))).string();
      TFileDecoder d(out, "round trip", 1, false, [](std::string_view) {});
      ASSERT_EQ(d.CheckOutputDir(), TFileDecoder::kDirReady);
      ASSERT_TRUE(d.DecodeMessageFile(msg));
      d.Finish();
      std::string outPath;
      if (size == 0) continue;  // an empty file may decode to no file at all
      ASSERT_TRUE(d.GetOutputPath(outPath));
      EXPECT_EQ(testing_post::ReadFile(outPath), data);
    }
  }
}

}  // namespace
}  // namespace quillet
