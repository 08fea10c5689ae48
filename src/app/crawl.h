// A crawl's decisions, apart from its input and output: which URL to take
// next, when a host's robots.txt must be read first, which URL robots.txt
// refuses, and how long to wait for a host. The caller does the fetching
// and printing and tells the crawl what came of it, so the same decisions
// serve a run in one process and one spread over workers.
//
//   Crawl crawl(options);
//   crawl.addSource(url)...;
//   for (;;) switch (Step step = crawl.next(now()); step.kind) { ... }
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/frontier.h"
#include "app/host_schedule.h"

namespace app {

// Which pages robots.txt is asked about. By default only pages reached by
// following links: a source given by hand (or listed in a sitemap) was
// asked for by name, as wget's recursion treats its start.
enum class RobotsObeyed : uint8_t { none, followedPages, everyPage };

struct CrawlOptions {
  CrawlSettings settings;
  RobotsObeyed robots = RobotsObeyed::followedPages;
  std::string productToken;  // robots.txt's name for this crawler (http::robotsProductToken)
  Seconds delay{0};          // --delay
  int perHost = kDefaultPerHost;
  // Take a later URL while the next one's host must wait. Quicker over many
  // hosts, but the order then depends on timing; a run in one process keeps
  // strict breadth-first order.
  bool passOverWaitingHosts = false;
};

// The crawl as the command line asks for it.
struct CrawlLine {
  std::string follow;  // --follow: the selector of the elements whose href to follow; "" for none
  int64_t depth = 1;   // --depth
  CrawlScope scope = CrawlScope::host;
  int64_t maxPages = 0;             // --max-pages; 0 for no bound
  // --robots: obey (every page) or ignore; nothing: the pages reached by
  // --follow obey it, the sources do not.
  std::optional<bool> obeyRobots;
  std::vector<std::string> sitemaps;  // --sitemap, in the order given
  std::optional<CrawlShard> shard;  // --shard
  int perHost = kDefaultPerHost;    // --per-host
};

// The status of the answer a failure reports: an HttpRequestError's message
// starts with it ("404 Not Found"); 0 for any other failure.
int64_t statusOfFailure(std::string_view typeName, std::string_view message);

// Whether the sources go through a crawl (rather than one after the other).
bool isCrawl(const CrawlLine& line);

// The settings that decide which pages a crawl takes and in what order, as
// words ("crawl --follow 'a' --depth 2 ..."): a crawl resumed from its record
// must be given the same. "" for a run that is no crawl. The sources, the
// sitemaps, --max-pages and --per-host may change between runs.
std::string crawlShape(const CrawlLine& line);

// The crawl's settings for `line`, with the user agent robots.txt is read
// for ("" for the fetcher's own) and --delay.
CrawlOptions crawlOptions(const CrawlLine& line, std::string_view userAgent, Seconds delay);

// What the caller does next, listed once.
#define APP_CRAWL_STEPS(X)                                                           \
  X(take)           /* fetch and print `entry`, then call finished */               \
  X(readRobots)     /* fetch `url` (a robots.txt), then call robotsRead */          \
  X(skip)           /* robots.txt refuses `entry`: report it once, as skipped */    \
  X(wait)           /* nothing may start before `until` */                         \
  X(waitForResults) /* nothing may start until a request in flight finishes */     \
  X(done)

enum class CrawlStepKind : uint8_t {
#define APP_CRAWL_STEP_ENUM(name) name,
  APP_CRAWL_STEPS(APP_CRAWL_STEP_ENUM)
#undef APP_CRAWL_STEP_ENUM
};

std::string_view crawlStepName(CrawlStepKind kind);

struct CrawlStep {
  CrawlStepKind kind = CrawlStepKind::done;
  CrawlEntry entry;       // take, skip
  std::string url;        // readRobots
  Clock::time_point until;  // wait
};

// The answer to a robots.txt request after redirects; nothing when no answer
// came at all.
struct RobotsAnswer {
  int64_t status = 0;
  std::string body;  // only the first http::kRobotsTxtMostBytes are read
};

// What came of taking a page.
struct PageResult {
  int64_t status = 0;                   // 0 when no answer came
  std::optional<Seconds> retryAfter;    // the final answer's Retry-After
  std::vector<std::string> links;       // absolute URLs found on it, in order
  // A file's page: the address it names for itself (its <base href>, or
  // --base), whose scope its links keep to; "" for none.
  std::string address;
};

class Crawl {
 public:
  explicit Crawl(CrawlOptions options);

  Admission addSource(std::string_view url, CrawlEntry* queued = nullptr) {
    return frontier_.addSource(url, queued);
  }
  // A file or standard input, read in its turn and followed from (it is no
  // host's: no robots.txt, no delay).
  Admission addFile(std::string_view path, CrawlEntry* queued = nullptr) { return frontier_.addFile(path, queued); }
  // See Frontier::restore.
  void restore(std::string_view source, int64_t depth, std::string_view anchor, Frontier::Restored as) {
    frontier_.restore(source, depth, anchor, as);
  }

