/*
 * Decides whether and when a failed fetch is tried again, and keeps requests to one host apart.
 * The caller checks the status, turns a Retry-After value into seconds and passes them on to get
 * the wait to sleep; along this path a negative number means the server asked for nothing usable.
 * Only the host spacing keeps state between calls, in a map of start times.
 */
#include "app/politeness.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "base/ascii.h"

namespace app {
namespace {

// A date as servers write it, in one of the three forms HTTP allows.
bool parseHttpDate(std::string_view value, int64_t& unixTime) {
  const std::string text(value);
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                             "%a %b %e %H:%M:%S %Y"}) {
    tm parts{};
    const char* end = strptime(text.c_str(), format, &parts);
    // The whole value must be used up, so a date with trailing text fails this form and the next
    // is tried.
    if (end != nullptr && *end == '\0') {
      unixTime = static_cast<int64_t>(timegm(&parts));
      return true;
    }
  }
  return false;
}

}  // namespace

bool isRetryableStatus(int64_t status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

double retryAfterSeconds(std::string_view value, int64_t nowUnix) {
  value = base::trimAscii(value, base::kSpaceAndTab);
  if (value.empty()) return -1;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // The length test keeps digit strings too large for a double from stod, which would throw. So
    // "120" gives 120, while "900" and any longer number give 300.
    if (value.size() > 9) return kMostRetryAfterSeconds;
    return std::min(kMostRetryAfterSeconds, std::stod(std::string(value)));
  }
  int64_t when = 0;
  if (!parseHttpDate(value, when)) return -1;
  return std::clamp(static_cast<double>(when - nowUnix), 0.0, kMostRetryAfterSeconds);
}

double retryWaitSeconds(double baseSeconds, int attempt, double retryAfter) {
  if (retryAfter >= 0) return retryAfter;
  // With a base of 2 seconds, attempts 1, 2 and 3 wait 2, 4 and 8. The exponent stops at 30, which
  // bounds the growth.
  return baseSeconds * std::ldexp(1.0, std::min(attempt - 1, 30));
}

void HostSpacing::waitTurn(const std::string& host) {
  if (spacing_.count() <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  auto found = lastStart_.find(host);
  if (found != lastStart_.end()) {
    const auto allowed = found->second + std::chrono::duration_cast<std::chrono::steady_clock::duration>(spacing_);
    if (allowed > now) std::this_thread::sleep_for(allowed - now);
  }
  // The clock is read again because the sleep may have moved it; the next wait counts from this
  // start.
  lastStart_[host] = std::chrono::steady_clock::now();
}

void sleepSeconds(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace app
