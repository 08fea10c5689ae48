// The client object, its default TLS context, the connection rule and the
// request head.
#include "httpclient.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "base/ascii.h"
#include "base/callchain.h"
#include "base/failure.h"

namespace http {
namespace {

// Being constexpr, it lets the asserts below measure the cipher strings while compiling, at no
// cost when running.
constexpr size_t constLength(const char* text) { return std::char_traits<char>::length(text); }
// The cipher settings the default context is made with.
static_assert(constLength(net::kDefaultCipherList) == 300);
// An edit that changes the length of either list stops the build here; one that keeps the length
// passes unnoticed.
static_assert(constLength(net::kDefaultCipherSuites) == 74);

// The time connecting and the TLS handshake may take: the client's connect
// timeout, cut to what is left of the request's deadline. -1: no limit.
struct ConnectLimit {
  int64_t ms = -1;
  int64_t startNs = 0;
  bool byDeadline = false;  // the deadline, not the connect timeout, set `ms`
  // Means something only when ms is 0 or more, so callers test that first. It goes negative once
  // the limit is overrun, and callers that need a timeout from it raise it to at least 1.
  int64_t leftMs() const { return ms - (net::monotonicNs() - startNs) / 1000000; }
};

// With a connect timeout of 30000 ms and 12000 ms left to the deadline, ms becomes 12000 and
// byDeadline true; with 45000 ms left, the 30000 stands.
ConnectLimit connectLimit(const HttpClientObj& client) {
  ConnectLimit limit;
  limit.startNs = net::monotonicNs();
  limit.ms = socketTimeoutMs(client.options.connectTimeout);
  if (client.notes.deadlineNs != 0) {
    // A deadline already passed counts as 0 ms left, since a negative value would read as no limit
    // at all.
    const int64_t left = std::max<int64_t>(0, (client.notes.deadlineNs - limit.startNs) / 1000000);
    if (limit.ms < 0 || left < limit.ms) {
      limit.ms = left;
      limit.byDeadline = true;
    }
  }
  return limit;
}

// Blames the limit that was actually the shorter one. raiseDeadlinePassed throws, so the second
// message is reached only for the connect timeout.
[[noreturn]] void raiseConnectTimeout(const HttpClientObj& client, const ConnectLimit& limit) {
  if (limit.byDeadline) raiseDeadlinePassed(client);
  throw base::TimeoutError("connecting timed out after " + secondsText(client.options.connectTimeout) +
                           " (connect time limit)");
}

// What tells one proxy route from another: the proxy and the credentials
// it was given.
std::string routeKey(const Proxy& proxy) { return toString(proxy.url) + '\n' + proxy.auth; }

// The proxy's answer to CONNECT: its status line (after the version), the
// header lines up to the empty one skipped.
std::string readTunnelAnswer(net::SocketObj& socket, int64_t timeoutMs) {
  std::string statusLine;
  net::readLine(socket, statusLine, timeoutMs, net::kTolerateDisconnect, kLineLimit);
  // An empty string means the stream ended; a bare line break is no status line either.
  if (statusLine.empty() || statusLine == "\r\n") {
    throw base::ProtocolError("the proxy closed the connection instead of answering CONNECT");
  }
  if (!base::equalsIgnoreCaseAscii(std::string_view(statusLine).substr(0, 5), "http/") ||
      statusLine.size() < 9) {
    throw base::ProtocolError("the proxy answered CONNECT with `" + statusLine + "`");
  }
  // For "HTTP/1.1 200 OK" the space is found at 8 and the loop moves on to 9, so the result starts
  // at "200 OK". With no space at all the result is empty.
  size_t statusStart = statusLine.find(' ');
  if (statusStart == std::string::npos) statusStart = statusLine.size();
  while (statusStart < statusLine.size() && statusLine[statusStart] == ' ') ++statusStart;
  std::string line;
  // The header lines are read only to bring the socket to the end of the answer, where the TLS
  // handshake has to start. The count stops a proxy that never sends the empty line.
  for (int64_t count = 0;; ++count) {
    net::readLine(socket, line, timeoutMs, net::kTolerateDisconnect, kLineLimit);
    if (line.empty()) {
      throw base::ProtocolError("the proxy closed the connection inside its answer to CONNECT");
    }
    if (line == "\r\n") break;
    if (count > kMaxHeaderNames) throw base::ProtocolError("too many headers in the proxy's answer");
  }
  return statusLine.substr(statusStart);
}

// Asks the proxy on `socket` for a tunnel to `url`'s server; the bytes after
// the answer are the server's.
void openTunnel(const HttpClientObj& client, net::SocketObj& socket, const Uri& url, uint16_t port,
                const Proxy& proxy, const ConnectLimit& limit) {
  RECORD_CALL();
  std::string authority;
  // An IPv6 address holds colons itself, so brackets set it apart from the port: "::1" with port
  // 443 becomes "[::1]:443".
  if (url.isIpv6 || url.hostname.find(':') != std::string::npos) {
    authority = "[" + url.hostname + "]";
  } else {
    authority = url.hostname;
  }
  authority += ':';
  authority += std::to_string(port);
  std::string head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!proxy.auth.empty()) head += "Proxy-Authorization: " + proxyAuthorization(proxy) + "\r\n";
  head += "\r\n";
  // The whole-transfer deadline applies to the socket while the tunnel is opened and is taken off
  // again on success. On a failure newConnection closes the socket, so it needs no resetting.
  socket.deadlineNs = client.notes.deadlineNs;
  net::send(socket, head, net::kTolerateDisconnect, net::kSendRetries);
  // Opening the tunnel is part of connecting: the connect limit bounds it.
  const int64_t timeoutMs = limit.ms >= 0 ? std::max<int64_t>(1, limit.leftMs()) : client.timeout;
  const std::string status = readTunnelAnswer(socket, timeoutMs);
  const int64_t statusCode = code(status);
  if (statusCode < 200 || statusCode > 299) {
    throw base::HttpRequestError("proxy refused the tunnel: " + status);
  }
  // In TLS the client speaks first, so the server can have sent nothing yet. Bytes waiting here
  // did not come from the handshake and must not be taken for part of it.
  if (net::hasDataBuffered(socket)) {
    throw base::ProtocolError("the proxy sent bytes of its own after opening the tunnel");
  }
  socket.deadlineNs = 0;
}

}  // namespace