  // The next step at `now`. The URLs are taken breadth first (with
  // passOverWaitingHosts, a URL whose host must wait is passed over for one
  // that need not, within Frontier::kLookahead), and a host's robots.txt is
  // read before its first URL.
  CrawlStep next(Clock::time_point now);

  // The answer for a readRobots step's URL.
  void robotsRead(std::string_view robotsUrl, const std::optional<RobotsAnswer>& answer);
  // A take step's page has been fetched (or failed). Its links join the
  // frontier when its depth allows; returns the entries they were queued as.
  std::vector<CrawlEntry> finished(const CrawlEntry& entry, const PageResult& result, Clock::time_point now);
  // The same in two halves, for pages fetched side by side: the answer,
  // which frees the host for its next request, as soon as it comes; then
  // the links (with a file's address, PageResult::address), in the order the
  // pages were taken, which keeps the order of the frontier that of a crawl
  // in one process.
  void answered(const CrawlEntry& entry, int64_t status, std::optional<Seconds> retryAfter, Clock::time_point now);
  std::vector<CrawlEntry> linksFound(const CrawlEntry& entry, const std::vector<std::string>& links,
                                     std::string_view address);

  // Whether the links of `entry`'s page are wanted at all.
  bool wantsLinksOf(const CrawlEntry& entry) const { return frontier_.followsLinksOf(entry); }

  const Frontier& frontier() const { return frontier_; }
  const HostSchedule& schedule() const { return schedule_; }
  int inFlight() const { return inFlight_; }

 private:
  CrawlOptions options_;
  Frontier frontier_;
  HostSchedule schedule_;
  std::unordered_set<std::string> robotsBeingRead_;  // origins
  int inFlight_ = 0;
};

// The steps of a crawl in this process, one page at a time.
struct CrawlHooks {
  std::function<PageResult(const CrawlEntry& entry)> take;
  std::function<std::optional<RobotsAnswer>(const std::string& robotsUrl)> readRobots;
  // After take, once the crawl has queued the page's links as `queued`
  // (none when not given).
  std::function<void(const CrawlEntry& entry, const std::vector<CrawlEntry>& queued)> finished;
  std::function<void(const CrawlEntry& entry)> skipped;
  std::function<void(Clock::duration wait)> sleep;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Asked before each step; false ends the crawl there (fail-fast, or the
  // output is gone).
  std::function<bool()> keepGoing = [] { return true; };
};

// Runs the crawl to its end, or until keepGoing says no.
void runCrawl(Crawl& crawl, const CrawlHooks& hooks);

// Reads the sitemap at `url` and, through sitemap indexes, the sitemaps it
// names (each once, at most kMostSitemaps in all), handing each page loc to
// `onPage` as soon as it is read. `fetch` gets a sitemap's bytes and feeds
// them, in pieces, to the function it is given; `onFailure` hears of a
// sitemap that could not be fetched or read (its URL and the failure), and
// the others are still read.
inline constexpr size_t kMostSitemaps = 1000;
using SitemapFetch =
    std::function<void(const std::string& url, const std::function<void(std::string_view)>& feed)>;
void readSitemaps(std::string_view url, const SitemapFetch& fetch,
                  const std::function<void(std::string_view loc)>& onPage,
                  const std::function<void(const std::string& url, const std::exception& failure)>& onFailure);

// The sitemaps a crawl has still to read, in the order it reads them: each
// given one, then (breadth first) those its indexes name, then the next
// given one. Kept in memory, or in the run's state so that a resumed crawl
// reads only the ones it had not finished.
struct SitemapQueue {
  // The next sitemap to read; nothing when none is left.
  std::function<std::optional<std::string>()> next;
  // A sitemap the index being read names (known ones are not read twice).
  std::function<void(std::string_view url)> add;
  // The sitemap `next` gave was read to its end, or failed (`failure`).
  std::function<void(const std::string& url, const std::exception* failure)> finished;
};

// The queue of the sitemaps given, in memory: at most kMostSitemaps read
// through each, every sitemap once.
SitemapQueue sitemapQueueOf(const std::vector<std::string>& sitemaps);

// Reads the sitemaps `queue` gives, as readSitemaps does; `onFailure` says
// whether to go on after a sitemap that failed (--fail-fast says no). False
// when it said no. A failure of `onPage` or of the queue itself is no
// sitemap's: it goes to the caller.
bool readSitemapQueue(SitemapQueue& queue, const SitemapFetch& fetch,
                      const std::function<void(std::string_view loc)>& onPage,
                      const std::function<bool(const std::string& url, const std::exception& failure)>& onFailure);

}  // namespace app
