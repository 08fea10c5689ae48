// The fetcher against a scripted loopback peer: the request headers it
// writes, retries, the size bound, content decoding and how redirects to
// relative locations are resolved.
#include "deflated.h"
#include "http/fetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failure_assertions.h"
#include "http/cookies.h"
#include "loopback_peer.h"

namespace {

using testsupport::LoopbackPeer;
using testsupport::PeerReply;

// Expected final URLs are built here too, so finalUrl is compared as an exact string. The path is
// joined straight to the host and port and must begin with a slash.
std::string urlOf(const LoopbackPeer& peer, const std::string& path = "/x") {
  return "http://" + peer.hostPort() + path;
}

// Content-Length comes from the body as passed in, so a compressed body is framed by its coded
// size. moreHeaders must end each of its lines with CRLF, since only the blank line is added after
// it: ok("page") ends in "Content-Length: 4", CRLF, CRLF, "page".
std::string ok(const std::string& body, const std::string& moreHeaders = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + moreHeaders + "\r\n" +
         body;
}

std::string text(const base::ByteBuffer& bytes) { return std::string(bytes.data(), bytes.size()); }

// The request line of a recorded request.
std::string requestLine(const testsupport::PeerRequest& request) {
  // With no CRLF, find gives npos and the whole request is returned, so a failed comparison shows
  // what did arrive.
  return request.bytes.substr(0, request.bytes.find("\r\n"));
}

// No waits between tries, so that retries cost no time.
http::FetchOptions quickRetries(int retries) {
  http::FetchOptions options;
  // Counts the tries after the first one: 2 allows three requests in all.
  options.retries = retries;
  options.retryDelay = http::Seconds(0);
  return options;
}

// zlib's formats: 15 window bits for the zlib wrapper, 31 for gzip.
using testsupport::deflated;

TEST(Fetcher, ReturnsThePageAndWritesTheHeadersOnce) {
  LoopbackPeer peer({{ok("<p>hi</p>", "Content-Type: text/html; charset=utf-8\r\n")}});
  http::FetchOptions options;
  // The second name is given in lower case but is expected on the wire as User-Agent, so given
  // names must be matched to the fetcher's own without regard to case and written in title case.
  options.headers = {{"X-One", "1"}, {"user-agent", "mine/2"}};
  options.referer = "http://from.example/";
  http::Fetcher fetcher(options);
  const http::Page page = fetcher.fetch(urlOf(peer, "/p?q=1"));
  // Requests are read only after the fetcher is closed and the peer finished; the other tests that
  // look at requests() keep this order too.
  fetcher.close();
  peer.finish();
  EXPECT_EQ(text(page.body), "<p>hi</p>");
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(page.finalUrl, urlOf(peer, "/p?q=1"));
  EXPECT_EQ(page.status, 200);
  ASSERT_EQ(peer.requests().size(), 1u);
  const std::string head = peer.requests()[0].bytes;
  EXPECT_EQ(requestLine(peer.requests()[0]), "GET /p?q=1 HTTP/1.1");
  // A header given replaces the fetcher's own of that name.
  EXPECT_EQ(head.find("scraper-httpclient"), std::string::npos) << head;
  // The leading CRLF ties the match to the start of a header line, and the trailing one to the end
  // of the value. The Accept-Encoding check leaves the end open, so further codings may follow
  // deflate.
  EXPECT_NE(head.find("\r\nUser-Agent: mine/2\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAccept-Encoding: gzip, deflate"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nReferer: http://from.example/\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-One: 1\r\n"), std::string::npos) << head;
}

TEST(Fetcher, RetriesWhatSaysLaterAndFailsOnWhatRemains) {
  struct Row {
    const char* name;
    std::vector<PeerReply> script;
    int retries;
    std::string body;     // expected page, when it succeeds
    std::string failure;  // else the HttpRequestError's message
  };
  // Retry-After of 0 asks for no wait, which agrees with the zero delay of quickRetries, so the
  // rows run without a pause whichever of the two decides.
  const std::string unavailable =
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 0\r\nContent-Length: 0\r\n\r\n";
  const Row rows[] = {
      {"503 then the page", {{unavailable}, {ok("page")}}, 1, "page", ""},
      {"503 without retries", {{unavailable}}, 0, "", "503 Service Unavailable"},
      {"503 past the retries",
       {{unavailable}, {unavailable}, {unavailable}},
       2,
       "",
       "503 Service Unavailable"},
      {"404 is not retried",
       {{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}},
       3,
       "",
       "404 Not Found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackPeer peer(row.script);
    http::Fetcher fetcher(quickRetries(row.retries));
    // An empty failure marks a row that must succeed; body is looked at only then.
    if (row.failure.empty()) {
      EXPECT_EQ(text(fetcher.fetch(urlOf(peer)).body), row.body);
    } else {
      EXPECT_FAILURE(fetcher.fetch(urlOf(peer)), "HttpRequestError", row.failure);
    }
    fetcher.close();
    peer.finish();
    // The script's length doubles as the expected number of requests. Two retries against three
    // 503 replies make three requests, while the 404 row has three retries to spend and must still
    // make just one.
    EXPECT_EQ(peer.requests().size(), row.script.size());
  }
}

// A server restarted under a batch closes or resets fresh connections
// before answering: with --retry that is a connection failure like any.
TEST(Fetcher, RetriesAConnectionLostBeforeAnyResponseByte) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    // No bytes are sent before the connection ends, by a plain close or, with the last member set,
    // by a reset. Both must count as a connection failure.
    PeerReply lost{"", true, reset};
    {
      LoopbackPeer peer({lost, {ok("page")}});
      http::Fetcher fetcher(quickRetries(1));
      EXPECT_EQ(text(fetcher.fetch(urlOf(peer)).body), "page");
      fetcher.close();
      peer.finish();
      // The lost connection cannot carry the second try, so a retry shows up as a second
      // connection.
      EXPECT_EQ(peer.connections(), 2);
    }
    {
      LoopbackPeer peer({lost});
      http::Fetcher fetcher(quickRetries(0));
      // Any base::Failure passes here: the test fixes that the loss is reported once no retry is
      // left, not under which name.
      EXPECT_THROW(fetcher.fetch(urlOf(peer)), base::Failure);
    }
  }
  // Once a byte of the response has come, the answer is the server's.
  LoopbackPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true}, {ok("page")}});
  // One retry is allowed and a good page is scripted next, so the failure below shows that the
  // retry was not taken, rather than that none was left. Ten bytes are announced and three arrive.
  http::Fetcher fetcher(quickRetries(1));
  EXPECT_FAILURE(fetcher.fetch(urlOf(peer)), "ProtocolError",
                 "Received length doesn't match expected length. Wanted 10 got: 3");
}

