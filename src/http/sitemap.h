// Sitemaps: the pages (or, in a sitemap index, the further sitemaps) a site
// lists for crawlers. The reader is fed the bytes of one sitemap in pieces
// and hands out each entry's loc as soon as it has been read, so a sitemap of
// millions of URLs is never held whole.
//
// Formats, told apart by the first bytes: XML (a urlset of url entries or a
// sitemapindex of sitemap entries, any namespace prefix), gzip-compressed
// (one or more members, holding either of the others), or plain text (one
// URL per line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace http {

// What an entry's loc names.
enum class SitemapEntryKind : uint8_t { page, sitemap };

// Takes each loc, trimmed of whitespace with XML references and CDATA
// undone; the view lasts for the call only. A text line is a page.
using SitemapSink = std::function<void(std::string_view loc, SitemapEntryKind kind)>;

// A loc longer than this (URLs are meant to stay under 2,048) is skipped, so
// one entry cannot grow the reader without bound.
inline constexpr size_t kSitemapMostLocBytes = 64 * 1024;

class SitemapReader {
 public:
  explicit SitemapReader(SitemapSink sink);
  ~SitemapReader();
  SitemapReader(const SitemapReader&) = delete;
  SitemapReader& operator=(const SitemapReader&) = delete;

  // Reads the next bytes and hands out every entry they complete. The sink
  // is called from here, never from inside the XML library, so it may throw.
  // ValueError: "sitemap: corrupt gzip stream: REASON" or "sitemap: not
  // well-formed XML at line N: REASON" (entries before the fault have been
  // handed out); the reader takes no more bytes after one.
  void feed(std::string_view bytes);
  // The end of the sitemap: hands out a last text line; ValueError as feed,
  // also for a gzip or XML stream cut short.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace http
