/*
 * Converts between fetched pages and the cache's kept responses, and answers requests from the
 * cache. One direction builds a page from a kept head, adding the body when it is held in memory;
 * the other flattens a page's headers and leaves the body to the caller. Offline answers turn a
 * kept error status into a failure before returning. After a 304 the kept head is merged with the
 * new fields, and the entry is rewritten at once or while its body streams.
 */
#include "app/cache_pages.h"

#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/failure.h"

namespace app {
namespace {

void raiseKeptError(const http::CachedResponse& kept) {
  if (isErrorStatus(kept.status)) throw base::HttpRequestError(kept.statusText);
}

}  // namespace

http::Page headOf(const http::CachedResponse& kept) {
  http::Page page;
  page.contentType = std::string(http::cachedHeader(kept.headers, "content-type"));
  // An empty final URL stands for the requested one; keptHeadOf stores it that way when the two
  // are equal.
  page.finalUrl = kept.finalUrl.empty() ? kept.url : kept.finalUrl;
  page.status = kept.status;
  page.statusText = kept.statusText;
  page.headers = http::newHttpHeaders();
  for (const auto& [name, value] : kept.headers) http::add(*page.headers, name, value);
  return page;
}

http::Page pageOf(const http::CachedResponse& kept) {
  http::Page page = headOf(kept);
  page.body = base::ByteBuffer(kept.body);
  return page;
}

http::CachedHeaders headersOf(const http::Page& page) {
  http::CachedHeaders headers;
  for (const auto& [name, values] : http::pairs(*page.headers)) {
    for (const std::string& value : values) headers.emplace_back(name, value);
  }
  return headers;
}

http::CachedResponse keptHeadOf(const std::string& url, const http::Page& page, KeptBody body) {
  http::CachedResponse response;
  response.url = url;
  response.finalUrl = page.finalUrl == url ? "" : page.finalUrl;
  response.status = page.status;
  response.statusText = page.statusText;
  response.headers = headersOf(page);
  // These fields describe the bytes as received, so beside a decoded body they would give the
  // wrong coding and length.
  if (body == KeptBody::decoded) {
    std::erase_if(response.headers, [](const auto& field) {
      return base::equalsIgnoreCaseAscii(field.first, "content-encoding") ||
             base::equalsIgnoreCaseAscii(field.first, "content-length");
    });
  }
  return response;
}

http::CachedResponse offlineAnswer(const http::ResponseCache& cache, const std::string& url) {
  http::CachedResponse kept = http::offlineResponse(cache, url);
  raiseKeptError(kept);
  return kept;
}

http::Page offlineStreamedAnswer(const http::ResponseCache& cache, const std::string& url,
                                 const http::BodyPieces& out) {
  // With no receiver and a piece size of 0, this pass only fetches the head, so an error status
  // can fail first.
  std::optional<http::CachedResponse> head = http::handOnCached(cache, url, {}, 0);
  if (head) raiseKeptError(*head);  // before any of the body goes
  if (head) head = http::handOnCached(cache, url, out, http::kBodyPieceSize);
  // Covers both an entry missing from the start and one gone by the second lookup.
  if (!head) throw base::KeyError(std::string(http::kNotInCacheMessage));
  return headOf(*head);
}

std::optional<http::Page> keptForNotModified(const http::ResponseCache& cache, const std::string& url,
                                             const http::Page& notModified) {
  if (!notModified.bodyStreamed) {
    std::optional<http::CachedResponse> kept = http::findCached(cache, url);
    if (!kept) return std::nullopt;
    const http::CachedResponse refreshed = http::refreshedByNotModified(std::move(*kept), headersOf(notModified));
    http::storeCached(cache, refreshed);
    return pageOf(refreshed);
  }
  std::optional<http::CachedResponse> kept = http::handOnCached(cache, url, {}, 0);
  if (!kept) return std::nullopt;
  http::CachedResponse refreshed = http::refreshedByNotModified(std::move(*kept), headersOf(notModified));
  // Must come before `refreshed` is moved into the closure below.
  http::Page page = headOf(refreshed);
  page.bodyStreamed = true;
  // The closure holds the cache by reference, so the cache must outlive the page; the refreshed
  // entry is written only when this runs.
  page.keptBody = [&cache, url, refreshed = std::move(refreshed)](const http::BodyPieces& out) {
    http::StreamedEntry entry(cache, refreshed);
    const auto copied = http::handOnCached(cache, url, [&](std::string_view piece) {
      entry.add(piece);
      out(piece);
    }, http::kBodyPieceSize);
    // Replaced or removed since the 304 came: what went on is not the kept body.
    if (!copied) throw base::IOError(http::cacheEntryPath(cache, url) + ": changed while it was read");
    // Reached only after the whole body was copied; a throw from `out` or a vanished entry skips
    // it.
    entry.finish();
  };
  return page;
}

}  // namespace app
