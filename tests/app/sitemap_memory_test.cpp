// A sitemap of 200,000 URLs fetched over loopback and read as it downloads:
// the memory the read takes stays far below the sitemap's size, plain or
// gzip-compressed.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "deflated.h"
#include "app/crawl.h"
#include "child_process.h"
#include "http/fetcher.h"
#include "loopback_peer.h"

namespace {

constexpr size_t kUrls = 200000;
constexpr long kMiB = 1024;  // in KiB, as /proc reports
// Held whole, the sitemap alone would take 16 MiB. Under AddressSanitizer
// freed memory waits in its quarantine, so the growth there counts what was
// ever allocated, not what was held.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMostGrowth = 128 * kMiB;
#else
constexpr long kMostGrowth = 4 * kMiB;
#endif

std::string urlsetOf(size_t count) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (size_t i = 0; i < count; ++i) {
    xml += "<url><loc>https://example.test/section/" + std::to_string(i % 97) + "/page-" + std::to_string(i) +
           ".html</loc><lastmod>2026-12-31</lastmod></url>\n";
  }
  return xml + "</urlset>\n";
}

using testsupport::gzipOf;

long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST(AppSitemapMemory, ALargeSitemapIsReadWithoutHoldingIt) {
  struct Row {
    const char* name;
    bool gzip;
  };
  for (const Row row : {Row{"plain", false}, Row{"gzip", true}}) {
    SCOPED_TRACE(row.name);
    const int status = testsupport::runInChild([gzip = row.gzip] {
      const std::string xml = urlsetOf(kUrls);
      if (xml.size() < 16 * 1024 * 1024) return 10;
      const std::string body = gzip ? gzipOf(xml) : xml;
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n" +
                                (gzip ? "Content-Encoding: gzip\r\n" : "") + "\r\n" + body;
      testsupport::LoopbackPeer peer({{reply}}, 64 * 1024);
      http::Fetcher fetcher{http::FetchOptions{}};
      size_t pages = 0;
      size_t lastLength = 0;
      resetPeakResident();
      const long before = peakResidentKiB();
      app::readSitemaps(
          "http://" + peer.hostPort() + "/sitemap.xml",
          [&](const std::string& url, const std::function<void(std::string_view)>& feed) {
            fetcher.fetchStreaming(url, feed);
          },
          [&](std::string_view loc) {
            ++pages;
            lastLength = loc.size();
          },
          [](const std::string&, const std::exception&) { std::_Exit(11); });
      const long grown = peakResidentKiB() - before;
      fetcher.close();
      peer.finish();
      if (pages != kUrls || lastLength != std::string_view("https://example.test/section/78/page-199999.html").size()) {
        return 12;
      }
      return before > 0 && grown < kMostGrowth ? 0 : 13;
    }, 120000);
    EXPECT_EQ(status, 0) << "10: sitemap too small, 11: read failed, 12: pages missing, 13: memory grew too much";
  }
}

}  // namespace
