// One exchange over loopback: the exact request bytes written, and how the
// response head and body are read, with every framing rule and failure.
// Each scripted response is served whole, in 7-byte pieces and byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/stringstream.h"
#include "failure_assertions.h"
#include "http/httpclient.h"
#include "loopback_peer.h"

namespace {

using testsupport::LoopbackPeer;
using testsupport::PeerReply;

// Values for the second argument of LoopbackPeer, where 0 sends a reply whole. At 1 each CR and LF
// travels apart, and at 7 line ends, chunk sizes and bodies are cut at shifting places, so a
// reader that expects a line or a body in one receive fails here.
constexpr size_t kPieceSizes[] = {0, 7, 1};

std::string pieceName(size_t piece) {
  return piece == 0 ? "whole" : "pieces of " + std::to_string(piece);
}

// rest is glued on straight after the port, so it has to bring its own slash. An empty rest gives
// a URL with no path at all, which the HEAD row of SendsTheExactHead uses to show that the request
// line still says /.
http::Uri urlOf(const LoopbackPeer& peer, const std::string& rest = "/x") {
  return http::parseUri("http://127.0.0.1:" + std::to_string(peer.port()) + rest);
}

// The name is looked up in the parsed headers, so a blank that the parser left in it has to be
// written here too, as in " x-lead". Only the first of the values stored under the name is
// compared.
struct HeadCheck {
  std::string name;
  std::string firstValue;
};

// One scripted response and what must come out of it. closeAfter has to be true where the body
// ends only when the peer closes. With false the client, which has no timeout here, would wait for
// an end that never comes.
struct ReadRow {
  const char* name;
  std::string response;
  bool closeAfter;
  std::string version;
  std::string status;
  std::string body;
  bool staysConnected;
  std::vector<HeadCheck> headers = {};
};

// The rows fix which rule wins. Chunked comes first, then a Content-Length that is not empty.
// Without either, version 1.0 reads until close, and so does 1.1 when Connection is missing or
// exactly "close". Another Connection value, even "Close", means there is no body to read. A 204
// skips all of this and leaves its length unused.
TEST(HttpResponseReading, FramesTheBody) {
  // The 26 letters match the chunk size 1a in the second row, since 1a in hex is 16 + 10.
  const std::string bodyOf26 = "abcdefghijklmnopqrstuvwxyz";
  // Two rows pin the arithmetic of chunk sizes. 10000000000000003 has 17 hex digits, and its
  // leading 1 stands for 2 to the 64th, which drops out of 64 bits and leaves 3, so "abc" is read.
  // ffffffffffffffff has the top bit set, so it ends the body just as a size of 0 does.
  const ReadRow rows[] = {
      {"sized body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, "1.1", "200 OK",
       "hello", true},
      {"chunked with extensions",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\n1a;name=value\r\n" +
           bodyOf26 + "\r\n0\r\n\r\n",
       false, "1.1", "200 OK", "hello" + bodyOf26, true},
      {"chunk size in capitals", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
       false, "1.1", "200 OK", "0123456789", true},
      {"chunk end bytes not examined", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXY0\r\n\r\n",
       false, "1.1", "200 OK", "ok", true},
      {"chunk size wraps within 64 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000003\r\nabc\r\n0\r\n\r\n",
       false, "1.1", "200 OK", "abc", true},
      {"chunk size with the top bit set ends the body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n\r\n", false, "1.1",
       "200 OK", "", true},
      {"lower-case status line", "http/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok", false, "1.1",
       "200 OK", "ok", true},
      {"version 1.0 reads until close whatever Connection says",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nuntil the end", true, "1.0", "200 OK",
       "until the end", false},
      {"1.1 without Connection reads until close", "HTTP/1.1 200 OK\r\n\r\n" + std::string(9000, 'z'),
       true, "1.1", "200 OK", std::string(9000, 'z'), false},
      {"Connection close without length reads until close",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nrest", true, "1.1", "200 OK", "rest", false},
      {"keep-alive without length reads nothing", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n",
       false, "1.1", "200 OK", "", true},
      {"Connection Close in capitals reads nothing", "HTTP/1.1 200 OK\r\nConnection: Close\r\n\r\n",
       false, "1.1", "200 OK", "", true},
      {"Connection close after a sized body closes",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc", true, "1.1", "200 OK",
       "abc", false},
      {"204 never reads its body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false,
       "1.1", "204 No Content", "", true},
      {"empty Content-Length counts as absent", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nxyz", true,
       "1.1", "200 OK", "xyz", false},
      {"zero length reads nothing", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, "1.1",
       "200 OK", "", true},
      {"negative length reads nothing", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false,
       "1.1", "200 OK", "", true},
      {"first of two lengths counts",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 10\r\n\r\nabc", false, "1.1",
       "200 OK", "abc", true, {{"content-length", "3"}}},
      {"Chunked in capitals is not chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nContent-Length: 3\r\n\r\nabc", false, "1.1",
       "200 OK", "abc", true},
      {"gzip, chunked is not chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 2\r\n\r\nab", false,
       "1.1", "200 OK", "ab", true},
      {"code right after the version", "HTTP/1.1200 OK\r\nContent-Length: 1\r\n\r\n!", false, "1.1",
       "200 OK", "!", true},
      {"blanks after the version skipped", "HTTP/1.0 \t 301 Moved\r\nContent-Length: 1\r\n\r\n!",
       false, "1.0", "301 Moved", "!", true},
      {"lone LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", false, "1.1", "200 OK", "hi",
       true},
      {"header values stripped, names kept",
       "HTTP/1.1 200 OK\r\n X-Lead: a\r\nX-Gap : b\r\nX-Plain:\t c \t\r\nContent-Length: 0\r\n\r\n",
       false, "1.1", "200 OK", "", true, {{" x-lead", "a"}, {"x-gap ", "b"}, {"x-plain", "c"}}},
  };
  for (const size_t piece : kPieceSizes) {
    for (const ReadRow& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", " + pieceName(piece));
      // Peer and client are made anew for each row and piece size, so bytes left unread on a
      // connection by one row cannot reach the next.
      LoopbackPeer peer({{row.response, row.closeAfter}}, piece);
      const http::HttpClient client = http::newHttpClient();
      const http::Response r = http::requestAux(*client, urlOf(peer), http::HttpMethod::httpGet);
      EXPECT_EQ(r->version, row.version);
      EXPECT_EQ(r->status, row.status);
      // The body has already been stored by the time requestAux returns, yet the stream must stand
      // at its start, so that a caller can read it without seeking.
      EXPECT_EQ(r->bodyStream->pos, 0);
      EXPECT_EQ(base::readAll(*r->bodyStream), row.body);
      // Checked before the close below, so that it shows what the exchange itself left behind.
      EXPECT_EQ(client->connected, row.staysConnected);
      for (const HeadCheck& check : row.headers) {
        // The fallback value makes a missing header show up as a plain mismatch and gives front()
        // an element to return.
        EXPECT_EQ(http::getOrDefault(*r->headers, check.name, {"(absent)"}).front(),
                  check.firstValue)
            << check.name;
      }
      http::close(*client);
      peer.finish();
      EXPECT_EQ(peer.error(), "");
    }
  }
}

// Distinct bytes at nearby positions, so that a piece stored twice, dropped
// or out of order shows.
std::string patterned(size_t size, size_t seed = 0) {
  // The multiplier 7 has no common factor with 90, so 90 neighbouring positions hold 90 different
  // characters, from '!' to 'z'. Losing or doubling a read of 4000 bytes shifts the text by 4000 *
  // 7 % 90 = 10 steps, so it cannot go unnoticed. No blank, CR or LF occurs, so a body cannot be
  // mistaken for a line end.
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('!' + (i * 7 + seed) % 90);
  return text;
}

// Builds a complete chunked response. The chunks must not be empty: one of length 0 would be
// written as a line "0", which is the last-chunk mark, and the chunks after it would no longer
// belong to the body.
std::string chunked(const std::vector<std::string>& chunks) {
  std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string& chunk : chunks) {
    // A 64-bit size needs at most 16 hex digits and a terminating zero, so 20 bytes are enough.
    // The digits are lower case without a prefix: 3999 becomes f9f.
    char size[20];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    text += std::string(size) + "\r\n" + chunk + "\r\n";
  }
  return text + "0\r\n\r\n";
}

