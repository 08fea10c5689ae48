// Sitemaps read as a stream: every format fed whole, in pieces of 7 bytes and
// one byte at a time gives the same entries; faults name their cause.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "deflated.h"
#include "failure_assertions.h"
#include "http/sitemap.h"

namespace {

using http::SitemapEntryKind;

struct Entry {
  std::string loc;
  SitemapEntryKind kind;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << (e.kind == SitemapEntryKind::page ? "page " : "sitemap ") << e.loc;
}

using testsupport::gzipOf;

// The entries of `bytes` fed in pieces of `pieceSize` (0: whole).
std::vector<Entry> readInPieces(std::string_view bytes, size_t pieceSize) {
  std::vector<Entry> entries;
  http::SitemapReader reader([&](std::string_view loc, SitemapEntryKind kind) {
    entries.push_back({std::string(loc), kind});
  });
  if (pieceSize == 0) pieceSize = bytes.size() + 1;
  for (size_t at = 0; at < bytes.size(); at += pieceSize) reader.feed(bytes.substr(at, pieceSize));
  reader.finish();
  return entries;
}

constexpr size_t kPieceSizes[] = {0, 7, 1};

void expectEntries(std::string_view bytes, const std::vector<Entry>& expected) {
  for (size_t pieceSize : kPieceSizes) {
    SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
    EXPECT_EQ(readInPieces(bytes, pieceSize), expected);
  }
}

constexpr std::string_view kUrlset =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"\n"
    "        xmlns:image=\"http://www.google.com/schemas/sitemap-image/1.1\">\n"
    "  <url><loc>http://example.com/</loc><lastmod>2024-01-01</lastmod></url>\n"
    "  <url>\n    <loc>\n      http://example.com/a?x=1&amp;y=&lt;2&gt;\n    </loc>\n"
    "    <image:image><image:loc>http://example.com/pic.png</image:loc></image:image>\n"
    "  </url>\n"
    "  <url><loc><![CDATA[http://example.com/b?p=1&q=2]]></loc></url>\n"
    "  <url><loc>http://example.com/&#233;t&#xE9;</loc></url>\n"
    "  <url><priority>0.5</priority></url>\n"
    "  <url><loc></loc></url>\n"
    "</urlset>\n";

const std::vector<Entry> kUrlsetEntries = {
    {"http://example.com/", SitemapEntryKind::page},
    {"http://example.com/a?x=1&y=<2>", SitemapEntryKind::page},
    {"http://example.com/b?p=1&q=2", SitemapEntryKind::page},
    {"http://example.com/\xC3\xA9t\xC3\xA9", SitemapEntryKind::page},
};

TEST(HttpSitemap, ReadsAUrlset) { expectEntries(kUrlset, kUrlsetEntries); }

TEST(HttpSitemap, ReadsAnIndexWithPrefixedNames) {
  expectEntries(
      "\xEF\xBB\xBF  \n<sm:sitemapindex xmlns:sm=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
      "<sm:sitemap><sm:loc>http://example.com/s1.xml.gz</sm:loc></sm:sitemap>"
      "<sm:sitemap><sm:loc>http://example.com/s2.xml</sm:loc><sm:lastmod>x</sm:lastmod></sm:sitemap>"
      "</sm:sitemapindex>",
      {{"http://example.com/s1.xml.gz", SitemapEntryKind::sitemap},
       {"http://example.com/s2.xml", SitemapEntryKind::sitemap}});
}

TEST(HttpSitemap, ReadsGzipMembers) {
  expectEntries(gzipOf(kUrlset), kUrlsetEntries);
  const size_t half = kUrlset.size() / 2;
  expectEntries(gzipOf(kUrlset.substr(0, half)) + gzipOf(kUrlset.substr(half)), kUrlsetEntries);
}

TEST(HttpSitemap, ReadsAPlainTextList) {
  const std::vector<Entry> expected = {
      {"http://example.com/one", SitemapEntryKind::page},
      {"http://example.com/two", SitemapEntryKind::page},
      {"http://example.com/three", SitemapEntryKind::page},
  };
  const std::string text = "\xEF\xBB\xBFhttp://example.com/one\r\n\r\n  http://example.com/two \n"
                           "http://example.com/three";
  expectEntries(text, expected);
  expectEntries(gzipOf(text), expected);
  expectEntries("", {});
  expectEntries("h", {{"h", SitemapEntryKind::page}});
}

TEST(HttpSitemap, SkipsALocPastTheBound) {
  const std::string huge(http::kSitemapMostLocBytes + 1, 'a');
  expectEntries("<urlset><url><loc>http://h/" + huge + "</loc></url><url><loc>http://h/ok</loc></url></urlset>",
                {{"http://h/ok", SitemapEntryKind::page}});
  expectEntries("http://h/" + huge + "\nhttp://h/ok\n", {{"http://h/ok", SitemapEntryKind::page}});
}

TEST(HttpSitemap, HandsOutEntriesBeforeTheEnd) {
  std::string body = "<urlset>";
  for (int i = 0; i < 1000; ++i) body += "<url><loc>http://h/" + std::to_string(i) + "</loc></url>";
  body += "</urlset>";
  const std::string zipped = gzipOf(body);
  for (const std::string* bytes : {&std::as_const(body), &zipped}) {
    size_t count = 0;
    http::SitemapReader reader([&](std::string_view, SitemapEntryKind) { ++count; });
    reader.feed(std::string_view(*bytes).substr(0, bytes->size() / 2));
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, 1000u);
    reader.feed(std::string_view(*bytes).substr(bytes->size() / 2));
    reader.finish();
    EXPECT_EQ(count, 1000u);
  }
}

