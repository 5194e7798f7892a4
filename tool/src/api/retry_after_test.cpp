#include "api/retry_after.h"

#include <gtest/gtest.h>

namespace qp {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RetryAfterTest, ReadsSecondsAndDatesWithinBounds) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const SysTime now{milliseconds(784111777000LL)};
  struct Case {
    const char* value;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"12", 12},
      {" 0 ", 0},
      {"-5", 0},                                              // a negative delay is no delay
      {"86401", kMaxRetryAfterSeconds},                       // above the cap: cut
      {"99999999999999999999999999", kMaxRetryAfterSeconds},  // would overflow
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0},
      {"Sat, 05 Nov 1994 08:49:37 GMT", 0},  // in the past
      {"Fri, 31 Dec 9999 23:59:59 GMT", kMaxRetryAfterSeconds},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Foo 1994 08:50:07 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:50:07 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:07 UTC", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRetryAfter(c.value, now), c.seconds) << c.value;
}

TEST(RetryAfterTest, PauseIsAtLeastTheFloorAndAtMostTheCap) {
  EXPECT_EQ(retryPause(std::nullopt, seconds(3)), seconds(3));
  EXPECT_EQ(retryPause(1, seconds(3)), seconds(3));
  EXPECT_EQ(retryPause(12, seconds(3)), seconds(12));
  EXPECT_EQ(retryPause(kMaxRetryAfterSeconds, seconds(3)), seconds(60));
  EXPECT_EQ(retryPause(-7, seconds(3)), seconds(3));
}

}  // namespace
}  // namespace qp
