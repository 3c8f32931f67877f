/*
 * Tests how tab-separated overview lines are parsed into a TOverviewLine, and checks the strict
 * decimal parser. The parsed text fields are views into the input line, so the line must outlive
 * the result. Each table case states whether a line is accepted and, if it is, which article
 * number, subject and byte count come out.
 */
#include "store/overview.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace quillet {
namespace {

TEST(OverviewLine, ReadsTheFieldsInPlace) {
  const std::string line =
      "4711\tholiday.zip (1/3)\tSome Poster <sp@x>\tTue, 11 Dec 2012 18:40:12 "
      "-0500\t<a@b>\t<r@b>\t748512\t5000\tXref: x";
  // ov.subject points inside line, as the two address checks show; the trailing Xref field past
  // bytes does not stop the line from being accepted.
  TOverviewLine ov;
  ASSERT_TRUE(ParseOverviewLine(line, ov));
  EXPECT_EQ(ov.article, 4711);
  EXPECT_EQ(ov.subject, "holiday.zip (1/3)");
  EXPECT_EQ(ov.from, "Some Poster <sp@x>");
  EXPECT_EQ(ov.date, "Tue, 11 Dec 2012 18:40:12 -0500");
  EXPECT_EQ(ov.bytes, 748512);
  EXPECT_GE(ov.subject.data(), line.data());
  EXPECT_LT(ov.subject.data(), line.data() + line.size());
}

TEST(OverviewLine, AcceptsAndRejects) {
  // 1024 characters is one more than the longest field accepted; the last case shows that 1023 is
  // taken, even in two fields at once.
  const std::string longText(1024, 's');
  const std::string longest(1023, 's');
  struct Case {
    std::string line;
    bool accepted;
    int64_t article;
    std::string_view subject;
    int64_t bytes;
  };
  // The article number must be a positive decimal, and a line needs all seven fields up to bytes,
  // though those fields may be empty. A negative byte count reads as 0. Spaces around numbers and
  // a trailing CR are tolerated, while the subject keeps its trailing space.
  const std::array cases{
      Case{"1\ts\tf\td\tm\tr\t10", true, 1, "s", 10},
      Case{"0\ts\tf\td\tm\tr\t10", false, 0, "", 0},
      Case{"-5\ts\tf\td\tm\tr\t10", false, 0, "", 0},
      Case{"x\ts\tf\td\tm\tr\t10", false, 0, "", 0},
      Case{"\ts\tf\td\tm\tr\t10", false, 0, "", 0},
      Case{"7", false, 0, "", 0},
      Case{"7\t", false, 0, "", 0},
      Case{"7\ts", false, 0, "", 0},
      Case{"7\ts\tf", false, 0, "", 0},
      Case{"7\ts\tf\td", false, 0, "", 0},
      Case{"7\ts\tf\td\tm", false, 0, "", 0},
      Case{"7\ts\tf\td\tm\tr", false, 0, "", 0},   // ends before the bytes field
      Case{"7\ts\tf\td\t\t\t", true, 7, "s", 0},   // empty message-id, references and bytes
      Case{"8\t\tf\td\tm\tr\t9", true, 8, "", 9},  // an empty subject keeps the fields in place
      Case{"9 \t  s \tf\td\tm\tr\t9", true, 9, "s ", 9},
      Case{"9\ts\tf\td\tm\tr\t-3", true, 9, "s", 0},
      Case{"9\ts\tf\td\tm\tr\t 12\r", true, 9, "s", 12},
      Case{"99999999999999999999\ts\tf\td\tm\tr\t1", false, 0, "", 0},
      Case{"8589934592\ts\tf\td\tm\tr\t1", true, 8589934592, "s", 1},  // past 2^32
      Case{"5\t" + longText + "\tf\td\tm\tr\t1", false, 0, "", 0},
      Case{"5\ts\t" + longText + "\td\tm\tr\t1", false, 0, "", 0},
      Case{"5\t" + longest + "\t" + longest + "\td\tm\tr\t1", true, 5, longest, 1},
  };
  for (const auto& [line, accepted, article, subject, bytes] : cases) {
    TOverviewLine ov;
    // ASSERT, because once the accept result is wrong the field checks that follow mean nothing.
    ASSERT_EQ(ParseOverviewLine(line, ov), accepted) << line;
    if (!accepted) continue;
    EXPECT_EQ(ov.article, article) << line;
    EXPECT_EQ(ov.subject, subject) << line;
    EXPECT_EQ(ov.bytes, bytes) << line;
  }
}

TEST(ParseDecimal, IsStrict) {
  struct Case {
    std::string_view text;
    bool ok;
    int64_t value;
  };
  // Only an optional sign followed by digits is accepted, with no spaces or trailing text, over
  // the full int64 range. The last cases check that overflow is caught before a multiplication
  // wraps; for example, 18446744073709551617 is 2^64 + 1, which would wrap to 1.
  constexpr std::array cases{
      Case{"0", true, 0},
      Case{"-12", true, -12},
      Case{"+7", true, 7},
      Case{"9223372036854775807", true, INT64_MAX},
      Case{"9223372036854775808", false, 0},
      Case{"", false, 0},
      Case{"-", false, 0},
      Case{"1a", false, 0},
      Case{" 1", false, 0},
      // Numbers that wrap a 64-bit multiplication before the check.
      Case{"75808078077807807807", false, 0},
      Case{"18446744073709551617", false, 0},
      Case{"-18446744073709551617", false, 0},
      Case{"99999999999999999999", false, 0},
  };
  for (const auto& [text, ok, value] : cases) {
    // v is compared only on success; what a failed parse leaves in it is not checked.
    int64_t v = 0;
    EXPECT_EQ(ParseDecimal(text, v), ok) << text;
    if (ok) {
      EXPECT_EQ(v, value) << text;
    }
  }
}

}  // namespace
}  // namespace quillet
