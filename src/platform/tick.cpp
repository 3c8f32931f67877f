/*
 * Converts between calendar dates and a floating day count whose fraction is the time of day, and
 * between that count, Unix seconds and local time. DaysFromCivil and CivilFromDays do the integer
 * date arithmetic, and EncodeDateTime and DecodeDateTime add the time of day. The Unix conversions
 * go through localtime_r and mktime.
 */
#include "platform/tick.h"

#include <chrono>
#include <cmath>

namespace quillet {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts February, and any leap day, at the end of the year, so doy
  // needs no leap test. An era of 400 years is exactly 146097 days.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For the Unix epoch's own date: y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 is 719468, so the result is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2 ? 1 : 0));
}

// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kEpochOffsetDays = -25569;
constexpr double kMsPerDay = 86400000.0;

}  // namespace

uint32_t TickCount() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // Truncated to 32 bits, so the count wraps after 2^32 ms, about 49.7 days; differences taken in
  // uint32_t stay correct across one wrap.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms.count()));
}

uint32_t UnixTime32() {
  return static_cast<uint32_t>(std::time(nullptr));
}

double EncodeDateTime(const TDateTimeParts& p) {
  const int64_t days =
      DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) - kEpochOffsetDays;
  const double ms = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
  return static_cast<double>(days) + ms / kMsPerDay;
}

TDateTimeParts DecodeDateTime(double dateTime) {
  // Work in whole milliseconds so that 23:59:59.9996 rounds into the next day
  // instead of producing second 60.
  const auto totalMs = static_cast<int64_t>(std::llround(dateTime * kMsPerDay));
  int64_t days = totalMs / 86400000;
  int64_t msOfDay = totalMs % 86400000;
  // Division truncates toward zero, so negative values need this step. Tracing -0.25: totalMs is
  // -21600000, days 0 and msOfDay -21600000, corrected to day -1 and 64800000 ms, which is 18:00
  // on the day before day 0.
  if (msOfDay < 0) {
    msOfDay += 86400000;
    days -= 1;
  }
  TDateTimeParts p;
  CivilFromDays(days + kEpochOffsetDays, p.year, p.month, p.day);
  p.millisecond = static_cast<int>(msOfDay % 1000);
  const auto secs = msOfDay / 1000;
  p.second = static_cast<int>(secs % 60);
  p.minute = static_cast<int>((secs / 60) % 60);
  p.hour = static_cast<int>(secs / 3600);
  return p;
}

TDateTimeParts LocalParts(std::time_t unixSeconds) {
  std::tm tm{};
  localtime_r(&unixSeconds, &tm);
  TDateTimeParts p;
  p.year = tm.tm_year + 1900;
  p.month = tm.tm_mon + 1;
  p.day = tm.tm_mday;
  p.hour = tm.tm_hour;
  p.minute = tm.tm_min;
  p.second = tm.tm_sec;
  return p;
}

double UnixToLocalDateTime(std::time_t unixSeconds) {
  return EncodeDateTime(LocalParts(unixSeconds));
}

std::time_t LocalDateTimeToUnix(double dateTime) {
  const TDateTimeParts p = DecodeDateTime(dateTime);
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  // -1 lets mktime decide whether daylight saving applies; the milliseconds of the decoded parts
  // are dropped.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

double NowLocalDateTime() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  // LocalParts works in whole seconds, so the milliseconds come from the same clock reading and
  // are added back before encoding.
  TDateTimeParts p = LocalParts(secs);
  p.millisecond = static_cast<int>(ms % 1000);
  return EncodeDateTime(p);
}

}  // namespace quillet