TEST(HttpResponseReading, LargeBodiesArriveWholeAndInOrder) {
  const size_t kMiB = size_t{1} << 20;
  // These 12001 bytes are announced by a literal Content-Length in the first row, so the two
  // numbers must change together.
  const std::string threeReadsAndAByte = patterned(3 * 4000 + 1);
  const std::string overAMegabyte = patterned(3 * kMiB / 2 + 3, 1);
  // The lengths sit one below and one above the read size of 4000, then over a megabyte, then at a
  // single byte. Each chunk has its own seed, so chunks that change places are noticed even where
  // their lengths would fit.
  const std::vector<std::string> chunks = {patterned(3999, 2), patterned(4001, 3),
                                           patterned(kMiB + 7, 4), patterned(1, 5)};
  std::string chunkBytes;
  for (const std::string& chunk : chunks) chunkBytes += chunk;
  const std::string untilClose = patterned(5 * kMiB / 2, 6);
  // body is a reference to one of the strings declared above, which spares a copy of megabytes.
  // Those strings therefore have to stay ahead of the table and outlive it.
  const struct Row {
    const char* name;
    std::string response;
    bool closeAfter;
    const std::string& body;
    int64_t unstored = 0;  // bytes read but not kept: the two after each chunk
  } rows[] = {
      {"sized, three reads and a byte",
       "HTTP/1.1 200 OK\r\nContent-Length: 12001\r\n\r\n" + threeReadsAndAByte, false,
       threeReadsAndAByte},
      {"sized, over a megabyte",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(overAMegabyte.size()) + "\r\n\r\n" +
           overAMegabyte,
       false, overAMegabyte},
      {"chunks around the read size and over a megabyte", chunked(chunks), false, chunkBytes,
       2 * static_cast<int64_t>(chunks.size() + 1)},
      {"until close, megabytes", "HTTP/1.0 200 OK\r\n\r\n" + untilClose, true, untilClose},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackPeer peer({{row.response, row.closeAfter}});
    const http::HttpClient client = http::newHttpClient();
    const http::Response r = http::requestAux(*client, urlOf(peer), http::HttpMethod::httpGet);
    // This is a view of bytes that the response's stream holds, so r has to stay alive as long as
    // body is used.
    const std::string_view body = base::unread(*r->bodyStream);
    // Stopping on a wrong size keeps the next check simple. That one compares with == inside
    // EXPECT_TRUE because EXPECT_EQ would print both bodies, megabytes of them, on a mismatch.
    ASSERT_EQ(body.size(), row.body.size());
    EXPECT_TRUE(body == row.body) << "the body differs from what was sent";
    // Progress counts what was taken from the connection, not what was stored. The four chunks
    // hold 1056584 bytes, and two more are read after each of them and after the last-chunk line,
    // so that row must reach 1056594. In the other rows both numbers are the same.
    EXPECT_EQ(client->contentProgress, static_cast<int64_t>(row.body.size()) + row.unstored);
    http::close(*client);
    peer.finish();
  }
}

