// Redirects: where a Location leads, which method, body and headers each hop
// carries, the hop limit, and turning the final response into body text.
#include <gtest/gtest.h>

#include "base/stringstream.h"
#include "failure_assertions.h"
#include "http/httpclient.h"
#include "loopback_peer.h"

namespace {

using testsupport::LoopbackPeer;
using testsupport::PeerReply;

// Joins the parts with bars so that one string comparison covers the whole URI and a mismatch
// shows which part differs. Empty parts leave adjacent bars, and the last field is 6 or 4 for the
// address kind.
std::string describe(const http::Uri& u) {
  return u.scheme + "|" + u.username + "|" + u.password + "|" + u.hostname + "|" + u.port + "|" +
         u.path + "|" + u.query + "|" + u.anchor + "|" + (u.isIpv6 ? "6" : "4");
}

// A location with a host is taken as it stands. One with only a path borrows scheme, credentials,
// host and port from the last URL, while the old query and anchor are dropped: "/new?q=2" gives
// port 8443, query "q=2" and no anchor. A relative path replaces the old one without being merged,
// so "next" doesn't become "/dir/next".
TEST(HttpRedirects, NewLocation) {
  const http::Uri last = http::parseUri("https://u:p@example.com:8443/dir/page?old=1#top");
  struct Row {
    const char* name;
    std::string location;
    std::string expected;
  } rows[] = {
      {"absolute", "http://other.org/x?y#z", "http|||other.org||/x|y|z|4"},
      {"absolute path keeps scheme host and port", "/new?q=2",
       "https|u|p|example.com|8443|/new|q=2||4"},
      {"bare relative name replaces the path", "next", "https|u|p|example.com|8443|next|||4"},
      {"relative path is not merged", "a/b#f", "https|u|p|example.com|8443|a/b||f|4"},
      {"query alone has no scheme", "?only", "||||||||4"},
      {"scheme relative has no scheme", "//cdn.example.com/lib", "|||cdn.example.com||/lib|||4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const http::HttpHeaders h = http::newHttpHeaders();
    http::set(*h, "Location", row.location);
    // A second value under the same name must be ignored; the first one decides.
    http::add(*h, "Location", "http://ignored/");
    http::Uri expected = http::parseUri(row.location);
    // The text "||||||||4" marks the row whose result is compared with the location parsed on its
    // own, not with a literal. It stands for a reference that takes nothing from the last URL.
    EXPECT_EQ(describe(http::getNewLocation(last, *h)),
              row.expected == "||||||||4" ? describe(expected) : row.expected);
  }
  // A header that is present but empty must fail just like one that is absent.
  for (const char* empty : {"absent", "empty"}) {
    SCOPED_TRACE(empty);
    const http::HttpHeaders h = http::newHttpHeaders();
    if (std::string(empty) == "empty") http::set(*h, "Location", "");
    EXPECT_FAILURE(http::getNewLocation(last, *h), "ProtocolError", "location header expected");
  }
}

std::string requestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// Relies on the blank line being there. The peer records a request only after readRequest has
// found the end of its head, so recorded bytes satisfy this; a body that is absent gives "".
std::string bodyOf(const std::string& request) {
  return request.substr(request.find("\r\n\r\n") + 4);
}

// After 301 and 302 the second request is a GET without a body, while 307 and 308 repeat both
// method and body. HEAD survives a 303, since turning it into GET would bring back a body the
// caller didn't ask for.
TEST(HttpRedirects, MethodAndBodyPerStatus) {
  struct Row {
    const char* name;
    int status;
    http::HttpMethod method;
    std::string secondLine;
    std::string secondBody;
  } rows[] = {
      {"301 turns POST into GET", 301, http::HttpMethod::httpPost, "GET /next HTTP/1.1", ""},
      {"302 turns PUT into GET", 302, http::HttpMethod::httpPut, "GET /next HTTP/1.1", ""},
      {"303 keeps HEAD", 303, http::HttpMethod::httpHead, "HEAD /next HTTP/1.1", ""},
      {"307 repeats POST with its body", 307, http::HttpMethod::httpPost, "POST /next HTTP/1.1",
       "payload"},
      {"308 repeats PATCH with its body", 308, http::HttpMethod::httpPatch,
       "PATCH /next HTTP/1.1", "payload"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The zero length tells the client where the redirect reply ends without waiting for a close,
    // so the next request can use the same connection.
    const std::string redirect = "HTTP/1.1 " + std::to_string(row.status) +
                                 " Moved\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n";
    LoopbackPeer peer({{redirect, false}, {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false}});
    const http::HttpClient client = http::newHttpClient();
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/first";
    // The HEAD row sends no body, so the check of the first request expects "" there and "payload"
    // in the others.
    const std::string body = row.method == http::HttpMethod::httpHead ? "" : "payload";
    const http::Response r = http::request(*client, url, row.method, body);
    EXPECT_EQ(r->status, "200 OK");
    http::close(*client);
    peer.finish();
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(bodyOf(requests[0].bytes), body);
    EXPECT_EQ(requestLine(requests[1].bytes), row.secondLine);
    EXPECT_EQ(bodyOf(requests[1].bytes), row.secondBody);
    EXPECT_EQ(requests[1].connection, 0);  // same server: same connection
  }
}

// Method and body for a hop are derived from the caller's request, not from the previous hop. The
// 302 gives a GET for /b, yet the 307 after it sends POST with "first" to /c. The header table, in
// contrast, is shared by the hops, so what one hop removes stays removed.
TEST(HttpRedirects, EveryHopStartsFromTheOriginalRequest) {
  LoopbackPeer peer({{"HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n", false},
                     {"HTTP/1.1 307 Again\r\nLocation: /c\r\nContent-Length: 0\r\n\r\n", false},
                     {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone", false}});
  const http::HttpClient client = http::newHttpClient();
  const http::HttpHeaders headers = http::newHttpHeaders();
  http::set(*headers, "Content-Type", "text/plain");
  http::set(*headers, "Authorization", "secret");
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/a";
  const http::Response r = http::request(*client, url, http::HttpMethod::httpPost, "first", headers);
  EXPECT_EQ(http::responseContent(*r), "done");
  http::close(*client);
  peer.finish();
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requestLine(requests[0].bytes), "POST /a HTTP/1.1");
  // Shows that the header did go out with the first request, so its absence from the third is due
  // to the redirect. Names are sent in lower case whatever the caller wrote.
  EXPECT_NE(requests[0].bytes.find("content-type: text/plain\r\n"), std::string::npos);
  EXPECT_EQ(requestLine(requests[1].bytes), "GET /b HTTP/1.1");
  EXPECT_EQ(requestLine(requests[2].bytes), "POST /c HTTP/1.1");
  EXPECT_EQ(bodyOf(requests[2].bytes), "first");
  // The 302 removed the body's headers from the caller's table for good;
  // the host stayed the same, so the credentials went along.
  EXPECT_EQ(requests[2].bytes.find("content-type"), std::string::npos);
  EXPECT_NE(requests[2].bytes.find("authorization: secret\r\n"), std::string::npos);
  // The client works on the caller's table and not on a copy, so the removal is visible here after
  // the request.
  EXPECT_FALSE(http::hasKey(*headers, "Content-Type"));
}

TEST(HttpRedirects, CredentialsStayWithTheirHost) {
  struct Row {
    const char* name;
    std::string firstHost, secondHost;
    bool kept;
  } rows[] = {
      {"other host", "127.0.0.1", "localhost", false},
      {"same host", "localhost", "localhost", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The target must exist before the origin, because its port goes into the origin's Location
    // header.
    LoopbackPeer target({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false}});
    const std::string next =
        "http://" + row.secondHost + ":" + std::to_string(target.port()) + "/landed";
    // The origin closes after its only reply, so its thread ends without help from the client and
    // its destructor can join it.
    LoopbackPeer origin(
        {{"HTTP/1.1 301 Moved\r\nLocation: " + next + "\r\nContent-Length: 0\r\n\r\n", true}});
    const http::HttpClient client = http::newHttpClient();
    const http::HttpHeaders headers = http::newHttpHeaders();
    http::set(*headers, "Authorization", "secret");
    http::set(*headers, "Host", "named.example");
    const std::string url =
        "http://" + row.firstHost + ":" + std::to_string(origin.port()) + "/start";
    http::request(*client, url, http::HttpMethod::httpGet, "", headers);
    http::close(*client);
    target.finish();
    const auto requests = target.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bytes.find("authorization: secret") != std::string::npos, row.kept);
    // A Host header set by the caller follows the same rule as the credentials: sent to another
    // host, it would name the wrong one.
    EXPECT_EQ(requests[0].bytes.find("host: named.example") != std::string::npos, row.kept);
    // As with the body headers, the removal changes the caller's own table.
    EXPECT_EQ(http::hasKey(*headers, "Authorization"), row.kept);
  }
}

// The limit counts redirects followed, not requests sent, so limit 5 allows six requests. With six
// redirects the replies to /hop0 to /hop5 are all 302 and the last is handed back; with five,
// /hop5 answers 200. Limit 0 returns the first reply untouched.
TEST(HttpRedirects, HopLimit) {
  struct Row {
    const char* name;
    int64_t limit;
    int redirects;
    size_t requests;
    std::string finalStatus;
  } rows[] = {
      {"six redirects, limit five", 5, 6, 6, "302 Found"},
      {"five redirects, limit five", 5, 5, 6, "200 OK"},
      {"redirects disabled", 0, 1, 1, "302 Found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One reply per request the client is expected to send.
    std::vector<PeerReply> script;
    for (size_t i = 0; i < row.requests; ++i) {
      // Replies below the redirect count point to the next hop. Their bodies differ, so the check
      // further down can tell which hop's reply was returned.
      if (static_cast<int>(i) < row.redirects) {
        const std::string body = "hop " + std::to_string(i);
        script.push_back({"HTTP/1.1 302 Found\r\nLocation: /hop" + std::to_string(i + 1) +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                              body,
                          false});
      } else {
        script.push_back({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal", false});
      }
    }
    // The script holds exactly the expected number of replies. A client that stopped too early
    // would leave the peer waiting and the request count short.
    LoopbackPeer peer(script);
    const http::HttpClient client = http::newHttpClient(http::kDefaultUserAgent, row.limit);
    const http::Response r = http::get(
        *client, "http://127.0.0.1:" + std::to_string(peer.port()) + "/hop0");
    EXPECT_EQ(r->status, row.finalStatus);
    if (row.finalStatus != "200 OK") {
      // A redirect left over is no error: its body is the content.
      EXPECT_EQ(http::responseContent(*r), "hop " + std::to_string(row.requests - 1));
    }
    http::close(*client);
    peer.finish();
    EXPECT_EQ(peer.requests().size(), row.requests);
    // The redirect replies have bodies, so the client must read each one to its end before sending
    // on the same connection; leftover bytes would be taken for the next status line.
    EXPECT_EQ(peer.connections(), 1);
  }
}

// A Location header alone doesn't cause a redirect; the status decides. These replies come back
// with their body, and the single recorded request shows that /elsewhere was not fetched.
TEST(HttpRedirects, StatusesOutsideTheSetAreFinal) {
  for (const char* status : {"300 Multiple Choices", "304 Not Modified", "305 Use Proxy",
                             "100 Continue", "201 Created"}) {
    SCOPED_TRACE(status);
    LoopbackPeer peer({{std::string("HTTP/1.1 ") + status +
                            "\r\nLocation: /elsewhere\r\nContent-Length: 4\r\n\r\nbody",
                        false}});
    const http::HttpClient client = http::newHttpClient();
    EXPECT_EQ(http::getContent(*client, "http://127.0.0.1:" + std::to_string(peer.port()) + "/"),
              "body");
    http::close(*client);
    peer.finish();
    EXPECT_EQ(peer.requests().size(), 1u);
  }
}

// The first two rows fail while working out the next hop: "?x=1" yields a URI without a scheme,
// which the following request rejects. The others are final statuses from 400 up, which getContent
// turns into an error whose message is the status text unchanged, with its double and trailing
// blanks, or just "400" when there is no reason.
TEST(HttpRedirects, FailuresOfTheLoop) {
  struct Row {
    const char* name;
    std::string reply;
    const char* type;
    std::string message;
  } rows[] = {
      {"missing location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", "ProtocolError",
       "location header expected"},
      {"query-only location", "HTTP/1.1 301 Moved\r\nLocation: ?x=1\r\nContent-Length: 0\r\n\r\n",
       "ValueError", "No uri scheme supplied."},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", "HttpRequestError",
       "404 Not Found"},
      {"server error with odd text", "HTTP/1.1 503  busy \r\nContent-Length: 0\r\n\r\n",
       "HttpRequestError", "503  busy "},
      {"lowest client error", "HTTP/1.1 400\r\nContent-Length: 0\r\n\r\n", "HttpRequestError",
       "400"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackPeer peer({{row.reply, false}});
    const http::HttpClient client = http::newHttpClient();
    EXPECT_FAILURE(
        http::getContent(*client, "http://127.0.0.1:" + std::to_string(peer.port()) + "/"),
        row.type, row.message);
    http::close(*client);
  }
}

// The check runs before the URL is parsed, since a lone newline gives this same message and not
// one about a missing scheme. It also runs before connecting, as the last line of the test
// confirms.
TEST(HttpRedirects, NewlinesAreRefusedBeforeSending) {
  const http::HttpClient client = http::newHttpClient();
  for (const char* url : {"http://127.0.0.1:1/\r", "http://127.0.0.1:1/a\nb", "\n"}) {
    SCOPED_TRACE(url);
    EXPECT_FAILURE(http::getContent(*client, url), "ValueError",
                   "url shouldn't contain any newline characters");
  }
  EXPECT_FALSE(client->connected);
}

TEST(HttpRedirects, ContentIsMovedOutOfTheStream) {
  // Long enough not to fit in a string's inline buffer, so the bytes live on the heap and a move
  // can hand over their address unchanged.
  const std::string page(50000, 'p');
  LoopbackPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + page, false}});
  const http::HttpClient client = http::newHttpClient();
  const http::Response r =
      http::get(*client, "http://127.0.0.1:" + std::to_string(peer.port()) + "/");
  // Taken before responseContent, which empties the stream. The pointer serves only for comparing
  // addresses.
  const char* stored = r->bodyStream->data.data();
  const base::ByteBuffer body = http::responseContent(*r);
  EXPECT_EQ(body, page);
  EXPECT_EQ(body.data(), stored);  // the same bytes, not a copy
  // The content can be taken once; afterwards the response's stream is empty.
  EXPECT_EQ(r->bodyStream->data, "");
  http::close(*client);
}

}  // namespace
