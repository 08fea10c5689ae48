// The scraper against servers that misbehave on purpose: endless or huge
// header lines, absurd lengths, bodies that never end or arrive one byte at a
// time. Each run is bounded in time and in bytes sent; the scraper must end
// with the right report and hold memory in proportion to what it received.
#include <gtest/gtest.h>

#include <string>

#include "hostile_peer.h"
#include "http_servers.h"

namespace {

// Each row of the table pairs a script for the loopback peer with the exit status, last error line
// and memory factor its run must show. One loop starts a fresh server per row, gives the server's
// URL to the scraper on standard input and checks what the child reports. The byte count comes
// from finish(), called after the run because it is final only once the script has ended, and the
// memory bound is worked out from that count.
constexpr int64_t MiB = 1 << 20;
constexpr int kRunTimeoutMs = 60000;

std::string unhandled(const std::string& message, const std::string& type) {
  return "Error: unhandled exception: " + message + " [" + type + "]";
}

// Holds the status line only: each script adds its own headers and decides whether a blank line
// ever ends the head.
const std::string kOkHead = "HTTP/1.1 200 OK\r\n";
const std::string kPage = e2e::pageLinking("/next", "next page");

struct Row {
  const char* name;
  hostile::Script script;
  int64_t budget;          // most bytes the server sends
  int exitCode;
  std::string lastErrLine;  // empty: a successful run with `kPage`'s walk
  int64_t memoryFactor;    // peak RSS allowed per byte received, see memoryAllowance
};

// Has no end of its own; it returns when send gives false, at the latest once the row's byte
// budget is spent.
void sendForever(hostile::Peer& peer, const std::string& piece) {
  while (peer.send(piece)) {
  }
}

TEST(HostileServers, EndsCleanlyWithMemoryBoundedByBytesReceived) {
  const Row rows[] = {
      {"the same header line without end",
       [](hostile::Peer& p) {
         // Whole lines of 20 bytes are gathered into blocks of about 64 KiB. The 100000 lines
         // named in the expected error take about 2 MB, so that limit is met long before the 24
         // MiB budget.
         std::string lines;
         while (lines.size() < 64 * 1024) lines += "X-Again: and again\r\n";
         if (p.send(kOkHead)) sendForever(p, lines);
       },
       24 * MiB, 1, unhandled("response head of more than 100000 lines", "ProtocolError"), 8},
      {"one empty header without end",
       [](hostile::Peer& p) {
         // At 4 bytes a line, 100000 lines are only 400 KB, so it is the count of lines and not
         // their size that must stop the scraper.
         std::string lines;
         while (lines.size() < 64 * 1024) lines += "a:\r\n";
         if (p.send(kOkHead)) sendForever(p, lines);
       },
       24 * MiB, 1, unhandled("response head of more than 100000 lines", "ProtocolError"), 8},
      {"10001 distinct header names",
       [](hostile::Peer& p) {
         std::string head = kOkHead;
         // Counting from 0 to 10000 inclusive gives 10001 names, each different so that none
         // repeats another.
         for (int i = 0; i <= 10000; ++i) head += "X-Name-" + std::to_string(i) + ": v\r\n";
         head += "Content-Length: 0\r\n\r\n";
         p.send(head);
       },
       4 * MiB, 1, unhandled("too many headers", "ProtocolError"), 64},
      {"a header line of 2 MB",
       [](hostile::Peer& p) {
         p.send(kOkHead + "X-Long: " + std::string(2 * MiB, 'a') +
                "\r\nContent-Length: 0\r\n\r\n");
       },
       4 * MiB, 1, unhandled("invalid headers", "ProtocolError"), 8},
      {"a length of 10^18 with a short body",
       [](hostile::Peer& p) {
         // The connection closes after the 5 bytes of "short", which is the "got: 5" of the
         // expected message.
         p.send(kOkHead + "Content-Length: 1000000000000000000\r\n\r\nshort");
       },
       1 * MiB, 1,
       unhandled("Received length doesn't match expected length. Wanted 1000000000000000000 "
                 "got: 5",
                 "ProtocolError"),
       4},
      {"a chunk size of 7fffffffffffffff",
       [](hostile::Peer& p) {
         // The size is the largest signed 64-bit number, so the 8 MiB budget runs out inside this
         // one chunk and the close cuts it off.
         if (p.send(kOkHead + "Transfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\n"))
           sendForever(p, std::string(64 * 1024, 'z'));
       },
       8 * MiB, 1, unhandled("Server terminated connection prematurely", "ProtocolError"), 4},
      {"a chunked body that never ends",
       [](hostile::Peer& p) {
         // Hexadecimal 1000 is 4096, the length of the data that follows. Each chunk is well
         // formed, but the zero-size chunk that would end the body is never sent.
         if (p.send(kOkHead + "Transfer-Encoding: chunked\r\n\r\n"))
           sendForever(p, "1000\r\n" + std::string(0x1000, 'w') + "\r\n");
       },
       24 * MiB, 1, unhandled("Server terminated connection prematurely", "ProtocolError"), 4},
      {"a sized response trickled one byte per write",
       [](hostile::Peer& p) {
         p.send(kOkHead + "Content-Length: " + std::to_string(kPage.size()) + "\r\n\r\n" + kPage,
                true);
       },
       1 * MiB, 0, "", 64},
      {"a chunked response trickled one byte per write",
       [](hostile::Peer& p) {
         // The page is cut into two chunks; with an odd length the second gets the extra byte. Its
         // size line also carries an extension, which must not end up in the page.
         const std::string half = kPage.substr(0, kPage.size() / 2);
         const std::string rest = kPage.substr(half.size());
         char sizes[64];
         std::snprintf(sizes, sizeof sizes, "%zx", half.size());
         std::string body = std::string(sizes) + "\r\n" + half + "\r\n";
         std::snprintf(sizes, sizeof sizes, "%zx;ext=1", rest.size());
         body += std::string(sizes) + "\r\n" + rest + "\r\n0\r\n\r\n";
         p.send(kOkHead + "Transfer-Encoding: chunked\r\n\r\n" + body, true);
       },
       1 * MiB, 0, "", 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hostile::Server server(row.script, row.budget);
    const std::string url = server.url("/page");
    const hostile::RunResult r = hostile::runScraper(url + "\n", kRunTimeoutMs);
    // An ASSERT leaves the whole test, so the rows after a run that timed out are not tried.
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    if (row.lastErrLine.empty()) {
      EXPECT_EQ(r.out, e2e::successfulOutput(url, e2e::walkOf("/next", "next page")));
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "URL:\ngiven url is: " + url + "\n");
      EXPECT_EQ(hostile::lastLine(r.err), row.lastErrLine);
    }
    const int64_t sent = server.finish();
    EXPECT_GT(r.peakRssBytes, 0) << "no peak memory reported";
    EXPECT_LE(r.peakRssBytes, hostile::memoryAllowance(sent, row.memoryFactor))
        << "sent " << sent << " bytes";
  }
}

}  // namespace
