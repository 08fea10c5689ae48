#include "app/crawl_run.h"

#include <memory>
#include <thread>
#include <vector>

#include "app/crawl.h"
#include "app/messages.h"
#include "app/output.h"
#include "app/sources.h"
#include "base/failure.h"
#include "http/fetcher.h"
#include "http/robots.h"
#include "http/url_normalize.h"

namespace app {

std::optional<RobotsAnswer> readRobots(http::Fetcher& fetcher, const std::string& url) {
  try {
    http::Page page = fetcher.fetch(url);
    // One byte past the bound tells the reader its last line may be cut.
    return RobotsAnswer{page.status, std::string(page.body.view().substr(0, http::kRobotsTxtMostBytes + 1))};
  } catch (const base::Failure& failure) {
    fetcher.close();
    const int64_t status = statusOfFailure(failure.typeName(), failure.message());
    if (status == 0) return std::nullopt;
    return RobotsAnswer{status, ""};
  }
}

namespace {

// The sources given and the pages sitemaps list are recorded this many to a
// transaction: memory stays bounded however long the list, and a kill
// while it is read loses little.
constexpr size_t kRecordBatch = 4096;

FrontierSource frontierSourceOf(const CrawlEntry& entry, const Frontier& frontier) {
  return {entry.url, entry.depth, entry.file ? std::string() : frontier.anchor(entry.anchor)};
}

// The entries queued from the sources and sitemaps, on their way to the
// state's frontier (nowhere without a state).
class FrontierRecorder {
 public:
  FrontierRecorder(RunState* state, const Frontier& frontier) : state_(state), frontier_(frontier) {}

  void add(const CrawlEntry& entry) {
    if (state_ == nullptr) return;
    waiting_.push_back(frontierSourceOf(entry, frontier_));
    if (waiting_.size() >= kRecordBatch) flush();
  }
  void flush() {
    if (state_ != nullptr && !waiting_.empty()) addToFrontier(*state_, waiting_);
    waiting_.clear();
  }
  // Those not recorded yet, for a caller that records them in a transaction
  // of its own (and then clears them).
  std::vector<FrontierSource>& waiting() { return waiting_; }

