/*
 * Decides whether and when a request may be sent again, and spaces out requests to one host.
 * retryAfter turns a server's header value into a wait, which retryWait prefers over its own
 * doubling. HostSpacing keeps the earliest next start per host; waitTurn sleeps and asks takeTurn
 * again until the turn is granted.
 */
#include "http/politeness.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "base/ascii.h"
#include "http/httpdate.h"
#include "http/uri.h"

namespace http {

bool isRetryableStatus(int64_t status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

std::optional<Seconds> retryAfter(std::string_view value, int64_t nowUnix) {
  value = base::trimAscii(value, base::kSpaceAndTab);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Ten or more digits give the cap by length alone, so std::stod never meets a number too large
    // for it.
    if (value.size() > 9) return kMostRetryAfter;
    return std::min(kMostRetryAfter, Seconds(std::stod(std::string(value))));
  }
  const std::optional<int64_t> when = parseHttpDate(value);
  if (!when) return std::nullopt;
  return std::clamp(Seconds(static_cast<double>(*when - nowUnix)), Seconds(0), kMostRetryAfter);
}

Seconds retryWait(Seconds base, int attempt, std::optional<Seconds> askedFor) {
  if (askedFor) return *askedFor;
  // With a base of 2 s, attempts 1, 2 and 3 wait 2, 4 and 8 s; the exponent stops growing at 30.
  return base * std::ldexp(1.0, std::min(attempt - 1, 30));
}

void sleepFor(Seconds wait) {
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

std::string spacingHost(std::string_view url) { return base::lowerAscii(parseUri(url).hostname); }

std::optional<HostSpacing::Clock::time_point> HostSpacing::takeTurn(const std::string& host,
                                                                    Clock::time_point now) {
  if (!isOn()) return std::nullopt;
  const auto found = nextStart_.find(host);
  if (found != nextStart_.end() && found->second > now) return found->second;
  nextStart_[host] = now + spacing_;
  return std::nullopt;
}

void HostSpacing::waitTurn(const std::string& host) {
  // Asked again after each sleep, because only a call that returns nothing has recorded the turn.
  while (const std::optional<Clock::time_point> when = takeTurn(host, Clock::now())) {
    std::this_thread::sleep_until(*when);
  }
}

}  // namespace http
