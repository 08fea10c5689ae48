// A crawl's decisions over a made-up site and clock: the order pages are
// taken in, robots.txt read once per origin and obeyed, hosts that must wait
// passed over, and sitemaps read through their indexes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/crawl.h"

namespace {

using app::Clock;
using app::CrawlStepKind;
using app::Seconds;

// The crawl tests fill maps with pages and robots.txt answers, pass the callbacks made from them
// to app::runCrawl and compare the log with an exact list, so a wrong order fails as surely as a
// wrong page. Sleeping only moves a stored clock, so long waits cost no real time. One test calls
// next() and robotsRead() itself to see the single steps between results. The sitemap tests leave
// the fake web aside and feed files from a map in small pieces.
struct FakePage {
  int64_t status = 200;
  std::vector<std::string> links;
};

// A site of pages and robots.txt answers ("" status 0: unreachable), and the
// log of what a crawl over it did.
struct FakeWeb {
  std::map<std::string, FakePage> pages;
  std::map<std::string, app::RobotsAnswer> robots;
  std::map<std::string, std::string> addresses;  // of files' pages: their <base href>
  std::vector<std::string> log;
  Clock::time_point clock = Clock::time_point() + std::chrono::hours(1);

  // The callbacks hold this and look up the maps when called, so the FakeWeb must stay in place
  // for as long as the hooks are used.
  app::CrawlHooks hooks() {
    app::CrawlHooks h;
    h.take = [this](const app::CrawlEntry& entry) {
      log.push_back("take " + entry.url);
      const auto page = pages.find(entry.url);
      app::PageResult result;
      // The take is logged before the lookup, so a URL without a page still shows in the log and
      // gives a 404 with no links.
      if (page == pages.end()) {
        result.status = 404;
      } else {
        result.status = page->second.status;
        result.links = page->second.links;
        if (const auto address = addresses.find(entry.url); address != addresses.end()) {
          result.address = address->second;
        }
      }
      return result;
    };
    h.readRobots = [this](const std::string& url) -> std::optional<app::RobotsAnswer> {
      log.push_back("robots " + url);
      const auto answer = robots.find(url);
      // An origin with no entry answers 404, which allows everything, so a test sets robots.txt
      // only where its rules matter.
      if (answer == robots.end()) return app::RobotsAnswer{404, ""};
      // Status 0 stands for no answer at all, which the hook reports as an empty optional and not
      // as a status.
      if (answer->second.status == 0) return std::nullopt;
      return answer->second;
    };
    h.skipped = [this](const app::CrawlEntry& entry) { log.push_back("skip " + entry.url); };
    h.sleep = [this](Clock::duration wait) {
      log.push_back("sleep " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
      // Moving the clock by exactly the wait makes the next now() fall at its end, and the logged
      // milliseconds add up to the crawl's whole waiting time.
      clock += wait;
    };
    h.now = [this] { return clock; };
    return h;
  }
};

// With the default delay of 0 no sleeps appear in the log unless a robots.txt or an answer asks
// for them. The product token is the name that robots.txt groups are matched against.
app::CrawlOptions options(int64_t depth, app::RobotsObeyed robots = app::RobotsObeyed::everyPage,
                          double delay = 0) {
  app::CrawlOptions o;
  o.settings.maxDepth = depth;
  o.robots = robots;
  o.productToken = "scraper";
  o.delay = Seconds(delay);
  return o;
}

TEST(AppCrawl, ObeysRobotsTxtReadOncePerOrigin) {
  FakeWeb web;
  // The last link differs from the second only in its fragment, and /b is linked again from /a.
  // Both count as seen, so the log holds one line for each.
  web.pages["http://h/"] = {200, {"http://h/a", "http://h/private/x", "http://h/b", "http://h/private/x#again"}};
  web.pages["http://h/a"] = {200, {"http://h/private/y", "http://h/b", "http://h/public/z"}};
  // Only the scraper group forbids /b, so skipping it shows that the group naming the product
  // token is used and not the * group. The $ ends the pattern, so it matches /b alone.
  web.robots["http://h/robots.txt"] = {200,
                                       "User-agent: *\nDisallow: /private/\n"
                                       "User-agent: scraper\nDisallow: /private/\nDisallow: /b$\n"};
  app::Crawl crawl(options(2));
  crawl.addSource("http://h/");
  app::runCrawl(crawl, web.hooks());
  EXPECT_EQ(web.log, (std::vector<std::string>{
                         "robots http://h/robots.txt",
                         "take http://h/",
                         "take http://h/a",
                         "skip http://h/private/x",
                         "skip http://h/b",
                         "skip http://h/private/y",
                         "take http://h/public/z",
                     }));
  // Skipped pages are not counted: the three are /, /a and /public/z.
  EXPECT_EQ(crawl.frontier().taken(), 3);
}

TEST(AppCrawl, FollowsTheRobotsStatusPolicy) {
  struct Row {
    const char* name;
    app::RobotsAnswer answer;
    std::vector<std::string> expected;
  };
  // Where nothing is allowed, the source itself is skipped. Its link to /x is then never found, so
  // those logs end after two lines.
  const std::vector<Row> rows = {
      {"4xx allows everything", {404, ""},
       {"robots http://h/robots.txt", "take http://h/", "take http://h/x"}},
      {"5xx allows nothing", {503, ""},
       {"robots http://h/robots.txt", "skip http://h/"}},
      {"unreachable allows nothing", {0, ""},
       {"robots http://h/robots.txt", "skip http://h/"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWeb web;
    web.pages["http://h/"] = {200, {"http://h/x"}};
    web.robots["http://h/robots.txt"] = row.answer;
    app::Crawl crawl(options(1));
    crawl.addSource("http://h/");
    app::runCrawl(crawl, web.hooks());
    EXPECT_EQ(web.log, row.expected);
  }
}

TEST(AppCrawl, AsksRobotsTxtAboutFollowedPagesOnlyByDefault) {
  FakeWeb web;
  web.pages["http://h/"] = {200, {"http://h/x", "http://h/y"}};
  // The longest matching rule wins: /y matches both / and /y and is allowed, while /x matches only
  // / and is not. The source is taken although / forbids it, before robots.txt is even read.
  web.robots["http://h/robots.txt"] = {200, "User-agent: *\nDisallow: /\nAllow: /y\n"};
  app::Crawl crawl(options(1, app::RobotsObeyed::followedPages));
  crawl.addSource("http://h/");
  app::runCrawl(crawl, web.hooks());
  EXPECT_EQ(web.log, (std::vector<std::string>{"take http://h/", "robots http://h/robots.txt", "skip http://h/x",
                                               "take http://h/y"}));
}

TEST(AppCrawl, IgnoringRobotsReadsNone) {
  FakeWeb web;
  web.pages["http://h/"] = {200, {"http://h/x"}};
  // These rules forbid every page, so the two takes can only come from not asking them.
  web.robots["http://h/robots.txt"] = {200, "User-agent: *\nDisallow: /\n"};
  app::Crawl crawl(options(1, app::RobotsObeyed::none));
  crawl.addSource("http://h/");
  app::runCrawl(crawl, web.hooks());
  EXPECT_EQ(web.log, (std::vector<std::string>{"take http://h/", "take http://h/x"}));
}

TEST(AppCrawl, PassesOverAHostThatMustWaitOnlyWhenAsked) {
  struct Row {
    bool passOver;
    std::vector<std::string> expected;
  };
  // Host a needs 10 s between pages and host b 1 s. Passing over, a/1 and b/1 go at 0 s, b/2 at 1
  // s and a/2 at 10 s, hence sleeps of 1000 and 9000. In strict order a/2 holds up everything for
  // 10 s and b/2 adds another second, 11 s in all.
  const Row rows[] = {
      {true,
       {"robots http://a/robots.txt", "take http://a/1", "robots http://b/robots.txt", "take http://b/1",
        "sleep 1000", "take http://b/2", "sleep 9000", "take http://a/2"}},
      {false,
       {"robots http://a/robots.txt", "take http://a/1", "sleep 10000", "take http://a/2",
        "robots http://b/robots.txt", "take http://b/1", "sleep 1000", "take http://b/2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.passOver);
    FakeWeb web;
    // Host b has no robots.txt here, so it keeps the 1 s from the options, while the longer
    // Crawl-delay replaces it for a.
    web.robots["http://a/robots.txt"] = {200, "User-agent: *\nCrawl-delay: 10\n"};
    app::CrawlOptions o = options(0, app::RobotsObeyed::everyPage, 1);
    o.passOverWaitingHosts = row.passOver;
    app::Crawl crawl(o);
    for (const char* url : {"http://a/1", "http://a/2", "http://b/1", "http://b/2"}) crawl.addSource(url);
    app::runCrawl(crawl, web.hooks());
    EXPECT_EQ(web.log, row.expected);
  }
}

TEST(AppCrawl, StopsWhenTheCallerSaysSo) {
  FakeWeb web;
  web.pages["http://h/"] = {200, {"http://h/a", "http://h/b", "http://h/c"}};
  app::Crawl crawl(options(1, app::RobotsObeyed::none));
  crawl.addSource("http://h/");
  app::CrawlHooks hooks = web.hooks();
  // The log has one line after the source and two after /a, so the crawl stops there with /b and
  // /c still queued. This count relies on robots.txt being ignored, since reading it would add a
  // line.
  hooks.keepGoing = [&web] { return web.log.size() < 2; };
  app::runCrawl(crawl, hooks);
  EXPECT_EQ(web.log, (std::vector<std::string>{"take http://h/", "take http://h/a"}));
}

TEST(AppCrawl, BacksOffAHostThatSays429) {
  FakeWeb web;
  web.pages["http://h/1"] = {429, {}};
  web.pages["http://h/2"] = {429, {}};
  web.pages["http://h/3"] = {200, {}};
  app::Crawl crawl(options(0, app::RobotsObeyed::none, 1));
  for (const char* url : {"http://h/1", "http://h/2", "http://h/3", "http://h/4"}) crawl.addSource(url);
  app::runCrawl(crawl, web.hooks());
  // Each 429 doubles the host's wait, from 1 s to 2 s and then 4 s. The 200 from /3 brings it back
  // to 1 s at once, not step by step.
  EXPECT_EQ(web.log, (std::vector<std::string>{"take http://h/1", "sleep 2000", "take http://h/2", "sleep 4000",
                                               "take http://h/3", "sleep 1000", "take http://h/4"}));
}

TEST(AppCrawl, StepsLetOtherOriginsGoOnWhileRobotsTxtIsRead) {
  app::CrawlOptions o = options(0);
  o.passOverWaitingHosts = true;
  app::Crawl crawl(o);
  crawl.addSource("http://a/1");
  crawl.addSource("http://b/1");
  crawl.addSource("http://a/2");
  // Time stands still in this test and the delay is 0, so what next() returns depends only on
  // which results have come in.
  const Clock::time_point now{};
  app::CrawlStep step = crawl.next(now);
  ASSERT_EQ(step.kind, CrawlStepKind::readRobots);
  EXPECT_EQ(step.url, "http://a/robots.txt");
  step = crawl.next(now);
  ASSERT_EQ(step.kind, CrawlStepKind::readRobots);
  EXPECT_EQ(step.url, "http://b/robots.txt");
  // a/2 is still queued, but it shares its origin with a/1 and must wait for the same robots.txt,
  // which is not asked for twice.
  EXPECT_EQ(crawl.next(now).kind, CrawlStepKind::waitForResults);
  // The answer for b comes first, so b/1 is taken ahead of a/1 although it was added later.
  crawl.robotsRead("http://b/robots.txt", app::RobotsAnswer{404, ""});
  step = crawl.next(now);
  ASSERT_EQ(step.kind, CrawlStepKind::take);
  EXPECT_EQ(step.entry.url, "http://b/1");
  EXPECT_EQ(crawl.next(now).kind, CrawlStepKind::waitForResults);
  crawl.robotsRead("http://a/robots.txt", app::RobotsAnswer{404, ""});
  EXPECT_EQ(crawl.next(now).entry.url, "http://a/1");
  EXPECT_EQ(crawl.next(now).entry.url, "http://a/2");  // the second of two at once
  // The queue is empty now, but the three pages taken have not been reported back and could still
  // bring links, so the crawl waits and does not end.
  EXPECT_EQ(crawl.next(now).kind, CrawlStepKind::waitForResults);
  EXPECT_EQ(crawl.inFlight(), 3);
  EXPECT_EQ(app::crawlStepName(CrawlStepKind::waitForResults), "waitForResults");
}

TEST(AppCrawl, TakesItsSettingsFromTheCommandLine) {
  app::CrawlLine line;
  EXPECT_FALSE(app::isCrawl(line));
  line.follow = "a.next";
  line.depth = 3;
  EXPECT_TRUE(app::isCrawl(line));
  // The product token is the part of the user agent before the slash, in lower case:
  // Scraper-Test/2.0 gives scraper-test.
  app::CrawlOptions o = app::crawlOptions(line, "Scraper-Test/2.0 (+https://example.com)", Seconds(0.5));
  EXPECT_EQ(o.settings.maxDepth, 3);
  EXPECT_EQ(o.robots, app::RobotsObeyed::followedPages);
  EXPECT_EQ(o.productToken, "scraper-test");
  EXPECT_EQ(o.delay, Seconds(0.5));

  // Sources given by hand, through a sitemap or a shard: not followed, and
  // robots.txt asked only when told to.
  for (const auto& set : std::vector<std::function<void(app::CrawlLine&)>>{
           [](app::CrawlLine& l) { l.sitemaps = {"http://h/s.xml"}; },
           [](app::CrawlLine& l) { l.shard = app::CrawlShard{1, 2}; },
           [](app::CrawlLine& l) { l.maxPages = 5; }}) {
    // A fresh line for each setting shows that any one of the three is enough to make a crawl.
    app::CrawlLine byHand;
    set(byHand);
    EXPECT_TRUE(app::isCrawl(byHand));
    o = app::crawlOptions(byHand, "", Seconds(0));
    EXPECT_EQ(o.productToken, "scraper-httpclient");  // the fetcher's own user agent
    EXPECT_EQ(o.settings.maxDepth, 0);
    EXPECT_EQ(o.robots, app::RobotsObeyed::none);
    // An explicit choice overrides the default. For sources given by hand, unset and false come to
    // the same, so only true changes the result.
    byHand.obeyRobots = true;
    EXPECT_EQ(app::crawlOptions(byHand, "", Seconds(0)).robots, app::RobotsObeyed::everyPage);
    byHand.obeyRobots = false;
    EXPECT_EQ(app::crawlOptions(byHand, "", Seconds(0)).robots, app::RobotsObeyed::none);
  }
}

TEST(AppCrawl, ReadsSitemapsThroughTheirIndexes) {
  // The index also names a file that cannot be fetched and itself. The first must not stop the
  // files after it, and the second must not start a loop, so the index is fetched once.
  const std::map<std::string, std::string> files = {
      {"http://h/index.xml",
       "<sitemapindex><sitemap><loc>http://h/s1.xml</loc></sitemap>"
       "<sitemap><loc>http://h/missing.xml</loc></sitemap>"
       "<sitemap><loc>http://h/s2.txt</loc></sitemap>"
       "<sitemap><loc>http://h/index.xml</loc></sitemap></sitemapindex>"},
      {"http://h/s1.xml",
       "<urlset><url><loc>http://h/a</loc></url><url><loc>http://h/b</loc></url></urlset>"},
      {"http://h/s2.txt", "http://h/c\nhttp://h/d\n"},
  };
  std::vector<std::string> log;
  app::readSitemaps(
      "http://h/index.xml",
      [&](const std::string& url, const std::function<void(std::string_view)>& feed) {
        log.push_back("fetch " + url);
        const auto file = files.find(url);
        if (file == files.end()) throw std::runtime_error("404 Not Found");
        // Pieces of 5 bytes cut through tags and addresses, such as "<urls" and "et><u", so the
        // reader must carry its state from one call to the next. substr shortens the last piece to
        // what is left.
        for (size_t at = 0; at < file->second.size(); at += 5) feed(std::string_view(file->second).substr(at, 5));
      },
      [&](std::string_view loc) { log.push_back("page " + std::string(loc)); },
      [&](const std::string& url, const std::exception& failure) {
        log.push_back("failed " + url + ": " + failure.what());
      });
  EXPECT_EQ(log, (std::vector<std::string>{
                     "fetch http://h/index.xml",
                     "fetch http://h/s1.xml",
                     "page http://h/a",
                     "page http://h/b",
                     "fetch http://h/missing.xml",
                     "failed http://h/missing.xml: 404 Not Found",
                     "fetch http://h/s2.txt",
                     "page http://h/c",
                     "page http://h/d",
                 }));
}

// A file waits its turn among the URLs, asks no robots.txt and waits for no
// host; its links are followed from the address it names.
TEST(AppCrawl, TakesFilesInTurnAndFollowsTheirLinks) {
  FakeWeb web;
  web.pages["http://h/1"] = {200, {"http://h/1/x"}};
  web.pages["saved.html"] = {200, {"http://h/3", "http://g/4", "http://h/1"}};
  web.addresses["saved.html"] = "http://h/dir/";
  app::Crawl crawl(options(1, app::RobotsObeyed::everyPage, 1));
  crawl.addSource("http://h/1");
  app::CrawlEntry file;
  EXPECT_EQ(crawl.addFile("saved.html", &file), app::Admission::queued);
  crawl.addSource("http://h/2");
  app::CrawlHooks hooks = web.hooks();
  // The second argument holds only the links that were newly queued, so links turned away leave no
  // line.
  hooks.finished = [&web](const app::CrawlEntry& entry, const std::vector<app::CrawlEntry>& queued) {
    for (const app::CrawlEntry& link : queued) web.log.push_back("queued " + link.url + " from " + entry.url);
  };
  app::runCrawl(crawl, hooks);
  // The file is taken right after /1 with no sleep, since only pages of h are spaced 1 s apart.
  // /1/x goes before /3 because it was queued first, and both go after /2, which was there before
  // them.
  EXPECT_EQ(web.log, (std::vector<std::string>{
                         "robots http://h/robots.txt",
                         "take http://h/1",
                         "queued http://h/1/x from http://h/1",
                         "take saved.html",
                         "queued http://h/3 from saved.html",
                         "sleep 1000",
                         "take http://h/2",
                         "sleep 1000",
                         "take http://h/1/x",
                         "sleep 1000",
                         "take http://h/3",
                     }));
  // The file counts as a taken page along with the four URLs.
  EXPECT_EQ(crawl.frontier().taken(), 5);
}

using Files = std::map<std::string, std::string>;

// Fetches from `files` in pieces of 5 bytes, logging each fetch.
app::SitemapFetch fetchFrom(const Files& files, std::vector<std::string>& log) {
  // The returned function refers to both arguments and copies neither, so they must outlive it.
  return [&files, &log](const std::string& url, const std::function<void(std::string_view)>& feed) {
    log.push_back("fetch " + url);
    const auto file = files.find(url);
    if (file == files.end()) throw std::runtime_error("404 Not Found");
    for (size_t at = 0; at < file->second.size(); at += 5) feed(std::string_view(file->second).substr(at, 5));
  };
}

TEST(AppCrawl, ReadsEachGivenSitemapThroughItsIndexesInTurn) {
  // shared.txt is named by both indexes, once with a capital H in its host. Hosts are compared
  // without regard to case, so the second mention is a repeat and is not fetched.
  const Files files = {
      {"http://h/a.xml",
       "<sitemapindex><sitemap><loc>http://h/shared.txt</loc></sitemap>"
       "<sitemap><loc>http://h/b.xml</loc></sitemap></sitemapindex>"},
      {"http://h/b.xml", "<sitemapindex><sitemap><loc>http://H/shared.txt</loc></sitemap></sitemapindex>"},
      {"http://h/shared.txt", "http://h/1\n"},
      {"http://h/c.txt", "http://h/2\n"},
  };
  std::vector<std::string> log;
  app::SitemapQueue queue = app::sitemapQueueOf({"http://h/a.xml", "http://h/b.xml", "http://h/c.txt"});
  // A null failure means the sitemap was read to its end. For an index that is reported before the
  // files it names are fetched.
  queue.finished = [&log](const std::string& url, const std::exception* failure) {
    log.push_back((failure != nullptr ? "failed " : "read ") + url);
  };
  EXPECT_TRUE(app::readSitemapQueue(
      queue, fetchFrom(files, log), [&](std::string_view loc) { log.push_back("page " + std::string(loc)); },
      [](const std::string&, const std::exception&) { return true; }));
  // b.xml, given by hand, is read in its turn, not as a.xml's; shared.txt once.
  EXPECT_EQ(log, (std::vector<std::string>{"fetch http://h/a.xml", "read http://h/a.xml", "fetch http://h/shared.txt",
                                           "page http://h/1", "read http://h/shared.txt", "fetch http://h/b.xml",
                                           "read http://h/b.xml", "fetch http://h/c.txt", "page http://h/2",
                                           "read http://h/c.txt"}));
}

TEST(AppCrawl, StopsReadingSitemapsWhenAFailureSaysSo) {
  const Files files = {{"http://h/ok.txt", "http://h/1\n"}};
  struct Row {
    const char* name;
    // This is both what the failure callback returns and what readSitemapQueue must return: false
    // if it was told to stop, true if it went through the whole queue despite a failure.
    bool goOn;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"go on", true,
       {"fetch http://h/missing.xml", "failed http://h/missing.xml: 404 Not Found", "fetch http://h/ok.txt",
        "page http://h/1"}},
      {"fail fast", false, {"fetch http://h/missing.xml", "failed http://h/missing.xml: 404 Not Found"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> log;
    app::SitemapQueue queue = app::sitemapQueueOf({"http://h/missing.xml", "http://h/ok.txt"});
    const bool read = app::readSitemapQueue(
        queue, fetchFrom(files, log), [&](std::string_view loc) { log.push_back("page " + std::string(loc)); },
        [&](const std::string& url, const std::exception& failure) {
          log.push_back("failed " + url + ": " + failure.what());
          return row.goOn;
        });
    EXPECT_EQ(read, row.goOn);
    EXPECT_EQ(log, row.expected);
  }

  // A failure of the pages' taker is its own, not the sitemap's.
  std::vector<std::string> log;
  app::SitemapQueue queue = app::sitemapQueueOf({"http://h/ok.txt"});
  // A failed fetch and a failed page taker both throw std::runtime_error here, so the type cannot
  // tell them apart. The taker's error must reach the caller, and the failure callback must not be
  // called, or the log would have a second line.
  EXPECT_THROW(app::readSitemapQueue(
                   queue, fetchFrom(files, log), [](std::string_view) { throw std::runtime_error("disk full"); },
                   [&](const std::string&, const std::exception&) {
                     log.push_back("reported as the sitemap's");
                     return true;
                   }),
               std::runtime_error);
  EXPECT_EQ(log, (std::vector<std::string>{"fetch http://h/ok.txt"}));
}

}  // namespace
