// Normalizes arbitrary text as a URL, and a reference resolved against a
// base, and checks that the normal form is a fixed point and splits into its
// origin and its path with the query.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/resolve.h"
#include "http/url_normalize.h"

namespace {

void check(std::string_view url) {
  const std::string normal = http::normalizeUrl(url);
  if (http::normalizeUrl(normal) != normal) __builtin_trap();
  if (normal.find('#') != std::string::npos) __builtin_trap();
  if (normal.starts_with("http://") || normal.starts_with("https://")) {
    const std::string_view origin = http::originOf(normal);
    const std::string_view rest = http::pathAndQueryOf(normal);
    if (!rest.starts_with('/') || std::string(origin) + std::string(rest) != normal) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  // Before a NUL: a reference to resolve against the rest, as links are.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    check(http::resolveReference(text.substr(nul + 1), text.substr(0, nul)));
  }
  return 0;
}
