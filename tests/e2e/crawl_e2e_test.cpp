// Crawls over a real web server: nginx on loopback serves one site of a few
// hundred pages on several loopback addresses, with links in loops, links
// to another host, escapes and fragments, a robots.txt and a sitemap index
// with a gzip sitemap. Each page has a link to itself (href=""), which
// `-s a.self --links` prints as the page's URL, so standard output lists
// the pages taken, in order. Crawls over -j workers take the same pages in
// the same order; a small server of the test's own counts the requests each
// host answers at once, which --per-host bounds. Crawls recorded in a state
// are killed at random moments and resumed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "http_servers.h"
#include "loopback_server.h"
#include "run_program.h"
#include "temp_dir.h"
#include "test_certificates.h"

namespace {

constexpr int kPages = 300;
constexpr int kSlowBytesPerSecond = 256 * 1024;
// The hosts nginx listens on, all serving the same site.
constexpr int kHosts = 8;
using e2e::kSettledMark;
// The user agent's product token, which robots.txt names.
const std::string kAgentToken = "scraper-httpclient";

std::string page(int n) { return "/p/" + std::to_string(n) + ".html"; }

// What the robots.txt below lets the crawler take.
bool robotsAllows(const std::string& path) {
  if (path.starts_with("/private/")) return path == "/private/open.html";
  if (path.ends_with(".pdf")) return false;
  if (path.starts_with("/p/") && path.ends_with("7.html")) return false;
  return true;
}

const std::string kRobots =
    "# every other crawler stays out\n"
    "User-agent: *\n"
    "Disallow: /\n"
    "\n"
    "User-agent: " + kAgentToken + "\n"
    "Allow: /private/open.html\n"
    "Disallow: /private/\n"
    "Disallow: /*.pdf$\n"
    "Disallow: /p/*7.html$\n"
    "Crawl-delay: 0.001\n";

// The links of a page as written (`href`) and the path each names once
// normalized ("" for one that is never crawled: another scheme).
struct Link {
  std::string href;
  std::string path;
  bool offSite = false;
};

std::vector<Link> linksOf(int n) {
  std::vector<Link> links;
  const auto add = [&](std::string href, std::string path, bool offSite = false) {
    links.push_back({std::move(href), std::move(path), offSite});
  };
  if (2 * n + 1 < kPages) add(std::to_string(2 * n + 1) + ".html", page(2 * n + 1));
  if (2 * n + 2 < kPages) add("/p/" + std::to_string(2 * n + 2) + ".html#part", page(2 * n + 2));
  add("../p/./" + std::to_string(n / 3) + ".html", page(n / 3));            // back up the tree
  add("/%70/" + std::to_string((n * 7) % kPages) + ".html", page((n * 7) % kPages));  // %70 is "p"
  add("/private/" + std::to_string(n) + ".html", "/private/" + std::to_string(n) + ".html");
  add("/private/open.html", "/private/open.html");
  add(std::to_string(n) + ".pdf", "/p/" + std::to_string(n) + ".pdf");
  add("{offsite}" + page((n + 1) % kPages), page((n + 1) % kPages), true);
  add("mailto:someone@example.com", "");
  return links;
}

std::string pageHtml(int n, const std::string& offSiteOrigin) {
  std::string html = "<!DOCTYPE html>\n<html><head><title>page " + std::to_string(n) +
                     "</title></head><body>\n<a class=\"self\" href=\"\">this page</a>\n<ul>\n";
  for (const Link& link : linksOf(n)) {
    std::string href = link.href;
    if (href.starts_with("{offsite}")) href = offSiteOrigin + href.substr(9);
    html += "<li><a href=\"" + href + "\">link</a></li>\n";
  }
  return html + "</ul>\n</body></html>\n";
}

// The pages a breadth-first crawl of one host takes from "/" (index.html,
// which links to page 0) down to `depth`, and the URLs robots.txt refuses,
// in the order they are met; in host scope, or in any scope spreading to
// the off-site host too.
struct Expected {
  std::vector<std::string> taken;
  std::vector<std::string> skipped;
};

Expected expectedCrawl(const std::string& origin, const std::string& offSiteOrigin, int depth,
                       bool anyScope, size_t maxPages = 0, bool obeyRobots = true) {
  Expected expected;
  struct Entry {
    std::string origin;
    std::string path;
    int depth;
  };
  std::deque<Entry> queue{{origin, "/", 0}};
  std::set<std::string> seen{origin + "/"};
  while (!queue.empty() && (maxPages == 0 || expected.taken.size() < maxPages)) {
    const Entry entry = queue.front();
    queue.pop_front();
    if (obeyRobots && entry.depth > 0 && !robotsAllows(entry.path)) {
      expected.skipped.push_back(entry.origin + entry.path);
      continue;
    }
    const bool isPage = entry.path.starts_with("/p/") && entry.path.ends_with(".html");
    // Pages print their own URL; the index, private pages and PDFs print nothing.
    if (isPage) expected.taken.push_back(entry.origin + entry.path);
    else expected.taken.push_back("");
    if (entry.depth == depth) continue;
    std::vector<Link> links;
    if (entry.path == "/") links.push_back({"p/0.html", page(0)});
    if (isPage) links = linksOf(std::stoi(entry.path.substr(3)));
    for (const Link& link : links) {
      if (link.path.empty()) continue;
      if (link.offSite && !anyScope) continue;
      const std::string target = link.offSite ? offSiteOrigin : entry.origin;
      if (seen.insert(target + link.path).second) queue.push_back({target, link.path, entry.depth + 1});
    }
  }
  return expected;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!line.empty()) text += line + "\n";
  }
  return text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The requests of an access log but the test's own: pages, the slow
