// The cache over nginx: a finished run given again with --cache and
// --offline prints the same standard output and standard error and ends with
// the same status, without one request reaching the server. Pages that
// answered, redirected or failed with an error status, crawls that obey
// robots.txt (found on one host, missing on the other) and crawls seeded
// from sitemaps (an index, a gzip sitemap, a text list, one missing), in one
// process and over workers.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "http_servers.h"
#include "run_program.h"
#include "temp_dir.h"
#include "test_certificates.h"

namespace {

// One nginx and one generated site serve all the tests here, set up once for the suite and only
// read by the tests. Each test gives the scraper the same arguments and cache directory twice, and
// compares both the output and the part of the access log that the second run added. The log
// length is taken between the two runs, so everything past it belongs to the second. The server
// has to be up before the site is written, because the pages and sitemaps contain its port.
constexpr int kPages = 40;
using e2e::kSettledMark;

std::string page(int n) { return "/p/" + std::to_string(n) + ".html"; }

// Page n links to itself, to pages 2n+1 and 2n+2, to a page robots.txt
// refuses and to the other host's page n.
std::string pageHtml(int n, const std::string& otherOrigin) {
  // The empty href resolves to the page's own URL, so "a.self" with --links prints one line per
  // page read, naming that page.
  std::string html = "<!DOCTYPE html><title>page " + std::to_string(n) + "</title>\n" +
                     "<a class=\"self\" href=\"\">this page</a>\n";
  // The pages form a binary tree: page 3 links to 7 and 8, page 19 only to 39, and pages from 20
  // on have no next link because 41 is already past the last page.
  for (const int next : {2 * n + 1, 2 * n + 2}) {
    if (next < kPages) html += "<a href=\"" + std::to_string(next) + ".html\">next</a>\n";
  }
  html += "<a href=\"/private/" + std::to_string(n) + ".html\">private</a>\n";
  html += "<a href=\"" + otherOrigin + page(n) + "\">other host</a>\n";
  return html;
}

// Host 127.0.0.2 has no robots.txt; redirects, error statuses and a slow
// answer are written as locations.
const std::string kLocations =
    "    listen 127.0.0.2:{plain};\n"
    "    location = /robots.txt { if ($server_addr = 127.0.0.2) { return 404; } }\n"
    "    location = /moved { return 301 /p/3.html; }\n"
    "    location = /moved-twice { return 302 /moved; }\n"
    "    location = /gone { return 410; }\n"
    "    location = /broken { return 500; }\n"
    "    location = /moved-to-missing { return 302 /missing.html; }\n";

// The server and the site are static, so tests must not change them; each run gets a cache
// directory of its own name instead.
class CacheEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = std::make_unique<testsupport::TempDir>();
    const std::string& certs = testsupport::testCertificates();
    // Leaving early keeps nginx_ null, or not ready, and SetUp then turns that into a failure of
    // each test with its reason.
    if (certs.empty()) return;
    nginx_ = std::make_unique<e2e::NginxServer>(site_->path(), certs + "/localhost.pem",
                                                certs + "/localhost.key", kLocations, "");
    if (!nginx_->ready()) return;
    writeSite();
  }
  static void TearDownTestSuite() {
    // The server goes first, since it serves files out of the directory that the second reset
    // gives up.
    nginx_.reset();
    site_.reset();
  }
  void SetUp() override {
    if (!nginx_) GTEST_FAIL() << "test certificates could not be made";
    if (!nginx_->ready()) GTEST_FAIL() << "nginx did not start:\n" << nginx_->errorLog();
  }

  // The argument is the last part of the loopback address. Both hosts share one port, so they
  // differ by address alone.
  static std::string origin(int host) {
    return "http://127.0.0." + std::to_string(host) + ":" + std::to_string(nginx_->plainPort());
  }

  static void writeSite() {
    site_->dir("p");
    site_->dir("private");
    site_->dir("sitemaps");
    site_->write("robots.txt", "User-agent: *\nDisallow: /private/\nDisallow: /p/*7.html$\n");
    site_->write("index.html", "<!DOCTYPE html><title>index</title><a href=\"p/0.html\">start</a>\n");
    for (int n = 0; n < kPages; ++n) {
      site_->write("p/" + std::to_string(n) + ".html", pageHtml(n, n % 2 == 0 ? origin(2) : origin(1)));
      site_->write("private/" + std::to_string(n) + ".html", "<!DOCTYPE html><title>private</title>\n");
    }
    std::string urlset = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    // Pages 0, 3, 6 and so on up to 39 are listed, 14 in all. Page 27 is among them although
    // robots.txt refuses it.
    for (int n = 0; n < kPages; n += 3) urlset += "  <url><loc>" + origin(1) + page(n) + "</loc></url>\n";
    site_->write("sitemaps/pages.xml", urlset + "</urlset>\n");
    testsupport::ProgramOptions options;
    options.timeoutMs = 10000;
    // gzip replaces pages.xml with pages.xml.gz, the name the index gives. The -n option leaves
    // the file name and time out of the header.
    const auto zipped =
        testsupport::runProgram({"/usr/bin/gzip", "-n", site_->file("sitemaps/pages.xml")}, options);
    ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
    site_->write("sitemaps/more.txt", origin(2) + page(1) + "\n" + origin(2) + page(4) + "\n");
    // The third sitemap is never written, so its 404 makes every run over this index end with
    // status 1.
    site_->write("sitemap_index.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
                 "  <sitemap><loc>" + origin(1) + "/sitemaps/pages.xml.gz</loc></sitemap>\n"
                 "  <sitemap><loc>" + origin(1) + "/sitemaps/more.txt</loc></sitemap>\n"
                 "  <sitemap><loc>" + origin(1) + "/sitemaps/missing.xml</loc></sitemap>\n"
                 "</sitemapindex>\n");
  }

  static testsupport::ProgramResult scrape(std::vector<std::string> arguments) {
    return e2e::runScraper(std::move(arguments));
  }

  // The log is fetched through a helper that makes marked requests of its own; requestsIn leaves
  // those out.
  static std::string settledAccessLog() { return nginx_->settledAccessLog(origin(1)); }

  static std::unique_ptr<testsupport::TempDir> site_;
  static std::unique_ptr<e2e::NginxServer> nginx_;
};

