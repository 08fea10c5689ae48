// The crawl's data paths at the scale of a big site:
//
//   crawl_bench [URLS]
//
// Streams a sitemap of URLS entries (default 1,000,000) through the sitemap
// reader as XML and as gzip, in pieces of 64 KiB made on the fly, so the
// whole sitemap never exists; then puts every URL, normalized, into the
// frontier's seen set and matches each against a robots.txt policy. Prints
// the time of each step and the growth of the peak resident set, which shows
// whether any step holds the sitemap whole.
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/frontier.h"
#include "http/robots.h"
#include "http/sitemap.h"
#include "http/url_normalize.h"

namespace {

constexpr size_t kPiece = 64 * 1024;

long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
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

}  // namespace

int main(int argc, char** argv) {
  const size_t urls = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const long startPeak = peakKiB();

  size_t bytes = 0;
  size_t seenLocs = 0;
  auto start = std::chrono::steady_clock::now();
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

  size_t zipped = 0;
  seenLocs = 0;
  start = std::chrono::steady_clock::now();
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

  const long beforeSeen = peakKiB();
  start = std::chrono::steady_clock::now();
  app::SeenUrls seen;
  size_t fresh = 0;
  for (size_t i = 0; i < urls; ++i) fresh += seen.insert(http::normalizeUrl(urlNumber(i)));
  for (size_t i = 0; i < urls; i += 10) fresh += seen.insert(http::normalizeUrl(urlNumber(i)));
  std::printf("seen set:     %zu of %zu normalized and kept in %.3f s, peak grew %ld KiB (%.1f bytes a URL)\n",
              fresh, urls + urls / 10, secondsSince(start), peakKiB() - beforeSeen,
              1024.0 * static_cast<double>(peakKiB() - beforeSeen) / static_cast<double>(urls));

  const http::RobotsPolicy policy = http::robotsPolicy(
      http::parseRobotsTxt("User-agent: *\nDisallow: /section-1*/\nAllow: /section-10/\nDisallow: /*?*n=3$\n"
                           "Disallow: /*.php$\nDisallow: /private/\nAllow: /private/open/\n"),
      "bench");
  start = std::chrono::steady_clock::now();
  size_t allowed = 0;
  for (size_t i = 0; i < urls; ++i) {
    const std::string url = http::normalizeUrl(urlNumber(i));
    allowed += http::isAllowedByRobots(policy, http::pathAndQueryOf(url));
  }
  std::printf("robots.txt:   %zu of %zu allowed in %.3f s\n", allowed, urls, secondsSince(start));
  return 0;
}
