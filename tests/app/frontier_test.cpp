// The crawl frontier: scopes, shards, the seen set and the order and bounds
// in which a crawl over a small link graph takes its pages.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/frontier.h"

namespace {

using app::Admission;
using app::CrawlScope;

// Each row turns its source into an anchor with scopeAnchor, and isInScope judges the URL against
// that anchor alone. Host compares scheme, host and port but ignores a user name. Domain ignores
// scheme and port, keeps different IP addresses apart, and treats co.uk and github.io as suffixes
// whose names belong to different owners. Prefix compares everything up to the last slash of the
// source's path, scheme included.
TEST(AppFrontier, KeepsLinksInTheirSourcesScope) {
  struct Row {
    CrawlScope scope;
    const char* source;
    const char* url;
    bool inScope;
  };
  const Row rows[] = {
      {CrawlScope::host, "http://example.com/a/b", "http://example.com/z", true},
      {CrawlScope::host, "http://example.com/", "https://example.com/", false},
      {CrawlScope::host, "http://example.com/", "http://example.com:8080/", false},
      {CrawlScope::host, "http://example.com/", "http://www.example.com/", false},
      {CrawlScope::host, "http://example.com/", "http://user@example.com/x", true},
      {CrawlScope::host, "http://[::1]:8080/", "http://[::1]:8080/x", true},
      {CrawlScope::domain, "http://www.example.co.uk/", "https://shop.example.co.uk:444/x", true},
      {CrawlScope::domain, "http://www.example.co.uk/", "http://other.co.uk/", false},
      {CrawlScope::domain, "http://a.user.github.io/", "http://user.github.io/", true},
      {CrawlScope::domain, "http://user.github.io/", "http://other.github.io/", false},
      {CrawlScope::domain, "http://127.0.0.1:8080/", "http://127.0.0.1:9090/", true},
      {CrawlScope::domain, "http://127.0.0.1/", "http://127.0.0.2/", false},
      {CrawlScope::domain, "http://localhost/", "http://localhost/x", true},
      {CrawlScope::prefix, "http://h/docs/intro.html", "http://h/docs/api/x.html", true},
      {CrawlScope::prefix, "http://h/docs/intro.html", "http://h/docs/", true},
      {CrawlScope::prefix, "http://h/docs/intro.html", "http://h/docs", false},
      {CrawlScope::prefix, "http://h/docs/intro.html", "http://h/blog/", false},
      {CrawlScope::prefix, "http://h/docs/", "http://h/docs/?page=2", true},
      {CrawlScope::prefix, "http://h/docs/", "https://h/docs/x", false},
      {CrawlScope::prefix, "http://h/", "http://h/anything?q", true},
      {CrawlScope::any, "http://h/", "https://elsewhere.org/", true},
  };
  for (const Row& row : rows) {
    // The comparison below is between two booleans, so only this trace tells which row failed.
    SCOPED_TRACE(std::string(app::crawlScopeName(row.scope)) + " " + row.source + " " + row.url);
    EXPECT_EQ(app::isInScope(row.scope, app::scopeAnchor(row.scope, row.source), row.url), row.inScope);
  }
}

TEST(AppFrontier, NamesScopes) {
  EXPECT_EQ(app::crawlScopeNames(), "host, domain, prefix, any");
  // Each name must lead back to its own scope, so the two lookups can't drift apart.
  for (CrawlScope scope : {CrawlScope::host, CrawlScope::domain, CrawlScope::prefix, CrawlScope::any}) {
    EXPECT_EQ(app::crawlScopeNamed(app::crawlScopeName(scope)), scope);
  }
  // Names are matched with their case, and an unknown or empty one gives nullopt instead of a
  // default scope.
  EXPECT_EQ(app::crawlScopeNamed("Host"), std::nullopt);
  EXPECT_EQ(app::crawlScopeNamed(""), std::nullopt);
}

// The index counts from 1 up to and including the count, so "4/4" is valid while "0/4", "5/4" and
// "1/0" are not. The whole text must fit the form: a leading space, a minus sign or a trailing
// letter refuses it.
TEST(AppFrontier, ParsesShards) {
  struct Row {
    const char* text;
    bool valid;
    uint64_t index;
    uint64_t count;
  };
  const Row rows[] = {
      {"1/1", true, 1, 1},  {"3/4", true, 3, 4},  {"4/4", true, 4, 4}, {"0/4", false, 0, 0},
      {"5/4", false, 0, 0}, {"1/0", false, 0, 0}, {"1", false, 0, 0},  {"/4", false, 0, 0},
      {"1/", false, 0, 0},  {"a/4", false, 0, 0}, {"1/4x", false, 0, 0}, {" 1/4", false, 0, 0},
      {"-1/4", false, 0, 0}, {"", false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto shard = app::parseCrawlShard(row.text);
    // A mismatch ends the test here, so the zeros that fill the refused rows are never compared
    // with a parsed shard.
    ASSERT_EQ(shard.has_value(), row.valid);
    if (shard) {
      EXPECT_EQ(shard->index, row.index);
      EXPECT_EQ(shard->count, row.count);
    }
  }
}

TEST(AppFrontier, ShardsByAStableHashOfTheHost) {
  // FNV-1a 64's published values: the hash must not change between builds.
  EXPECT_EQ(app::shardHash(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(app::shardHash("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(app::shardHash("foobar"), 0x85944171f73967e8ULL);
  // Letter case must not matter, or one host spelt two ways could fall in two shards.
  EXPECT_EQ(app::shardHash("FooBar"), app::shardHash("foobar"));

  // Every host falls in exactly one of N shards, the same for all its URLs.
  std::map<uint64_t, int> perShard;
  for (int i = 0; i < 200; ++i) {
    const std::string host = "host" + std::to_string(i) + ".example";
    int shards = 0;
    for (uint64_t k = 1; k <= 4; ++k) {
      const app::CrawlShard shard{k, 4};
      const bool takes = app::isInShard(shard, "http://" + host + "/a");
      // Scheme, port, path and query all differ from the URL above, so equal answers show that the
      // host alone decides.
      EXPECT_EQ(app::isInShard(shard, "https://" + host + ":8443/b?c"), takes) << host;
      if (takes) {
        ++shards;
        ++perShard[k];
      }
    }
    EXPECT_EQ(shards, 1) << host;
  }
  // An even split would be 50 hosts a shard; the floor of 20 allows for unevenness but catches a
  // hash that crowds hosts together. A shard no host fell in reads as 0 from the map and fails
  // too.
  for (uint64_t k = 1; k <= 4; ++k) EXPECT_GT(perShard[k], 20) << k;
  // A default shard takes every host, which is what an unsharded crawl relies on.
  EXPECT_TRUE(app::isInShard(app::CrawlShard{}, "http://anything/"));
}

// insert returns true only the first time a URL is given. The second loop runs after all 5000 are
// in, so it also shows that later inserts lose none of the earlier ones, and the final size shows
// that refused inserts add nothing.
TEST(AppFrontier, RemembersEveryUrlMet) {
  app::SeenUrls seen;
  EXPECT_FALSE(seen.contains("http://h/0"));
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(seen.insert("http://h/" + std::to_string(i)));
  for (int i = 0; i < 5000; ++i) {
    EXPECT_FALSE(seen.insert("http://h/" + std::to_string(i)));
    EXPECT_TRUE(seen.contains("http://h/" + std::to_string(i)));
  }
  EXPECT_FALSE(seen.contains("http://h/5000"));
  EXPECT_EQ(seen.size(), 5000u);
}

// A site as a map from page to its links; a crawl over it takes pages the
// way the command line will.
using Site = std::map<std::string, std::vector<std::string>>;

// Queues the sources, then takes entries until popNext gives none, adding the links of each page
// before the next is taken. Each result is "url depth", so comparing the list checks order and
// depth together. What addLink answers is ignored, since a refused link shows by its absence.
std::vector<std::string> crawl(const Site& site, const std::vector<std::string>& sources,
                               app::CrawlSettings settings) {
  app::Frontier frontier(settings);
  for (const std::string& source : sources) frontier.addSource(source);
  std::vector<std::string> taken;
  while (auto entry = frontier.popNext()) {
    // The frontier doesn't count a page as taken by itself. Without this call the page bound would
    // not be reached.
    frontier.recordTaken();
    taken.push_back(entry->url + " " + std::to_string(entry->depth));
    const auto page = site.find(entry->url);
    if (page == site.end() || !frontier.followsLinksOf(*entry)) continue;
    for (const std::string& link : page->second) frontier.addLink(*entry, link);
  }
  return taken;
}

const Site kSite = {
    {"http://h/", {"http://h/a", "http://h/b#top", "HTTP://H:80/a", "http://other/x", "mailto:x@h"}},
    {"http://h/a", {"http://h/", "http://h/a/c", "http://h/b"}},
    {"http://h/b", {"http://h/./d", "http://h/a/c"}},
    {"http://h/a/c", {"http://h/e"}},
    {"http://h/d", {"http://h/f"}},
    {"http://other/x", {"http://h/g"}},
};

TEST(AppFrontier, TakesPagesBreadthFirstAndOnce) {
  struct Row {
    const char* name;
    app::CrawlSettings settings;
    std::vector<std::string> expected;
  };
  // The settings are scope, greatest depth, page bound and shard, and a page bound of 0 means
  // none. At depth 2, "/" queues a and b, a queues "/a/c", and b adds only "/d" because "/a/c" is
  // already seen. With a bound of 4 the crawl ends after "/a/c", although "/d" is waiting.
  const std::vector<Row> rows = {
      {"depth 0 takes the sources only", {CrawlScope::host, 0, 0, {}}, {"http://h/ 0"}},
      {"depth 1", {CrawlScope::host, 1, 0, {}}, {"http://h/ 0", "http://h/a 1", "http://h/b 1"}},
      {"depth 2",
       {CrawlScope::host, 2, 0, {}},
       {"http://h/ 0", "http://h/a 1", "http://h/b 1", "http://h/a/c 2", "http://h/d 2"}},
      {"depth 3",
       {CrawlScope::host, 3, 0, {}},
       {"http://h/ 0", "http://h/a 1", "http://h/b 1", "http://h/a/c 2", "http://h/d 2", "http://h/e 3",
        "http://h/f 3"}},
      {"any scope leaves the host",
       {CrawlScope::any, 2, 0, {}},
       {"http://h/ 0", "http://h/a 1", "http://h/b 1", "http://other/x 1", "http://h/a/c 2", "http://h/d 2",
        "http://h/g 2"}},
      {"the page bound", {CrawlScope::host, 3, 4, {}}, {"http://h/ 0", "http://h/a 1", "http://h/b 1", "http://h/a/c 2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(crawl(kSite, {"http://h/#start"}, row.settings), row.expected);
  }
}

TEST(AppFrontier, SaysWhatBecameOfEachUrl) {
  app::Frontier frontier({CrawlScope::host, 1, 0, app::CrawlShard{}});
  EXPECT_EQ(frontier.addSource("http://h/"), Admission::queued);
  // Upper-case scheme, default port and fragment are all dropped before the seen set is asked, so
  // this is the first source again.
  EXPECT_EQ(frontier.addSource("HTTP://h:80/#x"), Admission::seen);
  EXPECT_EQ(frontier.addSource("ftp://h/file"), Admission::notHttp);
  // A relative name has no scheme to fetch by, so it is refused like ftp; files go in through
  // addFile.
  EXPECT_EQ(frontier.addSource("page.html"), Admission::notHttp);
  const auto entry = frontier.popNext();
  ASSERT_TRUE(entry);
  EXPECT_EQ(frontier.addLink(*entry, "http://h/a"), Admission::queued);
  EXPECT_EQ(frontier.addLink(*entry, "http://g/a"), Admission::outOfScope);
  const auto deeper = frontier.popNext();
  ASSERT_TRUE(deeper);
  EXPECT_FALSE(frontier.followsLinksOf(*deeper));
  // The link is new and in scope, so depth is the only ground for refusing it: the entry is at
  // depth 1, the bound, and its link would be at 2.
  EXPECT_EQ(frontier.addLink(*deeper, "http://h/b"), Admission::tooDeep);
  EXPECT_EQ(app::admissionName(Admission::otherShard), "otherShard");

  // Sources of another shard are refused like links.
  app::CrawlShard shard{1, 2};
  app::Frontier sharded({CrawlScope::any, 1, 0, shard});
  int queued = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string url = "http://host" + std::to_string(i) + "/";
    const Admission admission = sharded.addSource(url);
    // isInShard is the yardstick here, so the test holds however the 40 hosts happen to divide
    // between the two shards.
    EXPECT_EQ(admission, app::isInShard(shard, url) ? Admission::queued : Admission::otherShard) << url;
    queued += admission == Admission::queued;
  }
  // Refused sources must leave nothing in the queue.
  EXPECT_EQ(sharded.waiting(), static_cast<size_t>(queued));
}

TEST(AppFrontier, PassesOverHostsThatAreNotReady) {
  app::Frontier frontier({CrawlScope::any, 1, 0, app::CrawlShard{}});
  for (const char* url : {"http://slow/1", "http://slow/2", "http://fast/1", "http://slow/3", "http://fast/2"}) {
    frontier.addSource(url);
  }
  // popNext takes the first entry this accepts; those it turns down keep their places in the
  // queue.
  const auto notSlow = [](const app::CrawlEntry& e) { return e.url.find("//slow/") == std::string::npos; };
  EXPECT_EQ(frontier.popNext(notSlow)->url, "http://fast/1");
  EXPECT_EQ(frontier.popNext(notSlow)->url, "http://fast/2");
  // Three slow entries still wait, so an empty answer to a filtered popNext doesn't mean that the
  // frontier is empty.
  EXPECT_FALSE(frontier.popNext(notSlow));
  // Without a filter the oldest entry comes out, which shows that being passed over didn't move it
  // back.
  EXPECT_EQ(frontier.popNext()->url, "http://slow/1");
  EXPECT_EQ(frontier.waiting(), 2u);

  // Only the next kLookahead are looked at.
  app::Frontier crowded({CrawlScope::any, 1, 0, app::CrawlShard{}});
  // The slow entries fill the whole lookahead, which puts the fast one just past it: ready, but
  // not found.
  for (size_t i = 0; i < app::Frontier::kLookahead; ++i) crowded.addSource("http://slow/" + std::to_string(i));
  crowded.addSource("http://fast/");
  EXPECT_FALSE(crowded.popNext(notSlow));
}

// A file's page is at depth 0; its links keep to the scope of the address
// it names for itself, or, with none, each starts a scope of its own.
TEST(AppFrontier, FollowsTheLinksOfAFileFromItsOwnAddress) {
  app::Frontier frontier({CrawlScope::host, 2, 0, app::CrawlShard{}});
  app::CrawlEntry file;
  // The optional second argument receives the queued entry, which is checked below.
  EXPECT_EQ(frontier.addFile("saved.html", &file), Admission::queued);
  EXPECT_EQ(frontier.addFile("saved.html"), Admission::seen);
  EXPECT_EQ(frontier.addFile("-"), Admission::queued);
  EXPECT_TRUE(file.file);
  EXPECT_EQ(file.depth, 0);
  const std::vector<std::string> links = {"http://h/a", "http://other/b", "http://h/a#again", "http://other/c"};
  struct Row {
    const char* name;
    std::string address;
    std::vector<std::string> queued;  // with the anchor of each
  };
  const std::vector<Row> rows = {
      {"an address: its scope", "http://H/dir/", {"http://h/a http://h"}},
      {"no address: each link its own scope",
       "",
       {"http://h/a http://h", "http://other/b http://other", "http://other/c http://other"}},
      {"an address that is no URL",
       "dir/",
       {"http://h/a http://h", "http://other/b http://other", "http://other/c http://other"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    app::Frontier fresh({CrawlScope::host, 2, 0, app::CrawlShard{}});
    fresh.addFile("saved.html");
    const auto taken = fresh.popNext();
    ASSERT_TRUE(taken);
    std::vector<app::CrawlEntry> queued;
    fresh.addFileLinks(*taken, row.address, links, queued);
    std::vector<std::string> urls;
    for (const app::CrawlEntry& entry : queued) {
      // An entry refers to its anchor, and the frontier that made the entry turns that into text.
      urls.push_back(entry.url + " " + fresh.anchor(entry.anchor));
      EXPECT_EQ(entry.depth, 1);
      EXPECT_FALSE(entry.file);
    }
    EXPECT_EQ(urls, row.queued);
  }
}

// A crawl taken up again: what was taken or passed over is seen and not
// queued, what waited waits in the same order with its depth and scope,
// and the pages taken count towards the bound.
TEST(AppFrontier, TakesUpACrawlWhereItStopped) {
  app::Frontier frontier({CrawlScope::host, 2, 3, app::CrawlShard{}});
  using Restored = app::Frontier::Restored;
  frontier.restore("http://h/", 0, "http://h", Restored::taken);
  frontier.restore("http://h/private", 1, "http://h", Restored::passedOver);
  frontier.restore("http://h/b", 1, "http://h", Restored::waiting);
  // The empty scope goes with a file; the entry must come back out with its file flag set.
  frontier.restore("notes.html", 0, "", Restored::waiting);
  frontier.restore("http://h/a", 1, "http://h", Restored::waiting);
  // Only the page restored as taken counts towards the bound, not the one passed over.
  EXPECT_EQ(frontier.taken(), 1);
  EXPECT_EQ(frontier.waiting(), 3u);
  for (const char* url : {"http://h/", "http://h/private", "http://h/a"}) {
    EXPECT_EQ(frontier.addSource(url), Admission::seen) << url;
  }
  EXPECT_EQ(frontier.addFile("notes.html"), Admission::seen);
  const auto b = frontier.popNext();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->url, "http://h/b");
  EXPECT_EQ(b->depth, 1);
  EXPECT_FALSE(b->file);
  EXPECT_EQ(frontier.addLink(*b, "http://h/c"), Admission::queued);
  EXPECT_EQ(frontier.addLink(*b, "http://elsewhere/"), Admission::outOfScope);
  frontier.recordTaken();
  const auto notes = frontier.popNext();
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->url, "notes.html");
  EXPECT_TRUE(notes->file);
  frontier.recordTaken();
  EXPECT_FALSE(frontier.popNext());  // the bound of three pages is reached
}

}  // namespace