std::unique_ptr<testsupport::TempDir> CacheEndToEnd::site_;
std::unique_ptr<e2e::NginxServer> CacheEndToEnd::nginx_;

// The requests of an access log but the test's own.
std::vector<std::string> requestsIn(const std::string& log) {
  std::vector<std::string> requests;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // The path starts 5 characters after the match, past the quote, "GET" and the space, and runs
    // to the next space. Lines without a GET request are skipped.
    const size_t at = line.find("\"GET ");
    if (at == std::string::npos) continue;
    const std::string path = line.substr(at + 5, line.find(' ', at + 5) - at - 5);
    // Without this test the marked requests would count as the scraper's, and an offline run would
    // never look silent.
    if (!path.starts_with(kSettledMark)) requests.push_back(path);
  }
  return requests;
}

size_t countOf(const std::vector<std::string>& requests, const std::string& path) {
  size_t n = 0;
  for (const std::string& request : requests) n += request == path ? 1 : 0;
  return n;
}

struct Rerun {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
};

TEST_F(CacheEndToEnd, AFinishedRunGivenAgainOfflinePrintsTheSameWithoutARequest) {
  // The list mixes pages that answer, one and two redirects, a 404, a 410, a 500 and a redirect to
  // a 404. The failures make each run over it end with status 1, online and offline alike.
  const std::vector<std::string> pages = {origin(1) + page(1),      origin(1) + "/moved",
                                          origin(1) + "/moved-twice", origin(1) + "/missing.html",
                                          origin(1) + "/gone",      origin(1) + "/broken",
                                          origin(1) + "/moved-to-missing", origin(2) + page(2)};
  const auto withPages = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), pages.begin(), pages.end());
    return arguments;
  };
  const std::vector<std::string> crawl = {"--follow", "a", "--depth", "3", "-s", "a.self", "--links",
                                          origin(1) + "/", origin(2) + "/"};
  std::vector<std::string> sitemaps = {"--sitemap", origin(1) + "/sitemap_index.xml", "--sitemap",
                                       origin(2) + "/no-sitemap.xml", "-s", "a.self", "--links"};
  std::vector<std::string> sitemapsFollowed = sitemaps;
  for (const char* more : {"--follow", "a", "--depth", "1"}) sitemapsFollowed.push_back(more);
  // The worker option goes to the front, so the same arguments can be run in one process and over
  // three workers.
  const auto overWorkers = [](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-j", "3"});
    return arguments;
  };
  const std::vector<Rerun> reruns = {
      {"pages", withPages({"-s", "title"}), 1},
      {"pages as JSON", withPages({"-s", "a.self", "--format", "json"}), 1},
      // Links resolve against the URL a redirect led to.
      {"the links of pages", withPages({"-s", "a", "--links"}), 1},
      {"pages over workers", overWorkers(withPages({"-s", "title"})), 1},
      {"a crawl obeying robots.txt", crawl, 0},
      {"a crawl over workers", overWorkers(crawl), 0},
      {"sitemaps", sitemaps, 1},
      {"sitemaps over workers", overWorkers(sitemaps), 1},
      {"sitemaps followed", sitemapsFollowed, 1},
      {"sitemaps followed over workers", overWorkers(sitemapsFollowed), 1},
  };
  int number = 0;
  for (const Rerun& row : reruns) {
    SCOPED_TRACE(row.name);
    // A new directory for each row keeps one row from finding answers that an earlier row stored.
    std::vector<std::string> cached = {"--cache", site_->file("cache-" + std::to_string(++number))};
    cached.insert(cached.end(), row.arguments.begin(), row.arguments.end());
    const testsupport::ProgramResult online = scrape(cached);
    EXPECT_EQ(online.exitCode, row.exitCode) << online.err;
    // Two empty outputs would also be equal, so the online run must have printed something for the
    // comparison to mean anything.
    EXPECT_NE(online.out, "");

    const size_t logAt = settledAccessLog().size();
    // Position 2 is just after --cache and its directory; one place earlier, --offline would be
    // taken for the directory's name.
    cached.insert(cached.begin() + 2, "--offline");
    const testsupport::ProgramResult offline = scrape(cached);
    EXPECT_EQ(offline.out, online.out);
    EXPECT_EQ(offline.err, online.err);
    EXPECT_EQ(offline.exitCode, online.exitCode);
    // The log only grows, so cutting it at the earlier length leaves what the offline run caused,
    // which must be nothing.
    EXPECT_EQ(requestsIn(settledAccessLog().substr(logAt)), std::vector<std::string>{});
  }
}