// sitemap, the other sitemaps, robots.txt.
struct Requests {
  size_t pages = 0;
  size_t slowSitemap = 0;
  size_t otherSitemaps = 0;
  size_t robots = 0;
  size_t all() const { return pages + slowSitemap + otherSitemaps + robots; }
};

Requests requestsIn(const std::string& log) {
  Requests requests;
  for (const std::string& line : linesOf(log)) {
    const size_t at = line.find("\"GET ");
    if (at == std::string::npos) continue;
    const std::string path = line.substr(at + 5, line.find(' ', at + 5) - at - 5);
    if (path.starts_with(kSettledMark)) continue;
    if (path == "/robots.txt") {
      ++requests.robots;
    } else if (path == "/slow/big.xml") {
      ++requests.slowSitemap;
    } else if (path.starts_with("/slow/") || path.starts_with("/sitemap")) {
      ++requests.otherSitemaps;
    } else {
      ++requests.pages;
    }
  }
  return requests;
}

// A site on three loopback addresses that counts, for each host, the
// requests it is answering at once. Each answer is held back a moment
// (kHold), so that requests sent side by side meet here, and the count
// drops before the answer goes out, so it never outlives the client's
// wait. Page n of a host links to pages 2n+1 and 2n+2 of its own host and
// to page 2n+1 of the next (so most pages of each are reached from page 0
// of the first); robots.txt is missing (everything allowed).
class CountingSite {
 public:
  static constexpr int kHosts = 3;
  static constexpr int kPagesPerHost = 40;
  static constexpr auto kHold = std::chrono::milliseconds(20);