TEST(Fetcher, BoundsTheBodyAsReceivedAndAsDecoded) {
  http::FetchOptions options;
  options.maxSize = 50;
  {
    // 51 bytes is one over the limit, with no coding involved, so the count of received bytes is
    // what trips.
    LoopbackPeer peer({{ok(std::string(51, 'a'))}});
    http::Fetcher fetcher(options);
    EXPECT_FAILURE(fetcher.fetch(urlOf(peer)), "ProtocolError",
                   "body exceeds the limit of 50 bytes (--max-size)");
  }
  // A thousand equal bytes compress to fewer than 50, so the body passes the limit as received and
  // goes over it only while being decoded. The word "decoded" in the message tells the two checks
  // apart.
  LoopbackPeer peer({{ok(deflated(std::string(1000, 'a'), 31), "Content-Encoding: gzip\r\n")}});
  http::Fetcher fetcher(options);
  EXPECT_FAILURE(fetcher.fetch(urlOf(peer)), "ProtocolError",
                 "decoded body exceeds the limit of 50 bytes (--max-size)");
}

// Content-Encoding fields of one response make one list in order: the
// coding of the last is undone first.
TEST(Fetcher, DecodesTheCodingsOfEveryContentEncodingField) {
  const std::string page = "<p>" + std::string(300, 'z') + "</p>";
  // The inner coding is gzip and the outer one zlib, so deflate has to be undone first. Undoing
  // them in the order listed would hand zlib data to the gzip decoder.
  const std::string gzipThenDeflate = deflated(deflated(page, 31), 15);
  LoopbackPeer peer({{ok(gzipThenDeflate, "Content-Encoding: gzip\r\nContent-Encoding: deflate\r\n")},
                     {ok(gzipThenDeflate, "Content-Encoding: gzip, deflate\r\n")}});
  http::Fetcher fetcher{http::FetchOptions{}};
  // The two fetches take the scripted replies in turn: first the two separate fields, then the
  // same codings as one comma-separated list. Both must give the same page.
  EXPECT_EQ(text(fetcher.fetch(urlOf(peer)).body), page);
  EXPECT_EQ(text(fetcher.fetch(urlOf(peer)).body), page);
}

