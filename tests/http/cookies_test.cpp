/*
 * Checks how cookie dates are parsed, how domains and paths are matched, and how a jar takes
 * cookies, sends them and goes to a text file and back. The CookieJarRules tests store Set-Cookie
 * values together with the URI they came from, then read the result through the Cookie header
 * built for a request. The current time is an argument to these calls, so expiry can be tested
 * without waiting or reading a clock. Tests share no jar: each builds its own, usually with a
 * small list of public suffixes.
 */
#include "http/cookies.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure_assertions.h"
#include "temp_dir.h"

namespace {

using http::CookieJar;

// Expected values below are tied to this number: the file text holds 1800003600 for a Max-Age of
// 3600, and the fixed expiries 1500000000 and 1900000000 must stay on either side of it.
constexpr int64_t kNow = 1'800'000'000;  // 2027-01-15

// A small list stands in for the real one, so the rules are tested apart
// from its contents.
bool isTestPublicSuffix(std::string_view domain) {
  // Compares whole names, so co.uk is a suffix while example.co.uk is not. The table rows for
  // localhost, github.io and co.uk need their entries here; without them those rows would no
  // longer reach the suffix rules.
  return domain == "com" || domain == "uk" || domain == "co.uk" || domain == "github.io" ||
         domain == "localhost";
}

// Returns a fresh jar on every call, so cookies stored by one test or table row cannot change the
// result of another.
CookieJar testJar() { return http::newCookieJar(isTestPublicSuffix); }

TEST(CookieDate, FormsServersSendAndWhatTheAlgorithmRefuses) {
  struct Row {
    const char* name;
    const char* text;
    bool parses;
    int64_t unixTime;
  };
  // The first five rows spell one instant in different ways and must give one number. Two-digit
  // years split between 69 and 70: 69 becomes 2069, 70 becomes 1970. Short time fields count as
  // numbers, so 1:2:3 adds 3723 seconds to 2114380800, the start of 2037. The refused rows leave
  // out a field or put one out of range, including days that their month does not have.
  const Row rows[] = {
      {"IMF-fixdate", "Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
      {"RFC 850", "Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
      {"asctime", "Sun Nov  6 08:49:37 1994", true, 784111777},
      {"no weekday, dashes", "06-Nov-1994 08:49:37", true, 784111777},
      {"month name spelled out", "6 November 1994 08:49:37", true, 784111777},
      {"two-digit year 69 is 2069", "01 Jan 69 00:00:00", true, 3124224000},
      {"two-digit year 70 is 1970", "01 Jan 70 00:00:01", true, 1},
      {"one-digit time fields", "Thu, 1 Jan 2037 1:2:3 GMT", true, 2114384523},
      {"leap day", "29 Feb 2028 00:00:00", true, 1835395200},
      {"junk after the fields", "Wed, 13 Jan 2027 22:23:01GMTjunk", true, 1799878981},
      {"day 29 of February in a common year", "29 Feb 2027 00:00:00", false, 0},
      {"day 31 of April", "31 Apr 2027 00:00:00", false, 0},
      {"no time", "Sun, 06 Nov 1994 GMT", false, 0},
      {"no year", "Sun, 06 Nov 08:49:37 GMT", false, 0},
      {"no month", "Sun, 06 1994 08:49:37 GMT", false, 0},
      {"year before 1601", "01 Jan 1600 00:00:00", false, 0},
      {"hour 24", "01 Jan 2027 24:00:00", false, 0},
      {"three-digit day", "001 Jan 2027 00:00:00", false, 0},
      {"five-digit year", "01 Jan 20270 00:00:00", false, 0},
      {"empty", "", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts at a value that no row expects, so a parser that reports success without setting the
    // time fails the comparison.
    int64_t when = -1;
    EXPECT_EQ(http::parseCookieDate(row.text, when), row.parses);
    // The time is compared after a successful parse alone; the 0 in the refused rows is a filler,
    // and nothing is required of the output there.
    if (row.parses) {
      EXPECT_EQ(when, row.unixTime);
    }
  }
}

TEST(CookieRules, DomainAndPathMatching) {
  struct Row {
    const char* host;
    const char* domain;
    bool matches;
  };
  // A match needs equal names or a suffix that begins right after a dot. badexample.com ends in
  // example.com, but the character before it is d, so it is refused. The relation runs one way: a
  // parent host does not match a domain below it, and an empty domain matches nothing here.
  const Row domainRows[] = {
      {"example.com", "example.com", true},      {"www.example.com", "example.com", true},
      {"a.b.example.com", "example.com", true},  {"badexample.com", "example.com", false},
      {"example.com", "www.example.com", false}, {"example.com", "", false},
  };
  for (const Row& row : domainRows) {
    SCOPED_TRACE(std::string(row.host) + " / " + row.domain);
    EXPECT_EQ(http::isDomainMatch(row.host, row.domain), row.matches);
  }

  // Reuses Row with other meanings: host holds the request path and domain the cookie path. A
  // prefix counts when it ends at a segment border, either because the cookie path ends in a slash
  // or because a slash comes next in the request. So /docs covers /docs/web/page but not /docsweb,
  // where the next character is w.
  const Row pathRows[] = {
      {"/docs", "/docs", true},
      {"/docs/", "/docs", true},
      {"/docs/web/page", "/docs", true},
      {"/docsweb", "/docs", false},
      {"/docs/web", "/docs/", true},
      {"/doc", "/docs", false},
      {"/", "/", true},
      {"/anything", "/", true},
  };
  for (const Row& row : pathRows) {
    SCOPED_TRACE(std::string(row.host) + " / " + row.domain);
    EXPECT_EQ(http::isPathMatch(row.host, row.domain), row.matches);
  }

  struct PathRow {
    const char* requestPath;
    const char* defaultPath;
  };
  // The default is the request path up to, but without, its last slash: /a/b/page and /a/b/ both
  // give /a/b. An empty path, one with no leading slash, and one whose only slash is the first
  // give / instead.
  const PathRow defaultRows[] = {
      {"", "/"},      {"page", "/"},         {"/", "/"},
      {"/page", "/"}, {"/a/b/page", "/a/b"}, {"/a/b/", "/a/b"},
  };
  for (const PathRow& row : defaultRows) {
    SCOPED_TRACE(row.requestPath);
    EXPECT_EQ(http::defaultCookiePath(row.requestPath), row.defaultPath);
  }
}

// One Set-Cookie value received from `from`, then the Cookie header a
// request to `to` carries.
TEST(CookieJarRules, WhichSetCookieValuesAreKeptAndWhereTheyAreSent) {
  // An empty cookieHeader means that the request carries no cookie, whether it was refused when
  // stored or kept and held back when sending.
  struct Row {
    const char* name;
    const char* from;
    const char* setCookie;
    const char* to;
    const char* cookieHeader;
  };
  // To show a refusal, the second URI has to be one the cookie would reach if it had been kept:
  // the Secure cookie set over http is asked for over https, and Domain=other.com is asked for at
  // other.com. The lifetime rows give Max-Age priority whatever the order, but a malformed one
  // such as 1e3 is dropped, which leaves the 2015 Expires to decide.
  const Row rows[] = {
      {"host-only to its host", "http://www.example.com/", "a=1", "http://www.example.com/x",
       "a=1"},
      {"host-only not to a subdomain", "http://example.com/", "a=1", "http://www.example.com/", ""},
      {"host is lower-cased", "http://WWW.Example.COM/", "a=1", "http://www.example.com/", "a=1"},
      {"domain to subdomains", "http://www.example.com/", "a=1; Domain=example.com",
       "http://x.y.example.com/", "a=1"},
      {"leading dot of Domain dropped", "http://www.example.com/", "a=1; Domain=.Example.com",
       "http://example.com/", "a=1"},
      {"domain the host is not in refused", "http://www.example.com/", "a=1; Domain=other.com",
       "http://other.com/", ""},
      {"domain below the host refused", "http://example.com/", "a=1; Domain=www.example.com",
       "http://www.example.com/", ""},
      {"public suffix refused", "http://www.example.co.uk/", "a=1; Domain=co.uk",
       "http://other.co.uk/", ""},
      {"public suffix that is the host itself is host-only", "http://localhost/",
       "a=1; Domain=localhost", "http://localhost/", "a=1"},
      {"public suffix host-only not to subdomains", "http://github.io/", "a=1; Domain=github.io",
       "http://x.github.io/", ""},
      {"IP address matches itself", "http://127.0.0.1/", "a=1; Domain=127.0.0.1",
       "http://127.0.0.1/", "a=1"},
      {"IP address has no parent domain", "http://10.0.0.1/", "a=1; Domain=0.0.1", "http://0.0.1/",
       ""},
      {"empty Domain ignored", "http://www.example.com/", "a=1; Domain=", "http://www.example.com/",
       "a=1"},
      {"default path from the request", "http://example.com/docs/page", "a=1",
       "http://example.com/docs/other", "a=1"},
      {"default path not above itself", "http://example.com/docs/page", "a=1",
       "http://example.com/", ""},
      {"Path attribute", "http://example.com/", "a=1; Path=/docs", "http://example.com/docs/x",
       "a=1"},
      {"Path not a prefix at a segment", "http://example.com/", "a=1; Path=/docs",
       "http://example.com/docsx", ""},
      {"relative Path gives the default", "http://example.com/a/b", "a=1; Path=docs",
       "http://example.com/a/z", "a=1"},
      {"last Path wins", "http://example.com/", "a=1; Path=/x; Path=/y", "http://example.com/y",
       "a=1"},
      {"Secure not over http", "https://example.com/", "a=1; Secure", "http://example.com/", ""},
      {"Secure over https", "https://example.com/", "a=1; Secure", "https://example.com/", "a=1"},
      {"Secure set over http refused", "http://example.com/", "a=1; Secure", "https://example.com/",
       ""},
      {"HttpOnly is still sent", "http://example.com/", "a=1; HttpOnly", "http://example.com/",
       "a=1"},
      {"attribute names ignore case", "http://www.example.com/", "a=1; dOmAiN=example.com; PATH=/p",
       "http://example.com/p", "a=1"},
      {"blanks around name and value", "http://example.com/", "  a = 1 ; Path=/",
       "http://example.com/", "a=1"},
      {"value with spaces inside", "http://example.com/", "a=x y", "http://example.com/", "a=x y"},
      {"empty value", "http://example.com/", "a=", "http://example.com/", "a="},
      {"no = ignored", "http://example.com/", "novalue", "http://example.com/", ""},
      {"empty name ignored", "http://example.com/", "=1", "http://example.com/", ""},
      {"control byte in the value ignored", "http://example.com/", "a=1\x01", "http://example.com/",
       ""},
      {"tab in the name ignored", "http://example.com/", "a\tb=1", "http://example.com/", ""},
      {"tab in the path ignored", "http://example.com/", "a=1; Path=/x\ty",
       "http://example.com/x\ty", ""},
      {"Max-Age=0 stores nothing", "http://example.com/", "a=1; Max-Age=0", "http://example.com/",
       ""},
      {"Max-Age over Expires", "http://example.com/",
       "a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:01 GMT", "http://example.com/", "a=1"},
      {"Max-Age over Expires in either order", "http://example.com/",
       "a=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT; Max-Age=-1", "http://example.com/", ""},
      {"Expires in the past stores nothing", "http://example.com/",
       "a=1; Expires=Thu, 01 Jan 2015 00:00:00 GMT", "http://example.com/", ""},
      {"bad Expires ignored", "http://example.com/", "a=1; Expires=soon", "http://example.com/",
       "a=1"},
      {"bad Max-Age ignored", "http://example.com/",
       "a=1; Max-Age=1e3; Expires=Thu, 01 Jan 2015 00:00:00 GMT", "http://example.com/", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CookieJar jar = testJar();
    // The return value is not checked, because the table mixes refused cookies with ones that are
    // kept but not sent to the second URI. Storing and sending use the same time, so Max-Age=0 has
    // already run out.
    http::storeSetCookie(jar, row.setCookie, http::parseUri(row.from), kNow);
    EXPECT_EQ(http::cookieHeader(jar, http::parseUri(row.to), kNow), row.cookieHeader);
  }
}

TEST(CookieJarRules, TheDefaultJarRefusesThePublicSuffixList) {
  // With no argument the jar uses the built-in suffix list, so this test depends on that list's
  // contents, unlike those using testJar.
  CookieJar jar = http::newCookieJar();
  // The host lies below the suffix here and in the next call. A host equal to the suffix would be
  // taken as host-only, as the localhost row above shows, and would not test the refusal.
  EXPECT_FALSE(http::storeSetCookie(jar, "a=1; Domain=co.uk",
                                    http::parseUri("http://shop.example.co.uk/"), kNow));
  EXPECT_FALSE(http::storeSetCookie(jar, "a=1; Domain=github.io",
                                    http::parseUri("http://me.github.io/"), kNow));
  EXPECT_TRUE(http::storeSetCookie(jar, "a=1; Domain=example.co.uk",
                                   http::parseUri("http://shop.example.co.uk/"), kNow));
  // Asks at a sibling host, which shows that the accepted cookie covers the whole of example.co.uk
  // and not just shop.example.co.uk.
  EXPECT_EQ(http::cookieHeader(jar, http::parseUri("http://www.example.co.uk/"), kNow), "a=1");
}

TEST(CookieJarRules, OrderReplacementAndExpiry) {
  CookieJar jar = testJar();
  // The path is deep enough to match each cookie path used below, from / to /a/b/page, so the
  // header shows the order of the whole jar.
  const http::Uri site = http::parseUri("http://example.com/a/b/page");
  ASSERT_TRUE(http::storeSetCookie(jar, "first=1; Path=/", site, kNow));
  ASSERT_TRUE(http::storeSetCookie(jar, "deep=2; Path=/a/b", site, kNow));
  ASSERT_TRUE(http::storeSetCookie(jar, "second=3; Path=/", site, kNow));
  ASSERT_TRUE(http::storeSetCookie(jar, "mid=4; Path=/a", site, kNow));
  // Longer paths come first, and equal paths keep the order in which they were stored. Every
  // cookie is stored at kNow, so the time alone could not separate first from second.
  EXPECT_EQ(http::cookieHeader(jar, site, kNow), "deep=2; mid=4; first=1; second=3");

  // Same name, domain and path: replaced in place, keeping its creation.
  ASSERT_TRUE(http::storeSetCookie(jar, "first=new; Path=/", site, kNow));
  // The new value stays ahead of second. Had the replacement counted as a new cookie, first would
  // have moved behind it.
  EXPECT_EQ(http::cookieHeader(jar, site, kNow), "deep=2; mid=4; first=new; second=3");
  // Another path is another cookie.
  ASSERT_TRUE(http::storeSetCookie(jar, "first=other; Path=/a/b/page", site, kNow));
  EXPECT_EQ(http::cookieHeader(jar, site, kNow), "first=other; deep=2; mid=4; first=new; second=3");

  // An expiry in the past deletes; Max-Age runs out.
  ASSERT_TRUE(http::storeSetCookie(jar, "second=gone; Path=/; Max-Age=0", site, kNow));
  // Stores mid again with the same name, domain and path, so it gains an expiry of kNow + 10 and
  // keeps its place.
  ASSERT_TRUE(http::storeSetCookie(jar, "mid=4; Path=/a; Max-Age=10", site, kNow));
  EXPECT_EQ(http::cookieHeader(jar, site, kNow + 9), "first=other; deep=2; mid=4; first=new");
  // The expiry second itself is already too late: mid is sent at kNow + 9 and gone at kNow + 10.
  EXPECT_EQ(http::cookieHeader(jar, site, kNow + 10), "first=other; deep=2; first=new");
  // Five different cookies were stored, second was deleted and mid ran out, which leaves three.
  // The count shows that an expired cookie is removed from the jar, not just skipped in the
  // header.
  EXPECT_EQ(jar.cookies.size(), 3u);
}

TEST(CookieJarRules, HttpCannotShadowASecureCookie) {
  CookieJar jar = testJar();
  // Both calls use the same name, host and path, so without the Secure rule the second would
  // simply replace the first. The final header confirms that the refused call left the old value
  // in place.
  ASSERT_TRUE(http::storeSetCookie(jar, "id=secret; Secure; Path=/",
                                   http::parseUri("https://example.com/"), kNow));
  EXPECT_FALSE(
      http::storeSetCookie(jar, "id=forged; Path=/", http::parseUri("http://example.com/"), kNow));
  EXPECT_EQ(http::cookieHeader(jar, http::parseUri("https://example.com/"), kNow), "id=secret");
}

TEST(CookieJarRules, ADomainKeepsABoundedNumberOfCookies) {
  CookieJar jar = testJar();
  const http::Uri site = http::parseUri("http://example.com/");
  // The bound is inclusive, so the loop stores one cookie more than the limit. That last call
  // still succeeds, and c0, the first one stored, is the cookie that makes room.
  for (size_t i = 0; i <= http::kMostCookiesPerDomain; ++i) {
    std::string setCookie = "c";
    setCookie += std::to_string(i);
    setCookie += "=v";
    ASSERT_TRUE(http::storeSetCookie(jar, setCookie, site, kNow));
  }
  EXPECT_EQ(jar.cookies.size(), http::kMostCookiesPerDomain);
  EXPECT_EQ(http::cookieHeader(jar, site, kNow).find("c0="), std::string::npos);
}

TEST(CookieFile, RoundTripKeepsEveryField) {
  // The three cookies differ in the fields the file must carry: a host-only HttpOnly session
  // cookie, a Secure domain cookie with a path and an expiry, and an empty value from an address
  // with a port.
  CookieJar jar = testJar();
  ASSERT_TRUE(http::storeSetCookie(jar, "session=abc; HttpOnly",
                                   http::parseUri("http://login.example.com/in"), kNow));
  ASSERT_TRUE(http::storeSetCookie(
      jar, "pref=dark mode; Domain=example.com; Path=/app; Max-Age=3600; Secure",
      http::parseUri("https://www.example.com/"), kNow));
  ASSERT_TRUE(http::storeSetCookie(jar, "empty=", http::parseUri("http://127.0.0.1:8080/"), kNow));

  testsupport::TempDir dir;
  const std::string path = dir.file("cookies.txt");
  http::writeCookieFile(jar, path, kNow);
  // Domain cookies get a leading dot and TRUE, host-only ones neither. HttpOnly has no column and
  // is written as a prefix on the domain. An expiry of 0 marks a session cookie, while
  // Max-Age=3600 becomes the absolute time 1800003600. The port 8080 is not kept, and an empty
  // value still needs its tab.
  EXPECT_EQ(testsupport::readFile(path),
            "# Netscape HTTP Cookie File\n"
            "#HttpOnly_login.example.com\tFALSE\t/\tFALSE\t0\tsession\tabc\n"
            ".example.com\tTRUE\t/app\tTRUE\t1800003600\tpref\tdark mode\n"
            "127.0.0.1\tFALSE\t/\tFALSE\t0\tempty\t\n");
  // The struct keyword is needed because the function stat has the same name and would hide the
  // type.
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits. The file holds cookie values, so only its owner may read or
  // write it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  CookieJar back = testJar();
  const http::CookieFileRead read = http::readCookieFile(back, path, kNow);
  EXPECT_EQ(read.taken, 3);
  EXPECT_TRUE(read.malformedLines.empty());
  // Has to stop the test on a mismatch, since the loop below indexes both jars with one counter.
  // Comparing by index also requires the file to keep the jar's order.
  ASSERT_EQ(back.cookies.size(), jar.cookies.size());
  for (size_t i = 0; i < jar.cookies.size(); ++i) {
    const http::Cookie& a = jar.cookies[i];
    const http::Cookie& b = back.cookies[i];
    SCOPED_TRACE(a.name);
    EXPECT_EQ(std::tie(a.name, a.value, a.domain, a.path, a.expiresUnix, a.hostOnly, a.secure,
                       a.httpOnly),
              std::tie(b.name, b.value, b.domain, b.path, b.expiresUnix, b.hostOnly, b.secure,
                       b.httpOnly));
  }
  // Writing the jar that was read back gives the same bytes, so repeated loading and saving does
  // not alter the file.
  EXPECT_EQ(http::cookieText(back, kNow), testsupport::readFile(path));

  // Written again over the old file: replaced whole, nothing left beside it.
  http::storeSetCookie(back, "session=; Max-Age=0", http::parseUri("http://login.example.com/in"),
                       kNow);
  http::writeCookieFile(back, path, kNow);
  EXPECT_EQ(testsupport::readFile(path).find("session"), std::string::npos);
  EXPECT_TRUE(dir.remove());
}

TEST(CookieFile, MalformedLinesAreCountedNotShown) {
  CookieJar jar = testJar();
  // One string made of adjacent literals, with the trailing numbers giving the line that each
  // makes. Those numbers are what the test expects back, so adding or removing a line shifts the
  // list below.
  const std::string text =
      "# Netscape HTTP Cookie File\n"                                       // 1 comment
      "\n"                                                                  // 2 blank
      "example.com\tFALSE\t/\tFALSE\t0\tgood\tyes\r\n"                      // 3 CRLF is fine
      "example.com\tFALSE\t/\tFALSE\t0\tsix-fields\n"                       // 4
      "example.com\tMAYBE\t/\tFALSE\t0\tname\tv\n"                          // 5
      "example.com\tFALSE\tnoslash\tFALSE\t0\tname\tv\n"                    // 6
      "example.com\tFALSE\t/\tFALSE\tsoon\tname\tv\n"                       // 7
      "example.com\tFALSE\t/\tFALSE\t0\t\tv\n"                              // 8 no name
      "example.com\tFALSE\t/\tFALSE\t0\tname\tinj; other=1\n"               // 9
      ".com\tTRUE\t/\tFALSE\t0\teverywhere\tv\n"                            // 10 public suffix
      "example.com\tFALSE\t/\tFALSE\t1500000000\texpired\tv\n"              // 11 left out quietly
      "#HttpOnly_.example.com\tTRUE\t/\tFALSE\t1900000000\ttabbed\ta\tb\n"  // 12 tab in value
      "#a comment\twith\ttabs\n"                                            // 13
      "..example.com\tFALSE\t/\tFALSE\t0\tname\tv\n"                      // 14 two dots
      ".#HttpOnly_.example.com\tFALSE\t/\tFALSE\t0\tname\tv\n"            // 15 a comment's mark
      "\tFALSE\t/\tFALSE\t0\tname\tv";                                      // 16 no domain, no LF
  const http::CookieFileRead read = http::readCookieText(jar, text, kNow);
  EXPECT_EQ(read.taken, 2);
  EXPECT_EQ(read.malformedLines, (std::vector<int64_t>{4, 5, 6, 7, 8, 9, 10, 14, 15, 16}));
  EXPECT_EQ(http::cookieHeader(jar, http::parseUri("http://example.com/"), kNow),
            "good=yes; tabbed=a\tb");
  EXPECT_TRUE(jar.cookies[1].httpOnly);
}

TEST(CookieFile, FailuresNameThePathOnly) {
  CookieJar jar = testJar();
  testsupport::TempDir dir;
  EXPECT_FAILURE(http::readCookieFile(jar, dir.file("absent"), kNow), "IOError",
                 dir.file("absent") + ": No such file or directory");
  // The parent directory is missing, so the write cannot begin. The error must name the path the
  // caller passed, not some other file used on the way.
  EXPECT_FAILURE(http::writeCookieFile(jar, dir.file("no/such/dir"), kNow), "IOError",
                 dir.file("no/such/dir") + ": No such file or directory");
  // A terminal or a device is never replaced by the jar.
  EXPECT_FAILURE(http::writeCookieFile(jar, "/dev/null", kNow), "IOError",
                 "/dev/null: not a regular file");
}

}  // namespace
