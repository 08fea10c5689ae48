// When a crawl may send the next request to a host: at most `perHost`
// requests to one host at a time, their starts at least the host's delay
// apart. A host's delay is --delay, raised by its robots.txt Crawl-delay, and
// doubled after each 429 or 503 until the host answers with anything else;
// a Retry-After holds its next request back as long as it asks. The
// robots.txt policy of each origin is kept here too, read once per run.
//
// Nothing here sleeps or reads the clock: every call is given the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/robots.h"

namespace app {

using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

// The most a host's delay grows to, from doubling or from Crawl-delay, and
// the delay doubling starts from when the host had none.
inline constexpr Seconds kMostHostDelay{300};
inline constexpr Seconds kFirstBackOffDelay{1};
inline constexpr int kDefaultPerHost = 2;

// Whether a request to a host may start now.
enum class TurnKind : uint8_t {
  start,  // yes, and it has been counted as started
  later,  // not before `at`
  busy,   // not until one of the host's requests finishes
};

struct Turn {
  TurnKind kind = TurnKind::start;
  Clock::time_point at;  // for later
};

class HostSchedule {
 public:
  HostSchedule(Seconds delay, int perHost);

  // For a URL in normal form. On `start` the request counts as in flight
  // until `finish`.
  Turn tryStart(std::string_view normalUrl, Clock::time_point now);
  // Whether tryStart would say start, without counting anything.
  bool isReady(std::string_view normalUrl, Clock::time_point now) const;
  // When the host's next request may start, if that is a time (nothing when
  // it may start now or waits for one in flight to finish).
  std::optional<Clock::time_point> readyAt(std::string_view normalUrl, Clock::time_point now) const;
  // A request started by tryStart ended with `status` (0 when no answer
  // came) and the server's Retry-After, if any.
  void finish(std::string_view normalUrl, int64_t status, std::optional<Seconds> retryAfter,
              Clock::time_point now);

  // Raises the host's delay to `crawlDelay` (within kMostHostDelay).
  void setCrawlDelay(std::string_view normalUrl, Seconds crawlDelay);
  Seconds delayOf(std::string_view normalUrl) const;
  int inFlight(std::string_view normalUrl) const;

  // The robots.txt policy of the URL's origin, nothing until one is set.
  const http::RobotsPolicy* robotsPolicy(std::string_view normalUrl) const;
  // Sets the policy of the URL's origin, and its Crawl-delay as above.
  void setRobotsPolicy(std::string_view normalUrl, http::RobotsPolicy policy);

 private:
  struct Host {
    Seconds crawlDelay{0};
    int backOffs = 0;  // 429 or 503 answers in a row
    int inFlight = 0;
    std::optional<Clock::time_point> lastStart;
    std::optional<Clock::time_point> nextStart;
  };

  Seconds delayOf(const Host& host) const;
  const Host* find(std::string_view normalUrl) const;

  Seconds delay_;
  int perHost_;
  std::unordered_map<std::string, Host> hosts_;                  // by host name
  std::unordered_map<std::string, http::RobotsPolicy> robots_;  // by origin
};

}  // namespace app
