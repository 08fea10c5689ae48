// Retry waits, Retry-After values as servers send them, and the per-host
// spacing table.
#include "http/politeness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "http/httpdate.h"

namespace {

using http::kMostRetryAfter;
using http::Seconds;

// Checks the waits between requests by feeding fixed input to the functions that compute them and
// comparing exact values. The Retry-After reader gets the current time as an argument, so its date
// rows need no real clock. The spacing table is tested both ways: waitTurn sleeps and is timed on
// the steady clock, while takeTurn is handed made-up time points and answers at once.
TEST(RetryAfter, SecondsAndDatesAreReadAndCapped) {
  // 1994-11-06 08:49:37 UTC, the date of the examples HTTP gives.
  constexpr int64_t kNow = 784111777;
  // Can't collide with a real result, since the waits in the rows are zero or more.
  constexpr double kNone = -1;
  struct Row {
    const char* value;
    double seconds;  // kNone: not a Retry-After value
  } rows[] = {
      {"120", 120},
      {" 7 ", 7},
      {"0", 0},
      {"86400", kMostRetryAfter.count()},
      {"99999999999999999999", kMostRetryAfter.count()},
      {"Sun, 06 Nov 1994 08:50:37 GMT", 60},
      {"Sunday, 06-Nov-94 08:49:47 GMT", 10},
      {"Sun Nov  6 08:49:57 1994", 20},
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0},  // in the past
      {"Mon, 07 Nov 1994 08:49:37 GMT", kMostRetryAfter.count()},
      {"", kNone},
      {"soon", kNone},
      {"-5", kNone},
      {"1.5", kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    // A date becomes its distance from kNow: 08:50:37 less 08:49:37 gives 60, while 08:00:00 gives
    // 0 instead of a negative wait.
    const std::optional<Seconds> wait = http::retryAfter(row.value, kNow);
    if (row.seconds == kNone) {
      EXPECT_FALSE(wait.has_value());
    } else {
      ASSERT_TRUE(wait.has_value());
      EXPECT_DOUBLE_EQ(wait->count(), row.seconds);
    }
  }
}

TEST(HttpDate, ReadsTheThreeFormsOnly) {
  EXPECT_EQ(http::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(http::parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(http::parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_FALSE(http::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT and more"));
  EXPECT_FALSE(http::parseHttpDate("1994-11-06T08:49:37Z"));
}

TEST(RetryWait, DoublesFromTheBaseUnlessTheServerAsked) {
  EXPECT_DOUBLE_EQ(http::retryWait(Seconds(1), 1, std::nullopt).count(), 1);
  EXPECT_DOUBLE_EQ(http::retryWait(Seconds(1), 2, std::nullopt).count(), 2);
  // Attempt 1 waits the base itself, so attempt 4 has doubled it three times: 0.5, 1, 2, 4.
  EXPECT_DOUBLE_EQ(http::retryWait(Seconds(0.5), 4, std::nullopt).count(), 4);
  // The server's value replaces the computed one even when it is smaller: 0 here, where doubling
  // would give 4.
  EXPECT_DOUBLE_EQ(http::retryWait(Seconds(1), 3, Seconds(0)).count(), 0);
  EXPECT_DOUBLE_EQ(http::retryWait(Seconds(1), 1, Seconds(30)).count(), 30);
  EXPECT_TRUE(http::isRetryableStatus(503));
  EXPECT_TRUE(http::isRetryableStatus(429));
  EXPECT_FALSE(http::isRetryableStatus(404));
  EXPECT_FALSE(http::isRetryableStatus(501));
}

TEST(HostSpacing, SpacesRequestsToOneHostOnly) {
  http::HostSpacing spacing(Seconds(0.2));
  const auto start = std::chrono::steady_clock::now();
  spacing.waitTurn("a.example");
  spacing.waitTurn("b.example");
  // The limit lies below the 200 ms spacing, so a wait of b.example behind a.example would show.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  spacing.waitTurn("a.example");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

// The scheduler asks without sleeping: a refused turn records nothing and
// says when to ask again.
TEST(HostSpacing, TakeTurnSaysWhenTheTurnComes) {
  using Clock = http::HostSpacing::Clock;
  http::HostSpacing spacing(Seconds(10));
  const Clock::time_point t0{};
  EXPECT_FALSE(spacing.takeTurn("a.example", t0));
  // Counted from the turn granted at t0; counting from the refused ask would give 13 s.
  EXPECT_EQ(spacing.takeTurn("a.example", t0 + std::chrono::seconds(3)), t0 + std::chrono::seconds(10));
  EXPECT_EQ(spacing.takeTurn("a.example", t0 + std::chrono::seconds(9)), t0 + std::chrono::seconds(10));
  EXPECT_FALSE(spacing.takeTurn("b.example", t0 + std::chrono::seconds(9)));
  // The exact end of the spacing is already free. This turn is recorded in its place, so the ask
  // at 19 s is refused until 20 s.
  EXPECT_FALSE(spacing.takeTurn("a.example", t0 + std::chrono::seconds(10)));
  EXPECT_TRUE(spacing.takeTurn("a.example", t0 + std::chrono::seconds(19)));

  http::HostSpacing off(Seconds(0));
  EXPECT_FALSE(off.takeTurn("a.example", t0));
  EXPECT_FALSE(off.takeTurn("a.example", t0));
  EXPECT_EQ(http::spacingHost("http://WWW.Example.com:8080/x"), "www.example.com");
}

}  // namespace
