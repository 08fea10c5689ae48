#include "app/worker_runs.h"

#include <ctime>
#include <deque>
#include <unordered_map>
#include <vector>

#include "app/crawl.h"
#include "app/crawl_record.h"
#include "app/crawl_run.h"
#include "app/messages.h"
#include "app/output.h"
#include "app/parallel.h"
#include "app/run_state.h"
#include "app/source_run.h"
#include "app/sources.h"
#include "base/failure.h"
#include "http/fetcher.h"
#include "http/uri.h"

namespace app {
namespace {

// The line a worker's run works under: this process prints the blocks'
// separators, keeps the host spacing and stops the run; with -c, each
// response's Set-Cookie fields are noted in `cookies` too.
CommandLine workerLineOf(const CommandLine& line, std::vector<ReceivedCookie>& cookies) {
  CommandLine workerLine = line;
  workerLine.inWorker = true;
  workerLine.fetch.hostSpacing = http::Seconds(0);
  workerLine.failFast = false;
  workerLine.quiet = true;
  if (!line.cookieJarPath.empty()) {
    http::FetchHooks& hooks = workerLine.fetch.hooks;
    hooks.afterResponseHead = [&cookies, before = hooks.afterResponseHead](const http::Uri& url,
                                                                          const http::HttpHeadersObj& headers) {
      if (before) before(url, headers);
      if (!http::hasKey(headers, "set-cookie")) return;
      for (const std::string& value : http::get(headers, "set-cookie")) {
        cookies.push_back({http::toString(url), value, static_cast<int64_t>(std::time(nullptr))});
      }
    };
  }
  return workerLine;
}

// The workers' side of a run, made here before they start, so each has a
// copy: the source run and what a source's report says beyond its verdict.
class WorkerSide {
 public:
  WorkerSide(const CommandLine& line, const css::Selector& selector)
      : line_(workerLineOf(line, cookies_)), run_(line_, selector) {}
  WorkerSide(const WorkerSide&) = delete;
  WorkerSide& operator=(const WorkerSide&) = delete;

  // Takes one source, its --follow links collected when `links`; false
  // when it failed.
  bool process(const std::string& source, bool links) {
    cookies_.clear();
    lastWasFile_ = sourceKind(source) != SourceKind::url;
    run_.collectLinks(links);
    run_.process(source);
    return !run_.lastFailed();
  }

  void describe(SourceReport& report) {
    report.failure = run_.lastFailure();
    report.status = run_.lastStatus();
    report.links = run_.lastLinks();
    // A crawl follows a file's links within the scope of its own address.
    if (lastWasFile_) report.address = run_.lastAddress();
    report.cookies = std::move(cookies_);
    cookies_.clear();
  }

 private:
  std::vector<ReceivedCookie> cookies_;  // before line_, whose hooks point here
  CommandLine line_;
  SourceRun run_;
  bool lastWasFile_ = false;
};

// The workers with the settings every run over them shares.
ParallelRun parallelRunOf(const CommandLine& line) {
  ParallelRun parallel;
  parallel.jobs = line.jobs;
  parallel.failFast = line.failFast;
  parallel.separatedBlocks = line.format == OutputFormat::lines ||
                             (line.table && line.format != OutputFormat::json);
  return parallel;
}

// A worker's page's cookies, kept here as the worker kept them.
void keepCookies(http::CookieJar& jar, const SourceReport& report) {
  for (const ReceivedCookie& cookie : report.cookies) {
    try {
      http::storeSetCookie(jar, cookie.value, http::parseUri(cookie.url), cookie.at);
    } catch (const base::Failure&) {
      // The worker kept it from a URL it fetched, which parses again; a
      // cookie that can't be placed is dropped, as the worker's jar drops it.
    }
  }
}

// The crawl's side in this process: the feed of the steps the workers'
// pages are taken by, what comes back from each page, and, with a state,
// its record there, made at the points a crawl in one process makes it.
class CrawlFeed {
 public:
  CrawlFeed(const CommandLine& line, const NextSource& nextSource, RunState* state, http::CookieJar& jar)
      : line_(line),
        nextSource_(nextSource),
        state_(state),
        jar_(jar),
        crawl_(crawlOptions(line.crawl, line.fetch.userAgent, line.fetch.hostSpacing)),
        side_(line.fetch) {}
  ~CrawlFeed() { side_.close(); }
  CrawlFeed(const CrawlFeed&) = delete;
  CrawlFeed& operator=(const CrawlFeed&) = delete;

