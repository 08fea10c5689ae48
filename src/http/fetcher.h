// Fetching one page for the command-line mode: the client built from one
// options value, the request headers, time limits, retries with back-off
// and Retry-After, the host's spacing, the size bound and content decoding.
// What comes back is the page: decoded bytes, content type, final URL and
// status.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytebuffer.h"
#include "http/codings.h"
#include "http/httpclient.h"
#include "http/politeness.h"

namespace http {

// A fetched page, its content codings undone.
struct Page {
  base::ByteBuffer body;
  std::string contentType;  // "" when the server sent none
  std::string finalUrl;     // the URL of the response, after redirects
  int64_t status = 0;       // 200, 204, ...
  std::string statusText;   // as the status line had it: "200 OK"
  HttpHeaders headers;      // the final response's, lower-case names
  // The body went to the caller in pieces (fetchStreaming) and is not here.
  bool bodyStreamed = false;
  // For fetchStreaming, a hook's answer whose body is kept elsewhere (a
  // 304 answered from a cache's file): it hands the body on in pieces, in
  // place of `body`, so a long one is never held whole.
  std::function<void(const BodyPieces& out)> keptBody;
};

// Where a body handed on in pieces is copied as it passes (a cache's entry,
// written as it streams): each piece, then the end once it came whole.
// Dropped unfinished when the fetch fails.
struct BodyCopy {
  BodyPieces add;
  std::function<void()> finish;
};

// Places where later features sit around a fetch: a cache, a cookie jar,
// robots rules. Each may be left empty.
struct FetchHooks {
  // Before the first try at `url`: may refuse it by raising a failure (a
  // robots rule), or answer it with a page of its own (a cache hit).
  std::function<std::optional<Page>(const Uri& url)> beforeFetch;
  // The same for fetchStreaming, asked before beforeFetch: an answer of its
  // own hands its body to `out` itself, so a long one is never held whole.
  std::function<std::optional<Page>(const Uri& url, const BodyPieces& out)> beforeStreamedFetch;
  // With fetchStreaming, once the head of a page that is no error has come:
  // where its body is copied as it is handed on; nothing for none.
  std::function<std::optional<BodyCopy>(const Uri& url, const Page& head)> copyStreamedBody;
  // Headers to add to the requests for `url` (cache validators). They go
  // along a redirect as the redirect loop lets them.
  std::function<void(const Uri& url, HttpHeadersObj& headers)> addRequestHeaders;
  // The Cookie value for each request, redirects included, chosen for that
  // request's own URL; "" for none.
  std::function<std::string(const Uri& url)> cookieFor;
  // The head of every response, redirects included (to store cookies).
  std::function<void(const Uri& url, const HttpHeadersObj& headers)> afterResponseHead;
  // The page as it came, before it is returned (to store cookies, or keep
  // it in a cache).
  // It may change the page: a 304 answered from a cache becomes the kept one
  // (with fetchStreaming, through keptBody).
  std::function<void(const Uri& url, Page& page)> afterFetch;
  // The answer of an error status, once no retry is left, before its
  // HttpRequestError is raised (to keep it in a cache): the body as
  // received, its content coding not undone.
  std::function<void(const Uri& url, const Page& page)> afterErrorStatus;
};

struct FetchOptions {
  // The requests: -H headers in the order given (one given replaces the
  // fetcher's own of that name), then the user agent ("" for
  // kDefaultUserAgent) and the referer ("" for none).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string userAgent;
  std::string referer;
  int64_t maxRedirects = kDefaultMaxRedirects;
  Downgrades downgrades = Downgrades::refuse;
  std::string proxy;                   // "" for the environment's choice
  std::optional<std::string> noProxy;  // nothing: the environment's list
  std::string caBundle;                // trusted CA certificates instead of the system's
  std::string caDirectory;

  // Time limits.
  TimeLimit connectTimeout = std::chrono::seconds(30);  // lookup, connect and TLS handshake
  TimeLimit readTimeout = std::chrono::seconds(60);     // the longest wait for any one read
  TimeLimit maxTime = kNoTimeLimit;                     // one page, redirects included

  // Bodies.
  bool compressed = true;              // ask for compressed bodies (they are always decoded)
  int64_t maxSize = int64_t{1} << 30;  // the most bytes of a body, received or decoded

  // Politeness.
  int retries = 0;                   // more tries after a failure worth retrying
  Seconds retryDelay = Seconds(1);   // before the first retry, doubled for each next
  Seconds hostSpacing = Seconds(0);  // the least time between two requests to one host

  // Called with (expected total, received so far) at most every
  // `progressInterval` while a body arrives.
  std::function<void(int64_t, int64_t)> progress;
  std::chrono::steady_clock::duration progressInterval = std::chrono::milliseconds(100);

  FetchHooks hooks;
};

class Fetcher {
 public:
  explicit Fetcher(FetchOptions options);

  // Fetches `url` with GET, following redirects and retrying after a
  // connection failure, a connection closed or reset before any byte of the
  // response, a time limit or a status that says "later", up to `retries`
  // more times. HttpRequestError for an error status that remains; the
  // failures of the client and of decoding otherwise.
  Page fetch(std::string_view url);

  // fetch with the decoded body handed to `out` in pieces as it arrives
  // (at most kBodyPieceSize bytes each), never held whole; the page comes
  // back without it. Only failures before the first byte of the body reached `out` are
  // retried. An error status's body is not handed on. A page answered or
  // replaced by a hook (a cache) has its body handed on too.
  Page fetchStreaming(std::string_view url, const BodyPieces& out);

  // Closes the connection, quietly.
  void close();

  const FetchOptions& options() const { return options_; }

 private:
  Page fetchTried(std::string_view url, const BodyPieces* out);
  FetchedPage fetchPageOnce(std::string_view url, const Uri& parsed, const BodyPieces* out, bool& handedOn);
  HttpClientObj& client();
  HttpHeaders requestHeaders(const Uri& url) const;
  void putHopCookie(const Uri& url, HttpHeadersObj& headers);

  FetchOptions options_;
  HostSpacing spacing_;
  HttpClient client_;  // made for the first URL
  bool hopCookieSent_ = false;  // the previous hop of this try carried the jar's Cookie
};

}  // namespace http
