// How a run treats servers: which failures are worth another try and how
// long to wait before it, and the least time between two requests to one
// host, kept in one table for everything that starts requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace http {

using Seconds = std::chrono::duration<double>;

// The statuses that say "try again later": 429, 500, 502, 503, 504.
bool isRetryableStatus(int64_t status);

// The longest wait a Retry-After value can ask for.
inline constexpr Seconds kMostRetryAfter{300};

// The wait a Retry-After value asks for: a number of seconds, or an HTTP
// date taken against `nowUnix`; a date in the past is no wait. Capped at
// kMostRetryAfter; nothing when the value is neither.
std::optional<Seconds> retryAfter(std::string_view value, int64_t nowUnix);

// The wait before retry number `attempt` (1 for the first): `base` doubled
// for each earlier retry, or what the server asked for when it did.
Seconds retryWait(Seconds base, int attempt, std::optional<Seconds> askedFor);

// Sleeps for `wait` (nothing for none or less).
void sleepFor(Seconds wait);

// The host a URL's requests are spaced by: its host name in lower case.
std::string spacingHost(std::string_view url);

// The least time between the starts of two requests to one host.
class HostSpacing {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HostSpacing(Seconds spacing) : spacing_(std::chrono::duration_cast<Clock::duration>(spacing)) {}
  bool isOn() const { return spacing_.count() > 0; }

  // When the turn of `host` has come by `now`, records that a request
  // starts and returns nothing; otherwise returns when it comes, and
  // records nothing.
  std::optional<Clock::time_point> takeTurn(const std::string& host, Clock::time_point now);
  // Sleeps until the turn of `host` comes, and takes it.
  void waitTurn(const std::string& host);

 private:
  Clock::duration spacing_;
  std::unordered_map<std::string, Clock::time_point> nextStart_;
};

}  // namespace http