TEST(HttpResponseReading, ASizedBodyLeavesTheNextResponseUnread) {
  // With reads of 4000 bytes this body takes two full ones and a rest of 2000. The last read must
  // be cut to that rest, because a full one would swallow the start of the second response.
  const std::string body = patterned(10000);
  for (const size_t piece : kPieceSizes) {
    SCOPED_TRACE(pieceName(piece));
    // Both responses come in one reply; the second request gets no reply of
    // its own and must find its response on the connection.
    LoopbackPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + body +
                            "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext",
                        false}},
                      piece);
    const http::HttpClient client = http::newHttpClient();
    const http::Response first = http::requestAux(*client, urlOf(peer), http::HttpMethod::httpGet);
    EXPECT_TRUE(base::unread(*first->bodyStream) == body);
    const http::Response second = http::requestAux(*client, urlOf(peer), http::HttpMethod::httpGet);
    EXPECT_EQ(base::unread(*second->bodyStream), "next");
    // The first response must still hold its whole body after the second exchange, so each request
    // needs a stream of its own and may not clear the one before.
    EXPECT_EQ(http::responseContent(*first).size(), 10000u);
    http::close(*client);
    peer.finish();
  }
}

TEST(HttpResponseReading, FailuresKeepTheBytesAlreadyStored) {
  // One full read of 4000 bytes and 500 more, fewer than the 10000 announced. When the peer
  // closes, the short read ends normally and all 4500 are kept. When time runs out inside the
  // second read, only the first 4000 are.
  const std::string sent = patterned(4500);
  const struct Row {
    const char* name;
    std::string response;
    bool closeAfter;
    // -1 means no time limit, and it also selects the failure type expected below.
    int64_t timeout;
    std::string message;
    std::string stored;
  } rows[] = {
      {"sized body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + sent, true, -1,
       "Received length doesn't match expected length. Wanted 10000 got: 4500", sent},
      {"short second chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nA\r\nabc", true, -1,
       "Server terminated connection prematurely", "helloabc"},
      // The read that times out has taken 500 bytes, which are not kept: only
      // reads that completed are in the stream.
      {"timeout inside a read", "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + sent, false,
       50, "Call to 'recv' timed out.", sent.substr(0, 4000)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackPeer peer({{row.response, row.closeAfter}});
    const http::HttpClient client = http::newHttpClient(http::kDefaultUserAgent, 5, nullptr,
                                                        std::nullopt, row.timeout);
    EXPECT_FAILURE(http::requestAux(*client, urlOf(peer), http::HttpMethod::httpGet),
                   row.timeout == -1 ? "ProtocolError" : "TimeoutError", row.message);
    // requestAux threw, so there is no response object to ask. The client's own bodyStream is the
    // way to the bytes that had arrived.
    ASSERT_TRUE(client->bodyStream);
    EXPECT_TRUE(base::unread(*client->bodyStream) == row.stored)
        << base::unread(*client->bodyStream).size() << " bytes stored";
    http::close(*client);
  }
}

// A malformed response and the failure it must cause. type is the name of the failure as text,
// compared by EXPECT_FAILURE together with the message.
struct FailRow {
  const char* name;
  std::string response;
  bool closeAfter;
  const char* type;
  std::string message;
  bool staysConnected = false;
};

// In these rows a refusal of what was received leaves the client marked as connected, even in the
// middle of a response, while a connection that ended marks it as not connected. This is why
// staysConnected is true exactly where closeAfter is false.
TEST(HttpResponseReading, RefusesMalformedResponses) {
  // Similar rows differ on purpose. A sized body that ends after 3 of 10 bytes reports the counts,
  // while one that ends before its first byte has a message of its own. A blank after a chunk size
  // is refused, although an extension after a semicolon is accepted in FramesTheBody. The huge
  // length must fail for its missing bytes and not for memory, so room may not be set aside from
  // the announced number.
  const FailRow rows[] = {
      {"nothing at all", "", true, "ProtocolError",
       "Connection was closed before full request has been made"},
      {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-Le", true, "ProtocolError",
       "Connection was closed before full request has been made"},
      {"not http", "HTP/1.1 200 OK\r\n\r\n", false, "ProtocolError",
       "invalid http version, `HTP/1.1 200 OK`", true},
      {"unsupported version", "HTTP/2.0 200 OK\r\n\r\n", false, "ProtocolError",
       "unsupported http version", true},
      {"version cut short", "HTTP/1\r\n\r\n", false, "ProtocolError", "unsupported http version",
       true},
      {"header without colon", "HTTP/1.1 200 OK\r\nBad header\r\n\r\n", false, "ProtocolError",
       "invalid headers", true},
      {"header with empty name", "HTTP/1.1 200 OK\r\n: x\r\n\r\n", false, "ProtocolError",
       "invalid headers", true},
      {"status out of range", "HTTP/1.1 600 Odd\r\nContent-Length: 0\r\n\r\n", false, "RangeDefect",
       "value out of range: 600 notin 0 .. 599", true},
      {"status not a number", "HTTP/1.1 2x0 Odd\r\n\r\n", false, "ValueError",
       "invalid integer: 2x0", true},
      {"bare version line has no code", "HTTP/1.1\r\n\r\n", false, "ProtocolError",
       "status line without a status code: ``", true},
      {"blank line before the status line", "\r\nHTTP/1.1 200 OK\r\n\r\n", false, "ProtocolError",
       "status line without a status code: ``", true},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", false,
       "ValueError", "invalid integer: 12abc", true},
      {"sized body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
       "ProtocolError", "Received length doesn't match expected length. Wanted 10 got: 3"},
      {"sized body missing", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true, "ProtocolError",
       "Got disconnected while trying to read body."},
      {"huge announced length reserves nothing",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\nabc", true, "ProtocolError",
       "Received length doesn't match expected length. Wanted 1000000000000000000 got: 3"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       "ProtocolError", "Invalid chunk size: zz", true},
      {"chunk size with trailing blank",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5 \r\nhello\r\n0\r\n\r\n", false,
       "ProtocolError", "Invalid chunk size: 5 ", true},
      {"closed before a chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true,
       "ProtocolError", "Server terminated connection prematurely"},
      {"short chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nabc", true,
       "ProtocolError", "Server terminated connection prematurely"},
      {"chunk without its end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc", true,
       "ProtocolError", "Server terminated connection prematurely"},
  };
  for (const size_t piece : kPieceSizes) {
    for (const FailRow& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", " + pieceName(piece));
      LoopbackPeer peer({{row.response, row.closeAfter}}, piece);
      const http::HttpClient client = http::newHttpClient();
      EXPECT_FAILURE(http::requestAux(*client, urlOf(peer), http::HttpMethod::httpGet), row.type,
                     row.message);
      // Has to be read before close, which would hide the state that the failed request left.
      EXPECT_EQ(client->connected, row.staysConnected);
      http::close(*client);
      peer.finish();
    }
  }
}

