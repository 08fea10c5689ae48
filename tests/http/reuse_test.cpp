// Kept-alive connections across requests: a connection the server closed
// while it sat idle is replaced once when the client allows it, and a page
// fetch reports the URL its body finally came from.
#include <gtest/gtest.h>

#include "failure_assertions.h"
#include "http/httpclient.h"
#include "loopback_peer.h"

namespace {

using testsupport::LoopbackPeer;
using testsupport::PeerReply;

// Runs one client against a peer with scripted replies and checks which connection carried each
// request. The flag in a reply decides what the client finds on its next request: a connection
// still open, or one closed while idle. The retry tests depend on this order, so the first request
// has to succeed before the second meets the closed or cut connection. The last test follows a
// redirect and checks the address reported with the body.
std::string base(const LoopbackPeer& peer) { return "http://" + peer.hostPort(); }

// The first reply keeps the connection by its framing but the server closes
// it right after, as servers do with idle connections.
std::vector<PeerReply> closedAfterFirst() {
  // "two" can be fetched only over a second connection, because the peer closes the first one
  // after "one".
  return {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none", true},
          {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo", false}};
}

TEST(HttpKeptConnection, ASecondRequestOnOneHostReusesTheConnection) {
  LoopbackPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none", false},
                     {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo", false}});
  const http::HttpClient client = http::newHttpClient();
  EXPECT_EQ(http::getContent(*client, base(peer) + "/1"), "one");
  EXPECT_EQ(http::getContent(*client, base(peer) + "/2"), "two");
  http::close(*client);
  peer.finish();
  EXPECT_EQ(peer.connections(), 1);
}

TEST(HttpKeptConnection, AConnectionClosedWhileIdleIsReplacedOnceWhenAllowed) {
  LoopbackPeer peer(closedAfterFirst());
  const http::HttpClient client = http::newHttpClient();
  client->options.retryStale = http::RetryStaleConnection::Yes;
  // Leaves the client holding a connection it takes for reusable, since the reply has a full
  // Content-Length body.
  EXPECT_EQ(http::getContent(*client, base(peer) + "/1"), "one");
  EXPECT_EQ(http::getContent(*client, base(peer) + "/2"), "two");
  http::close(*client);
  peer.finish();
  EXPECT_EQ(peer.error(), "");
  // The failed attempt on the closed connection never reached the peer, so "/2" is recorded once.
  ASSERT_EQ(peer.requests().size(), 2u);
  // Connections are counted from 0, so this is the second one.
  EXPECT_EQ(peer.requests()[1].connection, 1);
  EXPECT_TRUE(peer.requests()[1].bytes.starts_with("GET /2 HTTP/1.1\r\n"));
}

// Leaves retryStale at its default: the same script that succeeds above now gives an error.
TEST(HttpKeptConnection, WithoutRetriesAConnectionClosedWhileIdleFails) {
  LoopbackPeer peer(closedAfterFirst());
  const http::HttpClient client = http::newHttpClient();
  EXPECT_EQ(http::getContent(*client, base(peer) + "/1"), "one");
  EXPECT_FAILURE(http::getContent(*client, base(peer) + "/2"), "ProtocolError",
                 "Connection was closed before full request has been made");
  http::close(*client);
}

// Retrying is allowed here, yet the partial header shows that the server received the request, and
// sending it again could repeat its effect. The third reply is bait: a resend would fetch "bad"
// and raise the count to 3.
TEST(HttpKeptConnection, AResponseCutAfterItsFirstByteIsNotSentAgain) {
  LoopbackPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none", false},
                     {"HTTP/1.1 200 OK\r\nContent-Len", true},
                     {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nbad", false}});
  const http::HttpClient client = http::newHttpClient();
  client->options.retryStale = http::RetryStaleConnection::Yes;
  EXPECT_EQ(http::getContent(*client, base(peer) + "/1"), "one");
  EXPECT_THROW(http::getContent(*client, base(peer) + "/2"), base::ProtocolError);
  http::close(*client);
  EXPECT_EQ(peer.requests().size(), 2u);
}

TEST(HttpFetchPage, ReportsTheUrlAfterRedirects) {
  LoopbackPeer peer({{"HTTP/1.1 302 Found\r\nLocation: /final/page?x=1\r\nContent-Length: 0\r\n\r\n", false},
                     {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", false}});
  const http::HttpClient client = http::newHttpClient();
  const http::FetchedPage page = http::fetchPage(*client, base(peer) + "/start");
  EXPECT_EQ(page.body, "body");
  // The Location value has no host, so it is resolved against the URL that sent the redirect.
  EXPECT_EQ(page.finalUrl, base(peer) + "/final/page?x=1");
  http::close(*client);
}

}  // namespace