// 30000 gives "30 s", 1500 gives "1.5 s" and 12345 gives "12.3 s". Whole seconds take the integer
// path, as three significant digits would turn 1234000 into "1.23e+03 s".
std::string secondsText(int64_t ms) {
  char text[32];
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms / 1000));
  } else {
    std::snprintf(text, sizeof text, "%.3g s", static_cast<double>(ms) / 1000);
  }
  return text;
}

// Quotes the configured maxTime, not the shorter remainder that connectLimit may have worked with.
void raiseDeadlinePassed(const HttpClientObj& client) {
  throw base::TimeoutError("the transfer took longer than " + secondsText(client.options.maxTime) +
                           " (whole-transfer time limit)");
}

bool isTlsScheme(std::string_view scheme) { return base::equalsIgnoreCaseAscii(scheme, "https"); }

// close() clears `connected` before it touches the socket, so a client closed earlier is not
// closed a second time here.
HttpClientObj::~HttpClientObj() {
  if (connected && socket) {
    try {
      net::close(*socket, net::kTolerateDisconnect);
    } catch (...) {  // quiet: a destructor never throws
    }
  }
}

// Only sets the object up; newConnection does the connecting. A null sslContext is allowed and is
// filled in there at the first https URL.
HttpClient newHttpClient(std::string_view userAgent, int64_t maxRedirects,
                         net::SslContext sslContext, std::optional<Proxy> proxy, int64_t timeout,
                         HttpHeaders headers) {
  RECORD_CALL();
  if (maxRedirects < 0) {
    throw base::RangeDefect("value out of range: " + std::to_string(maxRedirects) +
                            " notin 0 .. 9223372036854775807");
  }
  // A proxy is chosen per URL from options.proxyRules, through proxyFor, and not fixed for the
  // client.
  if (proxy) throw base::ValueError("requests through a proxy are not supported");
  HttpClient client = base::makeRef<HttpClientObj>();
  client->headers = headers ? std::move(headers) : newHttpHeaders();
  client->maxRedirects = maxRedirects;
  client->userAgent = userAgent;
  client->timeout = timeout;
  client->sslContext = std::move(sslContext);
  client->bodyStream = base::newStringStream();
  return client;
}

