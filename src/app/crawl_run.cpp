/*
 * Drives a crawl through callbacks. The seeds go in first, then runCrawl calls the hooks, which
 * process a page through the source run, hand its status and links back to the crawl and record
 * its outcome. The hooks share locals by reference, above all `goOn`: seeding, processing or
 * recording can turn it false, and keepGoing passes that on.
 */
#include "app/crawl_run.h"

#include <thread>
#include <vector>

#include "app/crawl.h"
#include "app/crawl_record.h"
#include "app/messages.h"
#include "app/output.h"
#include "base/failure.h"
#include "http/fetcher.h"
#include "http/robots.h"

namespace app {

std::optional<RobotsAnswer> readRobots(http::Fetcher& fetcher, const std::string& url) {
  try {
    http::Page page = fetcher.fetch(url);
    // One byte past the bound tells the reader its last line may be cut.
    return RobotsAnswer{page.status, std::string(page.body.view().substr(0, http::kRobotsTxtMostBytes + 1))};
  } catch (const base::Failure& failure) {
    fetcher.close();
    const int64_t status = statusOfFailure(failure.typeName(), failure.message());
    // Status 0 means that no answer came; a failure with any other status counts as an answer with
    // an empty body.
    if (status == 0) return std::nullopt;
    return RobotsAnswer{status, ""};
  }
}

bool runCrawlInOrder(const CommandLine& line, SourceRun& run,
                     const std::function<std::optional<std::string>()>& nextSource, RunState* state) {
  Crawl crawl(crawlOptions(line.crawl, line.fetch.userAgent, line.fetch.hostSpacing));
  http::Fetcher side(line.fetch);  // robots.txt and sitemaps
  const auto sitemapFailed = [&run](const std::string& url, const std::exception& failure) {
    const auto* known = dynamic_cast<const base::Failure*>(&failure);
    return run.reportFailure(url, failure.what(), known ? known->typeName() : "Error");
  };
  bool goOn = seedCrawl(line, crawl, side, nextSource, state, sitemapFailed);

  std::vector<std::string> failedPages;  // without a state, for --failures
  CrawlHooks hooks;
  hooks.take = [&](const CrawlEntry& entry) {
    // Set before process, since it decides whether this page's links are gathered for lastLinks.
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
      // Without a state nothing else remembers the failed page.
      if (outcome == SourceState::failed && !line.failuresPath.empty()) failedPages.push_back(entry.url);
      return;
    }
    // `goOn` is only ever lowered here, so a stop asked for by process still stands after the page
    // is recorded.
    if (!recordPage(*state, crawl.frontier(), entry.url, outcome, run.lastFailure(), queued)) goOn = false;
  };
  hooks.readRobots = [&](const std::string& url) { return readRobots(side, url); };
  hooks.skipped = [&](const CrawlEntry& entry) {
    writeError(skippedLine(entry.url, kRobotsRefusal));
    if (state != nullptr) recordOutcome(*state, entry.url, SourceState::skipped);
  };
  hooks.sleep = [](Clock::duration wait) { std::this_thread::sleep_for(wait); };
  hooks.keepGoing = [&goOn] { return goOn; };
  // Seeding may already have asked to stop; the closing steps below run all the same.
  if (goOn) runCrawl(crawl, hooks);
  side.close();

  if (state == nullptr) {
    if (!line.failuresPath.empty()) writeFailuresFile(line.failuresPath, failedPages);
    return run.anyFailed();
  }
  return closeCrawlRecord(line, *state);
}

}  // namespace app
