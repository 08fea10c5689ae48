#include "app/crawl_record.h"

#include <memory>

#include "app/output.h"
#include "app/sources.h"
#include "http/fetcher.h"
#include "http/url_normalize.h"

namespace app {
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

// The crawl recorded in `state`, taken up (see seedCrawl).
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

bool seedCrawl(const CommandLine& line, Crawl& crawl, http::Fetcher& side,
               const std::function<std::optional<std::string>()>& nextSource, RunState* state,
               const SitemapFailure& onFailure) {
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
  const bool goOn = readSitemapQueue(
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
        return onFailure(url, failure);
      });
  recorder.flush();
  return goOn;
}

bool recordPage(RunState& state, const Frontier& frontier, const std::string& page, SourceState outcome,
                std::string_view failure, const std::vector<CrawlEntry>& queued) {
  // The page's results are in the output before the state says so.
  flushOut();
  if (outputState() != OutputState::open) return false;
  std::vector<FrontierSource> links;
  links.reserve(queued.size());
  for (const CrawlEntry& link : queued) links.push_back(frontierSourceOf(link, frontier));
  recordOutcome(state, page, outcome, failure, links);
  return true;
}

bool closeCrawlRecord(const CommandLine& line, RunState& state) {
  const std::vector<std::string> failed = failedSources(state);
  if (!line.failuresPath.empty()) writeFailuresFile(line.failuresPath, failed);
  const bool anyFailed = !failed.empty() || !failedSitemaps(state).empty();
  closeRunState(state);
  return anyFailed;
}

}  // namespace app
