// Cookies from arbitrary text. The first byte picks the reader: Set-Cookie
// values (a request URL on the first line, one value a line after it) or a
// cookie file. Either way the jar written as a cookie file reads back to the
// same jar, and no Cookie header holds a byte that would break a request.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/cookies.h"
#include "http/uri.h"

namespace {

constexpr int64_t kNow = 1'800'000'000;

bool isSmallPublicSuffix(std::string_view domain) { return domain == "com" || domain == "co.uk"; }

void checkHeader(http::CookieJar& jar, const http::Uri& url) {
  const std::string header = http::cookieHeader(jar, url, kNow);
  for (const char c : header) {
    if (c == '\r' || c == '\n' || c == '\0') __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const bool asFile = (data[0] & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  http::CookieJar jar = http::newCookieJar(isSmallPublicSuffix);
  http::Uri url = http::parseUri("http://www.example.com/a/b");
  if (asFile) {
    http::readCookieText(jar, text, kNow);
  } else {
    const size_t firstEnd = text.find('\n');
    url = http::parseUri(text.substr(0, firstEnd));
    text = firstEnd == std::string_view::npos ? std::string_view() : text.substr(firstEnd + 1);
    while (!text.empty()) {
      const size_t end = text.find('\n');
      http::storeSetCookie(jar, text.substr(0, end), url, kNow);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
  }
  checkHeader(jar, url);

  const std::string written = http::cookieText(jar, kNow);
  http::CookieJar back = http::newCookieJar(isSmallPublicSuffix);
  const http::CookieFileRead read = http::readCookieText(back, written, kNow);
  if (!read.malformedLines.empty()) __builtin_trap();  // the jar wrote a line it cannot read
  if (http::cookieText(back, kNow) != written) __builtin_trap();
  checkHeader(back, url);
  return 0;
}
