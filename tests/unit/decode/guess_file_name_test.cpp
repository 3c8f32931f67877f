/*
 * Checks GuessFileName against a table of subjects, where each row gives the subject, whether a
 * name should be found and the exact name expected. The rows cover quoted names, part counters,
 * path prefixes, punctuation, high bytes, subjects of 247 and 248 characters, and a name longer
 * than 128 characters.
 */
#include "decode/guess_file_name.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace quillet {
namespace {

TEST(GuessFileName, Subjects) {
  struct TCase {
    std::string_view subject;
    bool ok;
    std::string_view name;
  };
  const std::string longName(200, 'n');
  // 200 spaces, "x", 40 spaces and "a.jpg " make 247 characters, which the assert below confirms.
  // One more space in long248 turns the expected result into failure.
  static const std::string long247 = std::string(200, ' ') + "x" + std::string(40, ' ') + "a.jpg ";
  static const std::string long248 = long247 + " ";
  // 144 characters, of which the expected name keeps the first 128, all of them 'a', so the ".jpg"
  // is lost.
  static const std::string hugeRun = std::string(140, 'a') + ".jpg";
  const std::array kCases = {
      TCase{"\"holiday.zip\" yEnc (1/5)", true, "holiday.zip"},
      TCase{"My pictures - img_0042.jpg (1/1)", true, "img_0042.jpg"},
      TCase{"img_0042.jpg (1/1)", true, "img_0042.jpg"},
      TCase{"archive.part01.rar (01/20)", true, "archive.part01.rar"},
      TCase{"Re: Hello. pic.jpg", true, "Hello."},
      TCase{"\"word\" then img.jpg", true, "img.jpg"},
      TCase{"quoted \"my holiday.jpg\" (1/2)", true, "my holiday.jpg"},
      TCase{"\"\" empty quotes, a.b", true, "a.b"},
      TCase{"no dot here at all", false, ""},
      TCase{"", false, ""},
      TCase{"path/to/file.bin yEnc", true, "file.bin"},
      TCase{"odd:chars;file.(1).[x]{y}~!#$%^&_-`@.z, rest", true, "file.(1).[x]{y}~!#$%^&_-`@.z"},
      TCase{"high\xE9name.jpg", true, "name.jpg"},
      TCase{"byte\xFFkept.jpg", true, "byte\xFFkept.jpg"},
      TCase{". leading dot", true, "."},
      TCase{long247, true, "a.jpg"},
      TCase{long248, false, ""},
      TCase{hugeRun, true, std::string_view(hugeRun).substr(0, 128)},
  };
  ASSERT_EQ(long247.size(), 247u);
  for (const auto& [subject, ok, name] : kCases) {
    // Starts non-empty so that the failing rows, which expect "", also check that GuessFileName
    // overwrites its output when it finds nothing.
    std::string got = "stale";
    EXPECT_EQ(GuessFileName(subject, got), ok) << subject;
    EXPECT_EQ(got, name) << subject;
  }
}

}  // namespace
}  // namespace quillet