  CountingSite() {
    for (int host = 0; host < kHosts; ++host) {
      listeners_[host] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(0x7f000001 + host);  // 127.0.0.1, .2, .3
      socklen_t length = sizeof address;
      if (::bind(listeners_[host], reinterpret_cast<sockaddr*>(&address), length) != 0 ||
          ::listen(listeners_[host], 64) != 0 ||
          ::getsockname(listeners_[host], reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
      }
      ports_[host] = ntohs(address.sin_port);
    }
    ready_ = true;
    acceptor_ = std::thread([this] { acceptAll(); });
  }

  ~CountingSite() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& connection : connections_) connection.join();
    for (const int fd : listeners_) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool ready() const { return ready_; }
  std::string origin(int host) const {
    return "http://127.0.0." + std::to_string(host + 1) + ":" + std::to_string(ports_[host]);
  }
  int mostAtOnce(int host) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return most_[host];
  }
  // How often each "origin path" was asked for.
  std::map<std::string, int> requests() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  void reset() {
    const std::lock_guard<std::mutex> lock(mutex_);
    most_ = {};
    requests_.clear();
  }

 private:
  void acceptAll() {
    std::array<pollfd, kHosts> fds{};
    for (int host = 0; host < kHosts; ++host) fds[host] = {listeners_[host], POLLIN, 0};
    while (!stopping_) {
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (int host = 0; host < kHosts; ++host) {
        if ((fds[host].revents & POLLIN) == 0) continue;
        const int fd = ::accept4(listeners_[host], nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        timeval timeout{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const std::lock_guard<std::mutex> lock(mutex_);
        open_.push_back(fd);
        connections_.emplace_back([this, fd, host] { serve(fd, host); });
      }
    }
  }

  // Answers the requests of one connection until the client closes it.
  void serve(int fd, int host) {
    std::string pending;
    char piece[4096];
    for (;;) {
      const size_t headEnd = pending.find("\r\n\r\n");
      if (headEnd == std::string::npos) {
        const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
        if (got <= 0) break;
        pending.append(piece, static_cast<size_t>(got));
        continue;
      }
      const size_t pathStart = pending.find(' ') + 1;
      const std::string path = pending.substr(pathStart, pending.find(' ', pathStart) - pathStart);
      pending.erase(0, headEnd + 4);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++requests_[origin(host) + path];
        most_[host] = std::max(most_[host], ++answering_[host]);
      }
      std::this_thread::sleep_for(kHold);
      const std::string answer = answerFor(host, path);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        --answering_[host];
      }
      testsupport::sendAll(fd, answer);
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase(open_, fd);
    ::close(fd);
  }

  std::string answerFor(int host, const std::string& path) const {
    const int n = path.size() > 1 && path.find_first_not_of("0123456789", 1) == std::string::npos
                      ? std::stoi(path.substr(1)) : -1;
    if (n < 0 || n >= kPagesPerHost) return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    std::string body = "<a class=\"self\" href=\"\">page</a>\n";
    for (const int link : {2 * n + 1, 2 * n + 2}) {
      if (link < kPagesPerHost) body += "<a href=\"/" + std::to_string(link) + "\">next</a>\n";
    }
    if (2 * n + 1 < kPagesPerHost) {
      body += "<a href=\"" + origin((host + 1) % kHosts) + "/" + std::to_string(2 * n + 1) + "\">over</a>\n";
    }
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  std::array<int, kHosts> listeners_{-1, -1, -1};
  std::array<uint16_t, kHosts> ports_{};
  bool ready_ = false;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<int> open_;
  std::array<int, kHosts> answering_{};
  std::array<int, kHosts> most_{};
  std::map<std::string, int> requests_;
};

class CrawlEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = std::make_unique<testsupport::TempDir>();
    const std::string& certs = testsupport::testCertificates();
    if (certs.empty()) return;
    // The other loopback addresses are added to the plain server's listen
    // lines; nginx takes them anywhere in the server block.
    std::string listens;
    for (int host = 2; host <= kHosts; ++host) listens += "    listen 127.0.0." + std::to_string(host) + ":{plain};\n";
    // Sitemaps read slowly enough to be killed while they are read.
    listens += "    location /slow/ { limit_rate " + std::to_string(kSlowBytesPerSecond) + "; }\n";
    nginx_ = std::make_unique<e2e::NginxServer>(site_->path(), certs + "/localhost.pem", certs + "/localhost.key",
                                                listens, "");
    if (!nginx_->ready()) return;
    writeSite();
  }
  static void TearDownTestSuite() {
    nginx_.reset();
    site_.reset();
  }
  void SetUp() override {
    if (!nginx_) GTEST_FAIL() << "test certificates could not be made";
    if (!nginx_->ready()) GTEST_FAIL() << "nginx did not start:\n" << nginx_->errorLog();
  }

  static std::string origin(int host) {
    return "http://127.0.0." + std::to_string(host) + ":" + std::to_string(nginx_->plainPort());
  }

  static void writeSite() {
    site_->dir("p");
    site_->dir("private");
    site_->dir("sitemaps");
    site_->write("robots.txt", kRobots);
    site_->write("index.html", "<!DOCTYPE html><title>index</title><a href=\"p/0.html\">start</a>\n");
    for (int n = 0; n < kPages; ++n) {
      site_->write("p/" + std::to_string(n) + ".html", pageHtml(n, origin(2)));
      site_->write("p/" + std::to_string(n) + ".pdf", "%PDF-1.4 not a page\n");
      site_->write("private/" + std::to_string(n) + ".html", "<!DOCTYPE html><title>private</title>\n");
    }
    site_->write("private/open.html", "<!DOCTYPE html><title>open</title>\n");
    // A sitemap index of a gzip urlset and a text list.
    std::string urlset = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    for (int n = 0; n < 40; ++n) urlset += "  <url><loc>" + origin(1) + page(n * 5) + "</loc></url>\n";
    urlset += "</urlset>\n";
    // gzip makes the compressed one, as a site's build would.
    site_->write("sitemaps/pages.xml", urlset);
    testsupport::ProgramOptions options;
    options.timeoutMs = 10000;
    const auto zipped = testsupport::runProgram({"/usr/bin/gzip", "-n", site_->file("sitemaps/pages.xml")}, options);
    ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
    std::string list;
    for (int n = 0; n < 10; ++n) list += origin(1) + page(n * 5 + 1) + "\n";
    site_->write("sitemaps/more.txt", list);
    // A sitemap that lists every page four times, read slowly, in an index
    // with the two above.
    site_->dir("slow");
    std::string big = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    for (int round = 0; round < 4; ++round) {
      for (int n = kPages - 1; n >= 0; --n) {
        big += "  <url><loc>" + origin(1) + page(n) + "</loc><lastmod>2026-01-0" + std::to_string(round + 1) +
               "</lastmod><changefreq>weekly</changefreq></url>\n";
      }
    }
    site_->write("slow/big.xml", big + "</urlset>\n");
    site_->write("slow/index.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
                 "  <sitemap><loc>" + origin(1) + "/slow/big.xml</loc></sitemap>\n"
                 "  <sitemap><loc>" + origin(1) + "/sitemaps/pages.xml.gz</loc></sitemap>\n"
                 "  <sitemap><loc>" + origin(1) + "/sitemaps/more.txt</loc></sitemap>\n"
                 "</sitemapindex>\n");
    site_->write("sitemap_index.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
                 "  <sitemap><loc>" + origin(1) + "/sitemaps/pages.xml.gz</loc></sitemap>\n"
                 "  <sitemap><loc>" + origin(1) + "/sitemaps/more.txt</loc></sitemap>\n"
                 "</sitemapindex>\n");
  }

  static testsupport::ProgramResult scrape(std::vector<std::string> arguments) {
    return e2e::runScraper(std::move(arguments));
  }

  static std::string settledAccessLog() { return nginx_->settledAccessLog(origin(1)); }

  static std::unique_ptr<testsupport::TempDir> site_;
  static std::unique_ptr<e2e::NginxServer> nginx_;
};

