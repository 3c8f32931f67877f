#include "store/article_date.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {
namespace {

// 2012-12-11 23:40:12 UTC.
constexpr int64_t kRef = 1355269212;

TEST(ArticleDate, ReadsTheFormsOfUsenetDates) {
  struct Case {
    std::string_view text;
    int64_t expected;
  };
  constexpr std::array cases{
      Case{"Tue, 11 Dec 2012 18:40:12 -0500", kRef}, Case{"11 Dec 12 23:40:12 GMT", kRef},
      Case{"Tue, 11 Dec 2012 23:40:12 +0000 (UTC)", kRef}, Case{"Tuesday, 11-Dec-2012 23:40:12 UT", kRef},
      Case{"Dec 11, 2012 23:40:12 z", kRef}, Case{"12/11/2012 23:40:12 utc", kRef},
      Case{"2012/12/11 23:40:12 GMT", kRef}, Case{"2012-12-11 23:40:12 GMT", kRef},
      Case{"Tue., 11 Dec. 2012 11:40:12 p.m. GMT", kRef}, Case{"11 December 2012 11:40:12 PM GMT", kRef},
      Case{"11 Dec 2012 18:40:12 EST", kRef},
      Case{"11 Dec 2012 19:40:12 EDT", kRef},  // a daylight-saving name: one hour more
      Case{"12 Dec 2012 00:40:12 CET", kRef}, Case{"12 Dec 2012 00:40:12 GMT+0100", kRef},
      Case{"11 Dec 2012 23:40:12 Foo", kRef},  // an unknown word is a zone at UTC
      Case{"11 Dec 2012 23:40 GMT", kRef - 12}, Case{"11 Dec 2012 GMT", kRef - (23 * 3600 + 40 * 60 + 12)},
      Case{"(posted) 11 Dec (a (nested) comment) 2012 23:40:12 \\GMT", -1},  // backslash outside a comment
      Case{"11 Dec (a (nested \\) one) comment) 2012 23:40:12 GMT", kRef},
      Case{"11 Dec 2012 12:00:00 am GMT", kRef - (23 * 3600 + 40 * 60 + 12)},
      Case{"1 Jan 1970 00:00:00 GMT", 0}, Case{"29 Feb 2012 00:00:00 GMT", 1330473600},
      Case{"31 Dec 2038 23:59:59 GMT", 2177452799},
      // Errors.
      Case{"31 Feb 2012 10:00:00 GMT", -1}, Case{"29 Feb 2013 00:00:00 GMT", -1},
      Case{"11 Dec 1969 00:00:00 GMT", -1}, Case{"11 Dec 2012 24:00:00 GMT", -1},
      Case{"11 Dec 2012 23:60:00 GMT", -1}, Case{"11 Dec 2012 23:00:62 GMT", -1},
      Case{"11 Dec 2012 13:00:00 pm GMT", -1}, Case{"11 Dec 2012 23:40:12 -0560", -1},
      Case{"11 Dec 2012 23:40:12 EST -0500", -1},  // a named zone off UTC takes no offset
      Case{"11 Dec 2012 23:40:12 GMT GMT", -1},    // two zones
      Case{"11 Dec 2012 23:40:12 (unclosed", -1}, Case{"11 Dec 2012 23:40:12 (\xe4)", -1},
      Case{"13/11/2012 00:00 GMT", -1}, Case{"", -1}, Case{"garbage", -1},
      Case{"23:40:12 GMT", -1},  // a time without a date
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ParseArticleDate(text, 2020), expected) << text;
  }
}

TEST(ArticleDate, YearsPast2038AndOnlyRealZoneOffsets) {
  struct Case {
    std::string_view text;
    int64_t expected;
  };
  constexpr std::array cases{
      // Dates are 64-bit: nothing special happens in 2038 or 2106.
      Case{"11 Dec 2039 00:00:00 GMT", 2207174400},
      Case{"7 Feb 2106 06:28:16 GMT", 4294967296},
      Case{"1 Mar 2100 00:00:00 GMT", 4107542400},  // 2100 is no leap year
      Case{"29 Feb 2100 00:00:00 GMT", -1},
      Case{"29 Feb 2400 12:00:00 GMT", 13574606400},  // 2400 is one
      Case{"31 Dec 9999 23:59:59 GMT", 253402300799},
      Case{"1 Jan 10000 00:00:00 GMT", -1},
      // Zone offsets reach from -12:00 to +14:00; more is no zone on earth.
      Case{"12 Dec 2012 13:40:12 +1400", kRef},
      Case{"11 Dec 2012 11:40:12 -1200", kRef},
      Case{"11 Dec 2012 23:40:12 +1401", -1},
      Case{"11 Dec 2012 23:40:12 -1401", -1},
      Case{"11 Dec 2012 23:40:12 +9959", -1},
      Case{"1Jan70+1401", -1},
      Case{"12 Dec 2012 00:40:12 GMT+1500", -1},
      // A valid date never comes out as the bad-date value: the minutes
      // before the epoch that an eastern zone reaches are taken as the epoch.
      Case{"1 Jan 1970 00:00:59 +0001", 0},
      Case{"1 Jan 1970 00:59:59 +0100", 0},
      Case{"1 Jan 1970 01:00:00 +0100", 0},
      Case{"1 Jan 1970 01:00:01 +0100", 1},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ParseArticleDate(text, 2020), expected) << text;
  }
}

TEST(ArticleDate, ShortYearsAndMissingYears) {
  struct Case {
    std::string_view text;
    int64_t expected;
  };
  constexpr std::array cases{
      Case{"1 Jan 70 00:00:00 GMT", 0},           Case{"1 Jan 100 00:00:00 GMT", 946684800},  // 2000
      Case{"1 Jan 130 00:00:00 GMT", 1893456000},                                             // 2030
      Case{"1 Jan 00 00:00:00 GMT", 946684800},   Case{"1 Jan 2000 00:00:00 GMT", 946684800},
      Case{"1 Jan 00:00:00 GMT", 1577836800},  // the given current year, 2020
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseArticleDate(text, 2020), expected) << text;
}

// Sets TZ for the test and restores it afterwards.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalZone, ADateWithoutAZoneIsLocalTimeWithItsDaylightRule) {
  EXPECT_EQ(ParseArticleDate("Tue Dec 11 18:40:12 2012"), kRef);
  // July: daylight saving, four hours west.
  EXPECT_EQ(ParseArticleDate("1 Jul 2012 20:00:00", 2012), 1341187200);
}

TEST(ArticleDate, ADateWithoutAYearTakesTheLocalYearNow) {
  const auto yearNow = [] {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
  };
  const int before = yearNow();
  const int64_t parsed = ParseArticleDate("Mar 11 18:40:12 GMT");
  const int after = yearNow();  // a run across New Year may see either year
  EXPECT_TRUE(parsed == ParseArticleDate("Mar 11 18:40:12 GMT", before) ||
              parsed == ParseArticleDate("Mar 11 18:40:12 GMT", after))
      << parsed;
  EXPECT_NE(parsed, kBadArticleDate);
}

}  // namespace
}  // namespace quillet
