// Pages and the responses the cache keeps of them: a kept response as the
// fetcher returns pages, and what is kept of a fetched page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/cache.h"
#include "http/fetcher.h"

namespace app {

// A kept response as the fetcher returns pages, without its body / with it.
http::Page headOf(const http::CachedResponse& kept);
http::Page pageOf(const http::CachedResponse& kept);

inline bool isErrorStatus(int64_t status) { return http::is4xx(status) || http::is5xx(status); }

// Whether a page's body is kept as the fetcher returned it (decoded) or as
// it was received (an error status's).
enum class KeptBody { decoded, asReceived };

// What the cache keeps of `page`, fetched for `url`, but its body. A decoded
// body loses the fields of its coding and length.
http::CachedResponse keptHeadOf(const std::string& url, const http::Page& page, KeptBody body);

// The header fields of `page` in order, a repeated one once per value.
http::CachedHeaders headersOf(const http::Page& page);

// The kept answer of `url` for a run without the network: a KeyError with
// http::kNotInCacheMessage when there is none, and an error status kept
// fails as the fetch failed (an HttpRequestError with the status line's
// text). With `out`, the body goes there in pieces, never held whole, and
// only once the entry was found whole.
http::CachedResponse offlineAnswer(const http::ResponseCache& cache, const std::string& url);
http::Page offlineStreamedAnswer(const http::ResponseCache& cache, const std::string& url,
                                 const http::BodyPieces& out);

// The kept page of `url` after the 304 Not Modified `notModified`, its
// entry refreshed with the fields the 304 sent; nothing when none is kept.
// A streamed page's body is read from the entry, and its refreshed entry
// written, in pieces, as the fetcher hands the body on (Page::keptBody).
std::optional<http::Page> keptForNotModified(const http::ResponseCache& cache, const std::string& url,
                                             const http::Page& notModified);

}  // namespace app