std::unique_ptr<testsupport::TempDir> CrawlEndToEnd::site_;
std::unique_ptr<e2e::NginxServer> CrawlEndToEnd::nginx_;

std::string skippedLines(const std::vector<std::string>& urls) {
  std::string text;
  for (const std::string& url : urls) text += "scraper: " + url + ": skipped: robots.txt disallows it\n";
  return text;
}

TEST_F(CrawlEndToEnd, TakesEachPageOnceBreadthFirstAndObeysRobotsTxt) {
  for (int depth : {1, 3, 6}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const Expected expected = expectedCrawl(origin(1), origin(2), depth, false);
    const auto r = scrape({"--follow", "a", "--depth", std::to_string(depth), "-s", "a.self", "--links",
                           origin(1) + "/"});
    EXPECT_EQ(r.out, joinedLines(expected.taken));
    EXPECT_EQ(r.err, skippedLines(expected.skipped));
    EXPECT_EQ(r.exitCode, 0);
  }
  // robots.txt was read once by each run, and no refused page was asked for.
  const std::string log = nginx_->accessLog();
  size_t robotsReads = 0;
  for (size_t at = 0; (at = log.find("GET /robots.txt ", at)) != std::string::npos; ++at) ++robotsReads;
  EXPECT_EQ(robotsReads, 3u);
  EXPECT_EQ(log.find("GET /private/1.html"), std::string::npos);
  EXPECT_EQ(log.find(".pdf"), std::string::npos);
  EXPECT_EQ(log.find("GET /p/7.html"), std::string::npos);
}

TEST_F(CrawlEndToEnd, BoundsThePagesAndFollowsTheScope) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    Expected expected;
  };
  const std::vector<Row> rows = {
      {"page bound", {"--max-pages", "25"}, expectedCrawl(origin(1), origin(2), 8, false, 25)},
      {"any scope", {"--scope", "any"}, expectedCrawl(origin(1), origin(2), 4, true)},
      {"robots ignored", {"--robots", "ignore", "--max-pages", "60"},
       expectedCrawl(origin(1), origin(2), 8, false, 60, false)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> arguments = {"--follow", "a", "--depth", row.name == std::string("any scope") ? "4" : "8",
                                          "-s", "a.self", "--links"};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    arguments.push_back(origin(1) + "/");
    const auto r = scrape(arguments);
    EXPECT_EQ(r.out, joinedLines(row.expected.taken));
    EXPECT_EQ(r.err, skippedLines(row.expected.skipped));
    EXPECT_EQ(r.exitCode, 0);
  }
}

TEST_F(CrawlEndToEnd, ReadsASitemapIndexWithAGzipSitemap) {
  std::string expected;
  for (int n = 0; n < 40; ++n) expected += origin(1) + page(n * 5) + "\n";
  for (int n = 0; n < 10; ++n) expected += origin(1) + page(n * 5 + 1) + "\n";
  const auto r = scrape({"--sitemap", origin(1) + "/sitemap_index.xml", "-s", "a.self", "--links"});
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);

  // A sitemap that cannot be had fails like a source.
  const auto missing = scrape({"--sitemap", origin(1) + "/no-sitemap.xml", "-s", "a.self", "--links"});
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "scraper: " + origin(1) + "/no-sitemap.xml: 404 Not Found [HttpRequestError]\n");
  EXPECT_EQ(missing.exitCode, 1);
}

