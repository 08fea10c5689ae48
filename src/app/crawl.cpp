#include "app/crawl.h"

#include <deque>
#include <iterator>

#include "base/check.h"
#include "http/httpclient.h"
#include "http/robots.h"
#include "http/sitemap.h"
#include "http/url_normalize.h"

namespace app {
namespace {

constexpr std::string_view kStepNames[] = {
#define APP_CRAWL_STEP_NAME(name) #name,
    APP_CRAWL_STEPS(APP_CRAWL_STEP_NAME)
#undef APP_CRAWL_STEP_NAME
};
static_assert(std::size(kStepNames) == static_cast<size_t>(CrawlStepKind::done) + 1);

}  // namespace

int64_t statusOfFailure(std::string_view typeName, std::string_view message) {
  if (typeName != "HttpRequestError" || message.size() < 3) return 0;
  int64_t status = 0;
  for (char c : message.substr(0, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

bool isCrawl(const CrawlLine& line) {
  return !line.follow.empty() || !line.sitemaps.empty() || line.shard || line.maxPages > 0;
}

CrawlOptions crawlOptions(const CrawlLine& line, std::string_view userAgent, Seconds delay) {
  CrawlOptions options;
  options.settings.scope = line.scope;
  options.settings.maxDepth = line.follow.empty() ? 0 : line.depth;
  options.settings.maxPages = line.maxPages;
  if (line.shard) options.settings.shard = *line.shard;
  if (line.obeyRobots) {
    options.robots = *line.obeyRobots ? RobotsObeyed::everyPage : RobotsObeyed::none;
  } else {
    options.robots = line.follow.empty() ? RobotsObeyed::none : RobotsObeyed::followedPages;
  }
  options.productToken = http::robotsProductToken(userAgent.empty() ? http::kDefaultUserAgent : userAgent);
  options.delay = delay;
  options.perHost = line.perHost;
  return options;
}

std::string_view crawlStepName(CrawlStepKind kind) { return kStepNames[static_cast<size_t>(kind)]; }

Crawl::Crawl(CrawlOptions options)
    : options_(std::move(options)),
      frontier_(options_.settings),
      schedule_(options_.delay, options_.perHost) {}

CrawlStep Crawl::next(Clock::time_point now) {
  CrawlStep step;
  std::optional<std::string> robotsToRead;
  bool refused = false;
  std::optional<Clock::time_point> earliest;
  // Passes over URLs whose host must wait; stops at the first whose
  // robots.txt is still unknown, so it is read before anything after it.
  size_t looked = 0;
  const auto isReady = [&](const CrawlEntry& entry) {
    if (robotsToRead || (!options_.passOverWaitingHosts && looked++ > 0)) return false;
    const bool asksRobots = options_.robots == RobotsObeyed::everyPage ||
                            (options_.robots == RobotsObeyed::followedPages && entry.depth > 0);
    if (asksRobots) {
      const http::RobotsPolicy* policy = schedule_.robotsPolicy(entry.url);
      if (policy == nullptr) {
        const std::string origin(http::originOf(entry.url));
        if (!robotsBeingRead_.contains(origin)) robotsToRead = origin;
        return false;
      }
      if (!http::isAllowedByRobots(*policy, http::pathAndQueryOf(entry.url))) {
        refused = true;
        return true;
      }
    }
    if (schedule_.isReady(entry.url, now)) return true;
    if (const auto at = schedule_.readyAt(entry.url, now)) earliest = earliest ? std::min(*earliest, *at) : *at;
    return false;
  };

  if (std::optional<CrawlEntry> entry = frontier_.popNext(isReady)) {
    step.entry = std::move(*entry);
    if (refused) {
      step.kind = CrawlStepKind::skip;
      return step;
    }
    const Turn turn = schedule_.tryStart(step.entry.url, now);
    if (turn.kind != TurnKind::start) base::failCheck("turn.kind == TurnKind::start", "a ready host refused to start");
    frontier_.recordTaken();
    ++inFlight_;
    step.kind = CrawlStepKind::take;
    return step;
  }
  if (robotsToRead) {
    robotsBeingRead_.insert(*robotsToRead);
    step.kind = CrawlStepKind::readRobots;
    step.url = *robotsToRead + "/robots.txt";
    return step;
  }
  const bool anythingPending = inFlight_ > 0 || !robotsBeingRead_.empty();
  if (frontier_.waiting() == 0 || !frontier_.hasPageBudget()) {
    step.kind = anythingPending ? CrawlStepKind::waitForResults : CrawlStepKind::done;
    return step;
  }
  if (earliest) {
    step.kind = CrawlStepKind::wait;
    step.until = *earliest;
    return step;
  }
  if (!anythingPending) base::failCheck("anythingPending", "URLs wait with nothing to wait for");
  step.kind = CrawlStepKind::waitForResults;
  return step;
}

void Crawl::robotsRead(std::string_view robotsUrl, const std::optional<RobotsAnswer>& answer) {
  robotsBeingRead_.erase(std::string(http::originOf(robotsUrl)));
  schedule_.setRobotsPolicy(robotsUrl, answer ? http::robotsPolicyForStatus(answer->status, answer->body,
                                                                            options_.productToken)
                                              : http::robotsPolicyUnreachable());
}

void Crawl::finished(const CrawlEntry& entry, const PageResult& result, Clock::time_point now) {
  answered(entry, result.status, result.retryAfter, now);
  linksFound(entry, result.links);
}

void Crawl::answered(const CrawlEntry& entry, int64_t status, std::optional<Seconds> retryAfter,
                     Clock::time_point now) {
  schedule_.finish(entry.url, status, retryAfter, now);
}

void Crawl::linksFound(const CrawlEntry& entry, const std::vector<std::string>& links) {
  // A page counts as in flight until its links are in: the crawl is not
  // done while links may still come.
  if (inFlight_ > 0) --inFlight_;
  if (!frontier_.followsLinksOf(entry)) return;
  for (const std::string& link : links) frontier_.addLink(entry, link);
}

void runCrawl(Crawl& crawl, const CrawlHooks& hooks) {
  while (hooks.keepGoing()) {
    CrawlStep step = crawl.next(hooks.now());
    switch (step.kind) {
      case CrawlStepKind::take: {
        const PageResult result = hooks.take(step.entry);
        crawl.finished(step.entry, result, hooks.now());
        break;
      }
      case CrawlStepKind::readRobots: crawl.robotsRead(step.url, hooks.readRobots(step.url)); break;
      case CrawlStepKind::skip: hooks.skipped(step.entry); break;
      case CrawlStepKind::wait: hooks.sleep(step.until - hooks.now()); break;
      case CrawlStepKind::waitForResults:
        // One page at a time: every request has finished when next is asked.
        base::failCheck("step.kind != CrawlStepKind::waitForResults", "a crawl in one process waits for results");
      case CrawlStepKind::done: return;
    }
  }
}

void readSitemaps(std::string_view url,
                  const std::function<void(const std::string& url,
                                           const std::function<void(std::string_view)>& feed)>& fetch,
                  const std::function<void(std::string_view loc)>& onPage,
                  const std::function<void(const std::string& url, const std::exception& failure)>& onFailure) {
  std::deque<std::string> sitemaps{std::string(url)};
  SeenUrls seen;
  seen.insert(http::normalizeUrl(url));
  size_t read = 0;
  while (!sitemaps.empty() && read < kMostSitemaps) {
    const std::string sitemapUrl = std::move(sitemaps.front());
    sitemaps.pop_front();
    ++read;
    http::SitemapReader reader([&](std::string_view loc, http::SitemapEntryKind kind) {
      if (kind == http::SitemapEntryKind::page) {
        onPage(loc);
      } else if (seen.insert(http::normalizeUrl(loc))) {
        sitemaps.emplace_back(loc);
      }
    });
    try {
      fetch(sitemapUrl, [&](std::string_view bytes) { reader.feed(bytes); });
      reader.finish();
    } catch (const std::exception& failure) {
      onFailure(sitemapUrl, failure);
    }
  }
}

}  // namespace app