TEST(HttpResponseReading, TrailersStayUnreadAfterTheLastChunk) {
  // After the line "0;last" the client takes two bytes without looking at them, as after every
  // chunk. Here they are the "X-" of the trailer and not an empty line, so "Trailer: 1" is the
  // next line on the socket.
  LoopbackPeer peer({{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
                      "0;last\r\nX-Trailer: 1\r\n\r\n",
                      false}});
  const http::HttpClient client = http::newHttpClient();
  const http::Response r = http::requestAux(*client, urlOf(peer), http::HttpMethod::httpGet);
  EXPECT_EQ(base::readAll(*r->bodyStream), "abc");
  // The check below reads from the client's socket directly, which makes sense only on an open
  // connection, so the test stops here otherwise.
  ASSERT_TRUE(client->connected);
  // Only the two bytes after the last-chunk line were taken.
  EXPECT_EQ(net::recvLine(*client->socket, -1, true, 100), "Trailer: 1");
  http::close(*client);
}

TEST(HttpResponseReading, LongLinesAndManyHeaders) {
  // The name "X-Long: " has 8 characters, so 1000000 - 8 letters make a line of exactly 1000000,
  // which is accepted. With 1000000 letters the line is 8 characters too long, and its tail is
  // read as a header line of its own.
  struct Row {
    const char* name;
    std::string head;
    const char* type;  // "" when the head is accepted
    std::string message;
  } rows[] = {
      // A line over the bound arrives as two lines; the rest has no colon.
      {"line over the bound", "X-Long: " + std::string(1000000, 'a') + "\r\n", "ProtocolError",
       "invalid headers"},
      {"line at the bound", "X-Long: " + std::string(1000000 - 8, 'a') + "\r\n", "", ""},
      {"too many names", "", "ProtocolError", "too many headers"},
      {"the most names", "", "", ""},
  };
  // The last two rows get their heads here, by position, so moving rows in the table means
  // changing these indexes as well. This one holds 10001 different names even before
  // Content-Length.
  for (int i = 0; i < 10001; ++i) rows[2].head += "X-" + std::to_string(i) + ": v\r\n";
  // The 9999 numbered names and Content-Length make 10000. The extra x-0 line below differs from
  // X-0 only in case, so it adds a value and not a name, and the head is still accepted.
  for (int i = 0; i < 9999; ++i) rows[3].head += "X-" + std::to_string(i) + ": v\r\n";
  rows[3].head += "x-0: repeated names count once\r\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackPeer peer({{"HTTP/1.1 200 OK\r\n" + row.head + "Content-Length: 0\r\n\r\n", false}});
    const http::HttpClient client = http::newHttpClient();
    if (std::string(row.type).empty()) {
      const http::Response r = http::requestAux(*client, urlOf(peer), http::HttpMethod::httpGet);
      EXPECT_LE(http::len(*r->headers), http::kMaxHeaderNames);
    } else {
      EXPECT_FAILURE(http::requestAux(*client, urlOf(peer), http::HttpMethod::httpGet), row.type,
                     row.message);
    }
    http::close(*client);
  }
}

