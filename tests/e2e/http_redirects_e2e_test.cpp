// The scraper following redirects from scripted servers: which statuses are
// followed, where each kind of Location leads, when the connection is
// reused, the hop limit, and the exact requests each server received.
#include <gtest/gtest.h>

#include "http_servers.h"
#include "loopback_peer.h"
#include "run_program.h"

namespace {

using testsupport::LoopbackPeer;
using testsupport::PeerReply;

std::string redirect(int status, const std::string& location, const std::string& body = "") {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " Redirect\r\n";
  if (!location.empty()) reply += "Location: " + location + "\r\n";
  return reply + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kLanded = e2e::pageLinking("/landed", "landed");
const std::string kLandedWalk = e2e::walkOf("/landed", "landed");

TEST(HttpRedirectsEndToEnd, FollowsEachRedirectStatusOnTheSameConnection) {
  struct Row {
    const char* name;
    int status;
    std::string location;  // "{port}" is the server's own port
    std::string secondTarget;
  } rows[] = {
      {"301 absolute", 301, "http://127.0.0.1:{port}/moved", "/moved"},
      {"302 absolute path", 302, "/found?x=1", "/found?x=1"},
      {"303 bare relative name", 303, "next", "/next"},
      {"307 absolute", 307, "http://127.0.0.1:{port}/temp?y", "/temp?y"},
      {"308 absolute path with fragment", 308, "/perm#frag", "/perm"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackPeer server({{redirect(row.status, row.location), false}, {ok(kLanded), false}});
    const std::string url = "http://" + server.hostPort() + "/start";
    const auto r = testsupport::runScraper(url + "\n");
    e2e::expectOutcome(r, url, kLandedWalk, "");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].bytes, e2e::getRequest("/start", server.hostPort()));
    EXPECT_EQ(requests[1].bytes, e2e::getRequest(row.secondTarget, server.hostPort()));
    // Same scheme, host and port text: the one connection is reused.
    EXPECT_EQ(requests[1].connection, requests[0].connection);
  }
}

TEST(HttpRedirectsEndToEnd, AnotherPortOrHostNameOpensANewConnection) {
  struct Row {
    const char* name;
    bool otherServer;
    std::string host;  // host text of the location
  } rows[] = {
      {"another port", true, "127.0.0.1"},
      {"same server under another name", false, "localhost"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackPeer target({{ok(kLanded), false}});
    const std::string port = row.otherServer ? std::to_string(target.port()) : "{port}";
    std::vector<PeerReply> script = {
        {redirect(302, "http://" + row.host + ":" + port + "/there"), false}};
    if (!row.otherServer) script.push_back({ok(kLanded), false});
    LoopbackPeer origin(script);
    const std::string url = "http://" + origin.hostPort() + "/here";
    const auto r = testsupport::runScraper(url + "\n");
    EXPECT_EQ(r.out, e2e::successfulOutput(url, kLandedWalk));
    EXPECT_EQ(r.exitCode, 0) << r.err;

    const LoopbackPeer& second = row.otherServer ? target : origin;
    const std::string secondHost =
        row.host + ":" + std::to_string(row.otherServer ? target.port() : origin.port());
    const auto first = origin.requests();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].bytes, e2e::getRequest("/here", origin.hostPort()));
    const auto seen = second.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().bytes, e2e::getRequest("/there", secondHost));
    if (!row.otherServer) {
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_NE(seen[1].connection, seen[0].connection);
    }
  }
}

TEST(HttpRedirectsEndToEnd, StopsAfterFiveRedirects) {
  std::vector<PeerReply> script;
  for (int i = 1; i <= 6; ++i) {
    const std::string next = "/hop" + std::to_string(i);
    script.push_back({redirect(307, next, e2e::pageLinking(next, "hop " + std::to_string(i))), false});
  }
  script.push_back({ok(kLanded), false});
  LoopbackPeer server(script);
  const std::string url = "http://" + server.hostPort() + "/hop0";
  const auto r = testsupport::runScraper(url + "\n");
  // The sixth redirect is not followed; its body is the page.
  EXPECT_EQ(r.out, e2e::successfulOutput(url, e2e::walkOf("/hop6", "hop 6")));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].bytes, e2e::getRequest("/hop" + std::to_string(i), server.hostPort()));
  }
}

TEST(HttpRedirectsEndToEnd, NotFollowed) {
  struct Row {
    const char* name;
    std::string reply;
    std::string walk;
    std::string errorLine;
  } rows[] = {
      {"missing location", redirect(301, ""), "",
       "Error: unhandled exception: location header expected [ProtocolError]"},
      {"300 is final", redirect(300, "/elsewhere", kLanded), kLandedWalk, ""},
      {"304 is final", redirect(304, "/elsewhere", kLanded), kLandedWalk, ""},
      {"scheme-relative location has no scheme", redirect(302, "//127.0.0.1:{port}/x"), "",
       "Error: unhandled exception: No uri scheme supplied. [ValueError]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackPeer server({{row.reply, false}});
    const std::string url = "http://" + server.hostPort() + "/";
    const auto r = testsupport::runScraper(url + "\n");
    e2e::expectOutcome(r, url, row.walk, row.errorLine);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

}  // namespace
