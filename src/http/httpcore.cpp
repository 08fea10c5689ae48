/*
 * Keeps HTTP headers under normalised names and reads integers and status codes from text. Lookups
 * and changes alike pass the name through toCaseInsensitive, so isTitleCase decides how keys are
 * spelled; flipping it once names are stored would make them unfindable. Changes first call
 * checkNotIterating, which reads the counter a live HeaderPairs holds up. A status text goes
 * through code, which gives its first three bytes to parseStrictInt and then checks the range.
 */
#include "httpcore.h"

#include <array>
#include <limits>

#include "base/ascii.h"
#include "base/failure.h"

namespace http {
namespace {

// Called before the table is touched, so a refused change leaves it as it was; even deleting an
// absent name is refused.
void checkNotIterating(const HttpHeadersObj& headers) {
  if (headers.activeIterations != 0) {
    throw base::AssertionDefect("the header table was changed while it was being iterated");
  }
}

constexpr std::array<std::string_view, 9> kMethodTexts = {
#define HTTP_METHOD_TEXT(name, text) text,
    HTTP_METHODS(HTTP_METHOD_TEXT)
#undef HTTP_METHOD_TEXT
};
// An array size above the number of listed methods would compile with empty texts at the end; this
// ties it to httpPatch, the last enumerator (8 + 1 = 9).
static_assert(kMethodTexts.size() == static_cast<size_t>(HttpMethod::httpPatch) + 1);

}  // namespace

HttpHeaders newHttpHeaders(HeaderNames names) {
  HttpHeaders headers = base::makeRef<HttpHeadersObj>();
  headers->isTitleCase = names == HeaderNames::titleCase;
  return headers;
}

std::string toTitleCase(std::string_view name) {
  std::string result(name);
  bool upper = true;
  for (char& c : result) {
    c = upper ? base::toUpperAscii(c) : base::toLowerAscii(c);
    // Only a "-" makes the next character upper case: "content-TYPE" becomes "Content-Type".
    upper = c == '-';
  }
  return result;
}

std::string toCaseInsensitive(const HttpHeadersObj& headers, std::string_view name) {
  if (headers.isTitleCase) return toTitleCase(name);
  return base::lowerAscii(name);
}

bool hasKey(const HttpHeadersObj& headers, std::string_view name) {
  return headers.table.contains(toCaseInsensitive(headers, name));
}

void add(HttpHeadersObj& headers, std::string_view name, std::string_view value) {
  checkNotIterating(headers);
  headers.table[toCaseInsensitive(headers, name)].emplace_back(value);
}

void set(HttpHeadersObj& headers, std::string_view name, std::string_view value) {
  checkNotIterating(headers);
  headers.table[toCaseInsensitive(headers, name)] = HttpHeaderValues{std::string(value)};
}

void set(HttpHeadersObj& headers, std::string_view name, HttpHeaderValues values) {
  checkNotIterating(headers);
  if (values.empty()) {
    headers.table.erase(toCaseInsensitive(headers, name));
  } else {
    headers.table[toCaseInsensitive(headers, name)] = std::move(values);
  }
}

HttpHeaderValues get(const HttpHeadersObj& headers, std::string_view name) {
  const std::string key = toCaseInsensitive(headers, name);
  const HeaderTable::Entry* entry = headers.table.find(key);
  // The message shows the normalised key: a lower-case table asked for "Content-Type" reports
  // "content-type".
  if (entry == nullptr) throw base::KeyError("key not found: " + key);
  return entry->second;
}

HttpHeaderValues getOrDefault(const HttpHeadersObj& headers, std::string_view name,
                              HttpHeaderValues fallback) {
  const HeaderTable::Entry* entry = headers.table.find(toCaseInsensitive(headers, name));
  return entry == nullptr ? fallback : entry->second;
}

void del(HttpHeadersObj& headers, std::string_view name) {
  checkNotIterating(headers);
  headers.table.erase(toCaseInsensitive(headers, name));
}

int64_t len(const HttpHeadersObj& headers) { return static_cast<int64_t>(headers.table.size()); }

std::string toString(const HttpHeaderValues& values) {
  return values.empty() ? std::string() : values.front();
}

std::string_view toString(HttpMethod method) {
  return kMethodTexts[static_cast<size_t>(method)];
}

int64_t parseStrictInt(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The magnitude may reach 2^63 for a negative value.
  const uint64_t limit = negative ? uint64_t{1} << 63
                                  : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  bool anyDigit = false;
  // Underscores are skipped only after a digit, so "1__2_" reads as 12 while "_1" is refused
  // below.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, so magnitude never passes limit. For a positive value at
    // 922337203685477580, a next digit 7 still fits, but 8 lowers the bound to 922337203685477579
    // and raises.
    if (magnitude > (limit - digit) / 10) {
      throw base::ValueError("Parsed integer outside of valid range");
    }
    magnitude = magnitude * 10 + digit;
    anyDigit = true;
    ++i;
    while (i < text.size() && text[i] == '_') ++i;
  }
  if (!anyDigit || i != text.size()) throw base::ValueError("invalid integer: " + std::string(text));
  if (!negative) return static_cast<int64_t>(magnitude);
  // 2^63 has no positive int64_t counterpart to negate, so the minimum is returned directly.
  return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                          : -static_cast<int64_t>(magnitude);
}

int64_t code(std::string_view status) {
  if (status.size() < 3) {
    throw base::ProtocolError("status line without a status code: `" + std::string(status) + "`");
  }
  // A sign or underscore among the three bytes is accepted ("+20" gives 20), but a blank raises
  // ValueError, as in "20 OK".
  const int64_t value = parseStrictInt(status.substr(0, 3));
  if (value < 0 || value > 599) {
    throw base::RangeDefect("value out of range: " + std::to_string(value) + " notin 0 .. 599");
  }
  return value;
}

}  // namespace http
