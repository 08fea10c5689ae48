// The vocabulary the client's parts share: the header table, request
// methods, the strict decimal parse and status codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ref.h"
#include "http/headertable.h"

namespace http {

// Header names mapped to their values in arrival order, the names listed in
// the order each was first added. Every operation normalises the name first
// (`toCaseInsensitive`), so one name has one entry. The table never holds an
// empty value list.
struct HttpHeadersObj : base::RefCounted {
  HeaderTable table;
  bool isTitleCase = false;  // false: names lower-cased; true: title-cased
  int32_t activeIterations = 0;  // a change while this is not 0 is a defect
};
using HttpHeaders = base::Ref<HttpHeadersObj>;

// How a table writes the names it is given.
enum class HeaderNames : bool { lowerCase, titleCase };
HttpHeaders newHttpHeaders(HeaderNames names = HeaderNames::lowerCase);
// How `headers` writes names.
inline HeaderNames headerNaming(const HttpHeadersObj& headers) {
  return headers.isTitleCase ? HeaderNames::titleCase : HeaderNames::lowerCase;
}

std::string toTitleCase(std::string_view name);
std::string toCaseInsensitive(const HttpHeadersObj& headers, std::string_view name);

bool hasKey(const HttpHeadersObj& headers, std::string_view name);
// Appends `value` to the name's values.
void add(HttpHeadersObj& headers, std::string_view name, std::string_view value);
// headers[name] = value: the one value, replacing earlier ones.
void set(HttpHeadersObj& headers, std::string_view name, std::string_view value);
// headers[name] = values: replaces earlier values; an empty list deletes the name.
void set(HttpHeadersObj& headers, std::string_view name, HttpHeaderValues values);
// headers[name]: a copy of the values; KeyError "key not found: <name>" when absent.
HttpHeaderValues get(const HttpHeadersObj& headers, std::string_view name);
// The values, or `fallback` when absent; the default fallback reads as "".
HttpHeaderValues getOrDefault(const HttpHeadersObj& headers, std::string_view name,
                              HttpHeaderValues fallback = {""});
void del(HttpHeadersObj& headers, std::string_view name);
// Number of distinct names.
int64_t len(const HttpHeadersObj& headers);

// The first value of a list ("" for an empty one).
std::string toString(const HttpHeaderValues& values);

// Iteration over (stored name, values), names in the order first added:
//   for (const auto& [name, values] : pairs(headers)) ...
// Changing the table while the range is alive raises AssertionDefect.
class HeaderPairs {
 public:
  explicit HeaderPairs(const HttpHeadersObj& headers) : headers_(headers) {
    ++const_cast<HttpHeadersObj&>(headers_).activeIterations;
  }
  ~HeaderPairs() { --const_cast<HttpHeadersObj&>(headers_).activeIterations; }
  HeaderPairs(const HeaderPairs&) = delete;
  HeaderPairs& operator=(const HeaderPairs&) = delete;
  auto begin() const { return headers_.table.begin(); }
  auto end() const { return headers_.table.end(); }

 private:
  const HttpHeadersObj& headers_;
};
inline HeaderPairs pairs(const HttpHeadersObj& headers) { return HeaderPairs(headers); }

// Request methods, listed once with the text written in the request line.
// The order matters: HEAD and GET come first.
#define HTTP_METHODS(X) \
  X(httpHead, "HEAD")   \
  X(httpGet, "GET")     \
  X(httpPost, "POST")   \
  X(httpPut, "PUT")     \
  X(httpDelete, "DELETE") \
  X(httpTrace, "TRACE") \
  X(httpOptions, "OPTIONS") \
  X(httpConnect, "CONNECT") \
  X(httpPatch, "PATCH")

enum class HttpMethod : uint8_t {
#define HTTP_METHOD_ENUM(name, text) name,
  HTTP_METHODS(HTTP_METHOD_ENUM)
#undef HTTP_METHOD_ENUM
};

std::string_view toString(HttpMethod method);

// Decimal integer: optional sign, then digits, with runs of "_" allowed after
// any digit; nothing else, no blanks. ValueError "invalid integer: <text>" or
// "Parsed integer outside of valid range".
int64_t parseStrictInt(std::string_view text);

// The status code at the start of a status text ("404 Not Found" gives 404),
// read afresh on every call. A text shorter than three bytes has no code
// (ProtocolError); a value outside 0..599 raises RangeDefect.
int64_t code(std::string_view status);

inline bool is4xx(int64_t code) { return code >= 400 && code <= 499; }
inline bool is5xx(int64_t code) { return code >= 500 && code <= 599; }

}  // namespace http
