// Millisecond tick count and the date-time double (days since 1899-12-30,
// fractional part = time of day) kept where the program stores dates.
#pragma once

#include <cstdint>
#include <ctime>

namespace quillet {

// Milliseconds of the steady clock, wrapping around after 2^32 (about 49.7
// days). Differences are taken with unsigned subtraction.
uint32_t TickCount();
// Milliseconds from `since` to `now`, correct across one wrap-around.
inline uint32_t TickElapsed(uint32_t since, uint32_t now) {
  return now - since;
}

// A tick source that tests can replace; null means TickCount.
using TTickSource = uint32_t (*)(void* context);
struct TTickClock {
  TTickSource source = nullptr;
  void* context = nullptr;
  uint32_t Now() const { return source != nullptr ? source(context) : TickCount(); }
};

// Seconds since 1970 (UTC), as the 32-bit value the counters and samples keep.
uint32_t UnixTime32();

// Calendar fields of a date-time value.
struct TDateTimeParts {
  int year = 1899;
  int month = 12;  // 1..12
  int day = 30;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Days since 1899-12-30 for the given calendar fields (no time zone involved).
double EncodeDateTime(const TDateTimeParts& parts);
// The inverse of EncodeDateTime, rounded to the millisecond.
TDateTimeParts DecodeDateTime(double dateTime);

// Local wall-clock date-time of a moment given in seconds since 1970.
double UnixToLocalDateTime(std::time_t unixSeconds);
// Seconds since 1970 of a local wall-clock date-time.
std::time_t LocalDateTimeToUnix(double dateTime);
// The current local date-time.
double NowLocalDateTime();
// Calendar fields in local time of a moment given in seconds since 1970.
TDateTimeParts LocalParts(std::time_t unixSeconds);

}  // namespace quillet
