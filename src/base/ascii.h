// Small byte helpers shared by the readers of markup, URLs and HTTP. Only
// ASCII letters change case: bytes from 0x80 on are left as they are, so a
// name in UTF-8 folds the same everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/copybytes.h"

namespace base {

constexpr char toLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char toUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

inline std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = toLowerAscii(c);
  return lower;
}

// Spaces and tabs: the blanks HTTP allows around a value.
inline constexpr std::string_view kSpaceAndTab = " \t";
// The ASCII whitespace of HTML and URLs: space, tab, LF, FF and CR.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\f\r";

// Space, tab, LF, FF and CR: whitespace for HTML, CSS and URLs alike.
constexpr bool isAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// `text` without the bytes of `drop` at either end.
constexpr std::string_view trimAscii(std::string_view text, std::string_view drop) {
  const size_t first = text.find_first_not_of(drop);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(drop) - first + 1);
}

// Same length and the same bytes once A-Z are folded to a-z.
inline bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (equalBytes(a.data(), b.data(), a.size())) return true;  // the common case
  for (size_t i = 0; i < a.size(); ++i) {
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  }
  return true;
}

// Whether `text` begins with `prefix`, A-Z folded to a-z in both.
inline bool startsWithIgnoreCaseAscii(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCaseAscii(text.substr(0, prefix.size()), prefix);
}

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Jenkins' one-at-a-time hash in unsigned 64-bit arithmetic, in two steps so
// that a caller may change or skip bytes on the way: mix in every byte, then
// finish.
constexpr uint64_t oneAtATimeMix(uint64_t h, unsigned char byte) {
  h += byte;
  h += h << 10;
  h ^= h >> 6;
  return h;
}
constexpr uint64_t oneAtATimeFinish(uint64_t h) {
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}
constexpr uint64_t oneAtATimeHash(std::string_view bytes) {
  uint64_t h = 0;
  for (char c : bytes) h = oneAtATimeMix(h, static_cast<unsigned char>(c));
  return oneAtATimeFinish(h);
}

}  // namespace base
