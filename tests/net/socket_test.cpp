// Plain TCP sockets against scripted loopback peers: line reading, sized
// reads, writes, disconnections, connecting and its failures.
#include <arpa/inet.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "failure_assertions.h"
#include "loopback_server.h"
#include "mount_namespace.h"
#include "net/net.h"
#include "open_descriptors.h"

namespace {

using testsupport::LoopbackServer;

// How a peer delivers its bytes.
struct Feed {
  const char* name;
  size_t pieceSize;  // 0: all at once
};
// The same bytes must give the same results in each of these deliveries, so a line end or a sized
// read may fall inside a piece or at its edge.
constexpr Feed kFeeds[] = {{"whole", 0}, {"7-byte pieces", 7}, {"one byte at a time", 1}};

void deliver(int fd, const std::string& bytes, const Feed& feed) {
  if (feed.pieceSize == 0) {
    testsupport::sendAll(fd, bytes);
  } else {
    testsupport::sendInPieces(fd, bytes, feed.pieceSize);
  }
}

// A server that sends `bytes` the way `feed` says and then closes.
net::Socket connectToPeerSending(LoopbackServer& server, const std::string& bytes, const Feed& feed) {
  // The script takes copies because it runs alongside the client and can outlast this call; a
  // string made from a literal argument is gone once the caller's statement ends.
  server.serve([bytes, feed](int& fd) { deliver(fd, bytes, feed); });
  return net::dial("127.0.0.1", server.port());
}

// Collects lines up to and including the first empty string, which stands for the closed
// connection; an empty line on the wire comes back as "\r\n" and so does not end the loop.
// Disconnections are tolerated and no time limit is set. The bound of 100 stops the loop should
// the empty string never come.
std::vector<std::string> readLinesUntilClosed(net::SocketObj& socket, int64_t lineLimit) {
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) {
    std::string line = net::recvLine(socket, -1, true, lineLimit);
    lines.push_back(line);
    if (line.empty()) break;
  }
  return lines;
}

using testsupport::openDescriptorCount;

TEST(SocketLines, SplitAtEveryLineEndWhateverThePieces) {
  // With a limit of 10, "0123456789ABCDE" is cut after 11 characters, one past the limit, and the
  // next read resumes with "BCDE". With a limit of 3, "abc" is not over it, so its line end is
  // consumed as usual. In "a\r\r\nb\n" the first CR ends "a"; the byte after it is no LF, so it is
  // kept, and the remaining CR LF reads as an empty line. An unfinished line at the close is
  // dropped, not returned.
  struct Row {
    const char* name;
    std::string wire;
    int64_t lineLimit;
    std::vector<std::string> lines;  // ends with "" for the closed connection
  } rows[] = {
      {"cr lf", "abc\r\ndef\r\n", 100, {"abc", "def", ""}},
      {"empty line is cr lf", "\r\nx\r\n\r\n", 100, {"\r\n", "x", "\r\n", ""}},
      {"lone lf", "abc\ndef\n", 100, {"abc", "def", ""}},
      {"lone cr ends the line and keeps the next byte", "abc\rdef\n", 100, {"abc", "def", ""}},
      {"cr cr lf", "a\r\r\nb\n", 100, {"a", "\r\n", "b", ""}},
      {"cr right before the peer closes", "abc\r", 100, {"abc", ""}},
      {"peer closes mid-line", "abc\r\nhalf a li", 100, {"abc", ""}},
      {"longer than the limit", "0123456789ABCDE\nz\n", 10, {"0123456789A", "BCDE", "z", ""}},
      {"exactly the limit", "abc\n", 3, {"abc", ""}},
      {"nul bytes pass", std::string("a\0b\n", 4), 100, {std::string("a\0b", 3), ""}},
      {"nothing at all", "", 100, {""}},
  };
  for (const Row& row : rows) {
    for (const Feed& feed : kFeeds) {
      SCOPED_TRACE(std::string(row.name) + ", " + feed.name);
      // Each combination gets its own server and connection, so bytes left over from one row
      // cannot reach the next.
      LoopbackServer server;
      net::Socket socket = connectToPeerSending(server, row.wire, feed);
      EXPECT_EQ(readLinesUntilClosed(*socket, row.lineLimit), row.lines);
      net::close(*socket);
      server.join();
    }
  }
}

