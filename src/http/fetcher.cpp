#include "http/fetcher.h"

#include <algorithm>
#include <ctime>

#include "base/ascii.h"
#include "base/callchain.h"
#include "base/failure.h"
#include "http/codings.h"
#include "http/proxy.h"

namespace http {

Fetcher::Fetcher(FetchOptions options) : options_(std::move(options)), spacing_(options_.hostSpacing) {}

Page Fetcher::fetch(std::string_view url) {
  RECORD_CALL();
  return fetchTried(url, nullptr);
}

Page Fetcher::fetchStreaming(std::string_view url, const BodyPieces& out) { return fetchTried(url, &out); }

namespace {

// A page's head as fetched, its body left where it is.
Page headOf(const FetchedPage& fetched) {
  Page page;
  page.contentType = fetched.contentType;
  page.finalUrl = fetched.finalUrl;
  page.status = code(fetched.status);
  page.statusText = fetched.status;
  page.headers = fetched.headers;
  return page;
}

// A page held whole (from a hook), handed on as fetched bodies are.
void handOnWhole(Page& page, const BodyPieces& out) {
  for (std::string_view rest = page.body.view(); !rest.empty();) {
    const std::string_view piece = rest.substr(0, kBodyPieceSize);
    rest.remove_prefix(piece.size());
    out(piece);
  }
  page.body = base::ByteBuffer();
  page.bodyStreamed = true;
}

}  // namespace

// The tries of one page; with `out`, its body is handed on rather than kept.
Page Fetcher::fetchTried(std::string_view url, const BodyPieces* out) {
  const Uri parsed = parseUri(url);
  if (out != nullptr && options_.hooks.beforeStreamedFetch) {
    if (std::optional<Page> answered = options_.hooks.beforeStreamedFetch(parsed, *out)) {
      answered->bodyStreamed = true;
      return std::move(*answered);
    }
  }
  if (options_.hooks.beforeFetch) {
    if (std::optional<Page> answered = options_.hooks.beforeFetch(parsed)) {
      if (out != nullptr) handOnWhole(*answered, *out);
      return std::move(*answered);
    }
  }
  for (int attempt = 1;; ++attempt) {
    // Bytes already handed on cannot be taken back by a new try.
    bool handedOn = false;
    const bool mayRetry = attempt <= options_.retries;
    std::optional<Seconds> askedFor;
    try {
      FetchedPage fetched = fetchPageOnce(url, parsed, out, handedOn);
      const int64_t status = code(fetched.status);
      if (!is4xx(status) && !is5xx(status)) {
        Page page;
        if (out == nullptr) {
          page.body = decodeBody(std::move(fetched.body), fetched.contentEncoding,
                                 DecodeLimits{static_cast<size_t>(options_.maxSize)});
        }
        page.bodyStreamed = out != nullptr;
        page.contentType = std::move(fetched.contentType);
        page.finalUrl = std::move(fetched.finalUrl);
        page.status = status;
        page.statusText = fetched.status;
        page.headers = std::move(fetched.headers);
        if (options_.hooks.afterFetch) options_.hooks.afterFetch(parsed, page);
        // A hook may answer with a kept page (a 304 from a cache).
        if (out != nullptr && page.keptBody) {
          page.keptBody(*out);
          page.keptBody = nullptr;
        } else if (out != nullptr && !page.body.empty()) {
          handOnWhole(page, *out);
        }
        return page;
      }
      if (!mayRetry || !isRetryableStatus(status)) {
        if (options_.hooks.afterErrorStatus) {
          Page page = headOf(fetched);
          page.body = std::move(fetched.body);
          options_.hooks.afterErrorStatus(parsed, page);
        }
        throw base::HttpRequestError(fetched.status);
      }
      askedFor = retryAfter(fetched.retryAfter, std::time(nullptr));
    } catch (const base::OSError&) {
      if (!mayRetry || handedOn) throw;
      close();
    } catch (const base::TimeoutError&) {
      if (!mayRetry || handedOn) throw;
      close();
    } catch (const base::ProtocolError&) {
      // A connection closed or reset before any byte of the response came
      // is a failure of the connection, not of the server's answer.
      if (!mayRetry || !client_ || client_->notes.responseStarted) throw;
      close();
    }
    sleepFor(retryWait(options_.retryDelay, attempt, askedFor));
  }
}

// One try: after the host's turn has come, within the time limit of the
// whole page. With `out`, a body that is not an error's is decoded as it
// arrives and handed on; `handedOn` tells whether any of it was.
FetchedPage Fetcher::fetchPageOnce(std::string_view url, const Uri& parsed, const BodyPieces* out,
                                   bool& handedOn) {
  HttpClientObj& c = client();
  if (spacing_.isOn()) spacing_.waitTurn(base::lowerAscii(parsed.hostname));
  c.notes.responseStarted = false;
  startTransfer(c);
  hopCookieSent_ = false;
  if (out == nullptr) return fetchPage(c, url, requestHeaders(parsed));
  std::optional<BodyCopy> copy;  // before the decoder, which feeds it
  std::optional<BodyDecoder> decoder;
  FetchedPage page = fetchPageHandedOn(c, url, requestHeaders(parsed), [&](const FetchedPage& head) -> BodyPieces {
    const int64_t status = code(head.status);
    if (is4xx(status) || is5xx(status)) return nullptr;
    if (options_.hooks.copyStreamedBody) copy = options_.hooks.copyStreamedBody(parsed, headOf(head));
    decoder.emplace(head.contentEncoding, DecodeLimits{static_cast<size_t>(options_.maxSize)},
                    [&](std::string_view piece) {
                      handedOn = true;
                      (*out)(piece);
                      if (copy) copy->add(piece);
                    });
    return [&](std::string_view piece) { decoder->feed(piece); };
  });
  if (decoder) decoder->finish();
  if (copy) copy->finish();
  return page;
}

void Fetcher::close() {
  if (!client_) return;
  try {
    http::close(*client_);
  } catch (const base::Failure&) {  // the page is in or lost; a failed goodbye changes nothing
  }
}

HttpClientObj& Fetcher::client() {
  if (client_) return *client_;
  // A null TLS context: the library and the CA search are set up only when
  // the first https connection needs them. The user agent goes with the
  // request headers, so that it comes before those given.
  client_ = newHttpClient("", options_.maxRedirects, nullptr, std::nullopt,
                          socketTimeoutMs(options_.readTimeout), newHttpHeaders(HeaderNames::titleCase));
  ClientOptions& o = client_->options;
  o.retryStale = RetryStaleConnection::Yes;
  o.downgrades = options_.downgrades;
  o.locations = LocationRule::rfc3986;
  o.caBundle = options_.caBundle;
  o.caDirectory = options_.caDirectory;
  o.connectTimeout = options_.connectTimeout;
  o.timeoutCounts = net::SocketObj::TimeoutCounts::eachWait;
  o.timeoutMessages = TimeoutMessages::namingTheLimit;
  o.maxTime = options_.maxTime;
  o.maxBodyBytes = options_.maxSize;
  o.proxyRules = initProxyRules(options_.proxy, options_.noProxy);
  if (options_.hooks.cookieFor) {
    client_->hopHooks.beforeRequest = [this](const Uri& url, HttpHeadersObj& headers) {
      putHopCookie(url, headers);
    };
  }
  client_->hopHooks.afterHead = options_.hooks.afterResponseHead;
  if (options_.progress) {
    o.progressInterval = options_.progressInterval;
    client_->progressCallback = [this](int64_t total, int64_t received, int64_t) {
      options_.progress(total, received);
    };
  }
  return *client_;
}

// The headers of one page's requests, made afresh for each page: the
// redirect loop drops credentials from them when it leaves the host.
HttpHeaders Fetcher::requestHeaders(const Uri& url) const {
  const HttpHeaders headers = newHttpHeaders(HeaderNames::titleCase);
  const auto given = [this](std::string_view name) {
    return std::any_of(options_.headers.begin(), options_.headers.end(),
                       [&](const auto& header) { return base::equalsIgnoreCaseAscii(header.first, name); });
  };
  if (!given("User-Agent")) {
    add(*headers, "User-Agent",
        options_.userAgent.empty() ? std::string(kDefaultUserAgent) : options_.userAgent);
  }
  if (options_.compressed && !given("Accept-Encoding"))
    add(*headers, "Accept-Encoding", acceptEncodingValue());
  if (!options_.referer.empty() && !given("Referer")) add(*headers, "Referer", options_.referer);
  for (const auto& [name, value] : options_.headers) add(*headers, name, value);
  if (options_.hooks.addRequestHeaders) options_.hooks.addRequestHeaders(url, *headers);
  return headers;
}

// The jar's Cookie field for this hop's URL replaces the previous hop's. It
// is the last Cookie field; those given with -H come before it and go only
// where the redirect loop keeps them.
void Fetcher::putHopCookie(const Uri& url, HttpHeadersObj& headers) {
  HttpHeaderValues values = hasKey(headers, "Cookie") ? get(headers, "Cookie") : HttpHeaderValues{};
  if (hopCookieSent_ && !values.empty()) values.pop_back();
  const std::string value = options_.hooks.cookieFor(url);
  hopCookieSent_ = !value.empty();
  if (hopCookieSent_) values.push_back(value);
  if (values.empty()) {
    del(headers, "Cookie");
  } else {
    set(headers, "Cookie", std::move(values));
  }
}

}  // namespace http
