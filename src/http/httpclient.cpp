// The client object, its default TLS context, the connection rule and the
// request head.
#include "httpclient.h"

#include <string>

#include "base/callchain.h"
#include "base/failure.h"

namespace http {
namespace {

constexpr size_t constLength(const char* text) { return std::char_traits<char>::length(text); }
// The cipher settings the default context is made with.
static_assert(constLength(net::kDefaultCipherList) == 300);
static_assert(constLength(net::kDefaultCipherSuites) == 74);

bool isTlsScheme(std::string_view scheme) {
  if (scheme.size() != 5) return false;
  std::string lower(scheme);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "https";
}

}  // namespace

HttpClientObj::~HttpClientObj() {
  if (connected && socket) {
    try {
      net::close(*socket, true);
    } catch (...) {  // quiet: a destructor never throws
    }
  }
}

HttpClient newHttpClient(std::string_view userAgent, int64_t maxRedirects,
                         net::SslContext sslContext, std::optional<Proxy> proxy, int64_t timeout,
                         HttpHeaders headers) {
  RECORD_CALL();
  if (maxRedirects < 0) {
    throw base::RangeDefect("value out of range: " + std::to_string(maxRedirects) +
                            " notin 0 .. 9223372036854775807");
  }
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

void close(HttpClientObj& client) {
  RECORD_CALL();
  if (!client.connected) return;
  client.connected = false;
  const net::Socket socket = std::move(client.socket);
  client.socket = nullptr;
  if (socket) net::close(*socket, true);
}

bool isConnectedTo(const HttpClientObj& client, const Uri& url) {
  return client.connected && client.currentUrl.hostname == url.hostname &&
         client.currentUrl.scheme == url.scheme && client.currentUrl.port == url.port;
}

void newConnection(HttpClientObj& client, const Uri& url) {
  RECORD_CALL();
  if (isConnectedTo(client, url)) return;
  const bool useTls = isTlsScheme(url.scheme);
  if (client.connected) close(client);

  uint16_t port = useTls ? 443 : 80;
  if (!url.port.empty()) port = static_cast<uint16_t>(parseStrictInt(url.port) & 0xFFFF);

  // The TLS context first: without the library there is no point in
  // connecting.
  if (useTls && !client.sslContext) client.sslContext = getDefaultSSL();
  net::Socket socket = net::dial(url.hostname, port, true);
  if (useTls) {
    try {
      net::wrapConnectedSocket(client.sslContext, *socket, net::SslHandshakeType::asClient,
                               url.hostname);
    } catch (base::Failure& failure) {
      try {
        net::close(*socket, true);
      } catch (...) {  // the handshake failure is the one worth reporting
      }
      base::reraise(failure);
    }
  }
  client.socket = std::move(socket);
  client.currentUrl = url;
  client.connected = true;
}

std::string generateHeaders(const Uri& url, HttpMethod method, const HttpHeadersObj& headers,
                            const Proxy* /*proxy: this client never sends through one*/) {
  RECORD_CALL();
  std::string head;
  head.reserve(128);
  head += toString(method);
  head += ' ';
  if (!url.path.starts_with('/')) head += '/';
  head += url.path;
  if (!url.query.empty()) {
    head += '?';
    head += url.query;
  }
  head += " HTTP/1.1\r\n";

  if (!hasKey(headers, "Host")) {
    head += "Host: ";
    if (url.isIpv6) {
      head += '[';
      head += url.hostname;
      head += ']';
    } else {
      head += url.hostname;
    }
    if (!url.port.empty()) {
      head += ':';
      head += url.port;
    }
    head += "\r\n";
  }
  if (!hasKey(headers, "Connection")) head += "Connection: Keep-Alive\r\n";
  for (const auto& [name, values] : pairs(headers)) {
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

}  // namespace http