// A relative Location is resolved against the URL it answered by the
// generic rules: dot segments, network paths, queries and bare names.
TEST(Fetcher, ResolvesRelativeLocationsAsReferences) {
  struct Row {
    const char* location;
    const char* requested;  // the second request line's target
    const char* finalPath;
  } rows[] = {
      {"../c/page.html", "/a/c/page.html", "/a/c/page.html"},
      {"//127.0.0.1:{port}/elsewhere", "/elsewhere", "/elsewhere"},
      {"?q=1", "/a/b/start?q=1", "/a/b/start?q=1"},
      {"page", "/a/b/page", "/a/b/page"},
      {"/root", "/root", "/root"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.location);
    // The {port} in a location has to become the peer's own port, which is known only at run time;
    // otherwise the second request would not reach this peer.
    LoopbackPeer peer(
        {{std::string("HTTP/1.1 302 Found\r\nLocation: ") + row.location + "\r\nContent-Length: 0\r\n\r\n"},
         {ok("there")}});
    http::Fetcher fetcher{http::FetchOptions{}};
    // The base path has two directories and a last segment, so the rules give different results.
    // "page" replaces "start" and gives /a/b/page; "../c/page.html" also climbs out of b and gives
    // /a/c/page.html; "?q=1" keeps the whole path and adds the query.
    const http::Page page = fetcher.fetch(urlOf(peer, "/a/b/start"));
    fetcher.close();
    peer.finish();
    EXPECT_EQ(text(page.body), "there");
    EXPECT_EQ(page.finalUrl, urlOf(peer, row.finalPath));
    ASSERT_EQ(peer.requests().size(), 2u);
    EXPECT_EQ(requestLine(peer.requests()[1]), std::string("GET ") + row.requested + " HTTP/1.1");
  }
}

TEST(Fetcher, HooksSeeEveryFetch) {
  LoopbackPeer peer({{ok("page", "Set-Cookie: a=1\r\n")}});
  http::FetchOptions options;
  std::vector<std::string> seen;
  options.hooks.beforeFetch = [&](const http::Uri& url) -> std::optional<http::Page> {
    seen.push_back("before " + url.path);
    // Returning nullopt lets the fetch go on to the network. Returning a page ends it there, with
    // no request sent and afterFetch not called.
    if (url.path != "/cached") return std::nullopt;
    http::Page cached;
    cached.body = base::ByteBuffer("from the cache");
    return cached;
  };
  options.hooks.addRequestHeaders = [&](const http::Uri&, http::HttpHeadersObj& headers) {
    http::add(headers, "Cookie", "b=2");
  };
  options.hooks.afterFetch = [&](const http::Uri& url, const http::Page& page) {
    seen.push_back("after " + url.path + " " +
                   http::toString(http::getOrDefault(*page.headers, "Set-Cookie")));
  };
  http::Fetcher fetcher(options);
  EXPECT_EQ(text(fetcher.fetch(urlOf(peer, "/cached")).body), "from the cache");
  EXPECT_EQ(text(fetcher.fetch(urlOf(peer, "/live")).body), "page");
  fetcher.close();
  peer.finish();
  // The cached fetch leaves a "before" entry only, the live one leaves both, and of the two
  // fetches just one became a request.
  EXPECT_EQ(seen, (std::vector<std::string>{"before /cached", "before /live", "after /live a=1"}));
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_NE(peer.requests()[0].bytes.find("\r\nCookie: b=2\r\n"), std::string::npos);
}

