// URL normal form: the texts a crawl takes for one page, and the differences
// it must keep apart.
#include <gtest/gtest.h>

#include "http/url_normalize.h"

namespace {

TEST(HttpUrlNormalize, GivesOneTextPerResource) {
  struct Row {
    const char* name;
    const char* url;
    const char* expected;
  };
  const Row rows[] = {
      {"already normal", "http://example.com/a/b?x=1", "http://example.com/a/b?x=1"},
      {"scheme and host case", "HTTP://Example.COM/Path", "http://example.com/Path"},
      {"empty path", "http://example.com", "http://example.com/"},
      {"empty path before a query", "http://example.com?q", "http://example.com/?q"},
      {"default http port", "http://example.com:80/", "http://example.com/"},
      {"default https port", "https://example.com:443/x", "https://example.com/x"},
      {"leading zeros of a default port", "http://example.com:0080/", "http://example.com/"},
      {"other port kept", "http://example.com:8080/", "http://example.com:8080/"},
      {"https port on http kept", "http://example.com:443/", "http://example.com:443/"},
      {"empty port", "http://example.com:/", "http://example.com/"},
      {"dot segments", "http://h/a/./b/../c", "http://h/a/c"},
      {"dot segments above the root", "http://h/../../a", "http://h/a"},
      {"trailing dot segment", "http://h/a/b/..", "http://h/a/"},
      {"encoded dot segments", "http://h/a/%2E%2e/b", "http://h/b"},
      {"unreserved decoded", "http://h/%7Euser/%41%62%2D%5F", "http://h/~user/Ab-_"},
      {"reserved kept, hex upper-cased", "http://h/a%2fb?x=%3d%c3%a9", "http://h/a%2Fb?x=%3D%C3%A9"},
      {"slash escape is no segment", "http://h/a/%2E%2E%2Fb", "http://h/a/..%2Fb"},
      {"bad escapes left", "http://h/100%/%zz/%4", "http://h/100%/%zz/%4"},
      {"bytes that must be escaped", "http://h/a b/\xC3\xA9?q=\"x\"|y", "http://h/a%20b/%C3%A9?q=%22x%22%7Cy"},
      {"query decoded, dots kept", "http://h/p?a=%7E&b=./../c", "http://h/p?a=~&b=./../c"},
      {"fragment dropped", "http://h/p?q#frag", "http://h/p?q"},
      {"empty fragment dropped", "http://h/p#", "http://h/p"},
      {"empty query dropped", "http://h/p?", "http://h/p"},
      {"host escapes folded", "http://%45xample.com/", "http://example.com/"},
      {"user info kept", "http://User:Pa%73s@H/", "http://User:Pass@h/"},
      {"IPv6 literal", "http://[FE80::1]:80/x", "http://[fe80::1]/x"},
      {"IPv6 with a port", "https://[::1]:8443", "https://[::1]:8443/"},
      {"IPv4", "http://127.0.0.1:80", "http://127.0.0.1/"},
      {"plus and semicolons kept", "http://h/a+b;c=d?e+f", "http://h/a+b;c=d?e+f"},
      {"double slashes kept", "http://h//a//b", "http://h//a//b"},
      {"other scheme with authority", "FTP://H:21/a/./b", "ftp://h/a/b"},
      {"no authority: scheme and fragment only", "MAILTO:Joe@Example.com#x", "mailto:Joe@Example.com"},
      {"relative text left", "a/./b#c", "a/./b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(http::normalizeUrl(row.url), row.expected);
  }
}

TEST(HttpUrlNormalize, IsIdempotent) {
  const char* urls[] = {"HTTP://H:80/a/%2e/b%7e%2f?%41#x", "http://h/a%20b/%C3%A9", "http://[::1]/"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    const std::string once = http::normalizeUrl(url);
    EXPECT_EQ(http::normalizeUrl(once), once);
  }
}

TEST(HttpUrlNormalize, SplitsOriginFromPathAndQuery) {
  struct Row {
    const char* url;
    const char* origin;
    const char* pathAndQuery;
  };
  const Row rows[] = {
      {"http://h/a/b?c", "http://h", "/a/b?c"},
      {"https://h:8443/", "https://h:8443", "/"},
      {"http://[::1]:81/x", "http://[::1]:81", "/x"},
      {"http://h", "http://h", "/"},
      {"http://u@h/p", "http://u@h", "/p"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(http::originOf(row.url), row.origin);
    EXPECT_EQ(http::pathAndQueryOf(row.url), row.pathAndQuery);
  }
}

}  // namespace