  FeedStep next(int64_t number) {
    if (!seeded_) seed();
    if (stopped_) return waitFor(FeedStepKind::end);
    for (;;) {
      if (robotsDue_ && !readRobotsWhenHostAllows()) return waitFor(FeedStepKind::waitForResults);
      CrawlStep step = crawl_.next(Clock::now());
      switch (step.kind) {
        case CrawlStepKind::take: {
          FeedStep take = taskFor(step.entry.url, crawl_.wantsLinksOf(step.entry));
          taken_.emplace(number, std::move(step.entry));
          return take;
        }
        case CrawlStepKind::readRobots: robotsDue_ = std::move(step.url); break;
        case CrawlStepKind::skip: {
          FeedStep note;
          note.kind = FeedStepKind::note;
          note.text = skippedLine(step.entry.url, kRobotsRefusal);
          if (state_ != nullptr) skipped_.emplace(number, std::move(step.entry.url));
          return note;
        }
        case CrawlStepKind::wait: {
          FeedStep wait = waitFor(FeedStepKind::wait);
          wait.until = step.until;
          return wait;
        }
        case CrawlStepKind::waitForResults: return waitFor(FeedStepKind::waitForResults);
        case CrawlStepKind::done: return waitFor(FeedStepKind::end);
      }
    }
  }

  void reported(int64_t number, const SourceReport& report) {
    if (const auto found = taken_.find(number); found != taken_.end()) {
      crawl_.answered(found->second, report.status, std::nullopt, Clock::now());
    }
  }

  // The page's links join the frontier in the order the pages were taken;
  // with a state, its outcome is recorded with them once its results are
  // out, as the crawl in one process records it.
  bool written(int64_t number, const SourceReport& report) {
    keepCookies(jar_, report);
    const auto found = taken_.find(number);
    if (found == taken_.end()) return true;
    const CrawlEntry entry = std::move(found->second);
    taken_.erase(found);
    const std::vector<CrawlEntry> queued = crawl_.linksFound(entry, report.links, report.address);
    const SourceState outcome = report.ok ? SourceState::done : SourceState::failed;
    if (state_ == nullptr) {
      if (outcome == SourceState::failed) failed_.push_back(entry.url);
      return true;
    }
    return recordPage(*state_, crawl_.frontier(), entry.url, outcome, report.failure, queued);
  }

  // A page robots.txt refused is recorded once its line is written.
  void noted(int64_t number) {
    const auto found = skipped_.find(number);
    if (found == skipped_.end()) return;
    recordOutcome(*state_, found->second, SourceState::skipped);
    skipped_.erase(found);
  }

  // Without a state: the pages (files among them) that failed, in the order
  // they were taken.
  const std::vector<std::string>& failed() const { return failed_; }
  // Whether a sitemap could not be read.
  bool sitemapFailed() const { return sitemapFailed_; }

 private:
  // The text a worker is handed: '+' or '-' (whether the page's links are
  // wanted), then the source.
  static FeedStep taskFor(const std::string& source, bool links) {
    FeedStep task;
    task.kind = FeedStepKind::source;
    task.text = (links ? "+" : "-") + source;
    task.shown = source;
    return task;
  }

  static FeedStep waitFor(FeedStepKind kind) {
    FeedStep step;
    step.kind = kind;
    return step;
  }

  // Before the first page is handed out, as the crawl in one process seeds
  // it; a sitemap that fails is reported as it fails, before any page.
  void seed() {
    seeded_ = true;
    stopped_ = !seedCrawl(line_, crawl_, side_, nextSource_, state_,
                          [&](const std::string& url, const std::exception& failure) {
                            const auto* known = dynamic_cast<const base::Failure*>(&failure);
                            writeError(failureLine(shownSource(url), failure.what(),
                                                   known ? known->typeName() : "Error"));
                            sitemapFailed_ = true;
                            return !line_.failFast;
                          });
  }

  // robots.txt is read here, at once, and counts as a request to its host:
  // it waits while the host has as many in flight as --per-host allows.
  // False while it waits.
  bool readRobotsWhenHostAllows() {
    if (crawl_.schedule().inFlight(*robotsDue_) >= line_.crawl.perHost) return false;
    const std::string url = std::move(*robotsDue_);
    robotsDue_.reset();
    crawl_.robotsRead(url, readRobots(side_, url));
    return true;
  }

