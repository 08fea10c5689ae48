// Records written as CSV (RFC 4180, with LF between records) or TSV, in
// UTF-8: a byte that is not part of a well-formed sequence becomes U+FFFD.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace app {

enum class Delimited : uint8_t {
  csv,  // a field holding , " CR or LF is quoted, its quotes doubled
  tsv,  // tab, LF, CR and backslash are written as \t, \n, \r and a doubled backslash
};

// Appends one field (no separator).
void appendDelimitedField(std::string& out, Delimited kind, std::string_view value);
// Appends the fields separated by , or tab, then LF.
void appendDelimitedRecord(std::string& out, Delimited kind, std::span<const std::string> fields);
void appendDelimitedRecord(std::string& out, Delimited kind, std::span<const std::string_view> fields);

// The values of an array field as one cell: joined with `separator`.
void appendJoined(std::string& out, std::span<const std::string> values, std::string_view separator);
void appendJoined(std::string& out, std::span<const std::string_view> values, std::string_view separator);

// The joiner of array values when none is given.
inline constexpr std::string_view kDefaultJoin = "; ";

}  // namespace app
