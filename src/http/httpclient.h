// The synchronous HTTP/1.1 client: the client object with its one reusable
// connection, request writing, one exchange with response reading and body
// framing, and redirects with content retrieval.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytebuffer.h"
#include "base/ref.h"
#include "base/stringstream.h"
#include "http/codings.h"
#include "http/httpcore.h"
#include "http/proxy.h"
#include "http/uri.h"
#include "net/net.h"

namespace http {

// The product token sent as the user agent.
inline constexpr std::string_view kDefaultUserAgent = "scraper-httpclient/1";
static_assert(kDefaultUserAgent.size() == 20);

inline constexpr int64_t kLineLimit = 1000000;     // bound given to each line read
inline constexpr int64_t kMaxHeaderNames = 10000;  // distinct names per response
// Bytes of one response head in all, every line counted with one byte for its
// end: far above any real server's, low enough that a head that never ends
// (one name repeated forever) cannot take the memory.
inline constexpr int64_t kMaxHeadBytes = 16 * 1024 * 1024;
// Lines of one response head, the status line included: each header line
// keeps a value of its own (32 bytes or more, however short the line), so
// a head of many short lines is bounded by their number. Real heads have
// dozens.
inline constexpr int64_t kMaxHeadLines = 100000;
// Body bytes are received straight into the body's buffer, in pieces that
// grow with the body: as many bytes as it already holds, at least
// kSmallReadSize and at most kBodyReadSize. So the room made ahead of the
// bytes stays in proportion to what arrived, and a large body costs a few
// receive calls per piece: the socket hands a read that large past its
// read-ahead buffer.
inline constexpr int64_t kBodyReadSize = int64_t{1} << 20;
static_assert(kBodyReadSize >= net::kDirectReadFrom,
              "body reads must be large enough to skip the socket's read-ahead buffer");
// Bytes that are read and dropped (the end of a chunk) go through a scratch
// piece of this size. Reads with a time limit use it too: a timed read that
// runs out loses what its piece had taken, so those pieces stay small.
inline constexpr int64_t kSmallReadSize = 4000;
inline constexpr int64_t kDefaultMaxRedirects = 5;

// Called with (expected total, received so far, received since the last call)
// at most once a progress interval (a second unless set) while a body is
// read.
using ProgressCallback = std::function<void(int64_t, int64_t, int64_t)>;

// Whether a redirect from https to plain http is followed.
enum class Downgrades : bool { follow, refuse };

// Whether a request that finds its kept-alive connection closed by the
// server (before any byte of the response came) is sent once more on a new
// connection.
enum class RetryStaleConnection : bool { No, Yes };

// A time limit; kNoTimeLimit is the one way to say there is none.
using TimeLimit = std::chrono::milliseconds;
inline constexpr TimeLimit kNoTimeLimit = TimeLimit::max();
// A limit as the socket layer takes it: milliseconds, -1 for none.
int64_t socketTimeoutMs(TimeLimit limit);

// A read that times out reports the socket's own message ("Call to 'recv'
// timed out.") or one naming the read time limit.
enum class TimeoutMessages : bool { asRaised, namingTheLimit };

// How a relative Location is resolved against the URL it answered.
enum class LocationRule : bool {
  replacePath,  // the path, query and fragment taken, "/" put in front (the interactive mode's)
  rfc3986,      // reference resolution as RFC 3986 section 5 describes it
};

// The client's settings beyond those the interactive mode makes it with;
// the defaults leave it as that mode has it. Set by the fetcher.
struct ClientOptions {
  TimeLimit connectTimeout = kNoTimeLimit;  // connecting and the TLS handshake
  TimeLimit maxTime = kNoTimeLimit;         // one request, redirects included
  // How the read timeout counts: the waits of one read added up, or each wait.
  net::SocketObj::TimeoutCounts timeoutCounts = net::SocketObj::TimeoutCounts::wholeCall;
  TimeoutMessages timeoutMessages = TimeoutMessages::asRaised;
  // The most body bytes one response may bring (as received, before any
  // content coding is undone); -1: no limit.
  int64_t maxBodyBytes = -1;
  // The proxy of each request; empty rules: every connection is direct.
  ProxyRules proxyRules;
  std::chrono::steady_clock::duration progressInterval = std::chrono::seconds(1);
  RetryStaleConnection retryStale = RetryStaleConnection::No;
  Downgrades downgrades = Downgrades::follow;
  LocationRule locations = LocationRule::replacePath;
  // Trusted CA certificates for the TLS context made on first need; both
  // empty: the built-in search.
  std::string caBundle;
  std::string caDirectory;
};

// How the open connection goes: straight to the server of the client's
// currentUrl, to a proxy that takes requests for any server, or through a
// tunnel that a proxy opened to that server.
enum class Route : uint8_t { direct, proxy, tunnel };

// What the client keeps of its connection and latest exchange beyond the
// fields the interactive client has always had.
struct ExchangeNotes {
  Route route = Route::direct;
  std::string routeProxy;  // the proxy's URL and credentials, for the last two routes
  // CLOCK_MONOTONIC ns by which the current request, redirects included,
  // must be done (see net::monotonicNs); 0: no limit. Set by startTransfer.
  int64_t deadlineNs = 0;
  bool responseStarted = false;  // a byte of the current response has arrived
  Uri requestedUrl;              // the URL of the latest exchange
};

// Around each exchange of a redirect chain, for what depends on the URL of
// each hop (cookies). Each may be left empty.
struct HopHooks {
  // Before the request to `url`, with its headers (when it has any).
  std::function<void(const Uri& url, HttpHeadersObj& headers)> beforeRequest;
  // The head of the response from `url`, redirects included.
  std::function<void(const Uri& url, const HttpHeadersObj& headers)> afterHead;
};

struct HttpClientObj : base::RefCounted {
  net::Socket socket;        // meaningful only while `connected`
  bool connected = false;
  Uri currentUrl;            // its scheme, host and port decide reuse
  HttpHeaders headers;       // sent with every request
  int64_t maxRedirects = kDefaultMaxRedirects;
  std::string userAgent;
  int64_t timeout = -1;      // ms for each read of lines and body bytes; -1: no limit
  ProgressCallback progressCallback;
  HopHooks hopHooks;
  net::SslContext sslContext;
  int64_t contentTotal = 0;
  int64_t contentProgress = 0;
  int64_t secondProgress = 0;
  std::chrono::steady_clock::time_point lastProgressTime{};
  base::StringStream bodyStream;  // the body being read; shared with its Response
  bool readBodies = true;
  ClientOptions options;
  ExchangeNotes notes;

