/*
 * Checks TBufferedReader, which opens a file and hands back one line per ReadLine through Line,
 * LineLength and LineView, dropping CR and LF unless told otherwise. The fixture writes each
 * content to a new numbered file in a sandbox and reads every line into a vector.
 */
#include "platform/buffered_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "unit/platform/settings_test_env.h"

namespace quillet {
namespace {

class BufferedReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = sandbox_.Dir(); }
  test::TSandbox sandbox_;
  std::string Write(const std::string& content) {
    const std::string path = dir_ + "/f" + std::to_string(++files_);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::vector<std::string> ReadAll(const std::string& content, bool stripCR = true, bool stripLF = true) {
    TBufferedReader r;
    r.SetStripCR(stripCR);
    r.SetStripLF(stripLF);
    EXPECT_TRUE(r.Open(Write(content)));
    std::vector<std::string> lines;
    while (r.ReadLine()) {
      // The reported length must equal the C-string length, so a misplaced terminator shows up on
      // every line.
      EXPECT_EQ(static_cast<size_t>(r.LineLength()), std::strlen(r.Line()));
      lines.emplace_back(r.LineView());
    }
    return lines;
  }
  std::string dir_;
  int files_ = 0;
};

TEST_F(BufferedReaderTest, ReadsLinesByTheFileRules) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  };
  // A CR is dropped wherever it stands, a last line without LF is never returned, and a long line
  // keeps its first 4095 bytes while the rest up to its LF is skipped.
  const std::array cases = {
      Case{"crlf", "a\r\nbc\r\n\r\n", {"a", "bc", ""}},
      Case{"cr anywhere dropped", "a\rb\n", {"ab"}},
      Case{"last line without lf is not returned", "x\ny", {"x"}},
      Case{"empty file", "", {}},
      Case{"long line keeps 4095 and goes on",
           std::string(5000, 'q') + "\r\nnext\r\n",
           {std::string(4095, 'q'), "next"}},
  };
  for (const auto& [name, content, lines] : cases) EXPECT_EQ(ReadAll(content), lines) << name;
}

TEST_F(BufferedReaderTest, StripFlagsOffKeepCrAndLf) {
  EXPECT_EQ(ReadAll("a\r\nb\n", false, false), (std::vector<std::string>{"a\r\n", "b\n"}));
  // With only LF stripping off, the CR still goes and the LF stays.
  EXPECT_EQ(ReadAll("a\r\n", true, false), (std::vector<std::string>{"a\n"}));
}

TEST_F(BufferedReaderTest, LinesAcrossManyRefillsComeBackWhole) {
  std::string content;
  std::vector<std::string> expected;
  // Lines of 0 to 130 letters plus their index, over three read buffers in all, so many lines
  // straddle a refill.
  for (int i = 0; i < 20000; ++i) {
    std::string line(static_cast<size_t>(i % 131), static_cast<char>('a' + i % 26));
    line += std::to_string(i);
    content += line + "\r\n";
    expected.push_back(line);
  }
  ASSERT_GT(content.size(), 3u * TBufferedReader::kReadSize);
  EXPECT_EQ(ReadAll(content), expected);
}

TEST_F(BufferedReaderTest, OpenFailsForAMissingFileAndReopenStartsAfresh) {
  TBufferedReader r;
  EXPECT_FALSE(r.Open(dir_ + "/missing"));
  EXPECT_FALSE(r.ReadLine());
  ASSERT_TRUE(r.Open(Write("first\nsecond\n")));
  ASSERT_TRUE(r.ReadLine());
  // Opening a second file while one is open drops the first file's unread lines.
  ASSERT_TRUE(r.Open(Write("other\n")));
  ASSERT_TRUE(r.ReadLine());
  EXPECT_STREQ(r.Line(), "other");
  EXPECT_FALSE(r.ReadLine());
  r.Close();
  EXPECT_FALSE(r.IsOpen());
}

}  // namespace
}  // namespace quillet
