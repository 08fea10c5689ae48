/*
 * Tries three strptime formats in turn and takes the first that consumes the whole text.
 */
#include "http/httpdate.h"

#include <time.h>

#include <string>

namespace http {

std::optional<int64_t> parseHttpDate(std::string_view value) {
  const std::string text(value);
  for (const char* format :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    // Zeroed for each format, so fields from a failed attempt don't carry over.
    tm parts{};
    const char* end = strptime(text.c_str(), format, &parts);
    // timegm reads the fields as UTC, whatever the local time zone.
    if (end != nullptr && *end == '\0') return static_cast<int64_t>(timegm(&parts));
  }
  return std::nullopt;
}

}  // namespace http
