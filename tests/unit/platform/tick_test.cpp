/*
 * Tests the wrapping 32-bit tick counter and a tick clock with a replaceable source. Also tests
 * the date-time value, which counts days from 1899-12-30 and holds the time of day as the
 * fraction, together with its conversion through the local time zone.
 */
#include "platform/tick.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>

namespace quillet {
namespace {

TEST(TickTest, ElapsedIsRightAcrossTheWrapAround) {
  EXPECT_EQ(TickElapsed(100, 350), 250u);
  // Unsigned subtraction modulo 2^32: 0x100 ticks up to the wrap plus 0x100 after it gives 0x200.
  EXPECT_EQ(TickElapsed(0xFFFFFF00u, 0x00000100u), 0x200u);
  const uint32_t a = TickCount();
  const uint32_t b = TickCount();
  // If the second reading were earlier than the first, the unsigned difference would wrap to a
  // huge number.
  EXPECT_LT(TickElapsed(a, b), 1000u) << "the tick runs forward";
}

TEST(TickTest, ReplaceableClockIsUsed) {
  uint32_t fake = 42;
  // The clock calls the function with the context pointer on each Now, so changing fake changes
  // the next reading.
  TTickClock clock{[](void* c) { return *static_cast<uint32_t*>(c); }, &fake};
  EXPECT_EQ(clock.Now(), 42u);
  fake = 7;
  EXPECT_EQ(clock.Now(), 7u);
}

struct TDateCase {
  TDateTimeParts parts;
  double value;
};

TEST(DateTimeTest, EncodesKnownDaysAndDecodesThemBack) {
  // Day 0 is 1899-12-30, and 1900-01-01 is day 2. 12:00 adds 0.5. 03:14:08 is 11648 s, and 11648 /
  // 86400 gives the fraction 0.1348148...
  constexpr std::array<TDateCase, 7> kCases{{
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1899, 12, 29, 0, 0, 0, 0}, -1.0},
      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{1970, 1, 1, 0, 0, 0, 0}, 25569.0},
      {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
      {{2000, 2, 29, 6, 0, 0, 0}, 36585.25},
      {{2038, 1, 19, 3, 14, 8, 0}, 50424.134814814815},
  }};
  for (const auto& [parts, value] : kCases) {
    EXPECT_NEAR(EncodeDateTime(parts), value, 1e-9) << parts.year << "-" << parts.month << "-" << parts.day;
    const TDateTimeParts back = DecodeDateTime(value);
    EXPECT_EQ(back.year, parts.year);
    EXPECT_EQ(back.month, parts.month);
    EXPECT_EQ(back.day, parts.day);
    EXPECT_EQ(back.hour, parts.hour);
    EXPECT_EQ(back.minute, parts.minute);
    EXPECT_EQ(back.second, parts.second);
  }
}

TEST(DateTimeTest, AnInstantJustBeforeMidnightRoundsIntoTheNextDay) {
  // 23:59:59.9996 is closer to the next midnight than to any millisecond of
  // the old day; it must not decode as second 60.
  const double v = EncodeDateTime({2024, 3, 10, 0, 0, 0, 0}) - 0.0004 / 86400.0;
  const TDateTimeParts p = DecodeDateTime(v);
  EXPECT_EQ(p.day, 10);
  EXPECT_EQ(p.hour, 0);
  EXPECT_EQ(p.second, 0);
}

class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) old_ = tz;
    // Central European time, one hour ahead of UTC, with summer time from the last Sunday of March
    // to the last Sunday of October. tzset makes the C library read TZ again.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool had_ = false;
  std::string old_;
};

TEST_F(LocalTimeTest, ConvertsThroughTheLocalZoneBothWays) {
  // 2024-01-15 12:00:00 UTC is 13:00 in winter, 2024-07-15 12:00 UTC 14:00.
  struct TCase {
    std::time_t unix;
    int hour;
  };
  constexpr std::array<TCase, 2> kCases{{{1705320000, 13}, {1721044800, 14}}};
  for (const auto& [unix, hour] : kCases) {
    const double local = UnixToLocalDateTime(unix);
    EXPECT_EQ(DecodeDateTime(local).hour, hour);
    // Round trip: the local value maps back to the same Unix second.
    EXPECT_EQ(LocalDateTimeToUnix(local), unix);
  }
  const double now = NowLocalDateTime();
  EXPECT_NEAR(static_cast<double>(LocalDateTimeToUnix(now)), static_cast<double>(std::time(nullptr)), 5.0);
}

}  // namespace
}  // namespace quillet