// No limit is passed, so the default one applies. The cut line has 1000001 characters: all 600000
// x's and 400001 of the 400005 y's. The four y's left over become the next line.
TEST(SocketLines, LongLineInTwoPiecesIsCutAfterTheLimitAndResumes) {
  const std::string first(600000, 'x');
  const std::string second = std::string(400005, 'y') + "\r\nnext\r\n";
  LoopbackServer server;
  // Both strings are captured by reference; they are declared ahead of the server and so are
  // destroyed after it.
  server.serve([&](int& fd) {
    testsupport::sendAll(fd, first);
    // The pause gives the client time to take in the first piece, so the long line is put together
    // from more than one read.
    usleep(2000);
    testsupport::sendAll(fd, second);
  });
  net::Socket socket = net::dial("127.0.0.1", server.port());
  const std::string cut = net::recvLine(*socket);
  // A wrong size ends the test here, before the comparison below could print two strings of a
  // million characters.
  ASSERT_EQ(cut.size(), 1000001u);
  EXPECT_EQ(cut, first + std::string(400001, 'y'));
  EXPECT_EQ(net::recvLine(*socket), "yyyy");
  EXPECT_EQ(net::recvLine(*socket), "next");
  EXPECT_EQ(net::recvLine(*socket), "");
  net::close(*socket);
}

TEST(SocketReads, SizedReadsReturnEveryByteInOrder) {
  std::string wire;
  // Steps of 7 through 26 letters visit each letter once before repeating (a, h, o, v, c and so
  // on), so a lost, doubled or swapped byte shows up in the final comparison.
  for (int i = 0; i < 13000; ++i) wire += static_cast<char>('a' + (i * 7) % 26);
  // Sizes chosen to cross the 4000-byte buffer in every way: inside it, to
  // its end, across a refill, and whole buffers read past it.
  const std::vector<int64_t> sizes = {3, 3997, 1, 4500, 4000, 499, 20000};
  for (const Feed& feed : {Feed{"whole", 0}, Feed{"7-byte pieces", 7}}) {
    SCOPED_TRACE(feed.name);
    LoopbackServer server;
    net::Socket socket = connectToPeerSending(server, wire, feed);
    std::string got;
    std::string piece;
    for (const int64_t size : sizes) {
      const int64_t n = net::recv(*socket, piece, size);
      ASSERT_GE(n, 0);
      EXPECT_EQ(static_cast<int64_t>(piece.size()), n);
      // The sizes before the last add up to 3 + 3997 + 1 + 4500 + 4000 + 499 = 13000, the whole
      // wire, so each must be filled completely. The read of 20000 finds no bytes left, just the
      // closed connection, and may return less than it asked for.
      if (size < 20000) {
        EXPECT_EQ(n, size);
      }
      got += piece;
    }
    EXPECT_EQ(got, wire);
    net::close(*socket);
  }
}

TEST(SocketReads, ShortReadAtCloseThenZero) {
  LoopbackServer server;
  net::Socket socket = connectToPeerSending(server, "abcdef", kFeeds[0]);
  std::string data = "old contents";
  // A sized read that meets the close returns what did arrive, 6 of the 10 bytes, and replaces the
  // old contents of the string instead of appending to them.
  EXPECT_EQ(net::recv(*socket, data, 10), 6);
  EXPECT_EQ(data, "abcdef");
  // With nothing left, the orderly close gives 0 and empties the string; it is not an error.
  // Asking for zero bytes gives 0 as well.
  EXPECT_EQ(net::recv(*socket, data, 10), 0);
  EXPECT_EQ(data, "");
  EXPECT_EQ(net::recv(*socket, data, 0), 0);
  net::close(*socket);
}

