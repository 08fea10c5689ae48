// Splits arbitrary text as a URL and writes the request head for it. The
// first byte picks the method and carries a few header lines to send along;
// the rest is the URL text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "http/httpclient.h"
#include "http/httpcore.h"
#include "http/uri.h"

namespace {

constexpr http::HttpMethod kMethods[] = {
#define HTTP_METHOD_VALUE(name, text) http::HttpMethod::name,
    HTTP_METHODS(HTTP_METHOD_VALUE)
#undef HTTP_METHOD_VALUE
};

bool endsWithBlankLine(const std::string& head) {
  return head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const uint8_t selector = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Optional header lines before a NUL: "name:value" separated by LF.
  const http::HttpHeaders headers = http::newHttpHeaders((selector & 0x80) != 0 ? http::HeaderNames::titleCase
                                                                              : http::HeaderNames::lowerCase);
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    std::string_view lines = text.substr(0, nul);
    text.remove_prefix(nul + 1);
    while (!lines.empty()) {
      const size_t end = lines.find('\n');
      const std::string_view line = lines.substr(0, end);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos)
        http::add(*headers, line.substr(0, colon), line.substr(colon + 1));
      if (end == std::string_view::npos) break;
      lines.remove_prefix(end + 1);
    }
  }

  const http::Uri url = http::parseUri(text);
  http::Uri again = http::initUri();
  http::parseUri(text, again);
  if (again.hostname != url.hostname || again.path != url.path || again.query != url.query ||
      again.port != url.port || again.scheme != url.scheme)
    __builtin_trap();  // parsing into a reused record must give the same parts

  const http::HttpMethod method = kMethods[selector % std::size(kMethods)];
  try {
    const std::string head = http::generateHeaders(url, method, *headers);
    if (!endsWithBlankLine(head)) __builtin_trap();
  } catch (const base::Failure&) {
    // A refused request is a result too.
  }
  const std::string shown = http::redactPassword(text);
  (void)shown;
  return 0;
}