// The whole head is bounded, in bytes (each line counted with one byte for
// its end) and in lines, whatever its lines hold: long distinct lines, or
// one name again and again.
TEST(HttpResponseReading, HeadIsBoundedInAll) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const std::string end = "Content-Length: 0\r\n\r\n";
  // Lines filling the head to `bytes` in all, counted as the reader counts.
  const auto headOf = [&](int64_t bytes) {
    // "HTTP/1.1 200 OK" has 15 characters and "Content-Length: 0" has 17, and each line counts one
    // more for its end. The blank line that closes the head is not part of this sum.
    int64_t left = bytes - 16 - 18;  // the status line and Content-Length
    std::string head = status;
    for (int i = 0; left > 0; ++i) {
      const std::string name = "X-" + std::to_string(i) + ": ";
      // One byte is held back for the line end, so left comes down to exactly zero with the last
      // line. Staying below kLineLimit keeps a line from being split in two. The rest left for the
      // last line must be longer than its name, or the unsigned subtraction in the next statement
      // would wrap.
      const int64_t line = std::min<int64_t>(left - 1, http::kLineLimit - 1);
      head += name + std::string(static_cast<size_t>(line) - name.size(), 'a') + "\r\n";
      left -= line + 1;
    }
    return head + end;
  };
  // `lines` lines in all: the status line, empty values of one name, and
  // Content-Length.
  const auto linesOf = [&](int64_t lines) {
    std::string head = status;
    // Starting at 2 leaves room for the status line and Content-Length. For 5 lines the loop adds
    // three, at 2, 3 and 4.
    for (int64_t i = 2; i < lines; ++i) head += "a:\r\n";
    return head + end;
  };
  std::string repeated = status;
  // Each "a:" counts 3 bytes, its two characters and one for the end, so this head passes both
  // bounds. The line bound must be the one reported: it is reached after about 300000 bytes, which
  // shows that the reader stops while reading and does not collect the whole head first.
  for (int64_t counted = 16; counted <= http::kMaxHeadBytes; counted += 3) repeated += "a:\r\n";
  const std::string refused = "response head larger than 16 MiB";
  const std::string tooManyLines = "response head of more than 100000 lines";
  struct Row {
    const char* name;
    std::string response;
    std::string message;  // "" when the head is accepted
  } rows[] = {
      {"at the bound", headOf(http::kMaxHeadBytes), ""},
      {"one byte more", headOf(http::kMaxHeadBytes + 1), refused},
      {"lines at the bound", linesOf(http::kMaxHeadLines), ""},
      {"one line more", linesOf(http::kMaxHeadLines + 1), tooManyLines},
      {"one name without end", repeated + end, tooManyLines},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackPeer peer({{row.response, false}});
    const http::HttpClient client = http::newHttpClient();
    if (row.message.empty()) {
      const http::Response r = http::requestAux(*client, urlOf(peer), http::HttpMethod::httpGet);
      EXPECT_EQ(http::code(*r), 200);
    } else {
      EXPECT_FAILURE(http::requestAux(*client, urlOf(peer), http::HttpMethod::httpGet),
                     "ProtocolError", row.message);
    }
    http::close(*client);
  }
}