TEST(SocketReads, LineAndSizedReadsShareTheBuffer) {
  LoopbackServer server;
  net::Socket socket = connectToPeerSending(server, "HEAD\r\n12345tail\n", kFeeds[0]);
  EXPECT_EQ(net::recvLine(*socket), "HEAD");
  // Reading the first line took in more than that line, and the surplus has to stay visible to the
  // other read functions.
  EXPECT_TRUE(net::hasDataBuffered(*socket));
  char next = 0;
  // Peeking does not consume: the sized read below still starts with the '1' seen here.
  EXPECT_EQ(net::peekChar(*socket, next), 1);
  EXPECT_EQ(next, '1');
  std::string data;
  EXPECT_EQ(net::recv(*socket, data, 5), 5);
  EXPECT_EQ(data, "12345");
  EXPECT_EQ(net::recvLine(*socket), "tail");
  // The line end after "tail" was consumed together with the line, so nothing remains buffered.
  EXPECT_FALSE(net::hasDataBuffered(*socket));
  net::close(*socket);
}

TEST(SocketReads, TimedReadsDeliverPiecesAndTimeOutWhenNothingComes) {
  LoopbackServer server;
  server.serve([](int& fd) {
    // The 20 bytes go out as 7, 7 and 6. The first line ends inside the second piece, and the ten
    // digits are made up of 4 bytes from that piece and 6 from the third.
    testsupport::sendInPieces(fd, "line one\r\n0123456789", 7);
    // Keep the connection open until the client is done.
    testsupport::readUntilClosed(fd);
  });
  net::Socket socket = net::dial("127.0.0.1", server.port());
  EXPECT_EQ(net::recvLine(*socket, 10000), "line one");
  std::string data;
  EXPECT_EQ(net::recv(*socket, data, 10, 10000), 10);
  EXPECT_EQ(data, "0123456789");
  // The peer is still connected but silent, so these reads run out of time instead of seeing a
  // close. The line reader names itself 'readLine' in its message, not 'recvLine'.
  EXPECT_FAILURE(net::recv(*socket, data, 1, 30), "TimeoutError", "Call to 'recv' timed out.");
  EXPECT_FAILURE(net::recvLine(*socket, 30), "TimeoutError", "Call to 'readLine' timed out.");
  net::close(*socket);
}

