/*
 * Turns the command line's crawl settings into options, decides step by step what a crawl does
 * next, and reads sitemaps through a queue. Crawl::next asks the frontier for an entry that the
 * robots policies and the host schedule let start, and otherwise says what to wait for. The caller
 * reports back through robotsRead, and through finished or its two halves, which change the state
 * the following next reads. runCrawl is that loop for one page at a time. Sitemap reading stands
 * apart from Crawl and hands each page it finds to a callback.
 */
#include "app/crawl.h"

#include <deque>
#include <exception>
#include <iterator>
#include <memory>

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
// Holds only while done is the last step in the list: a step added after it would make the table
// longer than done + 1.
static_assert(std::size(kStepNames) == static_cast<size_t>(CrawlStepKind::done) + 1);

}  // namespace

// Reads just the first three characters, each of which must be a digit: "404 Not Found" builds 4,
// 40, 404. A shorter message gives 0.
int64_t statusOfFailure(std::string_view typeName, std::string_view message) {
  if (typeName != "HttpRequestError" || message.size() < 3) return 0;
  int64_t status = 0;
  for (char c : message.substr(0, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// A page limit alone makes a run a crawl, while depth, scope, robots and per-host settings alone
// do not.
bool isCrawl(const CrawlLine& line) {
  return !line.follow.empty() || !line.sitemaps.empty() || line.shard || line.maxPages > 0;
}

std::string crawlShape(const CrawlLine& line) {
  if (!isCrawl(line)) return "";
  std::string shape = "crawl";
  // Depth and scope are written only with a selector, since without one crawlOptions sets the
  // depth to 0 and they differ in nothing worth recording.
  if (!line.follow.empty()) {
    shape += " --follow '" + line.follow + "' --depth " + std::to_string(line.depth) + " --scope " +
             std::string(crawlScopeName(line.scope));
  }
  if (line.obeyRobots) shape += *line.obeyRobots ? " --robots obey" : " --robots ignore";
  if (line.shard) shape += " --shard " + std::to_string(line.shard->index) + "/" + std::to_string(line.shard->count);
  return shape;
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
    // Without --robots, following links turns on the check for followed pages; with no selector
    // there are none, so no robots.txt is read.
    options.robots = line.follow.empty() ? RobotsObeyed::none : RobotsObeyed::followedPages;
  }
  options.productToken = http::robotsProductToken(userAgent.empty() ? http::kDefaultUserAgent : userAgent);
  options.delay = delay;
  options.perHost = line.perHost;
  return options;
}

std::string_view crawlStepName(CrawlStepKind kind) { return kStepNames[static_cast<size_t>(kind)]; }

// The frontier and the schedule are built from options_, not from the moved-from parameter, so
// options_ must stay declared before them.
Crawl::Crawl(CrawlOptions options)
    : options_(std::move(options)),
      frontier_(options_.settings),
      schedule_(options_.delay, options_.perHost) {}

// The test given to popNext also notes why entries were turned down: robotsToRead, refused and
// earliest. When nothing is popped, the steps below are chosen from these notes, and their order
// matters: a robots.txt to read comes first, then the end of the crawl, then a timed wait, then
// waiting for results.
CrawlStep Crawl::next(Clock::time_point now) {
  CrawlStep step;
  std::optional<std::string> robotsToRead;
  bool refused = false;
  std::optional<Clock::time_point> earliest;
  // Passes over URLs whose host must wait; stops at the first whose
  // robots.txt is still unknown, so it is read before anything after it.
  size_t looked = 0;
  const auto isReady = [&](const CrawlEntry& entry) {
    // Without passOverWaitingHosts only the first entry is looked at: looked is 0 for it and above
    // 0 for those behind it, which keeps the order strict.
    if (robotsToRead || (!options_.passOverWaitingHosts && looked++ > 0)) return false;
    if (entry.file) return true;
    const bool asksRobots = options_.robots == RobotsObeyed::everyPage ||
                            (options_.robots == RobotsObeyed::followedPages && entry.depth > 0);
    if (asksRobots) {
      const http::RobotsPolicy* policy = schedule_.robotsPolicy(entry.url);
      if (policy == nullptr) {
        const std::string origin(http::originOf(entry.url));
        // An origin whose robots.txt is already on its way is not asked for twice; its entry just
        // stays in the frontier until robotsRead brings the policy.
        if (!robotsBeingRead_.contains(origin)) robotsToRead = origin;
        return false;
      }
      if (!http::isAllowedByRobots(*policy, http::pathAndQueryOf(entry.url))) {
        // A refused entry counts as ready so that it leaves the frontier, without waiting for its
        // host's turn; the flag then turns it into a skip.
        refused = true;
        return true;
      }
    }
    if (schedule_.isReady(entry.url, now)) return true;
    // Keeps the soonest time: hosts ready in 5 and 3 seconds give a wait of 3. A host with no
    // known time adds nothing here.
    if (const auto at = schedule_.readyAt(entry.url, now)) earliest = earliest ? std::min(*earliest, *at) : *at;
    return false;
  };

  if (std::optional<CrawlEntry> entry = frontier_.popNext(isReady)) {
    step.entry = std::move(*entry);
    // Returns before the page is counted as taken or in flight, so a skipped entry must not be
    // passed to finished or linksFound, which would count down for another page.
    if (refused) {
      step.kind = CrawlStepKind::skip;
      return step;
    }
    if (!step.entry.file) {
      // The test found this host ready at the same `now`, so a refusal here means the schedule
      // contradicts itself.
      const Turn turn = schedule_.tryStart(step.entry.url, now);
      if (turn.kind != TurnKind::start) base::failCheck("turn.kind == TurnKind::start", "a ready host refused to start");
    }
    frontier_.recordTaken();
    ++inFlight_;
    step.kind = CrawlStepKind::take;
    return step;
  }
  if (robotsToRead) {
    // The origin stays pending until robotsRead is called, so every readRobots step needs that
    // call, even when no answer came; otherwise the crawl never reaches done.
    robotsBeingRead_.insert(*robotsToRead);
    step.kind = CrawlStepKind::readRobots;
    step.url = *robotsToRead + "/robots.txt";
    return step;
  }
  const bool anythingPending = inFlight_ > 0 || !robotsBeingRead_.empty();
  // With the page budget spent, URLs may still be waiting, yet the crawl ends once the requests
  // under way are in.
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
  // Must be given the step's own URL, not one reached by a redirect, or the origin erased may not
  // be the one next inserted.
  robotsBeingRead_.erase(std::string(http::originOf(robotsUrl)));
  schedule_.setRobotsPolicy(robotsUrl, answer ? http::robotsPolicyForStatus(answer->status, answer->body,
                                                                            options_.productToken)
                                              : http::robotsPolicyUnreachable());
}

std::vector<CrawlEntry> Crawl::finished(const CrawlEntry& entry, const PageResult& result, Clock::time_point now) {
  answered(entry, result.status, result.retryAfter, now);
  return linksFound(entry, result.links, result.address);
}

void Crawl::answered(const CrawlEntry& entry, int64_t status, std::optional<Seconds> retryAfter,
                     Clock::time_point now) {
  // A file never took a turn from the schedule in next, so it has none to give back.
  if (!entry.file) schedule_.finish(entry.url, status, retryAfter, now);
}

std::vector<CrawlEntry> Crawl::linksFound(const CrawlEntry& entry, const std::vector<std::string>& links,
                                          std::string_view address) {
  // A page counts as in flight until its links are in: the crawl is not
  // done while links may still come.
  if (inFlight_ > 0) --inFlight_;
  std::vector<CrawlEntry> queued;
  // Comes after the in-flight count is lowered, so linksFound is needed for each page taken, also
  // for failed pages and those whose links are not wanted.
  if (!frontier_.followsLinksOf(entry)) return queued;
  if (entry.file) {
    frontier_.addFileLinks(entry, address, links, queued);
    return queued;
  }
  for (const std::string& link : links) {
    CrawlEntry added;
    if (frontier_.addLink(entry, link, &added) == Admission::queued) queued.push_back(std::move(added));
  }
  return queued;
}

void runCrawl(Crawl& crawl, const CrawlHooks& hooks) {
  while (hooks.keepGoing()) {
    CrawlStep step = crawl.next(hooks.now());
    switch (step.kind) {
      case CrawlStepKind::take: {
        // An exception from this hook ends the whole crawl, so a failed fetch has to come back as
        // a PageResult. The clock is read again afterwards because the fetch took time.
        const PageResult result = hooks.take(step.entry);
        const std::vector<CrawlEntry> queued = crawl.finished(step.entry, result, hooks.now());
        if (hooks.finished) hooks.finished(step.entry, queued);
        break;
      }
      case CrawlStepKind::readRobots: crawl.robotsRead(step.url, hooks.readRobots(step.url)); break;
      case CrawlStepKind::skip: hooks.skipped(step.entry); break;
      // The clock may pass `until` between the two readings, so the hook can get a zero or
      // negative duration.
      case CrawlStepKind::wait: hooks.sleep(step.until - hooks.now()); break;
      case CrawlStepKind::waitForResults:
        // One page at a time: every request has finished when next is asked.
        base::failCheck("step.kind != CrawlStepKind::waitForResults", "a crawl in one process waits for results");
      case CrawlStepKind::done: return;
    }
  }
}

void readSitemaps(std::string_view url, const SitemapFetch& fetch,
                  const std::function<void(std::string_view loc)>& onPage,
                  const std::function<void(const std::string& url, const std::exception& failure)>& onFailure) {
  SitemapQueue queue = sitemapQueueOf({std::string(url)});
  // Answering true after each failure keeps the reading going, so the result is always true and is
  // not passed on.
  readSitemapQueue(queue, fetch, onPage, [&](const std::string& failed, const std::exception& failure) {
    onFailure(failed, failure);
    return true;
  });
}

SitemapQueue sitemapQueueOf(const std::vector<std::string>& sitemaps) {
  struct Sitemaps {
    std::vector<std::deque<std::string>> byRoot;  // each given sitemap and those reached from it
    size_t root = 0;                              // the one being read through
    size_t readInRoot = 0;
    SeenUrls seen;
  };
  // The queue's functions outlive this call and work on the same state, so they share its
  // ownership.
  auto state = std::make_shared<Sitemaps>();
  for (const std::string& url : sitemaps) {
    // One set of seen URLs serves all roots: a sitemap named under two of them is read under the
    // first only, and indexes that name each other come to an end.
    if (state->seen.insert(http::normalizeUrl(url))) state->byRoot.push_back({url});
  }
  SitemapQueue queue;
  queue.next = [state]() -> std::optional<std::string> {
    for (; state->root < state->byRoot.size(); ++state->root, state->readInRoot = 0) {
      std::deque<std::string>& waiting = state->byRoot[state->root];
      // A root that reaches the limit drops what it still has waiting, and the next root starts
      // again from a count of 0.
      if (waiting.empty() || state->readInRoot == kMostSitemaps) continue;
      std::string url = std::move(waiting.front());
      waiting.pop_front();
      ++state->readInRoot;
      return url;
    }
    return std::nullopt;
  };
  queue.add = [state](std::string_view url) {
    // Joins the root being read, so it may be called only between a `next` that gave a sitemap and
    // the following `next`.
    if (state->seen.insert(http::normalizeUrl(url))) state->byRoot[state->root].emplace_back(url);
  };
  queue.finished = [](const std::string&, const std::exception*) {};
  return queue;
}

// Pages are handed on while the bytes arrive, so those listed before a failure have already been
// passed to onPage.
bool readSitemapQueue(SitemapQueue& queue, const SitemapFetch& fetch,
                      const std::function<void(std::string_view loc)>& onPage,
                      const std::function<bool(const std::string& url, const std::exception& failure)>& onFailure) {
  while (std::optional<std::string> sitemapUrl = queue.next()) {
    // What the entries' takers raise is theirs, not the sitemap's.
    std::exception_ptr takerFailure;
    http::SitemapReader reader([&](std::string_view loc, http::SitemapEntryKind kind) {
      try {
        if (kind == http::SitemapEntryKind::page) {
          onPage(loc);
        } else {
          queue.add(loc);
        }
      } catch (...) {
        takerFailure = std::current_exception();
        throw;
      }
    });
    try {
      fetch(*sitemapUrl, [&](std::string_view bytes) { reader.feed(bytes); });
      reader.finish();
    } catch (const std::exception& failure) {
      // The taker's own exception is raised again even if the fetch or the reader replaced it on
      // the way. The queue's finished is not called then, so the sitemap is not marked as read or
      // failed.
      if (takerFailure) std::rethrow_exception(takerFailure);
      const bool goOn = onFailure(*sitemapUrl, failure);
      // Told before stopping too, so a queue that keeps a record has the failure even when
      // onFailure ends the reading.
      queue.finished(*sitemapUrl, &failure);
      if (!goOn) return false;
      continue;
    }
    queue.finished(*sitemapUrl, nullptr);
  }
  return true;
}

}  // namespace app