  const CommandLine& line_;
  const NextSource& nextSource_;
  RunState* state_;
  http::CookieJar& jar_;
  Crawl crawl_;
  http::Fetcher side_;  // robots.txt and sitemaps
  bool seeded_ = false;
  bool stopped_ = false;  // a sitemap failed under --fail-fast: no page is taken
  bool sitemapFailed_ = false;
  std::optional<std::string> robotsDue_;  // a robots.txt the crawl asked for, not yet read
  std::unordered_map<int64_t, CrawlEntry> taken_;  // pages handed out, by number, until written
  std::unordered_map<int64_t, std::string> skipped_;  // with a state: refused pages, by number, until noted
  std::vector<std::string> failed_;
};

}  // namespace

bool runBatchInWorkers(const CommandLine& line, const css::Selector& selector, const NextSource& nextSource,
                       RunState* state, http::CookieJar& jar) {
  WorkerSide side(line, selector);
  ParallelRun parallel = parallelRunOf(line);
  parallel.hostSpacing = line.fetch.hostSpacing;
  parallel.process = [&side](const std::string& source) { return side.process(source, false); };
  const bool keepsCookies = !line.cookieJarPath.empty();
  const bool keepsFailures = !line.failuresPath.empty();
  if (!state && !keepsCookies && !keepsFailures) {
    // Nothing to keep but what is printed.
    parallel.nextSource = nextSource;
    return runInParallel(parallel);
  }

  std::vector<FrontierSource> toTake;
  size_t nextToTake = 0;
  if (state) {
    std::vector<std::string> given;
    while (std::optional<std::string> source = nextSource()) given.push_back(std::move(*source));
    addToFrontier(*state, givenSources(given));
    toTake = sourcesToTake(*state, line.retryFailed ? RetryFailed::Yes : RetryFailed::No);
  }
  std::deque<std::string> handedOut;  // not yet written, in order
  std::vector<std::string> failed;
  parallel.nextSource = [&]() -> std::optional<std::string> {
    std::optional<std::string> source;
    if (!state) {
      source = nextSource();
    } else if (nextToTake < toTake.size()) {
      source = std::move(toTake[nextToTake++].source);
    }
    if (source) handedOut.push_back(*source);
    return source;
  };
  if (state || keepsCookies) {
    parallel.describe = [&side](const std::string&, SourceReport& report) { side.describe(report); };
  }
  parallel.written = [&](int64_t, const SourceReport& report) {
    const std::string source = std::move(handedOut.front());
    handedOut.pop_front();
    keepCookies(jar, report);
    if (!state) {
      if (!report.ok) failed.push_back(source);
      return true;
    }
    // The outcome goes with the output's length: only once the results
    // are out of this process's buffer (and on disk, which recordOutcome
    // sees to).
    flushOut();
    if (outputState() != OutputState::open) return false;
    recordOutcome(*state, source, report.ok ? SourceState::done : SourceState::failed, report.failure);
    return true;
  };
  bool anyFailed = runInParallel(parallel);
  if (state) {
    failed = failedSources(*state);
    anyFailed = anyFailed || !failed.empty();
  }
  if (keepsFailures) writeFailuresFile(line.failuresPath, failed);
  if (state) closeRunState(*state);
  return anyFailed;
}

bool runCrawlInWorkers(const CommandLine& line, const css::Selector& selector, const NextSource& nextSource,
                       RunState* state, http::CookieJar& jar) {
  WorkerSide side(line, selector);
  CrawlFeed feed(line, nextSource, state, jar);
  ParallelRun parallel = parallelRunOf(line);
  // The crawl keeps each host's delay and cap itself, from the moment a
  // page is handed out.
  parallel.oneSourcePerWorker = true;
  parallel.nextStep = [&feed](int64_t number) { return feed.next(number); };
  parallel.process = [&side](const std::string& task) { return side.process(task.substr(1), task[0] == '+'); };
  parallel.describe = [&side](const std::string&, SourceReport& report) { side.describe(report); };
  parallel.reported = [&feed](int64_t number, const SourceReport& report) { feed.reported(number, report); };
  parallel.written = [&feed](int64_t number, const SourceReport& report) { return feed.written(number, report); };
  if (state) parallel.noted = [&feed](int64_t number) { feed.noted(number); };
  const bool anyFailed = runInParallel(parallel) || feed.sitemapFailed();
  if (state) return closeCrawlRecord(line, *state) || anyFailed;
  if (!line.failuresPath.empty()) writeFailuresFile(line.failuresPath, feed.failed());
  return anyFailed;
}

}  // namespace app
