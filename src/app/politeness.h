// How the command-line mode treats servers over a run: which failures are
// worth another try and how long to wait before it, and the least time
// between two requests to one host.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace app {

// The statuses that say "try again later": 429, 500, 502, 503, 504.
bool isRetryableStatus(int64_t status);

// The longest wait a Retry-After value can ask for.
inline constexpr double kMostRetryAfterSeconds = 300;

// The seconds a Retry-After value asks for: a number of seconds, or an HTTP
// date (IMF-fixdate, RFC 850 or asctime form) taken against `nowUnix`; a
// date in the past is 0. Capped at kMostRetryAfterSeconds; -1 when the value
// is neither.
double retryAfterSeconds(std::string_view value, int64_t nowUnix);

// The wait before retry number `attempt` (1 for the first): `baseSeconds`
// doubled for each earlier retry, or what the server asked for when it did.
double retryWaitSeconds(double baseSeconds, int attempt, double retryAfter);

// The least time between the starts of two requests to one host.
class HostSpacing {
 public:
  explicit HostSpacing(double seconds) : spacing_(std::chrono::duration<double>(seconds)) {}
  // Sleeps until a request to `host` may start, and records that it does.
  void waitTurn(const std::string& host);

 private:
  std::chrono::duration<double> spacing_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> lastStart_;
};

// Sleeps for `seconds` (nothing for 0 or less).
void sleepSeconds(double seconds);

}  // namespace app
