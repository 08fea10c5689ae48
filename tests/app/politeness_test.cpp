// Retry waits and Retry-After values as servers send them.
#include "app/politeness.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using app::kMostRetryAfterSeconds;

// A result of -1 means the value could not be read, which keeps it apart from 0, the answer for a
// date already past. Dates count from `kNow`: 08:50:37 is 60 seconds after 08:49:37. The row of
// twenty nines exceeds 64 bits and must reach the cap rather than wrap.
TEST(RetryAfter, SecondsAndDatesAreReadAndCapped) {
  // 1994-11-06 08:49:37 UTC, the date of the examples HTTP gives.
  constexpr int64_t kNow = 784111777;
  struct Row {
    const char* value;
    double seconds;
  } rows[] = {
      {"120", 120},
      {" 7 ", 7},
      {"0", 0},
      {"86400", kMostRetryAfterSeconds},
      {"99999999999999999999", kMostRetryAfterSeconds},
      {"Sun, 06 Nov 1994 08:50:37 GMT", 60},
      {"Sunday, 06-Nov-94 08:49:47 GMT", 10},
      {"Sun Nov  6 08:49:57 1994", 20},
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0},   // in the past
      {"Mon, 07 Nov 1994 08:49:37 GMT", kMostRetryAfterSeconds},
      {"", -1},
      {"soon", -1},
      {"-5", -1},
      {"1.5", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_DOUBLE_EQ(app::retryAfterSeconds(row.value, kNow), row.seconds);
  }
}

// Without a server value the wait is the base doubled for each earlier attempt: 0.5 at attempt 4
// gives 0.5 * 8 = 4. Only a negative value means the server did not ask, so 0 means no wait.
TEST(RetryWait, DoublesFromTheBaseUnlessTheServerAsked) {
  EXPECT_DOUBLE_EQ(app::retryWaitSeconds(1, 1, -1), 1);
  EXPECT_DOUBLE_EQ(app::retryWaitSeconds(1, 2, -1), 2);
  EXPECT_DOUBLE_EQ(app::retryWaitSeconds(0.5, 4, -1), 4);
  EXPECT_DOUBLE_EQ(app::retryWaitSeconds(1, 3, 0), 0);
  EXPECT_DOUBLE_EQ(app::retryWaitSeconds(1, 1, 30), 30);
  EXPECT_TRUE(app::isRetryableStatus(503));
  EXPECT_TRUE(app::isRetryableStatus(429));
  EXPECT_FALSE(app::isRetryableStatus(404));
  EXPECT_FALSE(app::isRetryableStatus(501));
}

TEST(HostSpacing, SpacesRequestsToOneHostOnly) {
  app::HostSpacing spacing(0.2);
  const auto start = std::chrono::steady_clock::now();
  spacing.waitTurn("a.example");
  spacing.waitTurn("b.example");
  // The bound lies below the 0.2 second spacing, so it fails if the second host had to wait for
  // the first.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  spacing.waitTurn("a.example");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

}  // namespace
