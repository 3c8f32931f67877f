// The words and numbers of the job service that media managers parse.
#include "controllers/job_service.h"

#include <gtest/gtest.h>

#include "controllers/api_server.h"

namespace quillet {
namespace {

// Negative seconds read as 0:00:00. Below a day the text is H:MM:SS with unpadded hours. From
// 86400 on, a days field goes in front: 90061 is one day plus 3661 seconds, giving "1:01:01:01".
TEST(JobService, TimeLeftIsHoursMinutesSecondsWithDaysInFront) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {{-5, "0:00:00"}, {0, "0:00:00"},        {59, "0:00:59"},          {61, "0:01:01"},
               {3600, "1:00:00"}, {86399, "23:59:59"}, {86400, "1:00:00:00"}, {90061, "1:01:01:01"},
               {10 * 86400 + 5, "10:00:00:05"}};
  for (const auto& c : cases) EXPECT_EQ(FormatTimeLeft(c.seconds), c.text) << c.seconds;
}

// Only 2 down to -2 have their own names; any other value, such as -100 or 7, falls back to
// "Normal".
TEST(JobService, PrioritiesHaveTheirNames) {
  const struct {
    int priority;
    const char* name;
  } cases[] = {{2, "Force"}, {1, "High"}, {0, "Normal"}, {-1, "Low"}, {-2, "Paused"}, {-100, "Normal"}, {7, "Normal"}};
  for (const auto& c : cases) EXPECT_STREQ(PriorityName(c.priority), c.name) << c.priority;
}

TEST(ApiServer, OnlyLoopbackAddressesCountAsLocal) {
  for (const char* a : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) EXPECT_TRUE(TApiServer::IsLoopback(a)) << a;
  for (const char* a : {"0.0.0.0", "192.168.1.5", "::", "128.0.0.1", "example.org"})
    EXPECT_FALSE(TApiServer::IsLoopback(a)) << a;
}

}  // namespace
}  // namespace quillet
