// Pages and the responses the cache keeps of them: a kept response as the
// fetcher returns pages, and what is kept of a fetched page.
#pragma once

#include <cstdint>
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

// The kept answer of `url` for a run without the network, its body left on
// disk: a KeyError with http::kNotInCacheMessage when there is none, and
// an error status kept fails as the fetch failed (an HttpRequestError with
// the status line's text).
http::CachedResponse offlineHead(const http::ResponseCache& cache, const std::string& url);
// The same with the body.
http::CachedResponse offlineAnswer(const http::ResponseCache& cache, const std::string& url);

}  // namespace app