TEST(HttpSitemap, ReportsFaults) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string message;
    size_t entriesBefore;
  };
  const std::string good = "<urlset><url><loc>http://h/1</loc></url>";
  const std::string zipped = gzipOf(std::string(kUrlset));
  std::string badChecksum = zipped;
  badChecksum[badChecksum.size() - 8] ^= 1;  // the CRC-32 before the length
  const std::vector<Row> rows = {
      {"mismatched tag", good + "<url><loc>x</url></urlset>",
       "sitemap: not well-formed XML at line 1: mismatched tag", 1},
      {"cut short", good, "sitemap: not well-formed XML at line 1: no element found", 1},
      {"entity declarations",
       "<!DOCTYPE urlset [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><urlset/>",
       "sitemap: not well-formed XML at line 1: entity declarations are not read", 0},
      {"corrupt gzip", std::string("\x1f\x8b\x08\x00garbage-garbage-garbage", 27),
       "sitemap: corrupt gzip stream: invalid code lengths set", 0},
      {"gzip cut short", zipped.substr(0, zipped.size() - 4), "sitemap: corrupt gzip stream: cut short", 4},
      {"gzip check sum wrong", badChecksum, "sitemap: corrupt gzip stream: incorrect data check", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (size_t pieceSize : kPieceSizes) {
      SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
      size_t count = 0;
      http::SitemapReader reader([&](std::string_view, SitemapEntryKind) { ++count; });
      const size_t step = pieceSize == 0 ? row.bytes.size() + 1 : pieceSize;
      EXPECT_FAILURE(
          {
            for (size_t at = 0; at < row.bytes.size(); at += step) reader.feed(row.bytes.substr(at, step));
            reader.finish();
          },
          "ValueError", row.message);
      EXPECT_EQ(count, row.entriesBefore);
      // A failed reader takes nothing more.
      reader.feed("<url><loc>http://h/2</loc></url>");
      reader.finish();
      EXPECT_EQ(count, row.entriesBefore);
    }
  }
}

TEST(HttpSitemap, LetsTheSinkStopTheRead) {
  http::SitemapReader reader([](std::string_view loc, SitemapEntryKind) {
    if (loc == "http://example.com/a?x=1&y=<2>") throw std::runtime_error("enough");
  });
  EXPECT_THROW(reader.feed(kUrlset), std::runtime_error);
}

}  // namespace