TEST(HttpResponseReading, HeadRequestReadsNoBody) {
  for (const size_t piece : kPieceSizes) {
    SCOPED_TRACE(pieceName(piece));
    // The first reply announces 5 bytes that never come and the connection stays open, so a client
    // that tried to read them would wait without end.
    LoopbackPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false},
                       {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false}},
                      piece);
    const http::HttpClient client = http::newHttpClient();
    const http::Response head = http::requestAux(*client, urlOf(peer), http::HttpMethod::httpHead);
    EXPECT_EQ(base::readAll(*head->bodyStream), "");
    EXPECT_EQ(http::getOrDefault(*head->headers, "Content-Length").front(), "5");
    // The connection is still in step: the next response is read from it.
    const http::Response next = http::requestAux(*client, urlOf(peer), http::HttpMethod::httpGet);
    EXPECT_EQ(base::readAll(*next->bodyStream), "ok");
    http::close(*client);
    peer.finish();
    // A single connection proves that the GET was answered on the one the HEAD had used, and not
    // on a fresh one opened after an error.
    EXPECT_EQ(peer.connections(), 1);
  }
}

// The peer stops in the middle of a line or a body and keeps the connection open, so only the
// timeout can end the wait. A peer that closed would cause a ProtocolError instead.
TEST(HttpResponseReading, TimeoutAppliesToLinesAndBody) {
  struct Row {
    const char* name;
    std::string response;
    std::string message;
  } rows[] = {
      {"status line", "HTTP/1.1 200", "Call to 'readLine' timed out."},
      {"body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "Call to 'recv' timed out."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackPeer peer({{row.response, false}});
    const http::HttpClient client = http::newHttpClient(http::kDefaultUserAgent, 5, nullptr,
                                                        std::nullopt, 50);
    EXPECT_FAILURE(http::requestAux(*client, urlOf(peer), http::HttpMethod::httpGet),
                   "TimeoutError", row.message);
    http::close(*client);
  }
}

struct WriteRow {
  const char* name;
  http::HttpMethod method;
  std::string path;  // after host and port
  std::string body;
  // Headers for this one request, on top of the client's own. An empty list of values removes the
  // name from what is sent.
  std::vector<std::pair<std::string, std::vector<std::string>>> requestHeaders;
  // Left empty where the whole text is not compared, as for the rows whose lines are only searched
  // for one by one.
  std::string expectedAfterHost;  // the request's lines after the Host line
  std::string expectedLine;       // the request line
};

TEST(HttpRequestWriting, SendsTheExactHead) {
  const WriteRow rows[] = {
      {"get", http::HttpMethod::httpGet, "/p?q=1#frag", "", {},
       "Connection: Keep-Alive\r\nuser-agent: scraper-httpclient/1\r\n\r\n", "GET /p?q=1 HTTP/1.1"},
      {"head", http::HttpMethod::httpHead, "", "", {},
       "Connection: Keep-Alive\r\nuser-agent: scraper-httpclient/1\r\n\r\n", "HEAD / HTTP/1.1"},
      {"post without body sends zero length", http::HttpMethod::httpPost, "/form", "", {},
       "", "POST /form HTTP/1.1"},
      {"post with body", http::HttpMethod::httpPost, "/form", "a=1&b=2", {}, "",
       "POST /form HTTP/1.1"},
      {"request headers replace and delete", http::HttpMethod::httpGet, "/", "",
       {{"User-Agent", {"custom/2"}}, {"X-Client", {}}}, "", "GET / HTTP/1.1"},
  };
  for (const WriteRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A 204 has no body to wait for, so the exchange ends with the head and the connection needs
    // no closing.
    LoopbackPeer peer({{"HTTP/1.1 204 No Content\r\n\r\n", false}});
    const http::HttpClient client = http::newHttpClient();
    http::HttpHeaders perRequest;
    if (!row.requestHeaders.empty()) {
      http::set(*client->headers, "X-Client", "from the client");
      perRequest = http::newHttpHeaders(http::HeaderNames::titleCase);
      // Writing to the table directly allows a name with no values to be stored. The keys are
      // given in title case to match the object, yet the checks below expect the names in lower
      // case on the wire.
      for (const auto& [name, values] : row.requestHeaders) perRequest->table[name] = values;
    }
    http::requestAux(*client, urlOf(peer, row.path), row.method, row.body, perRequest);
    http::close(*client);
    peer.finish();
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& sent = requests[0].bytes;
    const std::string hostLine = "Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n";
    EXPECT_EQ(sent.substr(0, sent.find("\r\n")), row.expectedLine);
    // The test must stop if the line is missing, since the offset computed next from npos would
    // wrap around and cut the request at a meaningless place.
    ASSERT_NE(sent.find(hostLine), std::string::npos) << sent;
    const std::string afterHost = sent.substr(sent.find(hostLine) + hostLine.size());
    if (!row.expectedAfterHost.empty()) {
      EXPECT_EQ(afterHost, row.expectedAfterHost);
    }
    // A POST carries a length even when its body is empty, then as "content-length: 0". For
    // "a=1&b=2" it is 7, and the body must follow the blank line with nothing after it.
    if (row.method == http::HttpMethod::httpPost) {
      const std::string length = "content-length: " + std::to_string(row.body.size()) + "\r\n";
      EXPECT_NE(afterHost.find(length), std::string::npos) << sent;
      EXPECT_TRUE(sent.ends_with("\r\n\r\n" + row.body)) << sent;
    } else {
      EXPECT_EQ(sent.find("content-length"), std::string::npos) << sent;
    }
    if (!row.requestHeaders.empty()) {
      EXPECT_NE(sent.find("user-agent: custom/2\r\n"), std::string::npos) << sent;
      // The default agent must be gone altogether. A header given for the request takes its place
      // and is not sent as a second line.
      EXPECT_EQ(sent.find("scraper-httpclient"), std::string::npos) << sent;
      EXPECT_EQ(sent.find("x-client"), std::string::npos) << sent;
    }
  }
}

TEST(HttpRequestWriting, HeadText) {
  const http::HttpHeaders none = http::newHttpHeaders();
  const http::HttpHeaders several = http::newHttpHeaders();
  // The two spellings name one header. Both values are kept in the order they were added, and each
  // becomes a line of its own in the expected text.
  http::add(*several, "Accept", "a");
  http::add(*several, "accept", "b");
  const http::HttpHeaders own = http::newHttpHeaders();
  http::set(*own, "Host", "elsewhere");
  http::set(*own, "Connection", "close");
  struct Row {
    const char* name;
    std::string url;
    http::HttpMethod method;
    // Refers to an object owned by one of the three handles above, which therefore have to outlive
    // the table.
    const http::HttpHeadersObj& headers;
    std::string head;
  } rows[] = {
      {"plain", "http://example.com/a/b?x=1", http::HttpMethod::httpGet, *none,
       "GET /a/b?x=1 HTTP/1.1\r\nHost: example.com\r\nConnection: Keep-Alive\r\n\r\n"},
      {"empty path and query", "http://example.com?", http::HttpMethod::httpGet, *none,
       "GET / HTTP/1.1\r\nHost: example.com\r\nConnection: Keep-Alive\r\n\r\n"},
      {"fragment and user info never sent", "http://u:p@h/p#frag", http::HttpMethod::httpDelete,
       *none, "DELETE /p HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\n\r\n"},
      {"port as typed", "http://h:0080/", http::HttpMethod::httpGet, *none,
       "GET / HTTP/1.1\r\nHost: h:0080\r\nConnection: Keep-Alive\r\n\r\n"},
      {"ipv6 in brackets", "http://[::1]:81/", http::HttpMethod::httpGet, *none,
       "GET / HTTP/1.1\r\nHost: [::1]:81\r\nConnection: Keep-Alive\r\n\r\n"},
      {"relative path gets a slash", "rel/x", http::HttpMethod::httpGet, *none,
       "GET /rel/x HTTP/1.1\r\nHost: \r\nConnection: Keep-Alive\r\n\r\n"},
      {"several values give several lines", "http://h/", http::HttpMethod::httpOptions, *several,
       "OPTIONS / HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\naccept: a\r\naccept: b\r\n\r\n"},
      {"own host and connection", "http://h/", http::HttpMethod::httpGet, *own, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string head = http::generateHeaders(http::parseUri(row.url), row.method, row.headers);
    // Only the row with its own Host and Connection has no expected text. The built-in lines are
    // spelled "Host:" and "Keep-Alive", while those from the table come out in lower case, so a
    // case-sensitive search tells whether a built-in line was sent besides the caller's.
    if (row.head.empty()) {
      // Table order is the table's own: check the lines, not their order.
      EXPECT_TRUE(head.starts_with("GET / HTTP/1.1\r\n")) << head;
      EXPECT_NE(head.find("\r\nhost: elsewhere\r\n"), std::string::npos) << head;
      EXPECT_NE(head.find("\r\nconnection: close\r\n"), std::string::npos) << head;
      EXPECT_EQ(head.find("Host:"), std::string::npos) << head;
      EXPECT_EQ(head.find("Keep-Alive"), std::string::npos) << head;
      EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
    } else {
      EXPECT_EQ(head, row.head);
    }
  }
}

TEST(HttpClientObject, Defaults) {
  const http::HttpClient client = http::newHttpClient();
  EXPECT_FALSE(client->connected);
  EXPECT_EQ(client->maxRedirects, 5);
  EXPECT_EQ(client->userAgent, "scraper-httpclient/1");
  EXPECT_EQ(client->timeout, -1);
  EXPECT_TRUE(client->readBodies);
  // The user agent is kept in its own field and not in the headers, so this is empty although a
  // user-agent line is sent with each default request.
  EXPECT_EQ(http::len(*client->headers), 0);
  // The stream exists before the first request, so code that looks at it need not wait for a
  // response.
  ASSERT_TRUE(client->bodyStream);
  http::close(*client);
  http::close(*client);  // harmless when not connected

  EXPECT_FAILURE(http::newHttpClient(http::kDefaultUserAgent, -1), "RangeDefect",
                 "value out of range: -1 notin 0 .. 9223372036854775807");
  // Even a default-made Proxy is refused when the client is built, before any request is tried.
  EXPECT_FAILURE(http::newHttpClient(http::kDefaultUserAgent, 5, nullptr, http::Proxy{}),
                 "ValueError", "requests through a proxy are not supported");
}

TEST(HttpClientObject, ProgressCounters) {
  const http::HttpClient client = http::newHttpClient();
  std::vector<std::array<int64_t, 3>> calls;
  client->progressCallback = [&](int64_t total, int64_t progress, int64_t second) {
    calls.push_back({total, progress, second});
  };
  // No request is made here, so the total that a response head would supply is set by hand.
  client->contentTotal = 10;
  http::reportProgress(*client, 4);
  // The first report after a reset of the clock is due at once.
  ASSERT_FALSE(calls.empty());
  // The callback gets the total, the bytes so far and the bytes since the previous report. The
  // last two are equal because this is the first report, and the third is back at zero once it has
  // been delivered.
  EXPECT_EQ(calls[0], (std::array<int64_t, 3>{10, 4, 4}));
  EXPECT_EQ(client->secondProgress, 0);
  // Whether this report reaches the callback depends on the clock, so only the running sum of 4 +
  // 3 is checked and not the number of calls.
  http::reportProgress(*client, 3);
  EXPECT_EQ(client->contentProgress, 7);
}

// Reuse is decided by comparing text, not meaning. A leading zero in the port or HTTP in capitals
// leads to the same peer, yet each costs a new connection, and the old one must then be closed.
TEST(HttpConnection, ReuseFollowsSchemeHostAndPortText) {
  struct Row {
    const char* name;
    std::string first, second;  // URLs with {p} for the peer's port
    int connections;
  } rows[] = {
      {"same url", "http://127.0.0.1:{p}/a", "http://127.0.0.1:{p}/b?x", 1},
      {"other host text", "http://127.0.0.1:{p}/a", "http://localhost:{p}/b", 2},
      {"port spelled differently", "http://127.0.0.1:{p}/a", "http://127.0.0.1:0{p}/b", 2},
      {"scheme case differs", "http://127.0.0.1:{p}/a", "HTTP://127.0.0.1:{p}/b", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1", false},
                       {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2", false}});
    auto fill = [&](std::string url) {
      const size_t at = url.find("{p}");
      return url.replace(at, 3, std::to_string(peer.port()));
    };
    const http::HttpClient client = http::newHttpClient();
    http::requestAux(*client, http::parseUri(fill(row.first)), http::HttpMethod::httpGet);
    // Keeping this handle lets the test compare sockets and ask whether the first was closed after
    // the client has moved on to another.
    const net::Socket firstSocket = client->socket;
    http::requestAux(*client, http::parseUri(fill(row.second)), http::HttpMethod::httpGet);
    EXPECT_EQ(client->socket == firstSocket, row.connections == 1);
    if (row.connections == 2) {
      EXPECT_TRUE(net::isClosed(*firstSocket));
    }
    http::close(*client);
    peer.finish();
    EXPECT_EQ(peer.connections(), row.connections);
    EXPECT_EQ(peer.error(), "");
  }
}

// A URL without a scheme or with a bad port must fail before the client counts as connected. With
// a connection already open, a bad port still costs that connection, because it is closed before
// the new port is parsed.
TEST(HttpConnection, RefusalsBeforeAndAtConnecting) {
  const http::HttpClient client = http::newHttpClient();
  EXPECT_FAILURE(http::requestAux(*client, http::parseUri("example.com/x"), http::HttpMethod::httpGet),
                 "ValueError", "No uri scheme supplied.");
  EXPECT_FAILURE(http::requestAux(*client, http::parseUri("http://127.0.0.1:8x/"),
                                  http::HttpMethod::httpGet),
                 "ValueError", "invalid integer: 8x");
  EXPECT_FALSE(client->connected);

  // A connection is dropped before a bad port is even read.
  LoopbackPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false}});
  http::requestAux(*client, urlOf(peer), http::HttpMethod::httpGet);
  // Held so that the old socket can still be examined after the client has let go of it.
  const net::Socket open = client->socket;
  EXPECT_FAILURE(http::requestAux(*client, http::parseUri("http://127.0.0.1:x/"),
                                  http::HttpMethod::httpGet),
                 "ValueError", "invalid integer: x");
  EXPECT_FALSE(client->connected);
  EXPECT_TRUE(net::isClosed(*open));
}

}  // namespace