// Each thread makes one context at its first call and shares it among its clients. If making it
// fails, the variable stays null and the next call tries again.
net::SslContext getDefaultSSL() {
  RECORD_CALL();
  thread_local net::SslContext defaultContext;
  if (!defaultContext) {
    // Bound at start-up by a program that always needs it; otherwise here,
    // when the first TLS connection comes.
    net::bindTlsLibrariesOrRaise();
    defaultContext = net::newContext(net::SslCVerifyMode::checkPeer, "", "",
                                     net::kDefaultCipherList, "", "", net::kDefaultCipherSuites);
    if (!defaultContext) {
      throw base::AssertionDefect("getDefaultSSL: failure to initialize the SSL context");
    }
  }
  return defaultContext;
}

// Makes a new context at each call. newConnection keeps the result in the client, so its later TLS
// connections reuse it.
net::SslContext newTrustingContext(const std::string& caBundle, const std::string& caDirectory) {
  RECORD_CALL();
  net::bindTlsLibrariesOrRaise();
  return net::newContext(net::SslCVerifyMode::checkPeer, "", "", net::kDefaultCipherList, caDirectory,
                         caBundle, net::kDefaultCipherSuites);
}

// The client is marked disconnected and gives up its socket before the closing itself, so even if
// that throws, the next newConnection dials afresh. A second call does nothing.
void close(HttpClientObj& client) {
  RECORD_CALL();
  if (!client.connected) return;
  client.connected = false;
  const net::Socket socket = std::move(client.socket);
  client.socket = nullptr;
  if (socket) net::close(*socket, net::kTolerateDisconnect);
}

// No value means a direct connection, which is how isConnectedTo and newConnection read it.
std::optional<Proxy> proxyFor(const HttpClientObj& client, const Uri& url) {
  const std::string_view chosen = chooseProxy(client.options.proxyRules, url);
  if (chosen.empty()) return std::nullopt;
  return parseProxy(chosen);
}

bool isConnectedTo(const HttpClientObj& client, const Uri& url, const std::optional<Proxy>& proxy) {
  if (!client.connected) return false;
  // The ports are compared as text: an empty one and "443" count as different, which costs a new
  // connection but never mixes two servers.
  const bool sameServer = client.currentUrl.hostname == url.hostname &&
                          client.currentUrl.scheme == url.scheme && client.currentUrl.port == url.port;
  if (!proxy) return client.notes.route == Route::direct && sameServer;
  // The key includes the credentials, so a connection opened with others is not reused. A direct
  // route stores an empty key, which no proxy's key equals because each contains a line break.
  if (client.notes.routeProxy != routeKey(*proxy)) return false;
  // A proxy takes plain requests for any server; a tunnel leads to one.
  if (!isTlsScheme(url.scheme)) return client.notes.route == Route::proxy;
  return client.notes.route == Route::tunnel && sameServer;
}

