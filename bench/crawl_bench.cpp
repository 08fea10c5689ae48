// The crawl's data paths at the scale of a big site:
//
//   crawl_bench [URLS]
//
// Streams a sitemap of URLS entries (default 1,000,000) through the sitemap
// reader as XML and as gzip, in pieces of 64 KiB made on the fly, so the
// whole sitemap never exists; then puts every URL, normalized, into the
// frontier's seen set and matches each against a robots.txt policy; last,
// reads the sitemap into a crawl's frontier, as a crawl from it does, and
// takes every URL. Each step runs in a process of its own. Prints the time
// of each step and the growth of the peak resident set over it, which shows
// whether any step holds the sitemap's URLs whole.
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/frontier.h"
#include "http/robots.h"
#include "http/sitemap.h"
#include "http/url_normalize.h"

namespace {

constexpr size_t kPiece = 64 * 1024;

// The peak resident set since the last resetPeak.
long peakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The peak is brought down to what is resident now, so that each step
// measures its own.
long resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return peakKiB();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string urlNumber(size_t i) {
  return "http://www.example.com/section-" + std::to_string(i % 97) + "/page-" + std::to_string(i) +
         ".html?ref=sitemap&amp;n=" + std::to_string(i % 7);
}

// Hands the sitemap to `take` in pieces of about kPiece bytes.
template <typename Take>
void makeSitemap(size_t urls, Take&& take) {
  std::string piece = "<?xml version=\"1.0\"?>\n<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (size_t i = 0; i < urls; ++i) {
    piece += "<url><loc>" + urlNumber(i) + "</loc><lastmod>2024-01-01</lastmod></url>\n";
    if (piece.size() >= kPiece) {
      take(piece);
      piece.clear();
    }
  }
  piece += "</urlset>\n";
  take(piece);
}

// Runs `step` in a child process, so that what one step leaves in the
// allocator counts for no other.
template <typename Step>
void inOwnProcess(Step&& step) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    step();
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t urls = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;

  inOwnProcess([&] {
    const long startPeak = resetPeak();
    size_t bytes = 0;
    size_t seenLocs = 0;
    const auto start = std::chrono::steady_clock::now();
    {
      http::SitemapReader reader([&](std::string_view, http::SitemapEntryKind) { ++seenLocs; });
      makeSitemap(urls, [&](const std::string& piece) {
        bytes += piece.size();
        reader.feed(piece);
      });
      reader.finish();
    }
    std::printf("sitemap xml:  %zu locs, %.1f MB in %.3f s, peak grew %ld KiB\n", seenLocs, bytes / 1e6,
                secondsSince(start), peakKiB() - startPeak);
  });

  inOwnProcess([&] {
    size_t zipped = 0;
    size_t seenLocs = 0;
    const long startPeak = resetPeak();
    const auto start = std::chrono::steady_clock::now();
    {
      http::SitemapReader reader([&](std::string_view, http::SitemapEntryKind) { ++seenLocs; });
      z_stream z{};
      deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      std::string out(kPiece, '\0');
      const auto squeeze = [&](const std::string& piece, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = static_cast<uInt>(piece.size());
        do {
          z.next_out = reinterpret_cast<Bytef*>(out.data());
          z.avail_out = static_cast<uInt>(out.size());
          deflate(&z, flush);
          const size_t made = out.size() - z.avail_out;
          zipped += made;
          reader.feed(std::string_view(out.data(), made));
        } while (z.avail_out == 0);
      };
      makeSitemap(urls, [&](const std::string& piece) { squeeze(piece, Z_NO_FLUSH); });
      squeeze(std::string(), Z_FINISH);
      deflateEnd(&z);
      reader.finish();
    }
    std::printf("sitemap gzip: %zu locs, %.1f MB zipped, compressing and reading in %.3f s, peak grew %ld KiB\n",
                seenLocs, zipped / 1e6, secondsSince(start), peakKiB() - startPeak);
  });

  inOwnProcess([&] {
    const long beforeSeen = resetPeak();
    const auto start = std::chrono::steady_clock::now();
    app::SeenUrls seen;
    size_t fresh = 0;
    for (size_t i = 0; i < urls; ++i) fresh += seen.insert(http::normalizeUrl(urlNumber(i)));
    for (size_t i = 0; i < urls; i += 10) fresh += seen.insert(http::normalizeUrl(urlNumber(i)));
    std::printf("seen set:     %zu of %zu normalized and kept in %.3f s, peak grew %ld KiB (%.1f bytes a URL)\n",
                fresh, urls + urls / 10, secondsSince(start), peakKiB() - beforeSeen,
                1024.0 * static_cast<double>(peakKiB() - beforeSeen) / static_cast<double>(urls));
  });

  inOwnProcess([&] {
    const http::RobotsPolicy policy = http::robotsPolicy(
        http::parseRobotsTxt("User-agent: *\nDisallow: /section-1*/\nAllow: /section-10/\nDisallow: /*?*n=3$\n"
                             "Disallow: /*.php$\nDisallow: /private/\nAllow: /private/open/\n"),
        "bench");
    const auto start = std::chrono::steady_clock::now();
    size_t allowed = 0;
    for (size_t i = 0; i < urls; ++i) {
      const std::string url = http::normalizeUrl(urlNumber(i));
      allowed += http::isAllowedByRobots(policy, http::pathAndQueryOf(url));
    }
    std::printf("robots.txt:   %zu of %zu allowed in %.3f s\n", allowed, urls, secondsSince(start));
  });

  inOwnProcess([&] {
    const long beforeFrontier = resetPeak();
    const auto start = std::chrono::steady_clock::now();
    app::CrawlSettings settings;
    settings.maxDepth = 0;
    app::Frontier frontier(settings);
    http::SitemapReader reader([&](std::string_view loc, http::SitemapEntryKind) { frontier.addSource(loc); });
    makeSitemap(urls, [&](const std::string& piece) { reader.feed(piece); });
    reader.finish();
    size_t taken = 0;
    while (const auto entry = frontier.popNext()) {
      frontier.recordTaken();
      ++taken;
    }
    const long grown = peakKiB() - beforeFrontier;
    std::printf("frontier:     %zu of %zu sitemap URLs queued and taken in %.3f s, peak grew %ld KiB (%.1f bytes a URL)\n",
                taken, urls, secondsSince(start), grown, 1024.0 * static_cast<double>(grown) / static_cast<double>(urls));
  });
  return 0;
}
