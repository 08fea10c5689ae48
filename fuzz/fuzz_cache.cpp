// Cache entries from arbitrary bytes: an entry that reads is exactly the
// bytes the writer makes of what it read, so nothing damaged passes as whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<http::CachedResponse> response = http::parseCacheEntry(text);
  if (response && http::cacheEntryText(*response) != text) __builtin_trap();
  return 0;
}