// Either leaves the client connected for `url` or throws. The new socket and route are stored only
// at the end, so a failure on the way leaves the client disconnected, without a half-open
// connection.
void newConnection(HttpClientObj& client, const Uri& url, const std::optional<Proxy>& proxy) {
  RECORD_CALL();
  if (isConnectedTo(client, url, proxy)) return;
  const bool useTls = isTlsScheme(url.scheme);
  if (client.connected) close(client);

  uint16_t port = useTls ? 443 : 80;
  if (!url.port.empty()) port = static_cast<uint16_t>(parseStrictInt(url.port) & 0xFFFF);

  // The TLS context first: without the library there is no point in
  // connecting.
  if (useTls && !client.sslContext) {
    // The context is stored in the client, so the CA options are read only while it has none;
    // changing them later has no effect on it.
    const ClientOptions& o = client.options;
    client.sslContext = o.caBundle.empty() && o.caDirectory.empty() ? getDefaultSSL()
                                                                     : newTrustingContext(o.caBundle, o.caDirectory);
  }
  // The clock starts after the TLS setup, so loading the library does not use up the connect
  // timeout. The whole-transfer deadline, set in startTransfer, has been running meanwhile.
  const ConnectLimit limit = connectLimit(client);
  net::Socket socket;
  try {
    if (proxy) {
      try {
        socket = net::dial(proxy->url.hostname, static_cast<uint16_t>(parseStrictInt(proxy->url.port)),
                           true, limit.ms);
      } catch (const base::OSError& failure) {
        // Passed on unchanged to the outer handler, which turns it into the time limit's own
        // message.
        if (failure.code == ETIMEDOUT && limit.ms >= 0) throw;
        // Said so, or the message reads as if the server had failed.
        throw base::OSError(failure.code, "proxy " + toString(proxy->url) + ": " + failure.message());
      }
    } else {
      socket = net::dial(url.hostname, port, true, limit.ms);
    }
  } catch (const base::OSError& failure) {
    // Without a limit of ours, ETIMEDOUT is the system's own verdict and stays an OSError.
    if (failure.code == ETIMEDOUT && limit.ms >= 0) raiseConnectTimeout(client, limit);
    throw;
  }
  if (useTls) {
    try {
      // The tunnel must stand before the handshake, which then runs through it with the server,
      // under the server's name and not the proxy's.
      if (proxy) openTunnel(client, *socket, url, port, *proxy, limit);
      // The handshake does not poll: the descriptor itself bounds its waits.
      if (limit.ms >= 0) net::setDescriptorTimeout(*socket, std::max<int64_t>(1, limit.leftMs()));
      net::wrapConnectedSocket(client.sslContext, *socket, net::SslHandshakeType::asClient,
                               url.hostname);
      // Lifted again, or the connect limit would go on bounding the reads and writes of the
      // transfer.
      if (limit.ms >= 0) net::setDescriptorTimeout(*socket, 0);
    } catch (base::Failure& failure) {
      // The socket is not yet the client's, so close() could not reach it.
      try {
        net::close(*socket, net::kTolerateDisconnect);
      } catch (...) {  // the handshake failure is the one worth reporting
      }
      // Once the limit is used up, whatever failure came is reported as the timeout: with 30000 ms
      // allowed and 30004 gone, leftMs() is -4.
      if (limit.ms >= 0 && limit.leftMs() <= 0) raiseConnectTimeout(client, limit);
      base::reraise(failure);
    }
  }
  socket->timeoutCounts = client.options.timeoutCounts;
  client.socket = std::move(socket);
  client.currentUrl = url;
  // isConnectedTo relies on these notes: after a plain request through a proxy, host b can use the
  // connection made for host a; after a tunnel to a, it cannot.
  client.notes.route = !proxy   ? Route::direct
                       : useTls ? Route::tunnel
                                : Route::proxy;
  client.notes.routeProxy = proxy ? routeKey(*proxy) : std::string();
  client.connected = true;
}

// Pass `proxy` only for a plain http request sent to the proxy itself. Inside a tunnel the server
// is the reader and expects just the path, so it must be null there.
std::string generateHeaders(const Uri& url, HttpMethod method, const HttpHeadersObj& headers,
                            const Proxy* proxy) {
  RECORD_CALL();
  std::string head;
  head.reserve(128);
  head += toString(method);
  head += ' ';
  if (proxy) {
    // A proxy is told the whole URL, without credentials or fragment.
    head += "http://";
    appendHostAndPort(head, url);
  }
  // A request line needs a path: an empty one with the query "q=1" becomes "/?q=1".
  if (!url.path.starts_with('/')) head += '/';
  head += url.path;
  if (!url.query.empty()) {
    head += '?';
    head += url.query;
  }
  head += " HTTP/1.1\r\n";

  // The fields written here give way to the caller's of the same name, so none goes out twice.
  if (!hasKey(headers, "Host")) {
    head += "Host: ";
    appendHostAndPort(head, url);
    head += "\r\n";
  }
  if (!hasKey(headers, "Connection")) head += "Connection: Keep-Alive\r\n";
  // For a tunnel the credentials went with CONNECT in openTunnel; here they go with each plain
  // request.
  if (proxy && !proxy->auth.empty() && !hasKey(headers, "Proxy-Authorization")) {
    head += "Proxy-Authorization: ";
    head += proxyAuthorization(*proxy);
    head += "\r\n";
  }
  for (const auto& [name, values] : pairs(headers)) {
    // Each value gets a line of its own, in the order added; a name without values writes nothing.
    for (const std::string& value : values) {
      head += name;
      head += ": ";
      head += value;
      head += "\r\n";
    }
  }
  head += "\r\n";
  return head;
}

// The -1 is what connectLimit tests for with ms < 0.
int64_t socketTimeoutMs(TimeLimit limit) { return limit == kNoTimeLimit ? -1 : limit.count(); }

// Fetcher calls this at each try, after the wait for the host's turn, so every retry has the full
// time while redirects share it. A limit of 2000 ms puts the deadline 2000000000 ns from now; 0
// stands for none.
void startTransfer(HttpClientObj& client) {
  const TimeLimit limit = client.options.maxTime;
  client.notes.deadlineNs = limit == kNoTimeLimit ? 0 : net::monotonicNs() + limit.count() * 1000000;
}

}  // namespace http
