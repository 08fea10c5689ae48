// Requests through a proxy: which proxy a URL gets, how a proxy URL is read,
// and the exact bytes a proxy is sent, for plain requests (absolute form)
// and for tunnels (CONNECT).
#include <gtest/gtest.h>

#include <chrono>

#include <map>

#include "failure_assertions.h"
#include "http/httpclient.h"
#include "http/proxy.h"
#include "loopback_peer.h"
#include "loopback_server.h"

namespace {

using testsupport::LoopbackPeer;
using testsupport::PeerReply;

// Follows a proxy setting from its sources to the wire. The first tests are pure tables: the
// option and a made-up environment become rules, the rules pick a proxy text for a URL, and the
// text is parsed into an address and credentials. The later tests send real requests over loopback
// to a peer with scripted replies, then compare the bytes it recorded. Plain http requests are
// answered by the proxy itself, while https requests stop at the CONNECT exchange, so no TLS
// server is needed.
http::EnvironmentLookup environment(std::map<std::string, std::string> variables) {
  // The map is captured by copy, so the returned lookup stays valid after the argument is gone.
  return [variables](const char* name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

// The option beats the environment, and a lower-case variable beats its upper-case twin.
// HTTP_PROXY is the exception: it has no effect even when http_proxy is unset. The list of
// left-out hosts is applied last, so it also overrides a proxy named by the option.
TEST(ProxyChoice, OptionThenEnvironmentWithHostsLeftOut) {
  struct Row {
    const char* name;
    std::string option;
    // Unset and empty differ: unset falls back to no_proxy, while an empty string is a list of its
    // own that names no host and hides even a no_proxy of "*".
    std::optional<std::string> noProxyOption;
    std::map<std::string, std::string> variables;
    std::string url;
    // Empty means the request goes straight to the server.
    std::string chosen;
  } rows[] = {
      {"nothing set: direct", "", {}, {}, "http://h/", ""},
      {"the option serves both schemes", "p:1", {}, {}, "https://h/", "p:1"},
      {"the option wins over the environment", "p:1", {}, {{"http_proxy", "e:2"}}, "http://h/", "p:1"},
      {"http_proxy for http", "", {}, {{"http_proxy", "e:2"}, {"https_proxy", "s:3"}}, "http://h/", "e:2"},
      {"https_proxy for https", "", {}, {{"http_proxy", "e:2"}, {"https_proxy", "s:3"}}, "https://h/",
       "s:3"},
      {"scheme in capitals", "", {}, {{"https_proxy", "s:3"}}, "HTTPS://h/", "s:3"},
      {"HTTP_PROXY is never read", "", {}, {{"HTTP_PROXY", "e:2"}}, "http://h/", ""},
      {"HTTPS_PROXY when https_proxy is unset", "", {}, {{"HTTPS_PROXY", "S:4"}}, "https://h/", "S:4"},
      {"https_proxy before HTTPS_PROXY", "", {}, {{"https_proxy", "s:3"}, {"HTTPS_PROXY", "S:4"}},
       "https://h/", "s:3"},
      {"an empty variable is unset", "", {}, {{"https_proxy", ""}, {"HTTPS_PROXY", "S:4"}}, "https://h/",
       "S:4"},
      {"http_proxy is not for https", "", {}, {{"http_proxy", "e:2"}}, "https://h/", ""},
      {"no_proxy leaves a host out", "", {}, {{"http_proxy", "e:2"}, {"no_proxy", "h"}}, "http://h/", ""},
      {"no_proxy leaves out -x too", "p:1", {}, {{"no_proxy", "h"}}, "http://h/", ""},
      {"NO_PROXY when no_proxy is unset", "", {}, {{"http_proxy", "e:2"}, {"NO_PROXY", "h"}}, "http://h/",
       ""},
      {"--noproxy replaces no_proxy", "", std::string("other"), {{"http_proxy", "e:2"}, {"no_proxy", "h"}},
       "http://h/", "e:2"},
      {"--noproxy leaves a host out", "p:1", std::string("a, h"), {}, "http://h/", ""},
      {"an empty --noproxy leaves nothing out", "", std::string(""), {{"http_proxy", "e:2"}, {"no_proxy", "*"}},
       "http://h/", "e:2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, with that row's variables as the whole environment, so the
    // variables of the process running the test play no part.
    const http::ProxyRules rules = http::initProxyRules(row.option, row.noProxyOption, environment(row.variables));
    EXPECT_EQ(http::chooseProxy(rules, http::parseUri(row.url)), row.chosen);
  }
}

TEST(ProxyChoice, NoProxyListMatchesHostsSubdomainsAndExactAddresses) {
  struct Row {
    std::string list;
    std::string host;
    bool excluded;
  } rows[] = {
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {".example.com", "example.com", true},
      {".example.com", "a.b.example.com", true},
      {"example.com", "badexample.com", false},
      {"example.com", "example.com.evil", false},
      {"EXAMPLE.com", "www.Example.COM", true},
      {"example.com.", "example.com", true},
      {"example.com", "example.com.", true},
      {"a.org, example.com ,b.net", "example.com", true},
      {"a.org,,b.net", "example.com", false},
      {"*", "anything.at.all", true},
      {"a.org,*", "127.0.0.1", true},
      {"", "example.com", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"0.0.1", "127.0.0.1", false},
      {"127.0.0", "127.0.0.1", false},
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"1", "::1", false},
      {"localhost", "127.0.0.1", false},
  };
  for (const Row& row : rows) {
    // The quotes make an empty list visible in a failure message.
    SCOPED_TRACE("'" + row.list + "' for " + row.host);
    EXPECT_EQ(http::isExcludedFromProxy(row.list, row.host), row.excluded);
  }
}

// The credentials are split from the host and decoded piece by piece: "user:p%40ss%3Aw" keeps its
// first colon as the separator and yields the password "p@ss:w". An escape that isn't two hex
// digits stays as written, so "100%25%zz" becomes "100%%zz". A user without a password still gets
// the colon.
TEST(ProxyUrl, SchemeHostPortAndDecodedCredentials) {
  struct Row {
    std::string text;
    // The normal form: lower-case scheme, a port in every case (1080 when none is given), and no
    // path, query or fragment.
    std::string url;
    std::string auth;
  } rows[] = {
      {"proxy.example:3128", "http://proxy.example:3128", ""},
      {"proxy.example", "http://proxy.example:1080", ""},
      {"HTTP://proxy.example:8080/ignored?q#f", "http://proxy.example:8080", ""},
      {"http://user:secret@p:1", "http://p:1", "user:secret"},
      {"user:p%40ss%3Aw@p:1", "http://p:1", "user:p@ss:w"},
      {"http://only@p:1", "http://p:1", "only:"},
      {"http://[::1]:3128", "http://[::1]:3128", ""},
      {"http://u:100%25%zz@p:1", "http://p:1", "u:100%%zz"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const http::Proxy proxy = http::parseProxy(row.text);
    EXPECT_EQ(http::toString(proxy.url), row.url);
    EXPECT_EQ(proxy.auth, row.auth);
  }
  // The message quotes the proxy as given except for the password, which is replaced by "***", so
  // it doesn't end up in logs.
  EXPECT_FAILURE(http::parseProxy("https://u:pw@p:443"), "ValueError",
                 "unsupported proxy 'https://u:***@p:443': only http:// proxies are supported");
  EXPECT_FAILURE(http::parseProxy("socks5://p:1080"), "ValueError",
                 "unsupported proxy 'socks5://p:1080': only http:// proxies are supported");
  EXPECT_FAILURE(http::parseProxy("http://:3128"), "ValueError", "proxy 'http://:3128' names no host");
  // Valid ports run from 1 to 65535, so both neighbours of that range are tried. The last value
  // doesn't fit in 64 bits and must be refused, not wrapped into a small number.
  for (const char* port : {"0", "65536", "x1", "-1", "99999999999999999999"}) {
    EXPECT_FAILURE(http::parseProxy(std::string("p:") + port), "ValueError",
                   std::string("proxy 'p:") + port + "' has a bad port: " + port);
  }
}

TEST(ProxyUrl, CredentialsAreSentAsBasicBase64) {
  // The examples of RFC 4648, section 10, then a credential pair.
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x80", "//6A"},
  };
  // Covers the three input lengths modulo 3, with two, one and no "=" of padding. The last row has
  // bytes above 0x7f: ff fe 80 splits into the 6-bit values 63, 63, 58, 0, which are "//6A".
  // Sign-extended chars would spoil it.
  for (const auto& [bytes, encoded] : rows) EXPECT_EQ(http::base64Encode(bytes), encoded);
  // "%20" is decoded to a blank before the encoding, so the base64 holds "Aladdin:open sesame".
  EXPECT_EQ(http::proxyAuthorization(http::parseProxy("Aladdin:open%20sesame@p")),
            "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

// Stores the proxy as unparsed text. It is read when a request is made, so an unsupported proxy
// fails in getContent and not here.
http::HttpClient clientThrough(const std::string& proxy) {
  const http::HttpClient client = http::newHttpClient();
  // The const applies to the handle, not to the client behind it, so tests can still change
  // options between requests.
  client->options.proxyRules.proxy = proxy;
  return client;
}

// Two different target hosts share one connection, because a plain request is bound to the proxy's
// address and not to the target's.
TEST(ProxyRequests, PlainRequestsGoToTheProxyInAbsoluteFormOnOneConnection) {
  // The flag after each reply tells the peer whether to close the connection once it has sent it;
  // false leaves it open for the next request.
  LoopbackPeer proxy({{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none", false},
                      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo", false}});
  const http::HttpClient client = clientThrough("http://u%3A1:p%40ss@" + proxy.hostPort());
  EXPECT_EQ(http::getContent(*client, "http://user:pw@example.com:8080/a/b?x=1#frag"), "one");
  EXPECT_EQ(http::getContent(*client, "http://[::1]/"), "two");
  http::close(*client);
  proxy.finish();
  EXPECT_EQ(proxy.error(), "");
  EXPECT_EQ(proxy.connections(), 1);
  const std::vector<testsupport::PeerRequest> requests = proxy.requests();
  // Stops the test here on a wrong count, since the indexing below would run past the end of the
  // vector.
  ASSERT_EQ(requests.size(), 2u);
  // "u:1:p@ss" in base64.
  const std::string authorization = "Proxy-Authorization: Basic dToxOnBAc3M=\r\n";
  // The target keeps its port and query, while "user:pw@" and "#frag" are gone from both the
  // request line and the Host line. The proxy's own credentials travel in their own header.
  EXPECT_EQ(requests[0].bytes, "GET http://example.com:8080/a/b?x=1 HTTP/1.1\r\nHost: example.com:8080\r\n"
                               "Connection: Keep-Alive\r\n" + authorization +
                               "user-agent: scraper-httpclient/1\r\n\r\n");
  EXPECT_EQ(requests[1].bytes, "GET http://[::1]/ HTTP/1.1\r\nHost: [::1]\r\nConnection: Keep-Alive\r\n" +
                                   authorization + "user-agent: scraper-httpclient/1\r\n\r\n");
}

TEST(ProxyRequests, AHostLeftOutIsReachedDirectlyAndNotOnTheProxysConnection) {
  LoopbackPeer server({{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect", false}});
  LoopbackPeer proxy({{"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied", false}});
  const http::HttpClient client = clientThrough(proxy.hostPort());
  client->options.proxyRules.noProxy = "127.0.0.1";
  // The body comes from the proxy's script, so "proxied" proves who answered. The server's port in
  // the URL is never dialled for this request.
  EXPECT_EQ(http::getContent(*client, "http://localhost:" + std::to_string(server.port()) + "/p"),
            "proxied");
  // The proxy's connection is still open at this point. Reusing it would return no "direct" and
  // would add a second request to the proxy's record.
  EXPECT_EQ(http::getContent(*client, "http://" + server.hostPort() + "/d"), "direct");
  http::close(*client);
  server.finish();
  proxy.finish();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].bytes.starts_with("GET /d HTTP/1.1\r\n")) << server.requests()[0].bytes;
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests()[0].bytes.starts_with("GET http://localhost:")) << proxy.requests()[0].bytes;
}

// Both refusals come before any TLS, so the scripted peer can play the proxy in plain text. The
// status line's code and reason go into the error, and the body "deny" does not.
TEST(ProxyRequests, ATunnelIsAskedForWithConnectAndARefusalNamesTheProxysStatus) {
  LoopbackPeer proxy({{"HTTP/1.1 407 Proxy Authentication Required\r\n"
                       "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 4\r\n\r\ndeny",
                       false},
                      {"HTTP/1.0 403 Forbidden\r\n\r\n", true}});
  const http::HttpClient client = clientThrough("http://me:pw@" + proxy.hostPort());
  EXPECT_FAILURE(http::getContent(*client, "https://user:x@example.com/a?b#c"), "HttpRequestError",
                 "proxy refused the tunnel: 407 Proxy Authentication Required");
  // The 407 reply is framed so that the connection could be kept, yet a refused tunnel gives it
  // up.
  EXPECT_FALSE(client->connected);
  // The same proxy without credentials, so the second CONNECT must carry no Proxy-Authorization
  // line.
  client->options.proxyRules.proxy = proxy.hostPort();
  EXPECT_FAILURE(http::getContent(*client, "https://[::1]:8443/"), "HttpRequestError",
                 "proxy refused the tunnel: 403 Forbidden");
  proxy.finish();
  EXPECT_EQ(proxy.error(), "");
  const std::vector<testsupport::PeerRequest> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Only the proxy's credentials go to the proxy, and nothing of the
  // request meant for the server.
  EXPECT_EQ(requests[0].bytes,
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n"
            "Proxy-Authorization: Basic bWU6cHc=\r\n\r\n");
  EXPECT_EQ(requests[1].bytes, "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n\r\n");
  // The peer left the first connection open, so the higher number comes from the client having
  // dropped it.
  EXPECT_EQ(requests[0].connection + 1, requests[1].connection);
}

TEST(ProxyRequests, AnAnswerToConnectThatIsNotHttpFailsTheConnection) {
  // One reply for each request below: a block that ends in a blank line but isn't HTTP, then a
  // close without a single byte. Both close, so the second request has to connect again.
  LoopbackPeer proxy({{"SSH-2.0-OpenSSH\r\n\r\n", true}, {"", true}});
  const http::HttpClient client = clientThrough(proxy.hostPort());
  EXPECT_FAILURE(http::getContent(*client, "https://example.com/"), "ProtocolError",
                 "the proxy answered CONNECT with `SSH-2.0-OpenSSH`");
  EXPECT_FAILURE(http::getContent(*client, "https://example.com/"), "ProtocolError",
                 "the proxy closed the connection instead of answering CONNECT");
  EXPECT_FALSE(client->connected);
  proxy.finish();
}

// The TCP connection itself succeeds, so the limit has to cover the wait for the CONNECT answer as
// well as the dialling.
TEST(ProxyRequests, AProxyThatNeverAnswersConnectRunsIntoTheConnectTimeLimit) {
  testsupport::LoopbackServer silent;
  // Reads and never replies. It returns when the client closes its end, which lets the join at the
  // end of the test finish.
  silent.serve([](int& fd) { testsupport::readUntilClosed(fd); });
  const http::HttpClient client = clientThrough("127.0.0.1:" + std::to_string(silent.port()));
  client->options.connectTimeout = std::chrono::milliseconds(300);
  // 300 ms is reported in seconds, as 0.3.
  EXPECT_FAILURE(http::getContent(*client, "https://example.com/"), "TimeoutError",
                 "connecting timed out after 0.3 s (connect time limit)");
  EXPECT_FALSE(client->connected);
  silent.join();
}

TEST(ProxyRequests, AProxyThatCantBeUsedOrReachedFailsTheRequestNamingIt) {
  // Names under .invalid don't resolve, so the ValueError shows that the scheme is rejected before
  // a lookup is tried.
  const http::HttpClient client = clientThrough("https://proxy.invalid:443");
  EXPECT_FAILURE(http::getContent(*client, "http://example.com/"), "ValueError",
                 "unsupported proxy 'https://proxy.invalid:443': only http:// proxies are supported");
  EXPECT_FALSE(client->connected);
  const std::string unused = "127.0.0.1:" + std::to_string(testsupport::closedPort());
  // Changing the option is enough for the next request on the same client to use the new proxy.
  client->options.proxyRules.proxy = unused;
  EXPECT_FAILURE(http::getContent(*client, "https://example.com/"), "OSError",
                 "proxy http://" + unused + ": Connection refused");
  EXPECT_FALSE(client->connected);
}

}  // namespace
