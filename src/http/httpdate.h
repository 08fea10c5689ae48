// Dates as HTTP writes them (Retry-After, and later Expires or Last-Modified).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace http {

// The Unix time of a date in one of the three forms HTTP allows:
// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the RFC 850 form
// ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime's ("Sun Nov  6 08:49:37
// 1994"). Nothing for any other text.
std::optional<int64_t> parseHttpDate(std::string_view value);

}  // namespace http
