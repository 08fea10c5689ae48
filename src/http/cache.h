// Responses kept on disk, so that a run can revalidate what it fetched before
// or run again without the network. One file per URL: the name is a hash of
// the URL and the URL is kept inside, so two URLs whose hashes collide never
// answer for each other. Entries are written atomically and carry a checksum;
// an entry that is cut short or damaged is as good as absent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using CachedHeaders = std::vector<std::pair<std::string, std::string>>;

// A response as it was received: the header fields in order, repeated ones
// included, and the body as the fields describe it (a kept page's is decoded,
// its Content-Encoding gone).
struct CachedResponse {
  std::string url;
  std::string finalUrl;    // after redirects; "" when it is `url`
  int64_t status = 0;      // 0 or more
  std::string statusText;  // as the status line had it: "404 Not Found"
  CachedHeaders headers;
  std::string body;
};

struct ResponseCache {
  std::string directory;
};

// The cache in `directory`, made (readable by its owner only) when absent;
// an IOError names the directory when it cannot be made or is not one.
ResponseCache openResponseCache(const std::string& directory);

// An entry's bytes, and the response they hold: nothing when they are cut
// short, damaged (the checksum differs) or not an entry at all. Reading the
// bytes of an entry gives the response back, and only such bytes read.
std::string cacheEntryText(const CachedResponse& response);
std::optional<CachedResponse> parseCacheEntry(std::string_view text);

// The file that holds, or would hold, the entry of `url`.
std::string cacheEntryPath(const ResponseCache& cache, std::string_view url);

// The kept response of `url`; nothing when there is none, or when its entry
// is damaged or belongs to another URL.
std::optional<CachedResponse> findCached(const ResponseCache& cache, std::string_view url);

// Keeps `response` under its URL, replacing what was kept; an IOError names
// the entry's file when it cannot be written.
void storeCached(const ResponseCache& cache, const CachedResponse& response);

// The kept response of `url` without its body, which goes to `out` in pieces
// of at most `pieceSize` bytes, never held whole: nothing (and nothing handed
// on) when findCached would find nothing. With an empty `out` the body is
// not read. An IOError names the entry when it can no longer be read once it
// was found whole.
std::optional<CachedResponse> handOnCached(const ResponseCache& cache, std::string_view url,
                                           const std::function<void(std::string_view)>& out,
                                           size_t pieceSize);

// A response kept as its body arrives, never held whole: the body goes to
// an unnamed file in the cache's directory and the entry is written from it
// by `finish`. Dropped unfinished, it keeps nothing and leaves no file.
// IOErrors name the file that could not be written.
class StreamedEntry {
 public:
  // `head` is the response but its body.
  StreamedEntry(const ResponseCache& cache, CachedResponse head);
  ~StreamedEntry();
  StreamedEntry(const StreamedEntry&) = delete;
  StreamedEntry& operator=(const StreamedEntry&) = delete;

  void add(std::string_view piece);
  // Keeps the response, replacing what was kept under its URL.
  void finish();

 private:
  const ResponseCache& cache_;
  CachedResponse head_;
  int spool_ = -1;  // the body so far, in a file with no name
  uint64_t length_ = 0;
};

// The value of the first field named `name` (ignoring case); "" when absent.
std::string_view cachedHeader(const CachedHeaders& headers, std::string_view name);

// The conditional request fields that revalidate `kept`: If-None-Match from
// its ETag and If-Modified-Since from its Last-Modified, when it has them.
CachedHeaders revalidationHeaders(const CachedResponse& kept);

// The kept response after a 304 Not Modified: its body, with the header
// fields the 304 sent replacing those of the same name (RFC 9111 section
// 4.3.4), except the ones that describe the kept body's framing and coding.
CachedResponse refreshedByNotModified(CachedResponse kept, const CachedHeaders& notModified);

// The message of a source that an offline run cannot answer.
inline constexpr std::string_view kNotInCacheMessage = "not in the cache (offline)";

// The kept response of `url` for a run without the network: a KeyError with
// kNotInCacheMessage when there is none.
CachedResponse offlineResponse(const ResponseCache& cache, std::string_view url);

}  // namespace http
