// URL splitting: where each component of a URL text lands, and how the
// password is hidden when a typed URL is shown.
#include <gtest/gtest.h>

#include "http/uri.h"

namespace {

using http::Uri;

std::string describe(const Uri& u) {
  return "scheme=" + u.scheme + " user=" + u.username + " pass=" + u.password +
         " host=" + u.hostname + " port=" + u.port + " path=" + u.path + " query=" + u.query +
         " anchor=" + u.anchor + " opaque=" + (u.opaque ? "1" : "0") +
         " ipv6=" + (u.isIpv6 ? "1" : "0");
}

Uri uri(std::string scheme, std::string user, std::string pass, std::string host,
        std::string port, std::string path, std::string query, std::string anchor,
        bool opaque = false, bool ipv6 = false) {
  return Uri{std::move(scheme), std::move(user), std::move(pass), std::move(host),
             std::move(port),   std::move(path), std::move(query), std::move(anchor),
             opaque,            ipv6};
}

TEST(HttpUri, SplitsComponents) {
  struct Row {
    const char* name;
    std::string text;
    Uri expected;
  } rows[] = {
      {"empty text", "", uri("", "", "", "", "", "", "", "")},
      {"bare host is a relative path", "example.com", uri("", "", "", "", "", "example.com", "", "")},
      {"host and port without scheme", "example.com:8080/x",
       uri("example.com", "", "", "", "", "8080/x", "", "", true)},
      {"every component", "http://ann:secret@example.com:8080/a/b?x=1&y=2#frag",
       uri("http", "ann", "secret", "example.com", "8080", "/a/b", "x=1&y=2", "frag")},
      {"scheme relative", "//example.com/p", uri("", "", "", "example.com", "", "/p", "", "")},
      {"path only", "/p/q?x#y", uri("", "", "", "", "", "/p/q", "x", "y")},
      {"path only ignores authority-like text", "/a@b:c", uri("", "", "", "", "", "/a@b:c", "", "")},
      {"upper case kept", "HTTP://Example.COM/A", uri("HTTP", "", "", "Example.COM", "", "/A", "", "")},
      {"authority ends at question mark", "http://h?q=1", uri("http", "", "", "h", "", "", "q=1", "")},
      {"authority ends at number sign", "http://h#top", uri("http", "", "", "h", "", "", "", "top")},
      {"ipv6 with port", "http://[::1]:8080/x", uri("http", "", "", "::1", "8080", "/x", "", "", false, true)},
      {"ipv6 without port", "https://[fe80::2]/", uri("https", "", "", "fe80::2", "", "/", "", "", false, true)},
      {"ipv6 without closing bracket", "http://[::1:80/x", uri("http", "", "", "::1:80", "", "/x", "", "", false, true)},
      {"two at signs", "http://a:b@c:d@host/", uri("http", "c", "d", "host", "", "/", "", "")},
      {"user without password", "http://ann@h/", uri("http", "ann", "", "h", "", "/", "", "")},
      {"second colon joins the port", "http://h:1:2/", uri("http", "", "", "h", "12", "/", "", "")},
      {"single slash after scheme", "http:/p", uri("http", "", "", "", "", "/p", "", "", true)},
      {"opaque without slash", "urn:isbn:1", uri("urn", "", "", "", "", "isbn:1", "", "", true)},
      {"leading colon", ":rest/x", uri("", "", "", "", "", "rest/x", "", "", true)},
      {"empty authority", "http:///p", uri("http", "", "", "", "", "/p", "", "")},
      {"empty query and anchor", "http://h/?#", uri("http", "", "", "h", "", "/", "", "")},
      {"no percent decoding", "http://h/%41%20?%42", uri("http", "", "", "h", "", "/%41%20", "%42", "")},
      {"scheme may start with digit", "1+a.b-c://h", uri("1+a.b-c", "", "", "h", "", "", "", "")},
      {"mailto", "mailto:ann@example.com", uri("mailto", "ann", "", "example.com", "", "", "", "", true)},
      {"mailto in capitals with query", "MailTo:bob@x.org?subject=hi",
       uri("MailTo", "bob", "", "x.org", "", "", "subject=hi", "", true)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(describe(http::parseUri(row.text)), describe(row.expected));
  }
}

TEST(HttpUri, ParseIntoResetsEarlierContent) {
  Uri u = http::parseUri("http://a:b@[::1]:1/p?q#f");
  http::parseUri("/only", u);
  EXPECT_EQ(describe(u), describe(uri("", "", "", "", "", "/only", "", "")));
  u.isIpv6 = true;
  u.opaque = true;
  http::resetUri(u);
  EXPECT_EQ(describe(u), describe(http::initUri()));
  EXPECT_TRUE(http::initUri(true).isIpv6);
}

TEST(HttpUri, ScanningHelpersCopyAndCount) {
  const http::ByteSet stop("?#");
  std::string into = "old";
  EXPECT_EQ(http::parseUntil("ab?cd", into, stop, 0), 2);
  EXPECT_EQ(into, "ab");
  EXPECT_EQ(http::parseUntil("ab?cd", into, stop, 3), 2);
  EXPECT_EQ(into, "cd");
  EXPECT_EQ(http::parseUntil("ab", into, stop, 2), 0);
  EXPECT_EQ(into, "");
  const http::ByteSet digits = http::ByteSet().addRange('0', '9');
  EXPECT_EQ(http::parseWhile("12x3", into, digits, 0), 2);
  EXPECT_EQ(into, "12");
  EXPECT_EQ(http::parseWhile("12x3", into, digits, 2), 0);
  EXPECT_EQ(into, "");
}

TEST(HttpUri, RedactsThePasswordOnly) {
  struct Row {
    const char* name;
    std::string text;
    std::string shown;
  } rows[] = {
      {"user and password", "http://user:pw@host/", "http://user:***@host/"},
      {"user only", "http://user@host/", "http://user@host/"},
      {"no user info", "http://host:8080/a:b@c", "http://host:8080/a:b@c"},
      {"port after user", "http://user@host:81/", "http://user@host:81/"},
      {"two at signs hide everything between", "http://a:pw@b@host/", "http://a:***@host/"},
      {"colon only in the second user info", "http://a@b:c@host/x", "http://a@b:***@host/x"},
      {"empty password", "http://u:@h", "http://u:***@h"},
      {"query and fragment kept", "https://u:p@h/x?k=v#f", "https://u:***@h/x?k=v#f"},
      {"no scheme is left alone", "u:p@h/x", "u:p@h/x"},
      {"scheme relative", "//u:p@h/", "//u:***@h/"},
      {"mailto address", "mailto:u:p@h", "mailto:u:***@h"},
      {"crlf kept", "http://u:p@h/\r", "http://u:***@h/\r"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(http::redactPassword(row.text), row.shown);
  }
}

TEST(UriText, ComposesWhatParsingSplit) {
  struct Row {
    const char* name;
    std::string text;
    std::string withoutUserInfo;
  } rows[] = {
      {"everything", "https://u:p@example.com:8443/a/b?q=1#frag", "https://example.com:8443/a/b?q=1#frag"},
      {"host alone", "http://example.com", "http://example.com"},
      {"ipv6 literal", "http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"user without password", "http://u@h/", "http://h/"},
      {"scheme case kept", "HTTP://H/P", "HTTP://H/P"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const http::Uri parsed = http::parseUri(row.text);
    EXPECT_EQ(http::toString(parsed), row.text);
    EXPECT_EQ(http::toString(parsed, http::WithUserInfo::No), row.withoutUserInfo);
  }
}

}  // namespace