// Online, a kept error answer is asked for again, and a page kept whole is
// revalidated.
TEST_F(CacheEndToEnd, OnlineAnErrorAnswerIsFetchedAgain) {
  const std::vector<std::string> arguments = {"--cache", site_->file("cache-again"), "-s", "title",
                                              origin(1) + "/gone", origin(1) + "/missing.html",
                                              origin(1) + page(5)};
  const testsupport::ProgramResult first = scrape(arguments);
  EXPECT_EQ(first.exitCode, 1);
  const size_t logAt = settledAccessLog().size();
  const testsupport::ProgramResult again = scrape(arguments);
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(again.err, first.err);
  const std::string log = settledAccessLog().substr(logAt);
  // All three URLs are asked for again, in the order given. Only the last may be answered from the
  // cache afterwards, as its 304 below shows.
  EXPECT_EQ(requestsIn(log), (std::vector<std::string>{"/gone", "/missing.html", page(5)}));
  EXPECT_NE(log.find("\"GET " + page(5) + " HTTP/1.1\" 304 "), std::string::npos) << log;
  EXPECT_EQ(countOf(requestsIn(log), "/gone"), 1u);
}

// Online, sitemaps kept whole are revalidated, and a 304 reads the kept
// one back as the server would have sent it.
TEST_F(CacheEndToEnd, ARevalidatedSitemapIsReadFromTheCache) {
  // The run ends with status 1 because the index names a sitemap that is not there; the ones that
  // answered are still used.
  const std::vector<std::string> arguments = {"--cache", site_->file("cache-sitemaps"), "--sitemap",
                                              origin(1) + "/sitemap_index.xml", "-s", "a.self", "--links"};
  const testsupport::ProgramResult first = scrape(arguments);
  EXPECT_EQ(first.exitCode, 1) << first.err;
  const size_t logAt = settledAccessLog().size();
  const testsupport::ProgramResult again = scrape(arguments);
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(again.err, first.err);
  const std::string log = settledAccessLog().substr(logAt);
  // A 304 has no body, so equal output above means that the index, the gzip file and the text list
  // were all read from their kept copies.
  for (const char* sitemap : {"/sitemap_index.xml", "/sitemaps/pages.xml.gz", "/sitemaps/more.txt"}) {
    EXPECT_NE(log.find("\"GET " + std::string(sitemap) + " HTTP/1.1\" 304 "), std::string::npos) << sitemap << "\n" << log;
  }
}

}  // namespace
