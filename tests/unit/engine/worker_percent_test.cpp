// The worker's progress percent and the "Lines:" header it is measured
// against: counts from outside never overflow the arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "engine/worker.h"

namespace quillet {
namespace {

TEST(WorkerPercent, StepsStayInRangeForAnyExpectedCount) {
  const struct {
    int64_t progress, expected;
    int32_t percent;
  } cases[] = {
      {0, 100, 0},
      {50, 100, 50},
      {99, 100, 99},
      {250, 200, 125},  // more lines than announced
      {0, 0, 0},
      {7, -3, 0},
      {0, INT64_MAX, 0},  // "Lines: 9223372036854775807"
      {1000, INT64_MAX, 0},
      {INT32_MAX, INT64_MAX, 100},
      {INT64_MAX, 10, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.progress << " of " << c.expected);
    const TPercentStep step = PercentStep(c.progress, c.expected);
    EXPECT_EQ(step.percent, c.percent);
    // The next step lies ahead (or never comes): a step behind the progress
    // would make every line recompute the percent.
    EXPECT_TRUE(step.nextAt > c.progress || step.nextAt == INT64_MAX) << step.nextAt;
    if (c.expected > 0 && c.expected <= kMaxExpectedLines && step.nextAt < INT64_MAX) {
      EXPECT_GT(PercentStep(step.nextAt, c.expected).percent, step.percent);
      EXPECT_EQ(PercentStep(step.nextAt - 1, c.expected).percent, step.percent);
    }
  }
}

TEST(WorkerPercent, LinesHeaderIsClampedToPlausibleCounts) {
  const struct {
    std::string_view value;
    int64_t lines;
  } cases[] = {
      {" 1234", 1234},
      {"\t42 extra", 42},
      {"", 0},
      {" many", 0},
      {" -5", 0},
      {" 2147483647", kMaxExpectedLines},
      {" 9223372036854775807", kMaxExpectedLines},
      {" 99999999999999999999999999999999", kMaxExpectedLines},
  };
  for (const auto& c : cases) EXPECT_EQ(LinesHeaderValue(c.value), c.lines) << c.value;
}

}  // namespace
}  // namespace quillet