// The error status that remains, once, as received: its status line's text
// and its body still coded; the failure is raised as without the hook.
TEST(Fetcher, AnErrorStatusIsSeenOnceNoRetryIsLeft) {
  const std::string gone = deflated("gone for good", 31);
  LoopbackPeer peer({{"HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy"},
                     {"HTTP/1.1 410 Gone\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gone.size()) +
                      "\r\n\r\n" + gone}});
  // The 503 uses one of the two retries. The 410 is not retried although one is left, so it is the
  // status that remains and the only one the hook sees.
  http::FetchOptions options = quickRetries(2);
  std::vector<std::string> seen;
  options.hooks.afterErrorStatus = [&](const http::Uri& url, const http::Page& page) {
    seen.push_back(url.path + " " + std::to_string(page.status) + " " + page.statusText + " " +
                   http::toString(http::getOrDefault(*page.headers, "Content-Encoding")));
    // The view must equal the gzip bytes themselves: the hook gets the body before any decoding,
    // together with its Content-Encoding field.
    EXPECT_EQ(std::string(page.body.view()), gone);
  };
  http::Fetcher fetcher(options);
  EXPECT_FAILURE(fetcher.fetch(urlOf(peer, "/old")), "HttpRequestError", "410 Gone");
  fetcher.close();
  peer.finish();
  // The code appears twice because statusText holds the status line's text from the code on, "410
  // Gone", and not just the words after it.
  EXPECT_EQ(seen, (std::vector<std::string>{"/old 410 410 Gone gzip"}));
}

// A cookie hook over a jar, as the command line has it.
void useJar(http::FetchOptions& options, http::CookieJar& jar) {
  // The hooks hold the jar by reference, so it must outlive any fetcher that may call them. Both
  // tests that use this declare the jar before the fetcher, which is therefore destroyed first.
  options.hooks.cookieFor = [&jar](const http::Uri& url) {
    return http::cookieHeader(jar, url, std::time(nullptr));
  };
  options.hooks.afterResponseHead = [&jar](const http::Uri& url, const http::HttpHeadersObj& headers) {
    // get raises a KeyError for a name that is not there, so a response without cookies has to
    // leave before the loop.
    if (!http::hasKey(headers, "set-cookie")) return;
    for (const std::string& value : http::get(headers, "set-cookie")) {
      // The URL is that of the hop that answered, so a cookie that names no domain is filed under
      // that hop's host and not under the host first asked.
      http::storeSetCookie(jar, value, url, std::time(nullptr));
    }
  };
}

// The Cookie fields of a recorded request, one a line.
std::string cookieFields(const testsupport::PeerRequest& request) {
  std::string fields;
  // The search resumes just past the CRLF it matched. The CRLF that ends this value is also the
  // one that starts the next field, so two Cookie lines in a row are both found.
  for (size_t at = request.bytes.find("\r\nCookie: "); at != std::string::npos;
       at = request.bytes.find("\r\nCookie: ", at + 2)) {
    // Ten is the length of the search text: CRLF, "Cookie:" and a blank.
    const size_t from = at + 10;
    fields += request.bytes.substr(from, request.bytes.find("\r\n", from) - from) + "\n";
  }
  return fields;
}

