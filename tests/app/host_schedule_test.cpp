// The per-host schedule of a crawl: the cap of requests at once, the delay
// between starts, backing off after 429 and 503, Retry-After, Crawl-delay,
// and the robots.txt policy kept per origin.
#include <gtest/gtest.h>

#include "app/host_schedule.h"

namespace {

using app::Clock;
using app::Seconds;
using app::TurnKind;

// An hour past the clock's epoch, so a default time point lies well before every time used here.
const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);

Clock::time_point at(double seconds) {
  return t0 + std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

TEST(AppHostSchedule, CapsRequestsAtOnceToAHost) {
  app::HostSchedule schedule(Seconds(0), 2);
  EXPECT_EQ(schedule.tryStart("http://h/1", t0).kind, TurnKind::start);
  EXPECT_EQ(schedule.tryStart("https://h:8443/2", t0).kind, TurnKind::start);  // one server
  EXPECT_EQ(schedule.tryStart("http://h/3", t0).kind, TurnKind::busy);
  // isReady only asks, while tryStart takes a place when it answers start.
  EXPECT_FALSE(schedule.isReady("http://h/3", t0));
  EXPECT_EQ(schedule.tryStart("http://g/1", t0).kind, TurnKind::start);
  EXPECT_EQ(schedule.inFlight("http://h/"), 2);
  // Each start needs its finish: that is what frees the place, and with no delay set the host is
  // ready at the same instant.
  schedule.finish("http://h/1", 200, std::nullopt, t0);
  EXPECT_TRUE(schedule.isReady("http://h/3", t0));
  EXPECT_EQ(schedule.tryStart("http://h/3", t0).kind, TurnKind::start);
}

TEST(AppHostSchedule, SpacesStartsByTheDelay) {
  app::HostSchedule schedule(Seconds(2), 2);
  EXPECT_EQ(schedule.tryStart("http://h/1", t0).kind, TurnKind::start);
  // Only one of the two places is taken, so it is the delay that holds this back: the start at 0
  // plus 2 seconds gives 2. The refused try doesn't push that time further out.
  const app::Turn turn = schedule.tryStart("http://h/2", at(0.5));
  EXPECT_EQ(turn.kind, TurnKind::later);
  EXPECT_EQ(turn.at, at(2));
  EXPECT_EQ(schedule.tryStart("http://other/1", at(0.5)).kind, TurnKind::start);
  EXPECT_EQ(schedule.tryStart("http://h/2", at(2)).kind, TurnKind::start);
}

TEST(AppHostSchedule, DoublesTheDelayAfter429Or503UntilTheHostAnswers) {
  struct Row {
    double delay;
    std::vector<int64_t> statuses;
    double expected;
  };
  // A delay of 0 can't be doubled, so backing off starts at 1 second. From 100 the steps are 200
  // and then 300, where the cap cuts off 400. A 200 or 404 restores the configured delay, and a
  // 500 doesn't raise it.
  const Row rows[] = {
      {2, {429}, 4},
      {2, {429, 503}, 8},
      {2, {429, 503, 429}, 16},
      {2, {429, 503, 200}, 2},
      {2, {503, 404}, 2},
      {2, {503, 0}, 4},  // no answer: still backing off
      {2, {500}, 2},
      {0, {429}, 1},
      {0, {429, 429}, 2},
      {100, {429, 429, 429}, 300},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.statuses));
    app::HostSchedule schedule(Seconds(row.delay), 2);
    double now = 0;
    for (int64_t status : row.statuses) {
      ASSERT_EQ(schedule.tryStart("http://h/", at(now)).kind, TurnKind::start);
      schedule.finish("http://h/", status, std::nullopt, at(now));
      // The step is longer than the greatest delay of 300 seconds, so each next start is allowed
      // whatever the backoff has reached.
      now += 1000;
    }
    EXPECT_EQ(schedule.delayOf("http://h/"), Seconds(row.expected));
  }
}

TEST(AppHostSchedule, WaitsFromTheAnswerAndForRetryAfter) {
  app::HostSchedule schedule(Seconds(1), 2);
  ASSERT_EQ(schedule.tryStart("http://h/1", t0).kind, TurnKind::start);
  schedule.finish("http://h/1", 429, std::nullopt, at(5));
  // The 429 doubles the delay to 2 seconds, counted from the answer at 5 and not from the start at
  // 0, hence 7.
  EXPECT_EQ(schedule.tryStart("http://h/2", at(6)).at, at(7));

  ASSERT_EQ(schedule.tryStart("http://h/2", at(7)).kind, TurnKind::start);
  schedule.finish("http://h/2", 503, Seconds(30), at(8));
  // The second refusal raises the delay to 4 seconds, which would allow 12, but Retry-After asks
  // for 8 + 30 = 38 and the later time wins.
  EXPECT_EQ(schedule.tryStart("http://h/3", at(9)).at, at(38));
  // Retry-After is bounded like every delay.
  ASSERT_EQ(schedule.tryStart("http://h/3", at(38)).kind, TurnKind::start);
  schedule.finish("http://h/3", 200, Seconds(1e9), at(40));
  // The huge Retry-After is cut to 300 seconds, so 40 + 300 = 340.
  EXPECT_EQ(schedule.tryStart("http://h/4", at(41)).at, at(340));
}

// The larger of the configured delay and Crawl-delay applies, for that host only, and a day's
// delay is cut to kMostHostDelay.
TEST(AppHostSchedule, CrawlDelayRaisesTheDelay) {
  app::HostSchedule schedule(Seconds(2), 2);
  schedule.setCrawlDelay("http://h/", Seconds(1));
  EXPECT_EQ(schedule.delayOf("http://h/"), Seconds(2));
  schedule.setCrawlDelay("http://h/", Seconds(5));
  EXPECT_EQ(schedule.delayOf("http://h/x"), Seconds(5));
  EXPECT_EQ(schedule.delayOf("http://g/"), Seconds(2));
  schedule.setCrawlDelay("http://h/", Seconds(86400));
  EXPECT_EQ(schedule.delayOf("http://h/"), app::kMostHostDelay);
}

TEST(AppHostSchedule, KeepsRobotsPoliciesPerOrigin) {
  app::HostSchedule schedule(Seconds(0), 2);
  EXPECT_EQ(schedule.robotsPolicy("http://h/a"), nullptr);
  schedule.setRobotsPolicy("http://h/robots.txt", http::robotsPolicyForStatus(
                                                      200, "User-agent: *\nCrawl-delay: 3\nDisallow: /x\n", "bot"));
  // The policy was set through the robots.txt address and is found from any path of the same
  // scheme, host and port.
  const http::RobotsPolicy* policy = schedule.robotsPolicy("http://h/a?b");
  ASSERT_NE(policy, nullptr);
  EXPECT_FALSE(http::isAllowedByRobots(*policy, "/x"));
  EXPECT_EQ(schedule.robotsPolicy("https://h/a"), nullptr);
  EXPECT_EQ(schedule.robotsPolicy("http://h:8080/a"), nullptr);
  // Setting the policy also applied its Crawl-delay, with no call to setCrawlDelay.
  EXPECT_EQ(schedule.delayOf("http://h/"), Seconds(3));
}

}  // namespace