TEST(SocketWrites, LargeSendArrivesWholeAndInOrder) {
  std::string data(8 * 1024 * 1024, '\0');
  // The low byte of i * 131 / 8 repeats every 2048 bytes, because 2048 * 131 / 8 is 131 * 256.
  // Shorter shifts or swaps inside the stream therefore change the data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 3);
  std::string received;
  LoopbackServer server;
  server.serve([&](int& fd) { received = testsupport::readUntilClosed(fd); });
  net::Socket socket = net::dial("127.0.0.1", server.port());
  net::send(*socket, data);
  // An empty send must add nothing to the stream; the size check below would show it.
  net::send(*socket, "");
  // The peer reads until the connection closes, so the close has to come before the join, and the
  // received string may be looked at only after the join.
  net::close(*socket);
  server.join();
  EXPECT_EQ(received.size(), data.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 8 MiB.
  EXPECT_TRUE(received == data);
}

// A peer that resets the connection as soon as it is accepted. The client
// waits for the reset to arrive by reading first.
struct ResetPeer {
  LoopbackServer server;
  net::Socket socket;
  ResetPeer() {
    server.serve([](int& fd) { testsupport::resetConnection(fd); });
    socket = net::dial("127.0.0.1", server.port());
    // Once the join returns, the peer's script has finished, so the reset has been issued before a
    // test touches the socket.
    server.join();
  }
  ~ResetPeer() { net::close(*socket); }
};

TEST(SocketDisconnects, ToleratedResetReadsAsClosed) {
  {
    ResetPeer peer;
    std::string data = "x";
    // A tolerated reset gives a negative result, unlike an orderly close, which gives 0; the
    // string is emptied in both cases.
    EXPECT_LT(net::recv(*peer.socket, data, 10, -1, true), 0);
    EXPECT_EQ(data, "");
    // The connection is gone: writes end quietly instead of retrying.
    net::send(*peer.socket, "after the reset", true);
    net::send(*peer.socket, "and again", true);
  }
  {
    // A second connection is needed because the first read already used up the pending reset on
    // the other one.
    ResetPeer peer;
    EXPECT_EQ(net::recvLine(*peer.socket, -1, true), "");
  }
}

TEST(SocketDisconnects, UntoleratedResetRaisesTheOsError) {
  {
    ResetPeer peer;
    std::string data;
    EXPECT_FAILURE(net::recv(*peer.socket, data, 10, -1, false), "OSError",
                   std::strerror(ECONNRESET));
    // The kernel reports ECONNRESET once, to the read above. A later write on the same connection
    // fails with EPIPE instead.
    EXPECT_FAILURE(net::send(*peer.socket, "x", false), "OSError", std::strerror(EPIPE));
  }
  {
    ResetPeer peer;
    EXPECT_FAILURE(net::recvLine(*peer.socket, -1, false), "OSError", std::strerror(ECONNRESET));
  }
}

TEST(SocketClose, ClosingTwiceIsHarmlessAndUseAfterCloseIsCaught) {
  LoopbackServer server;
  net::Socket socket = connectToPeerSending(server, "", kFeeds[0]);
  EXPECT_FALSE(net::isClosed(*socket));
  net::close(*socket);
  EXPECT_TRUE(net::isClosed(*socket));
  net::close(*socket);
  // The descriptor is replaced by -1, so a second close cannot hit an unrelated descriptor that
  // has since been given the same number.
  EXPECT_EQ(socket->fd, -1);
  // Use after close is a programming error, raised as AssertionDefect and not as an OSError. Only
  // the end of the message is compared, since other text may stand before it.
  try {
    net::send(*socket, "x");
    ADD_FAILURE() << "send on a closed socket went through";
  } catch (const base::AssertionDefect& defect) {
    EXPECT_TRUE(defect.message().ends_with("Cannot `send` on a closed socket")) << defect.message();
  }
  try {
    std::string data;
    net::recv(*socket, data, 1);
    ADD_FAILURE() << "recv on a closed socket went through";
  } catch (const base::AssertionDefect& defect) {
    EXPECT_TRUE(defect.message().ends_with("Cannot `recv` on a closed socket")) << defect.message();
  }
}

TEST(SocketErrors, ClassificationOfCodes) {
  LoopbackServer server;
  net::Socket socket = connectToPeerSending(server, "", kFeeds[0]);
  // Disconnections pass only when tolerated; other codes always raise.
  net::socketError(*socket, -1, false, ECONNRESET, true);
  net::socketError(*socket, -1, false, EPIPE, true);
  net::socketError(*socket, -1, false, ENETRESET, true);
  EXPECT_FAILURE(net::socketError(*socket, -1, false, ECONNRESET, false), "OSError",
                 std::strerror(ECONNRESET));
  EXPECT_FAILURE(net::socketError(*socket, -1, false, EBADF, true), "OSError",
                 std::strerror(EBADF));
  // Only -1 is a failure result of a plain socket.
  net::socketError(*socket, 0, false, EBADF, false);

  // With errno cleared and lastOsError at 0 there is no code to report, so getSocketError raises;
  // once lastOsError holds a code, that code is returned.
  errno = 0;
  socket->lastOsError = 0;
  EXPECT_FAILURE(net::getSocketError(*socket), "OSError",
                 "Additional info: No valid socket error code available");
  socket->lastOsError = ETIMEDOUT;
  EXPECT_EQ(net::getSocketError(*socket), ETIMEDOUT);
  net::close(*socket);
}

TEST(SocketDial, RefusedConnectionRaisesTheConnectError) {
  EXPECT_FAILURE(net::dial("127.0.0.1", testsupport::closedPort()), "OSError",
                 std::strerror(ECONNREFUSED));
}

TEST(SocketDial, UnresolvableNameCarriesTheResolverText) {
  const char* name = "no-such-host.invalid";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  // The resolver is asked directly first, because its status for an unknown name depends on the
  // machine's setup. The text expected from dial is built from that same status.
  const int status = getaddrinfo(name, "80", &hints, &list);
  ASSERT_NE(status, 0) << "the resolver found " << name;
  try {
    net::dial(name, 80);
    ADD_FAILURE() << "dial resolved " << name;
  } catch (const base::OSError& error) {
    const std::string tail = std::string("Additional info: ") + gai_strerror(status);
    EXPECT_TRUE(error.message().ends_with(tail)) << error.message();
  }
}

TEST(SocketDial, ConnectsOverIpv6Loopback) {
  LoopbackServer server(true);
  server.serve([](int& fd) { testsupport::sendAll(fd, "over six\n"); });
  net::Socket socket = net::dial("::1", server.port());
  // The family is taken from the address that was connected, here an IPv6 literal.
  EXPECT_EQ(socket->family, net::Domain::afInet6);
  EXPECT_EQ(net::recvLine(*socket), "over six");
  net::close(*socket);
}

// The resolver is pointed at a private hosts file in a mount namespace of a
// child process, so one name has an unreachable IPv6 address first and a
// reachable IPv4 address second.
TEST(SocketDial, FallsBackFromAnUnreachableAddressToTheNextFamily) {
  if (!testsupport::isRoot()) GTEST_SKIP() << "needs root for a private mount namespace";
  LoopbackServer server;  // IPv4 only: the same port on ::1 refuses
  // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char hostsPath[] = "/tmp/scraper-hosts-XXXXXX";
  const int hostsFd = mkstemp(hostsPath);
  ASSERT_GE(hostsFd, 0);
  const std::string hosts = "::1 dual.test\n127.0.0.1 dual.test\n";
  ASSERT_EQ(write(hostsFd, hosts.data(), hosts.size()), static_cast<ssize_t>(hosts.size()));
  ::close(hostsFd);
  const uint16_t port = server.port();

  server.serve([](int& fd) {
    if (testsupport::readExactly(fd, 6) == "hello\n") testsupport::sendAll(fd, "HELLO\n");
  });
  // The child hands back a single number, so each way to fail has its own: 10 for noNamespace up
  // to 14 for raised.
  enum Outcome { ok = 0, noNamespace = 10, wrongFamily, wrongBytes, leakedDescriptor, raised };
  // The work is done in a child process so that the new namespace and the changed hosts file never
  // apply to the test program itself.
  const int outcome = testsupport::runInChild([&]() -> int {
    if (unshare(CLONE_NEWNS) != 0) return noNamespace;
    // A new namespace can still share mount events with the old one. Making the whole tree private
    // first keeps the bind mount over /etc/hosts from spreading to the rest of the system.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return noNamespace;
    if (mount(hostsPath, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return noNamespace;
    try {
      // Taken before dialing: if the descriptor of the refused ::1 attempt stayed open, the count
      // afterwards would be two higher instead of one.
      const size_t before = openDescriptorCount();
      net::Socket socket = net::dial("dual.test", port);
      if (socket->family != net::Domain::afInet) return wrongFamily;
      // Only the connected descriptor is left open.
      if (openDescriptorCount() != before + 1) return leakedDescriptor;
      net::send(*socket, "hello\n");
      if (net::recvLine(*socket) != "HELLO") return wrongBytes;
      net::close(*socket);
    } catch (const base::Failure&) {
      return raised;
    }
    return ok;
  });
  // Joining and deleting the hosts file come before the skip below, which leaves the test at once.
  server.join();
  unlink(hostsPath);
  if (outcome == noNamespace) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(outcome, ok);
}

}  // namespace
