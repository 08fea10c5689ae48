// The time limits of the command-line mode against servers that stall at
// each point of an exchange: each limit ends that source with TimeoutError
// and a message naming the limit, and the run goes on with the next source.
// Also retries after failures worth another try, and the spacing of
// requests to one host.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback_peer.h"
#include "loopback_server.h"
#include "run_program.h"
#include "waiting.h"

namespace {

using testsupport::LoopbackServer;

// The 20 s bound lies well above the limits under test and below the 60 s retry delays some tests
// pass, so a run that wrongly waits out such a delay can't finish normally within it.
testsupport::ProgramResult scraper(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{testsupport::scraperPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  testsupport::ProgramOptions options;
  options.timeoutMs = 20000;
  return testsupport::runProgram(argv, options);
}

// Reads the request, writes `bytes`, then sends nothing more (holding the
// connection open) until the client gives up.
void serveThenStall(LoopbackServer& server, std::string bytes) {
  // The handler needs its own copy of `bytes`: the client connects only after this function has
  // returned, when a captured reference to the parameter would dangle.
  server.serve([bytes](int& fd) {
    char request[4096];
    if (testsupport::waitReadable(fd, 10000)) (void)::read(fd, request, sizeof request);
    testsupport::sendAll(fd, bytes);
    char rest[64];
    // Whatever the client still sends is thrown away. The loop ends when read() gives 0 because
    // the client closed, or -1 on an error, or when 10 s pass with nothing to read.
    while (testsupport::waitReadable(fd, 10000) && ::read(fd, rest, sizeof rest) > 0) {
    }
  });
}

// Each row stops the reply at a different point of parsing. The sized body declares 100 bytes and
// delivers the 7 of `<title>`; the chunked one completes a 5-byte chunk and then owes the next
// size line.
TEST(CommandLineTimeLimits, AStallAnywhereInTheResponseEndsTheSourceAtTheReadLimit) {
  struct Row {
    const char* name;
    std::string sent;
  } rows[] = {
      {"nothing at all", ""},
      {"inside the head", "HTTP/1.1 200 OK\r\nContent-Len"},
      {"inside a sized body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<title>"},
      {"at a chunk-size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackServer stalling;
    serveThenStall(stalling, row.sent);
    // This second source answers properly, so "ok" on standard output shows that the run went past
    // the stalled one. Its Content-Length of 17 is 7 for `<title>`, 2 for the text and 8 for
    // `</title>`.
    testsupport::LoopbackPeer next({{"HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n<title>ok</title>"}});
    const std::string url = "http://127.0.0.1:" + std::to_string(stalling.port()) + "/";
    const auto started = std::chrono::steady_clock::now();
    const auto r = scraper({"--timeout", "0.3", "-s", "title", "-f", "text", url,
                            "http://" + next.hostPort() + "/"});
    const auto took = std::chrono::steady_clock::now() - started;
    // The whole of standard error is compared, so the good source must add nothing to it. One
    // failed source is enough for exit code 1, even though the other succeeded.
    EXPECT_EQ(r.err, "scraper: " + url + ": no data received for 0.3 s (read time limit) [TimeoutError]\n");
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(r.exitCode, 1);
    // The stalling server itself hangs up after 10 s of silence, so a run shorter than that was
    // ended by the client's own limit.
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

TEST(CommandLineTimeLimits, ABodyTrickledPastTheWholeLimitEndsTheSource) {
  LoopbackServer trickling;
  trickling.serve([](int& fd) {
    char request[4096];
    if (testsupport::waitReadable(fd, 10000)) (void)::read(fd, request, sizeof request);
    testsupport::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    // The full body would take 100 x 100 ms = 10 s, so at the 0.5 s limit only about five bytes
    // have come.
    for (int i = 0; i < 100; ++i) {
      // Once the client has given up, sending fails. MSG_NOSIGNAL turns that into a return value;
      // otherwise SIGPIPE could end the whole test process.
      if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(trickling.port()) + "/";
  // Each byte comes well within the read limit; the whole takes too long.
  const auto r = scraper({"--timeout", "5", "--max-time", "0.5", url});
  EXPECT_EQ(r.err, "scraper: " + url +
                       ": the transfer took longer than 0.5 s (whole-transfer time limit) [TimeoutError]\n");
  EXPECT_EQ(r.exitCode, 1);
}

TEST(CommandLineTimeLimits, AStalledTlsHandshakeEndsAtTheConnectLimit) {
  LoopbackServer silent;
  // With nothing to send, the server accepts the TCP connection, reads the client's first
  // handshake bytes and never answers. The connect limit therefore has to cover the TLS handshake
  // as well as the TCP connection.
  serveThenStall(silent, "");
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
  const auto r = scraper({"--connect-timeout", "0.4", url});
  EXPECT_EQ(r.err, "scraper: " + url + ": connecting timed out after 0.4 s (connect time limit) [TimeoutError]\n");
  EXPECT_EQ(r.exitCode, 1);
}

TEST(CommandLineTimeLimits, BadValuesAreUsageErrors) {
  // "nan" is the subtle value: common parsers such as strtod accept it, and since it compares
  // false with every number, a plain check for negatives lets it through. Exit code 2 keeps usage
  // errors apart from the 1 of a failed source.
  for (const char* value : {"-1", "soon", "nan"}) {
    SCOPED_TRACE(value);
    const auto r = scraper({"--timeout", value, "x"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.starts_with("scraper: ")) << r.err;
  }
}

// Further headers can follow the status, separated by CRLF but without one at the end, which is
// added here. The length is computed from `body`, so an empty one gives "Content-Length: 0".
std::string reply(const std::string& statusAndHeaders, const std::string& body) {
  return "HTTP/1.1 " + statusAndHeaders + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Retry-After: 0 has to win over the 60 s retry delay, or the run would outlast its 20 s bound.
// Two retries allow three requests in all, and the failures before the final success leave no
// trace on standard error.
TEST(CommandLineRetries, ABusyServerIsAskedAgainAsItSays) {
  testsupport::LoopbackPeer peer({{reply("503 Service Unavailable\r\nRetry-After: 0", "busy")},
                                  {reply("429 Too Many Requests\r\nRetry-After: 0", "")},
                                  {reply("200 OK", "<title>done</title>")}});
  const std::string url = "http://" + peer.hostPort() + "/";
  const auto r = scraper({"--retry", "2", "--retry-delay", "60", "-s", "title", "-f", "text", url});
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  peer.finish();
  EXPECT_EQ(peer.requests().size(), 3u);
}

// Both runs use the same peer and take its replies in turn. The first meets a 503, which is worth
// another try, but has no --retry; the second may retry three times but meets a 404, which is
// final. Two requests in total prove that neither asked again.
TEST(CommandLineRetries, WhatRetriesCannotMendFailsAtOnce) {
  testsupport::LoopbackPeer peer({{reply("503 Service Unavailable", "")},
                                  {reply("404 Not Found", "")}});
  const std::string url = "http://" + peer.hostPort() + "/";
  const auto withoutRetries = scraper({url});
  EXPECT_EQ(withoutRetries.err, "scraper: " + url + ": 503 Service Unavailable [HttpRequestError]\n");
  const auto notRetried = scraper({"--retry", "3", "--retry-delay", "60", url});
  EXPECT_EQ(notRetried.err, "scraper: " + url + ": 404 Not Found [HttpRequestError]\n");
  peer.finish();
  EXPECT_EQ(peer.requests().size(), 2u);
}

TEST(CommandLineRetries, AConnectionFailureIsTriedAgainAfterGrowingWaits) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::closedPort()) + "/";
  const auto started = std::chrono::steady_clock::now();
  const auto r = scraper({"--retry", "2", "--retry-delay", "0.1", url});
  // Waits of 0.1 s and then 0.2 s.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  // Two equal waits of 0.1 s would add up to only 0.2 s, so the 0.3 s lower bound above also
  // checks that the wait grows.
  EXPECT_TRUE(r.err.starts_with("scraper: " + url + ": Connection refused")) << r.err;
  EXPECT_EQ(r.exitCode, 1);
}

// Two requests have one gap between them, so the run must last at least one full delay of 0.3 s.
TEST(CommandLineRetries, RequestsToOneHostAreSpacedByTheDelay) {
  testsupport::LoopbackPeer peer({{reply("200 OK", "")}, {reply("200 OK", "")}});
  const std::string url = "http://" + peer.hostPort() + "/";
  const auto started = std::chrono::steady_clock::now();
  const auto r = scraper({"--delay", "0.3", url, url});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

// Serves one page whose body takes about 1.6 s to arrive.
void serveSlowly(LoopbackServer& server) {
  server.serve([](int& fd) {
    char request[4096];
    if (testsupport::waitReadable(fd, 10000)) (void)::read(fd, request, sizeof request);
    // The markup takes 19 bytes and spaces fill the rest, which makes exactly the declared 40000.
    // The size must stay a multiple of 1000, because each send below takes a full 1000 bytes; 40
    // sends with 40 ms pauses give the 1.6 s.
    const std::string body = "<title>slow</title>" + std::string(40000 - 19, ' ');
    testsupport::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n");
    for (size_t at = 0; at < body.size(); at += 1000) {
      if (::send(fd, body.data() + at, 1000, MSG_NOSIGNAL) != 1000) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
}

// Runs the scraper with standard error on a pseudo-terminal (made by
// Python's pty module) and standard output on a pipe; returns the two as
// Python writes them (repr), one per line.
std::vector<std::string> onTerminal(const std::vector<std::string>& arguments) {
  // The parent closes its copy of the slave end so that reading the master can end once the
  // program exits, seen as an OSError or an empty read. Standard output is read only after that,
  // which suits short output that fits in the pipe. repr turns control characters and newlines
  // into visible escapes, so each result stays on one line.
  const std::string script =
      "import os, subprocess, sys\n"
      "master, slave = os.openpty()\n"
      "p = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=slave)\n"
      "os.close(slave)\n"
      "seen = b''\n"
      "while True:\n"
      "    try:\n"
      "        chunk = os.read(master, 4096)\n"
      "    except OSError:\n"
      "        break\n"
      "    if not chunk:\n"
      "        break\n"
      "    seen += chunk\n"
      "out = p.stdout.read()\n"
      "p.wait()\n"
      "print(repr(out))\n"
      "print(repr(seen))\n";
  // With -c, Python puts the arguments after the script into sys.argv[1:], which the script runs
  // as its command.
  std::vector<std::string> argv{"python3", "-c", script, testsupport::scraperPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  testsupport::ProgramOptions options;
  options.timeoutMs = 20000;
  const auto r = testsupport::runProgram(argv, options);
  std::vector<std::string> lines;
  size_t at = 0;
  // Only text ended by a newline counts as a line. If the script fails before printing, the result
  // is empty, so callers should check the size before indexing.
  for (size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  return lines;
}

TEST(CommandLineProgress, ASlowSourceShowsALineOnATerminalRedrawnInPlaceThenCleared) {
  LoopbackServer slow;
  serveSlowly(slow);
  const std::string url = "http://127.0.0.1:" + std::to_string(slow.port()) + "/";
  const std::vector<std::string> shown = onTerminal({"-s", "title", "-f", "text", url});
  // ASSERT rather than EXPECT, because the lines below index `shown` and must not run on a short
  // vector.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "b'slow\\n'");
  EXPECT_TRUE(shown[1].starts_with("b'\\r")) << shown[1];
  // 40000 / 1024 = 39.06, shown as 39.1 KiB; the total comes from the Content-Length.
  EXPECT_NE(shown[1].find(" of 39.1 KiB, "), std::string::npos) << shown[1];
  // Each drawing ends with the erase-to-end-of-line sequence, which removes what a longer earlier
  // line left behind, and a carriage return, so that the next one starts at the first column.
  EXPECT_NE(shown[1].find("/s, source 1 of 1\\x1b[K\\r"), std::string::npos) << shown[1];
  EXPECT_TRUE(shown[1].ends_with("\\r\\x1b[K'")) << shown[1];
}

// The two conditions are checked separately: first -q with standard error on a terminal, then no
// -q with standard error captured by runProgram. The same slow page is used, so the lack of a
// progress line is not due to a quick transfer.
TEST(CommandLineProgress, QuietOrOffATerminalThereIsNone) {
  LoopbackServer slow;
  serveSlowly(slow);
  const std::string url = "http://127.0.0.1:" + std::to_string(slow.port()) + "/";
  EXPECT_EQ(onTerminal({"-q", "-s", "title", "-f", "text", url}),
            (std::vector<std::string>{"b'slow\\n'", "b''"}));
  LoopbackServer piped;
  serveSlowly(piped);
  const auto r = scraper({"-s", "title", "-f", "text", "http://127.0.0.1:" + std::to_string(piped.port()) + "/"});
  EXPECT_EQ(r.out, "slow\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