TEST(Fetcher, CookiesOfEachHopAreKeptAndSentToTheHopsTheyMatch) {
  struct Row {
    const char* name;
    // A cookie given by hand goes out as a field of its own, before the jar's. It is dropped once
    // a redirect leaves for another host, and stays dropped when a later hop returns to the first
    // one: the last request carries session=s1 alone.
    std::vector<std::pair<std::string, std::string>> given;  // -H headers
    std::vector<std::string> cookies;  // the Cookie fields of each request, in order
  } rows[] = {
      {"the jar only", {}, {"", "session=s1\n", "here=h; session=s1\n", "", "session=s1\n"}},
      {"with a cookie given",
       {{"Cookie", "given=1"}},
       {"given=1\n", "given=1\nsession=s1\n", "given=1\nhere=h; session=s1\n", "", "session=s1\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // /login sets the session on its 302 (and a cookie for /login only), the
    // account page goes back under /login, then to another host name, which
    // sets its own cookie on the way back.
    LoopbackPeer peer({{"HTTP/1.1 302 Found\r\nLocation: /account\r\nSet-Cookie: session=s1; Path=/\r\n"
                        "Set-Cookie: here=h; Path=/login\r\nContent-Length: 0\r\n\r\n"},
                       {"HTTP/1.1 302 Found\r\nLocation: /login/next\r\nContent-Length: 0\r\n\r\n"},
                       {"HTTP/1.1 302 Found\r\nLocation: http://localhost:{port}/elsewhere\r\n"
                        "Content-Length: 0\r\n\r\n"},
                       {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{port}/back\r\n"
                        "Set-Cookie: local=l\r\nContent-Length: 0\r\n\r\n"},
                       {ok("in")}});
    http::FetchOptions options;
    options.headers = row.given;
    http::CookieJar jar = http::newCookieJar();
    useJar(options, jar);
    http::Fetcher fetcher(options);
    EXPECT_EQ(text(fetcher.fetch(urlOf(peer, "/login")).body), "in");
    fetcher.close();
    peer.finish();
    // This has to stop the test when it fails, because the loop below uses the index into
    // row.cookies to read requests().
    ASSERT_EQ(peer.requests().size(), row.cookies.size());
    for (size_t i = 0; i < row.cookies.size(); ++i) {
      SCOPED_TRACE(requestLine(peer.requests()[i]));
      EXPECT_EQ(cookieFields(peer.requests()[i]), row.cookies[i]);
    }
    std::vector<std::string> kept;
    for (const http::Cookie& cookie : jar.cookies) kept.push_back(cookie.name + "@" + cookie.domain);
    EXPECT_EQ(kept, (std::vector<std::string>{"session@127.0.0.1", "here@127.0.0.1", "local@localhost"}));
  }
}

// What fetchStreaming hands on: the pieces, their number and the largest.
struct HandedOn {
  std::string whole;
  size_t pieces = 0;
  size_t largest = 0;
  http::BodyPieces sink() {
    // The function returned points at this object, so the object must stay in place for as long as
    // the function is in use. Totals are not reset: one object passed to two fetches adds both up.
    return [this](std::string_view piece) {
      whole.append(piece);
      ++pieces;
      largest = std::max(largest, piece.size());
    };
  }
};

// chunkSize must be above zero, or the loop would not advance. The last chunk takes what is left:
// "the sitemap" in fours gives chunks of 4, 4 and 3 bytes.
std::string chunked(const std::string& body, size_t chunkSize, const std::string& moreHeaders = "") {
  std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + moreHeaders + "\r\n";
  char size[32];
  for (size_t at = 0; at < body.size(); at += chunkSize) {
    const std::string chunk = body.substr(at, chunkSize);
    // Chunk sizes are written in hexadecimal, so a chunk of 10000 bytes is announced as 2710.
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    reply += size + chunk + "\r\n";
  }
  // The zero-sized chunk and the empty line after it end the body. An empty body consists of these
  // alone.
  return reply + "0\r\n\r\n";
}

// Lines that compress well but not to nothing, as sitemaps do.
std::string numberedLines(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += "https://example.test/page/" + std::to_string(i * 7919) + "\n";
  return text;
}

TEST(FetcherStreaming, HandsBodiesOnInPiecesThatMakeTheWhole) {
  const std::string body = numberedLines(60000);  // about 2 MB
  // Confirms the size the piece count below rests on: more than 2,097,152 bytes, from 60000 lines
  // of about 36 bytes.
  ASSERT_GT(body.size(), size_t{1} << 21);
  struct Row {
    const char* name;
    std::string reply;
  };
  // In the row with two members the first decodes to five bytes, so a decoder that stopped at the
  // end of the first would yield only "https". The 777-byte chunks cut the gzip stream at places
  // that mean nothing to the decoder.
  const std::vector<Row> rows = {
      {"chunked", chunked(body, 10000)},
      {"content length", ok(body)},
      {"gzip", ok(deflated(body, 31), "Content-Encoding: gzip\r\n")},
      {"gzip, chunked", chunked(deflated(body, 31), 777, "Content-Encoding: gzip\r\n")},
      {"two gzip members", ok(deflated(body.substr(0, 5), 31) + deflated(body.substr(5), 31),
                              "Content-Encoding: gzip\r\n")},
      {"zlib deflate", ok(deflated(body, 15), "Content-Encoding: deflate\r\n")},
      {"bare deflate", ok(deflated(body, -15), "Content-Encoding: deflate\r\n")},
      {"gzip then deflate", ok(deflated(deflated(body, 31), 15), "Content-Encoding: gzip, deflate\r\n")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The peer writes in small pieces, so the body arrives in many reads.
    LoopbackPeer peer({{row.reply}}, 1000);
    http::Fetcher fetcher{http::FetchOptions{}};
    HandedOn handed;
    const http::Page page = fetcher.fetchStreaming(urlOf(peer), handed.sink());
    fetcher.close();
    peer.finish();
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.bodyStreamed);
    EXPECT_TRUE(page.body.empty());
    EXPECT_EQ(handed.whole.size(), body.size());
    // Compared as a truth value, so that a mismatch does not print two texts of 2 MB; the sizes
    // above give the first hint.
    EXPECT_TRUE(handed.whole == body);
    // Together with the bound below, this shows that the body was handed on in parts and not as
    // one block at the end.
    EXPECT_GT(handed.pieces, 8u);
    EXPECT_LE(handed.largest, http::kBodyPieceSize);
  }
}

TEST(FetcherStreaming, FollowsRedirectsAndHandsOnOnlyTheFinalBody) {
  LoopbackPeer peer({{"HTTP/1.1 301 Moved\r\nLocation: /final\r\nSet-Cookie: hop=1\r\nContent-Length: 9\r\n\r\n"
                      "redirect!"},
                     {chunked("the sitemap", 4, "Content-Type: text/plain\r\n")}});
  http::CookieJar jar;
  http::FetchOptions options;
  useJar(options, jar);
  http::Fetcher fetcher(options);
  HandedOn handed;
  const http::Page page = fetcher.fetchStreaming(urlOf(peer, "/start"), handed.sink());
  fetcher.close();
  peer.finish();
  EXPECT_EQ(handed.whole, "the sitemap");
  EXPECT_EQ(page.finalUrl, urlOf(peer, "/final"));
  EXPECT_EQ(page.contentType, "text/plain");
  // Both requests went over the one connection: the redirect's body was read.
  EXPECT_EQ(peer.connections(), 1);
  // The cookie the redirect set goes with the next hop.
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_NE(peer.requests()[1].bytes.find("\r\nCookie: hop=1\r\n"), std::string::npos) << peer.requests()[1].bytes;
}

TEST(FetcherStreaming, FailsAsFetchDoesAndRetriesOnlyBeforeTheBody) {
  {
    // An error status is retried and its body never handed on.
    LoopbackPeer peer({{"HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy"}, {ok("page")}});
    http::Fetcher fetcher(quickRetries(1));
    HandedOn handed;
    fetcher.fetchStreaming(urlOf(peer), handed.sink());
    EXPECT_EQ(handed.whole, "page");
  }
  {
    LoopbackPeer peer({{"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}});
    http::Fetcher fetcher(quickRetries(0));
    HandedOn handed;
    EXPECT_FAILURE(fetcher.fetchStreaming(urlOf(peer), handed.sink()), "HttpRequestError", "404 Not Found");
    // The sink must not be called at all, not even with an empty piece.
    EXPECT_EQ(handed.pieces, 0u);
  }
  {
    // Cut short after bytes were handed on: not tried again.
    LoopbackPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true}, {ok("page")}});
    // Two retries are left and a good page is scripted, yet only one connection may be made.
    // Trying again would append to what the sink already has and give "abcpage".
    http::Fetcher fetcher(quickRetries(2));
    HandedOn handed;
    EXPECT_FAILURE(fetcher.fetchStreaming(urlOf(peer), handed.sink()), "ProtocolError",
                   "Received length doesn't match expected length. Wanted 10 got: 3");
    EXPECT_EQ(handed.whole, "abc");
    EXPECT_EQ(peer.connections(), 1);
  }
  {
    const std::string gzip = deflated(std::string(5000, 'a'), 31);
    // A gzip stream ends in an eight-byte trailer, a checksum and the length. Cutting four bytes
    // leaves the compressed data itself whole, so the failure has to come from noticing that the
    // stream never reached its end. Content-Length is taken from the cut text and therefore
    // matches.
    LoopbackPeer peer({{ok(gzip.substr(0, gzip.size() - 4), "Content-Encoding: gzip\r\n")}});
    http::Fetcher fetcher(quickRetries(0));
    HandedOn handed;
    EXPECT_FAILURE(fetcher.fetchStreaming(urlOf(peer), handed.sink()), "ProtocolError",
                   "corrupt gzip stream: unexpected end of stream");
  }
  http::FetchOptions options;
  options.maxSize = 50;
  LoopbackPeer peer({{ok(deflated(std::string(1000, 'a'), 31), "Content-Encoding: gzip\r\n")},
                     {ok(std::string(51, 'a'))}});
  http::Fetcher fetcher(options);
  HandedOn handed;
  EXPECT_FAILURE(fetcher.fetchStreaming(urlOf(peer), handed.sink()), "ProtocolError",
                 "decoded body exceeds the limit of 50 bytes (--max-size)");
  // Closing ends the connection but not the use of the fetcher: the next call goes out again and
  // gets the second reply, which fails on its received size.
  fetcher.close();
  EXPECT_FAILURE(fetcher.fetchStreaming(urlOf(peer), handed.sink()), "ProtocolError",
                 "body exceeds the limit of 50 bytes (--max-size)");
}

// A page a hook answers with (a cache) is handed on like a fetched one.
TEST(FetcherStreaming, HandsOnAPageAHookAnswers) {
  http::FetchOptions options;
  options.hooks.beforeFetch = [](const http::Uri&) -> std::optional<http::Page> {
    http::Page page;
    page.body = base::ByteBuffer(std::string(600000, 'k'));
    page.status = 200;
    return page;
  };
  http::Fetcher fetcher(options);
  HandedOn handed;
  // No peer runs in this test, so the result can come only from the hook.
  const http::Page page = fetcher.fetchStreaming("http://127.0.0.1:1/x", handed.sink());
  EXPECT_EQ(handed.whole, std::string(600000, 'k'));
  // The hook's 600000 bytes are cut up as well, not passed on as a single piece.
  EXPECT_EQ(handed.pieces, 3u);
  EXPECT_TRUE(page.body.empty());
}

// A streamed body is copied piece by piece as it is handed on; the copy is
// told the end only when the body came whole, and is dropped either way.
TEST(FetcherStreaming, ABodyCopyGetsEachPieceAndTheEndOfAWholeBody) {
  const std::string body = numberedLines(20000);
  struct Row {
    const char* name;
    PeerReply reply;
    bool whole;
  };
  const Row rows[] = {
      {"gzip", {ok(deflated(body, 31), "Content-Encoding: gzip\r\n")}, true},
      {"cut short", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackPeer peer({row.reply}, 1000);
    http::FetchOptions options;
    std::string copied;
    std::string headSeen;
    bool finished = false;
    std::weak_ptr<int> copyAlive;
    options.hooks.copyStreamedBody = [&](const http::Uri& url, const http::Page& head) -> std::optional<http::BodyCopy> {
      headSeen = url.path + " " + head.statusText;
      // Both functions of the copy share ownership of this marker, and the test keeps only a weak
      // pointer, which expires when the last of the two functions is destroyed.
      const auto alive = std::make_shared<int>(0);
      copyAlive = alive;
      return http::BodyCopy{[&, alive](std::string_view piece) { copied += piece; },
                            [&, alive] { finished = true; }};
    };
    http::Fetcher fetcher(options);
    HandedOn handed;
    // The row that is cut short fails here by design; the checks after the catch hold for both
    // outcomes.
    try {
      fetcher.fetchStreaming(urlOf(peer, "/map"), handed.sink());
    } catch (const base::Failure&) {
    }
    // Checked before close, so it is the end of the fetch that must drop the copy, not the closing
    // of the fetcher.
    EXPECT_TRUE(copyAlive.expired());
    fetcher.close();
    peer.finish();
    EXPECT_EQ(headSeen, "/map 200 OK");
    // The copy gets the same decoded bytes as the sink, and in the row cut short also the "abc"
    // that came before the failure.
    EXPECT_EQ(copied, handed.whole);
    EXPECT_EQ(finished, row.whole);
    EXPECT_EQ(handed.whole, row.whole ? body : "abc");
  }
}

// A 304 a hook answers with a body kept elsewhere: that body is handed on
// in its own pieces.
TEST(FetcherStreaming, AKeptBodyAfterA304IsHandedOnInItsPieces) {
  LoopbackPeer peer({{"HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nContent-Length: 0\r\n\r\n"}});
  http::FetchOptions options;
  options.hooks.afterFetch = [](const http::Uri&, http::Page& page) {
    page.status = 200;
    // The fetcher calls this with the caller's sink. The two pieces must arrive as they are,
    // neither joined nor cut, which the count of 2 below checks.
    page.keptBody = [](const http::BodyPieces& out) {
      out("kept ");
      out("body");
    };
  };
  http::Fetcher fetcher(options);
  HandedOn handed;
  const http::Page page = fetcher.fetchStreaming(urlOf(peer), handed.sink());
  fetcher.close();
  peer.finish();
  EXPECT_EQ(handed.whole, "kept body");
  EXPECT_EQ(handed.pieces, 2u);
  EXPECT_TRUE(page.bodyStreamed);
}

// With fetchStreaming, a hook may hand a body on itself; fetch asks the
// other hook.
TEST(FetcherStreaming, AHookThatStreamsAnswersInPlaceOfTheWholeOne) {
  http::FetchOptions options;
  options.hooks.beforeFetch = [](const http::Uri&) -> std::optional<http::Page> {
    http::Page page;
    page.body = base::ByteBuffer("whole");
    return page;
  };
  // The pieces go straight to the caller's sink, so the page returned carries no body. The hook
  // does not set bodyStreamed, yet the page that comes back must have it.
  options.hooks.beforeStreamedFetch = [](const http::Uri&, const http::BodyPieces& out) -> std::optional<http::Page> {
    out("in ");
    out("pieces");
    http::Page page;
    page.status = 200;
    return page;
  };
  http::Fetcher fetcher(options);
  HandedOn handed;
  const http::Page page = fetcher.fetchStreaming("http://127.0.0.1:1/x", handed.sink());
  EXPECT_EQ(handed.whole, "in pieces");
  EXPECT_TRUE(page.bodyStreamed);
  // The same fetcher and URL through fetch get the other hook's page, so the call made decides
  // which hook is asked.
  EXPECT_EQ(text(fetcher.fetch("http://127.0.0.1:1/x").body), "whole");
}

}  // namespace
