#include "app/crawl_run.h"

#include <thread>

#include "app/crawl.h"
#include "app/messages.h"
#include "app/output.h"
#include "app/sources.h"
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
    if (status == 0) return std::nullopt;
    return RobotsAnswer{status, ""};
  }
}

bool runCrawlInOrder(const CommandLine& line, SourceRun& run,
                     const std::function<std::optional<std::string>()>& nextSource) {
  Crawl crawl(crawlOptions(line.crawl, line.fetch.userAgent, line.fetch.hostSpacing));
  http::Fetcher side(line.fetch);  // robots.txt and sitemaps
  while (std::optional<std::string> source = nextSource()) {
    if (sourceKind(*source) == SourceKind::url) {
      crawl.addSource(*source);
    } else if (!run.process(*source)) {
      return false;
    }
  }
  for (const std::string& sitemap : line.crawl.sitemaps) {
    readSitemaps(
        sitemap,
        [&](const std::string& url, const std::function<void(std::string_view)>& feed) {
          side.fetchStreaming(url, feed);
        },
        [&](std::string_view loc) { crawl.addSource(loc); },
        [&](const std::string& url, const std::exception& failure) {
          side.close();  // a failure may leave an answer half read
          const auto* known = dynamic_cast<const base::Failure*>(&failure);
          run.reportFailure(url, failure.what(), known ? known->typeName() : "Error");
        });
  }

  bool goOn = true;
  CrawlHooks hooks;
  hooks.take = [&](const CrawlEntry& entry) {
    run.collectLinks(crawl.wantsLinksOf(entry));
    goOn = run.process(entry.url);
    PageResult result;
    result.status = run.lastStatus();
    result.links = run.lastLinks();
    return result;
  };
  hooks.readRobots = [&](const std::string& url) { return readRobots(side, url); };
  hooks.skipped = [&](const CrawlEntry& entry) { writeError(skippedLine(entry.url, kRobotsRefusal)); };
  hooks.sleep = [](Clock::duration wait) { std::this_thread::sleep_for(wait); };
  hooks.keepGoing = [&goOn] { return goOn; };
  runCrawl(crawl, hooks);
  side.close();
  return goOn;
}

}  // namespace app