 private:
  RunState* state_;
  const Frontier& frontier_;
  std::vector<FrontierSource> waiting_;
};

// The crawl recorded in `state`, taken up: every URL it met is seen, the
// pages taken count towards --max-pages, and those still to take (with
// RetryFailed::Yes, the failed ones too) wait in the order they were met.
void restoreCrawl(Crawl& crawl, RunState& state, RetryFailed retry) {
  forEachStateSource(state, [&](const FrontierSource& source, SourceState outcome) {
    Frontier::Restored as = Frontier::Restored::waiting;
    switch (outcome) {
      case SourceState::pending: break;
      case SourceState::done: as = Frontier::Restored::taken; break;
      case SourceState::failed:
        if (retry == RetryFailed::No) as = Frontier::Restored::taken;
        break;
      case SourceState::skipped: as = Frontier::Restored::passedOver; break;
    }
    crawl.restore(source.source, source.depth, source.anchor, as);
  });
}

// The sitemaps recorded in `state`: one that was read to its end is not read
// again. The pages a sitemap lists join the state's frontier in batches, the
// last of them in the transaction that records the sitemap as read, with the
// sitemaps it names.
SitemapQueue stateSitemapQueue(RunState& state, FrontierRecorder& recorder) {
  struct Reading {
    std::optional<StateSitemap> sitemap;
    std::vector<std::string> named;
    SeenUrls seen;
  };
  auto reading = std::make_shared<Reading>();
  for (const std::string& url : knownSitemaps(state)) reading->seen.insert(http::normalizeUrl(url));
  SitemapQueue queue;
  queue.next = [&state, reading]() -> std::optional<std::string> {
    reading->sitemap = nextSitemap(state);
    reading->named.clear();
    if (!reading->sitemap) return std::nullopt;
    return reading->sitemap->url;
  };
  queue.add = [reading](std::string_view url) {
    if (reading->seen.insert(http::normalizeUrl(url))) reading->named.emplace_back(url);
  };
  queue.finished = [&state, &recorder, reading](const std::string&, const std::exception* failure) {
    recordSitemap(state, *reading->sitemap, failure != nullptr ? SourceState::failed : SourceState::done,
                  failure != nullptr ? failure->what() : "", recorder.waiting(), reading->named, kMostSitemaps);
    recorder.waiting().clear();
  };
  return queue;
}

}  // namespace

bool runCrawlInOrder(const CommandLine& line, SourceRun& run,
                     const std::function<std::optional<std::string>()>& nextSource, RunState* state) {
  Crawl crawl(crawlOptions(line.crawl, line.fetch.userAgent, line.fetch.hostSpacing));
  http::Fetcher side(line.fetch);  // robots.txt and sitemaps
  const RetryFailed retry = line.retryFailed ? RetryFailed::Yes : RetryFailed::No;
  if (state != nullptr) restoreCrawl(crawl, *state, retry);
  FrontierRecorder recorder(state, crawl.frontier());
  while (std::optional<std::string> source = nextSource()) {
    CrawlEntry queued;
    const Admission admission = sourceKind(*source) == SourceKind::url ? crawl.addSource(*source, &queued)
                                                                       : crawl.addFile(*source, &queued);
    if (admission == Admission::queued) recorder.add(queued);
  }
  recorder.flush();

  SitemapQueue sitemaps;
  if (state != nullptr) {
    addSitemaps(*state, line.crawl.sitemaps);
    if (retry == RetryFailed::Yes) retryFailedSitemaps(*state);
    sitemaps = stateSitemapQueue(*state, recorder);
  } else {
    sitemaps = sitemapQueueOf(line.crawl.sitemaps);
  }
  bool goOn = readSitemapQueue(
      sitemaps,
      [&](const std::string& url, const std::function<void(std::string_view)>& feed) {
        side.fetchStreaming(url, feed);
      },
      [&](std::string_view loc) {
        CrawlEntry queued;
        if (crawl.addSource(loc, &queued) == Admission::queued) recorder.add(queued);
      },
      [&](const std::string& url, const std::exception& failure) {
        side.close();  // a failure may leave an answer half read
        const auto* known = dynamic_cast<const base::Failure*>(&failure);
        return run.reportFailure(url, failure.what(), known ? known->typeName() : "Error");
      });
  recorder.flush();

  std::vector<std::string> failedPages;  // without a state, for --failures
  CrawlHooks hooks;
  hooks.take = [&](const CrawlEntry& entry) {
    run.collectLinks(crawl.wantsLinksOf(entry));
    goOn = run.process(entry.url);
    PageResult result;
    result.status = run.lastStatus();
    result.links = run.lastLinks();
    if (entry.file) result.address = run.lastAddress();
    return result;
  };
  hooks.finished = [&](const CrawlEntry& entry, const std::vector<CrawlEntry>& queued) {
    const SourceState outcome = run.lastFailed() ? SourceState::failed : SourceState::done;
    if (state == nullptr) {
      if (outcome == SourceState::failed && !line.failuresPath.empty()) failedPages.push_back(entry.url);
      return;
    }
    // The page's results are in the output before the state says so.
    flushOut();
    if (outputState() != OutputState::open) {
      goOn = false;
      return;
    }
    std::vector<FrontierSource> links;
    links.reserve(queued.size());
    for (const CrawlEntry& link : queued) links.push_back(frontierSourceOf(link, crawl.frontier()));
    recordOutcome(*state, entry.url, outcome, run.lastFailure(), links);
  };
  hooks.readRobots = [&](const std::string& url) { return readRobots(side, url); };
  hooks.skipped = [&](const CrawlEntry& entry) {
    writeError(skippedLine(entry.url, kRobotsRefusal));
    if (state != nullptr) recordOutcome(*state, entry.url, SourceState::skipped);
  };
  hooks.sleep = [](Clock::duration wait) { std::this_thread::sleep_for(wait); };
  hooks.keepGoing = [&goOn] { return goOn; };
  if (goOn) runCrawl(crawl, hooks);
  side.close();

  if (state == nullptr) {
    if (!line.failuresPath.empty()) writeFailuresFile(line.failuresPath, failedPages);
    return run.anyFailed();
  }
  const std::vector<std::string> failed = failedSources(*state);
  if (!line.failuresPath.empty()) writeFailuresFile(line.failuresPath, failed);
  const bool anyFailed = !failed.empty() || !failedSitemaps(*state).empty();
  closeRunState(*state);
  return anyFailed;
}

}  // namespace app