// Pages are taken in the order of the crawl in one process and their
// results written in that order, with notes (skipped pages, a sitemap that
// fails) in their turn and files taken in theirs.
TEST_F(CrawlEndToEnd, OverWorkersTakesThePagesOfTheOneProcessCrawlInItsOrder) {
  const std::string file = site_->write("given.html", "<a class=\"self\" href=\"given-file\">a file</a>\n");
  // A file and standard input followed from: the file within the scope of
  // its <base href> (not to the other host), standard input (with none)
  // through its absolute link.
  const std::string followed =
      site_->write("followed.html", "<!DOCTYPE html><base href=\"" + origin(2) +
                                        "/p/\"><a class=\"self\" href=\"\">it</a>\n<a href=\"9.html\">nine</a>\n"
                                        "<a href=\"" + origin(4) + "/p/3.html\">elsewhere</a>\n");
  const std::string input = "<!DOCTYPE html><a href=\"p/2.html\">relative</a>\n<a href=\"" + origin(5) +
                            "/p/1.html\">absolute</a>\n";
  std::vector<std::string> allHosts = {"--follow", "a", "--depth", "3", "--per-host", "3", "-s", "a.self",
                                       "--links"};
  for (int host = 1; host <= kHosts; ++host) allHosts.push_back(origin(host) + "/");
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::string input = "";
    std::vector<std::string> among = {};  // pages the crawl must take
  };
  const std::vector<Row> rows = {
      {"robots.txt obeyed", {"--follow", "a", "--depth", "6", "-s", "a.self", "--links", origin(1) + "/"}},
      {"page bound", {"--follow", "a", "--depth", "8", "--max-pages", "25", "-s", "a.self", "--links",
                      origin(1) + "/"}},
      {"any scope", {"--follow", "a", "--depth", "4", "--scope", "any", "-s", "a.self", "--links",
                     origin(1) + "/"}},
      {"robots ignored", {"--follow", "a", "--depth", "8", "--robots", "ignore", "--max-pages", "60", "-s",
                          "a.self", "--links", origin(1) + "/"}},
      {"sitemap", {"--sitemap", origin(1) + "/sitemap_index.xml", "--follow", "a", "-s", "a.self", "--links"}},
      {"every host", allHosts},
      {"a file and a missing sitemap", {"--sitemap", origin(1) + "/no-sitemap.xml", "--follow", "a", "--depth",
                                        "4", "-s", "a.self", "--links", origin(3) + "/", file}},
      {"a file and standard input followed from, after a sitemap's pages",
       {"--sitemap", origin(1) + "/sitemap_index.xml", "--follow", "a", "--depth", "2", "-s", "a.self", "--links",
        origin(3) + "/p/5.html", followed, "-"},
       input,
       {origin(2) + "/p/", origin(2) + "/p/9.html", origin(2) + "/p/19.html", origin(5) + "/p/1.html"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::ProgramOptions options;
    options.input = row.input;
    options.timeoutMs = 120000;
    std::vector<std::string> inOne = {testsupport::scraperPath()};
    inOne.insert(inOne.end(), row.arguments.begin(), row.arguments.end());
    const auto one = testsupport::runProgram(inOne, options);
    std::vector<std::string> overWorkers = inOne;
    overWorkers.insert(overWorkers.begin() + 1, {"-j", "4"});
    const auto four = testsupport::runProgram(overWorkers, options);
    const std::vector<std::string> taken = linesOf(one.out);
    EXPECT_GT(taken.size(), 20u);
    for (const std::string& page : row.among) {
      EXPECT_NE(std::find(taken.begin(), taken.end(), page), taken.end()) << page;
    }
    EXPECT_EQ(four.out, one.out);
    EXPECT_EQ(four.err, one.err);
    EXPECT_EQ(four.exitCode, one.exitCode);
  }
}

// Files and standard input are pages of the crawl like the URLs given, in
// their turn; their links are followed within the scope of their own
// <base href>, and without one only links with an address of their own are
// followed, each within its own scope.
TEST_F(CrawlEndToEnd, FollowsTheLinksOfFilesAndStandardInput) {
  testsupport::TempDir work;
  const std::string withBase = work.write(
      "with-base.html", "<!DOCTYPE html><base href=\"" + origin(1) + "/p/\"><a href=\"0.html\">zero</a>\n<a href=\"" +
                            origin(3) + "/p/1.html\">elsewhere</a>\n");
  const std::string withoutBase = "<!DOCTYPE html><a href=\"p/2.html\">relative</a>\n<a href=\" " + origin(3) +
                                  "/p/1.html \">absolute</a>\n";
  const std::string noBase = work.write("no-base.html", withoutBase);
  struct Row {
    const char* name;
    std::vector<std::string> sources;
    std::string input;
    std::string out;
    std::string err;
  };
  const std::vector<Row> rows = {
      {"a file with <base href>, then a URL",
       {withBase, origin(1) + "/p/5.html"},
       "",
       origin(1) + "/p/5.html\n" + origin(1) + "/p/0.html\n" + origin(1) + "/p/11.html\n" + origin(1) +
           "/p/12.html\n" + origin(1) + "/p/1.html\n" + origin(1) + "/p/35.html\n",
       skippedLines({origin(1) + "/private/5.html", origin(1) + "/p/5.pdf"})},
      {"a file without one", {noBase}, "", origin(3) + "/p/1.html\n", ""},
      {"standard input without one", {"-"}, withoutBase, origin(3) + "/p/1.html\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> arguments = {testsupport::scraperPath(), "--follow", "a", "-s", "a.self", "--links"};
    arguments.insert(arguments.end(), row.sources.begin(), row.sources.end());
    testsupport::ProgramOptions options;
    options.input = row.input;
    options.timeoutMs = 60000;
    const auto r = testsupport::runProgram(arguments, options);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.exitCode, 0);
  }
}

TEST_F(CrawlEndToEnd, FailFastStopsAtTheFirstSitemapThatFails) {
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const size_t logAt = nginx_->accessLog().size();
    const auto r = scrape({"-j", jobs, "--fail-fast", "--sitemap", origin(1) + "/no-sitemap.xml", "--sitemap",
                           origin(1) + "/sitemap_index.xml", "-s", "a.self", "--links", origin(2) + "/p/5.html"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "scraper: " + origin(1) + "/no-sitemap.xml: 404 Not Found [HttpRequestError]\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(nginx_->accessLog().find("sitemap_index.xml", logAt), std::string::npos);
    EXPECT_EQ(nginx_->accessLog().find("/p/5.html", logAt), std::string::npos);
  }
}

// A state records one crawl: another one is refused before anything is
// fetched or cut back.
TEST_F(CrawlEndToEnd, AStateIsTakenUpOnlyByTheCrawlItRecords) {
  testsupport::TempDir work;
  const std::string state = work.file("run.state");
  const std::string output = work.file("out.txt");
  auto r = scrape({"--state", state, "-o", output, "--follow", "a", "-s", "a.self", "--links", origin(1) + "/p/5.html"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string printed = testsupport::readFile(output);
  EXPECT_EQ(printed.substr(0, printed.find('\n') + 1), origin(1) + "/p/5.html\n");
  const size_t logAt = settledAccessLog().size();
  r = scrape({"--state", state, "-o", output, "--follow", "a", "--depth", "2", "-s", "a.self", "--links",
              origin(1) + "/p/5.html"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "scraper: " + state +
                       ": records another run (crawl --follow 'a' --depth 1 --scope host), not this one (crawl "
                       "--follow 'a' --depth 2 --scope host) [IOError]\n");
  r = scrape({"--state", state, "-o", output, origin(1) + "/p/5.html"});
  EXPECT_EQ(r.err, "scraper: " + state +
                       ": records another run (crawl --follow 'a' --depth 1 --scope host), not this one (sources "
                       "taken in turn) [IOError]\n");
  EXPECT_EQ(requestsIn(settledAccessLog().substr(logAt)).all(), 0u);
  EXPECT_EQ(testsupport::readFile(output), printed);
}

TEST_F(CrawlEndToEnd, FourShardsUnderGnuParallelShareOneCrawl) {
  std::vector<std::string> sources;
  for (int host = 1; host <= kHosts; ++host) sources.push_back(origin(host) + "/");
  std::vector<std::string> crawl = {"--follow", "a", "--depth", "5", "-s", "a.self", "--links"};
  std::vector<std::string> whole = crawl;
  whole.insert(whole.begin(), testsupport::scraperPath());
  whole.insert(whole.end(), sources.begin(), sources.end());
  testsupport::ProgramOptions options;
  options.timeoutMs = 120000;
  const auto one = testsupport::runProgram(whole, options);
  ASSERT_EQ(one.exitCode, 0) << one.err;

  // parallel runs `scraper ... --shard K/4 SOURCES` for K = 1..4 and prints
  // each run's output whole, in the order of K.
  std::vector<std::string> sharded = {"/usr/bin/parallel", "--will-cite", "--keep-order", "-j4",
                                      testsupport::scraperPath()};
  sharded.insert(sharded.end(), crawl.begin(), crawl.end());
  sharded.push_back("--shard");
  sharded.push_back("{}/4");
  sharded.insert(sharded.end(), sources.begin(), sources.end());
  sharded.insert(sharded.end(), {":::", "1", "2", "3", "4"});
  const auto four = testsupport::runProgram(sharded, options);
  ASSERT_EQ(four.exitCode, 0) << four.err;

  std::vector<std::string> oneLines = linesOf(one.out);
  std::vector<std::string> fourLines = linesOf(four.out);
  EXPECT_GT(oneLines.size(), 100u);
  std::sort(oneLines.begin(), oneLines.end());
  std::sort(fourLines.begin(), fourLines.end());
  EXPECT_EQ(fourLines, oneLines);
}

// With -j 8, no host ever answers more requests at once than --per-host
// allows (robots.txt included), and the cap is reached; every page is asked
// for once, and the output is the one-process crawl's.
TEST(CrawlOverWorkers, NoHostAnswersMoreRequestsAtOnceThanPerHostAllows) {
  CountingSite site;
  ASSERT_TRUE(site.ready());
  const std::vector<std::string> crawl = {testsupport::scraperPath(), "--follow", "a", "--depth", "12",
                                          "--scope", "any", "-s", "a.self", "--links", site.origin(0) + "/0"};
  testsupport::ProgramOptions options;
  options.timeoutMs = 120000;
  const auto one = testsupport::runProgram(crawl, options);
  ASSERT_EQ(one.exitCode, 0) << one.err;
  const size_t pages = linesOf(one.out).size();
  EXPECT_GT(pages, 90u);
  for (int perHost : {1, 2}) {
    SCOPED_TRACE("--per-host " + std::to_string(perHost));
    site.reset();
    std::vector<std::string> arguments = crawl;
    arguments.insert(arguments.begin() + 1, {"-j", "8", "--per-host", std::to_string(perHost)});
    const auto eight = testsupport::runProgram(arguments, options);
    EXPECT_EQ(eight.exitCode, 0) << eight.err;
    EXPECT_EQ(eight.out, one.out);
    for (int host = 0; host < CountingSite::kHosts; ++host) {
      EXPECT_EQ(site.mostAtOnce(host), perHost) << "host " << host;
    }
    const std::map<std::string, int> requests = site.requests();
    EXPECT_EQ(requests.size(), pages + CountingSite::kHosts);  // and each host's robots.txt
    for (const auto& [url, count] : requests) EXPECT_EQ(count, 1) << url;
  }
}

std::set<std::string> distinctLines(const std::string& text) {
  const std::vector<std::string> lines = linesOf(text);
  return {lines.begin(), lines.end()};
}

// A crawl recorded in `state`, its results appended to `output`, its
// messages to `errors`.
pid_t startRecordedCrawl(const std::vector<std::string>& arguments, const std::string& state,
                         const std::string& output, const std::string& errors) {
  std::vector<std::string> argv = {testsupport::scraperPath(), "--state", state, "-o", output};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t pid = testsupport::spawnProgram(argv, devNull, devNull, err);
  ::close(devNull);
  ::close(err);
  return pid;
}

// A crawl killed with SIGKILL at random moments (a seeded generator), and
// resumed from its state each time, ends with the output of a crawl never
// interrupted: the same pages, in the same order, each once, in one process
// and over -j 4 workers alike, and taken up by either. A page whose outcome
// was recorded is not fetched again (each kill costs at most the pages it
// interrupted: over workers, those they had in hand and those whose results
// waited for their turn), nor is a sitemap read to its end; robots.txt
// refusals are still reported.
TEST_F(CrawlEndToEnd, KilledAtRandomMomentsAndResumedEndsAsAnUninterruptedCrawl) {
  constexpr int kKills = 5;
  constexpr int kWaitMs = 120000;
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    bool firstKillWhileSitemapsAreRead;
    std::vector<int> jobs;  // -j of each run in turn, round and round
  };
  const std::vector<std::string> linksFollowed = {"--follow", "a", "--depth", "8", "--delay", "0.002", "-s",
                                                  "a.self", "--links", origin(1) + "/"};
  const std::vector<std::string> sitemapsRead = {"--sitemap", origin(1) + "/slow/index.xml", "--follow", "a",
                                                 "--delay", "0.002", "-s", "a.self", "--links"};
  const std::vector<Row> rows = {
      {"links followed", linksFollowed, false, {1}},
      {"sitemaps read", sitemapsRead, true, {1}},
      {"links followed over workers", linksFollowed, false, {4}},
      {"sitemaps read over workers", sitemapsRead, true, {4}},
      {"taken up in turn over workers and in one process", linksFollowed, false, {4, 1}},
  };
  std::mt19937 random(2026);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t runs = 0;
    const auto nextArguments = [&row, &runs] {
      std::vector<std::string> arguments = row.arguments;
      arguments.insert(arguments.begin(), {"-j", std::to_string(row.jobs[runs++ % row.jobs.size()])});
      return arguments;
    };
    // Pages taken again after each kill: those in hand and those waiting.
    const int mostJobs = *std::max_element(row.jobs.begin(), row.jobs.end());
    const size_t pagesLostPerKill = mostJobs == 1 ? 1 : 2 * static_cast<size_t>(mostJobs);
    testsupport::TempDir work;
    const auto plain = scrape(row.arguments);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    if (!row.firstKillWhileSitemapsAreRead) {
      EXPECT_EQ(plain.out, joinedLines(expectedCrawl(origin(1), origin(2), 8, false).taken));
    }

    // Undisturbed, with a state: the same. How long it takes spreads the
    // kills; how long until its first page is printed bounds the reading of
    // the sitemaps.
    size_t logAt = settledAccessLog().size();
    const auto began = std::chrono::steady_clock::now();
    const auto elapsed = [&began] {
      return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    };
    pid_t pid = startRecordedCrawl(nextArguments(), work.file("trial.state"), work.file("trial.txt"),
                                   work.file("trial.err"));
    int status = 0;
    std::chrono::microseconds firstOutput{0};
    while (!testsupport::waitForExit(pid, 0, status)) {
      if (firstOutput.count() == 0 && !testsupport::readFile(work.file("trial.txt")).empty()) firstOutput = elapsed();
      ASSERT_LT(elapsed().count(), kWaitMs * 1000LL) << "the crawl did not end";
    }
    const std::chrono::microseconds runTime = elapsed();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testsupport::readFile(work.file("trial.err"));
    ASSERT_EQ(testsupport::readFile(work.file("trial.txt")), plain.out);
    EXPECT_EQ(distinctLines(testsupport::readFile(work.file("trial.err"))), distinctLines(plain.err));
    std::string log = settledAccessLog();
    const Requests undisturbed = requestsIn(log.substr(logAt));

    logAt = log.size();
    runs = 0;
    const std::string state = work.file("run.state");
    const std::string output = work.file("out.txt");
    const std::string errors = work.file("run.err");
    // With sitemaps, the first kill comes while they are read, and each later
    // one while pages are printed (a sitemap not read to its end is read
    // again first).
    std::uniform_int_distribution<int64_t> delayUs(0, runTime.count() * 3 / (2 * kKills));
    std::uniform_int_distribution<int64_t> whileSitemapsUs(firstOutput.count() * 3 / 10, firstOutput.count() * 8 / 10);
    std::uniform_int_distribution<int64_t> whilePagesUs(0, (runTime - firstOutput).count() * 3 / (2 * kKills));
    int kills = 0;
    int killsMidOutput = 0;  // with some pages printed and some not
    for (bool finished = false; !finished;) {
      const size_t before = testsupport::readFile(output).size();
      pid = startRecordedCrawl(nextArguments(), state, output, errors);
      if (kills < kKills) {
        if (!row.firstKillWhileSitemapsAreRead) {
          std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        } else if (kills == 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(whileSitemapsUs(random)));
        } else {
          for (int waited = 0; testsupport::readFile(output).size() <= before && waited < kWaitMs; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          std::this_thread::sleep_for(std::chrono::microseconds(whilePagesUs(random)));
        }
        ::kill(pid, SIGKILL);
      }
      ASSERT_TRUE(testsupport::waitForExit(pid, kWaitMs, status));
      if (WIFSIGNALED(status)) {
        ++kills;
        const size_t written = testsupport::readFile(output).size();
        if (written > 0 && written < plain.out.size()) ++killsMidOutput;
      } else {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testsupport::readFile(errors);
        finished = true;
      }
    }
    EXPECT_GE(kills, kKills - 2);
    EXPECT_GE(killsMidOutput, 2) << "the kills did not come while pages were taken";
    EXPECT_EQ(testsupport::readFile(output), plain.out);
    EXPECT_EQ(distinctLines(testsupport::readFile(errors)), distinctLines(plain.err));
    log = settledAccessLog();
    const Requests resumed = requestsIn(log.substr(logAt));
    EXPECT_GE(resumed.pages, undisturbed.pages);
    EXPECT_LE(resumed.pages, undisturbed.pages + pagesLostPerKill * static_cast<size_t>(kills));
    EXPECT_LE(resumed.slowSitemap + resumed.otherSitemaps,
              undisturbed.slowSitemap + undisturbed.otherSitemaps + static_cast<size_t>(kills));
    if (row.firstKillWhileSitemapsAreRead) {
      EXPECT_GE(resumed.slowSitemap, 2u) << "no kill came while the sitemap was read";
    }

    // Given again, the finished crawl asks for nothing and prints nothing more.
    logAt = log.size();
    pid = startRecordedCrawl(nextArguments(), state, output, errors);
    ASSERT_TRUE(testsupport::waitForExit(pid, kWaitMs, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(testsupport::readFile(output), plain.out);
    EXPECT_EQ(requestsIn(settledAccessLog().substr(logAt)).all(), 0u);
  }
}

}  // namespace