  HttpClientObj() = default;
  HttpClientObj(const HttpClientObj&) = delete;
  HttpClientObj& operator=(const HttpClientObj&) = delete;
  // A client dropped while connected closes its socket quietly; `close`
  // is the way that reports failures.
  ~HttpClientObj();
};
using HttpClient = base::Ref<HttpClientObj>;

struct ResponseObj : base::RefCounted {
  std::string version;  // "1.1" or "1.0"
  std::string status;   // the status line after the version, such as "200 OK"
  HttpHeaders headers;  // lower-case names
  std::string bodyText;  // unused cache
  base::StringStream bodyStream;  // the body; read position 0 once read
};
using Response = base::Ref<ResponseObj>;

// RangeDefect for a negative `maxRedirects`, ValueError for a proxy (a
// client goes through proxies by its `proxyRules`). A null `sslContext`
// means the default one, made when a TLS connection needs it.
HttpClient newHttpClient(std::string_view userAgent = kDefaultUserAgent,
                         int64_t maxRedirects = kDefaultMaxRedirects,
                         net::SslContext sslContext = nullptr,
                         std::optional<Proxy> proxy = std::nullopt, int64_t timeout = -1,
                         HttpHeaders headers = newHttpHeaders());

// The default TLS client context: made on first use with peer verification,
// the client's cipher settings and the built-in CA search, then kept.
net::SslContext getDefaultSSL();
// A context with the same settings trusting only the CA certificates in
// `caBundle` and/or `caDirectory`.
net::SslContext newTrustingContext(const std::string& caBundle, const std::string& caDirectory);
// A duration for messages: "30 s", "0.5 s".
std::string secondsText(int64_t ms);
inline std::string secondsText(TimeLimit limit) { return secondsText(limit.count()); }
// Starts the clock of the client's whole-transfer limit for the next
// request (redirects included).
void startTransfer(HttpClientObj& client);
// TimeoutError naming the client's whole-transfer limit.
[[noreturn]] void raiseDeadlinePassed(const HttpClientObj& client);
// True for "https" in any case.
bool isTlsScheme(std::string_view scheme);
// True for the statuses a redirect is followed for (301, 302, 303, 307, 308).
bool isRedirect(int64_t status);

// Closes the connection, if any. Harmless when not connected.
void close(HttpClientObj& client);

// The proxy the client's rules choose for a request to `url`; nothing for a
// direct one. ValueError for a proxy URL that can't be used.
std::optional<Proxy> proxyFor(const HttpClientObj& client, const Uri& url);

// True when the open connection serves a request to `url` (through `proxy`,
// when given) so that newConnection keeps it: a direct one or a tunnel made
// for the scheme, host and port of `url` (byte for byte), or a connection to
// the same proxy for a plain http URL.
bool isConnectedTo(const HttpClientObj& client, const Uri& url,
                   const std::optional<Proxy>& proxy = std::nullopt);
// Keeps the open connection when isConnectedTo says so; otherwise closes it
// and connects to `url`'s server, or to the proxy. A https URL through a
// proxy gets a CONNECT tunnel first (HttpRequestError "proxy refused the
// tunnel: STATUS" for an answer other than 2xx); TLS, with the certificate
// checked against `url`'s host, comes when the scheme is "https" in any case.
void newConnection(HttpClientObj& client, const Uri& url,
                   const std::optional<Proxy>& proxy = std::nullopt);

// The request head: request line, Host, Connection, then `headers`, each
// line ended by CR LF, then an empty line. Through `proxy` (a plain http
// request sent to it) the request line holds the absolute URL and
// Proxy-Authorization follows Connection when the proxy has credentials.
std::string generateHeaders(const Uri& url, HttpMethod method, const HttpHeadersObj& headers,
                            const Proxy* proxy = nullptr);

// The status code of a response (see code(status)).
int64_t code(const ResponseObj& response);

// One exchange without redirects. `headers` (may be null) are per-request
// headers replacing the client's of the same name.
Response requestAux(HttpClientObj& client, const Uri& url, HttpMethod method,
                    std::string_view body = {}, const HttpHeaders& headers = nullptr);

// Reads one response from the client's connection: status line, headers
// and, when `readBody` is set, the body.
Response parseResponse(HttpClientObj& client, bool readBody);

// Raises ProtocolError with `message`.
[[noreturn]] void httpError(const std::string& message);

// Reads the body framed as `headers` and `version` say into the client's
// body stream, and leaves the stream's read position at 0.
void parseBody(HttpClientObj& client, const HttpHeadersObj& headers, std::string_view version);

// Reads a chunked body into the client's body stream.
void parseChunks(HttpClientObj& client);

// Reads `size` bytes, fewer only when the server closes (the client is then
// closed); appends them to the body stream when `keep` is set. Returns the
// count read.
inline constexpr bool kKeepBytes = true;
inline constexpr bool kDropBytes = false;
int64_t recvFull(HttpClientObj& client, int64_t size, int64_t timeout, bool keep);

void reportProgress(HttpClientObj& client, int64_t count);

// Fetches `url` with GET, following redirects, and returns the body; a final
// status from 400 to 599 raises HttpRequestError with the status text.
base::ByteBuffer getContent(HttpClientObj& client, std::string_view url);
// A page fetched with GET and `headers` (may be null; see request),
// redirects followed: the final response's body, status text and
// Retry-After value, and the URL it came from, as text. Any final status is
// returned; HttpRequestError for a redirect still left when the client's
// redirect limit is reached.
struct FetchedPage {
  base::ByteBuffer body;
  std::string status;      // "200 OK"
  std::string retryAfter;  // "" when absent
  std::string contentEncoding;
  std::string contentType;
  std::string finalUrl;
  HttpHeaders headers;  // the final response's
};
FetchedPage fetchPage(HttpClientObj& client, std::string_view url,
                      const HttpHeaders& headers = nullptr);
Response get(HttpClientObj& client, std::string_view url);

// One exchange of the redirect loop: requestAux between the hop hooks.
Response requestHop(HttpClientObj& client, const Uri& url, HttpMethod method, std::string_view body,
                    const HttpHeaders& headers);

// The redirect loop over single exchanges. A URL text holding CR or LF is
// refused before anything is sent.
Response request(HttpClientObj& client, std::string_view url, HttpMethod method,
                 std::string_view body = {}, const HttpHeaders& headers = nullptr);

// The URL a redirect response points to, relative locations resolved
// against `lastUrl`. ProtocolError "location header expected" without one.
Uri getNewLocation(const Uri& lastUrl, const HttpHeadersObj& headers);

// The URL a redirect response points to by the client's `locations` rule:
// getNewLocation's, or RFC 3986 reference resolution against `lastUrl`.
Uri locationOf(const HttpClientObj& client, const Uri& lastUrl, const HttpHeadersObj& headers);

// The values of every field named `name`, in order, as one comma-separated
// list (RFC 9110 section 5.3); "" when there is none.
std::string joinedValues(const HttpHeadersObj& headers, std::string_view name);

// The body text, or HttpRequestError with the status text for 4xx and 5xx.
// The bytes are moved out of the response's stream, which is left empty.
base::ByteBuffer responseContent(ResponseObj& response);

// The page of a final response without its body; HttpRequestError for a
// redirect (the client's redirect limit was reached).
FetchedPage pageHead(const HttpClientObj& client, const ResponseObj& response);

// parseBody with the body handed to `out` in pieces as it arrives, none of
// it kept: the same framing, limits and failures.
void parseBodyHandedOn(HttpClientObj& client, const ResponseObj& response, const BodyPieces& out);

// fetchPage with the final response's body handed on: once its head has
// come, `outFor` is given the page without a body and returns where the
// body goes, or nothing to keep it in the page as fetchPage does. Redirect
// bodies are read and dropped as request drops them.
FetchedPage fetchPageHandedOn(HttpClientObj& client, std::string_view url, const HttpHeaders& headers,
                              const std::function<BodyPieces(const FetchedPage& head)>& outFor);

}  // namespace http
