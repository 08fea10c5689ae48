// The scraper against a scripted server that answers with exact bytes: how
// each kind of response ends the run (output, last line of the report, exit
// status), and the exact request the server received.
#include <gtest/gtest.h>

#include "http_servers.h"
#include "loopback_peer.h"
#include "run_program.h"

namespace {

using testsupport::LoopbackPeer;
using testsupport::PeerReply;

const std::string kPage = e2e::pageLinking("/found", "found it");
const std::string kWalk = e2e::walkOf("/found", "found it");

std::string chunked(const std::string& body) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += 20) {
    const std::string piece = body.substr(at, 20);
    char size[32];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    out += std::string(size) + ";piece=" + std::to_string(at) + "\r\n" + piece + "\r\n";
  }
  return out;
}

struct Row {
  const char* name;
  std::string reply;
  bool close;
  std::string walk;        // stdout after the echoed URL, when the run succeeds
  std::string errorLine;   // last line of stderr when it fails
};

TEST(HttpResponsesEndToEnd, EachResponseEndsTheRunAsItShould) {
  const std::string sized = "Content-Length: " + std::to_string(kPage.size()) + "\r\n";
  const Row rows[] = {
      {"chunked with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(kPage) +
           "0;end\r\nX-Checksum: 1\r\n\r\n",
       false, kWalk, ""},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1x\r\n", false, "",
       "Error: unhandled exception: Invalid chunk size: 1x [ProtocolError]"},
      {"sized body", "HTTP/1.1 200 OK\r\n" + sized + "\r\n" + kPage, false, kWalk, ""},
      {"sized body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + kPage, true, "",
       "Error: unhandled exception: Received length doesn't match expected length. Wanted 5000 "
       "got: " + std::to_string(kPage.size()) + " [ProtocolError]"},
      {"HTTP/1.0 read until close", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n" + kPage, true,
       kWalk, ""},
      {"HTTP/1.1 without Connection read until close", "HTTP/1.1 200 OK\r\n\r\n" + kPage, true, kWalk,
       ""},
      {"keep-alive without a length has no body",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n" + kPage, false, "", ""},
      {"204 with a length has no body", "HTTP/1.1 204 No Content\r\n" + sized + "\r\n" + kPage, false,
       "", ""},
      {"lower-case status line", "http/1.1 200 ok\r\n" + sized + "\r\n" + kPage, false, kWalk, ""},
      {"invalid version", "HTX/1.1 200 OK\r\n\r\n", true, "",
       "Error: unhandled exception: invalid http version, `HTX/1.1 200 OK` [ProtocolError]"},
      {"unsupported version", "HTTP/2 200 OK\r\n\r\n", true, "",
       "Error: unhandled exception: unsupported http version [ProtocolError]"},
      {"invalid headers", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", true, "",
       "Error: unhandled exception: invalid headers [ProtocolError]"},
      {"closed before the head ends", "HTTP/1.1 200 OK\r\nContent-Len", true, "",
       "Error: unhandled exception: Connection was closed before full request has been made "
       "[ProtocolError]"},
      {"status out of range", "HTTP/1.1 700 Beyond\r\nContent-Length: 0\r\n\r\n", false, "",
       "Error: unhandled exception: value out of range: 700 notin 0 .. 599 [RangeDefect]"},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!", false, "",
       "Error: unhandled exception: 404 Not Found [HttpRequestError]"},
      {"500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", false, "",
       "Error: unhandled exception: 500 Internal Server Error [HttpRequestError]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackPeer server({{row.reply, row.close}});
    const std::string url = "http://" + server.hostPort() + "/page.html?q=1#part";
    const auto r = testsupport::runScraper(url + "\n");
    ASSERT_FALSE(r.timedOut);
    e2e::expectOutcome(r, url, row.walk, row.errorLine);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bytes, e2e::getRequest("/page.html?q=1", server.hostPort()));
  }
}

}  // namespace
