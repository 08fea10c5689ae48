/*
 * Decides when a host may get its next request, from a count of requests in flight and an earliest
 * next start kept per host name. tryStart claims a slot and sets that time; finish must follow
 * each successful start to release the slot, and moves the time according to the answer. The delay
 * is worked out afresh from the base delay, the Crawl-delay and the run of back-offs. Robots
 * policies are kept apart, by origin, but their delays feed the shared host state.
 */
#include "app/host_schedule.h"

#include <algorithm>

#include "base/ascii.h"
#include "http/uri.h"
#include "http/url_normalize.h"

namespace app {
namespace {

// Requests are paced per host name, whatever the scheme and port, since
// they reach one server.
std::string hostKey(std::string_view normalUrl) { return base::lowerAscii(http::parseUri(normalUrl).hostname); }

bool asksToSlowDown(int64_t status) { return status == 429 || status == 503; }

Clock::duration toClock(Seconds seconds) { return std::chrono::duration_cast<Clock::duration>(seconds); }

}  // namespace

// At least one request per host is allowed; with none, tryStart would answer busy for ever.
HostSchedule::HostSchedule(Seconds delay, int perHost)
    : delay_(std::clamp(delay, Seconds(0), kMostHostDelay)), perHost_(std::max(perHost, 1)) {}

// Back-offs double from at least half a second, so a host without a delay gets 1, 2, then 4
// seconds, and one with 2 seconds gets 4, 8, then 16. The loop stops at the cap, however long the
// run.
Seconds HostSchedule::delayOf(const Host& host) const {
  Seconds delay = std::max(delay_, host.crawlDelay);
  if (host.backOffs > 0) {
    delay = std::max(delay, kFirstBackOffDelay / 2);
    for (int i = 0; i < host.backOffs && delay < kMostHostDelay; ++i) delay *= 2;
  }
  return std::min(delay, kMostHostDelay);
}

const HostSchedule::Host* HostSchedule::find(std::string_view normalUrl) const {
  const auto found = hosts_.find(hostKey(normalUrl));
  return found == hosts_.end() ? nullptr : &found->second;
}

bool HostSchedule::isReady(std::string_view normalUrl, Clock::time_point now) const {
  const Host* host = find(normalUrl);
  if (host == nullptr) return true;
  return host->inFlight < perHost_ && (!host->nextStart || *host->nextStart <= now);
}

// An empty result covers both a host that is ready and one that is busy; isReady tells them apart.
std::optional<Clock::time_point> HostSchedule::readyAt(std::string_view normalUrl, Clock::time_point now) const {
  const Host* host = find(normalUrl);
  if (host == nullptr || host->inFlight >= perHost_ || !host->nextStart || *host->nextStart <= now) {
    return std::nullopt;
  }
  return host->nextStart;
}

Turn HostSchedule::tryStart(std::string_view normalUrl, Clock::time_point now) {
  Host& host = hosts_[hostKey(normalUrl)];
  if (host.inFlight >= perHost_) return {TurnKind::busy, {}};
  if (host.nextStart && *host.nextStart > now) return {TurnKind::later, *host.nextStart};
  ++host.inFlight;
  host.lastStart = now;
  // Spacing runs from start to start, so a second request may begin while the first is still in
  // flight.
  host.nextStart = now + toClock(delayOf(host));
  return {TurnKind::start, now};
}

void HostSchedule::finish(std::string_view normalUrl, int64_t status, std::optional<Seconds> retryAfter,
                          Clock::time_point now) {
  Host& host = hosts_[hostKey(normalUrl)];
  if (host.inFlight > 0) --host.inFlight;
  if (asksToSlowDown(status)) {
    ++host.backOffs;
    // Counted from the answer, not from when the request went out.
    const Clock::time_point next = now + toClock(delayOf(host));
    // The later time wins, so a short back-off can't cut an earlier, longer wait.
    host.nextStart = host.nextStart ? std::max(*host.nextStart, next) : next;
  } else if (status != 0 && host.backOffs > 0) {
    // Answered again: the next start is spaced by the delay as it was.
    host.backOffs = 0;
    // This can bring the next start forward. With a delay of 1 second and one back-off, a start at
    // 13 sets 15; a normal answer at 13.5 makes it 14.
    if (host.lastStart) host.nextStart = *host.lastStart + toClock(delayOf(host));
  }
  // Comes last so that the reset above can't undo this answer's own wait, whatever its status.
  if (retryAfter) {
    const Clock::time_point asked = now + toClock(std::min(*retryAfter, kMostHostDelay));
    host.nextStart = host.nextStart ? std::max(*host.nextStart, asked) : asked;
  }
}

// Origins on one host share the largest delay given. A next start already set stays as it is.
void HostSchedule::setCrawlDelay(std::string_view normalUrl, Seconds crawlDelay) {
  Host& host = hosts_[hostKey(normalUrl)];
  host.crawlDelay = std::clamp(std::max(host.crawlDelay, crawlDelay), Seconds(0), kMostHostDelay);
}

Seconds HostSchedule::delayOf(std::string_view normalUrl) const {
  const Host* host = find(normalUrl);
  return host == nullptr ? delay_ : delayOf(*host);
}

int HostSchedule::inFlight(std::string_view normalUrl) const {
  const Host* host = find(normalUrl);
  return host == nullptr ? 0 : host->inFlight;
}

const http::RobotsPolicy* HostSchedule::robotsPolicy(std::string_view normalUrl) const {
  const auto found = robots_.find(std::string(http::originOf(normalUrl)));
  return found == robots_.end() ? nullptr : &found->second;
}

void HostSchedule::setRobotsPolicy(std::string_view normalUrl, http::RobotsPolicy policy) {
  // The delay is read before the policy is moved from.
  if (policy.crawlDelaySeconds > 0) setCrawlDelay(normalUrl, Seconds(policy.crawlDelaySeconds));
  robots_[std::string(http::originOf(normalUrl))] = std::move(policy);
}

}  // namespace app
