// The article date parser on any text. A result is the bad-date value or a
// moment from the epoch to the end of year 9999 (plus the most a western zone
// adds), and every moment it gives, written back as a plain GMT date, reads
// back as the same moment: what it accepts is a real date.
#include "store/article_date.h"

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "fuzz/fuzz_support.h"

namespace {

using quillet::kBadArticleDate;
using quillet::ParseArticleDate;

constexpr int64_t kLastSecond = 253402300799;  // 31 Dec 9999 23:59:59 UTC
constexpr int64_t kMostWest = 14 * 3600;       // numeric zones reach -14:00

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int64_t t = ParseArticleDate(text, 2020);
  FUZZ_CHECK_MSG(t == kBadArticleDate || (t >= 0 && t <= kLastSecond + kMostWest),
                 "date out of range: %" PRId64, t);
  if (t < 0 || t > kLastSecond) return 0;
  const time_t seconds = static_cast<time_t>(t);
  struct tm parts {};
  FUZZ_CHECK(gmtime_r(&seconds, &parts) != nullptr);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char again[64];
  std::snprintf(again, sizeof again, "%d %s %d %02d:%02d:%02d GMT", parts.tm_mday, kMonths[parts.tm_mon],
                parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  const int64_t back = ParseArticleDate(again, 2020);
  FUZZ_CHECK_MSG(back == t, "%" PRId64 " written as \"%s\" reads back as %" PRId64, t, again, back);
  return 0;
}
